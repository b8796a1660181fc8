/*
 * The utility commands and their routines (see utility_commands.h).
 *
 * A record argument must name a live record of the extension with room for its type,
 * aligned for it (record_registry.h), else the command's type-error text.  ioctl works
 * on a copy of the record from its argument to the record's end, so that the record can
 * neither be freed under the call nor be overrun by it: the driver's row for the command
 * must fit in that copy before the call is made, and the copy goes back into the record
 * when the call returns and the record is still there.  any2str reads a text field of
 * the record (a byte array, also inside nested records) to the field's end at most, and
 * any other place to the record's end.
 */
#include "utility_commands.h"

#include <vkdev/dev.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "country_table.h"
#include "mgmt_command_table.h"
#include "number_text.h"
#include "record_registry.h"
#include "tcl_result.h"

namespace {

constexpr char index_too_large[] = "Index too Large";
constexpr char unknown_field[] = "Unknown field";
constexpr char unknown_country[] = "Unknown";

/* Bytes from `offset` of a record of `type` to the end of the byte array field that holds
 * it, looking into nested records and their arrays; 0 when no byte array holds it. */
std::size_t text_room(const mgmt_record_desc &type, std::size_t offset)
{
  for (const mgmt_field_desc &f : type) {
    if (offset < f.offset || offset - f.offset >= f.size)
      continue;
    const std::size_t in = offset - f.offset;
    if (f.kind == mgmt_field_kind::bytes)
      return f.size - in;
    return f.nested != nullptr ? text_room(*f.nested, in % f.nested->size) : 0;
  }
  return 0;
}

/* The first byte of the field named `name` of the record of `type` at `record`; null
 * for a name that `type` has not. */
unsigned char *field_named(void *record, const mgmt_record_desc &type, const char *name)
{
  const mgmt_field_desc *f = mgmt_field_find(type, name);
  return f != nullptr ? static_cast<unsigned char *>(record) + f->offset : nullptr;
}

// The fields named by the element routines: texts of a directory entry, words of a time
// stamp.
static_assert(std::ranges::all_of(mgmt_record<bri_directory_t>::desc, [](const mgmt_field_desc &f) {
  return f.kind == mgmt_field_kind::bytes && f.size == DN_MAX;
}));
static_assert(std::ranges::all_of(mgmt_record<timestamp_t>::desc, [](const mgmt_field_desc &f) {
  return f.kind == mgmt_field_kind::u32;
}));

/* The directory text of an entry named by field, or null for another name. */
dxb_uint8 *directory_text(bri_directory_t &entry, const char *field)
{
  return field_named(&entry, mgmt_record<bri_directory_t>::desc, field);
}

} // namespace

char *any2str(void *address)
{
  return static_cast<char *>(address);
}

int openfd(char *filename, int mode)
{
  return dev_open(filename, mode, 0666);
}

void closefd(int fd)
{
  dev_close(fd);
}

char *cc2name(unsigned cc)
{
  const char *name = cc_name(cc);
  return const_cast<char *>(name != nullptr ? name : unknown_country);
}

unsigned get_cc_id(int adapter_type, int index)
{
  const board_cc_list *list = board_cc_find(static_cast<dxb_uint32>(adapter_type));
  const auto i = static_cast<dxb_uint32>(index);
  return list != nullptr && i < list->count ? list->codes[i] : 0;
}

call_status_t *all_call_status_t_status_var_get(all_call_status_t *record, int idx)
{
  return idx >= 0 && static_cast<dxb_uint32>(idx) < MGMT_CALLS_MAX ? &record->status[idx] : nullptr;
}

int bri_config_t_directory_var_set(bri_config_t *record, char *field, int index, char *data)
{
  if (static_cast<unsigned>(index) >= MSN_MAX)
    return 1;
  if (std::strlen(data) > DN_LIMIT)
    return 2;
  record->dir_count |= BRI_DIR_UPDATE;
  if (dxb_uint8 *text = directory_text(record->directory[index], field))
    std::memcpy(text, data, std::strlen(data) + 1);
  return 0;
}

char *bri_config_t_directory_var_get(bri_config_t *record, char *field, int index)
{
  if (static_cast<unsigned>(index) >= MSN_MAX)
    return const_cast<char *>(index_too_large);
  dxb_uint8 *text = directory_text(record->directory[index], field);
  return text != nullptr ? reinterpret_cast<char *>(text) : const_cast<char *>(unknown_field);
}

unsigned adapter_state_t_uptime_var_get(adapter_state_t *record, char *field)
{
  const unsigned char *word = field_named(&record->uptime, mgmt_record<timestamp_t>::desc, field);
  if (word == nullptr)
    return 0;
  dxb_uint32 value;
  std::memcpy(&value, word, sizeof value);
  return value;
}

int serial_status_t_mdm_sig_state_var_get(serial_status_t *record, int n)
{
  return n >= 0 && n < static_cast<int>(SERIAL_SIGNAL_MAX) ? record->mdm_sig_state[n] : -1;
}

unsigned dchan_ext_status_t_tei_state_var_get(dchan_ext_status_t *record, int idx)
{
  return idx >= 0 && idx < static_cast<int>(BRI_MAX_TEIS) ? record->tei_state[idx] : 0xFFFFFFFFu;
}

unsigned bri_status_t_spid_state_var_get(bri_status_t *record, int idx)
{
  return idx >= 0 && idx < static_cast<int>(BRI_MAX_SPIDS) ? record->spid_state[idx] : 0xFFFFFFFFu;
}

namespace tclvkkm {
namespace {

using command_proc = Tcl_ObjCmdProc *;

/* The usage text of a utility command: "Wrong # args. NAME ARG ARG ". */
int usage(Tcl_Interp *interp, const std::string &text)
{
  return fail(interp, "Wrong # args. " + text);
}

/* Tag of a record type: "_T_p". */
std::string tag_of(const mgmt_record_desc &type)
{
  return std::string("_") + type.name + "_p";
}

int any2str_cmd(ClientData, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const word_texts argv(objv);
  if (argc != 2)
    return usage(interp, "any2str a ");
  void *address;
  if (!parse_ptr(argv[1], nullptr, &address))
    return type_error(interp, 1, "any2str", "_void_p", argv[1]);
  if (address == nullptr)
    return succeed(interp, "");
  record_span span;
  if (!record_find(address, &span))
    return type_error(interp, 1, "any2str", "_void_p", argv[1]);
  // A text field is read to its own end, any other place to the record's.
  const auto offset = static_cast<std::size_t>(static_cast<unsigned char *>(address) - span.base);
  const std::size_t field = text_room(*span.type, offset);
  const std::size_t room = field != 0 ? field : span.type->size - offset;
  const char *text = any2str(address);
  return succeed(interp, std::string(text, strnlen(text, room)));
}

int openfd_cmd(ClientData, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const word_texts argv(objv);
  if (argc != 3)
    return usage(interp, "openfd filename mode ");
  return succeed_integer(interp, openfd(const_cast<char *>(argv[1]), decimal_i32(argv[2])));
}

/* Bytes of the envelope that command `cmd` reads or writes from its start. */
std::size_t ioctl_need(std::int32_t cmd)
{
  const vkdxb_ioctl_entry *row = vkdxb_ioctl_find(static_cast<dxb_uint32>(cmd));
  return row == nullptr ? 0 : std::max(row->req_off + row->req_len, row->rsp_off + row->rsp_len);
}

int ioctl_cmd(ClientData, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const word_texts argv(objv);
  if (argc != 4)
    return usage(interp, "ioctl fd cmd p ");
  const std::int32_t fd = decimal_i32(argv[1]);
  const std::int32_t cmd = decimal_i32(argv[2]);
  void *address;
  if (!parse_ptr(argv[3], nullptr, &address))
    return type_error(interp, 3, "ioctl", "_void_p", argv[3]);
  const std::size_t need = ioctl_need(cmd);
  auto too_small = [&] {
    return fail(interp, "Type error in argument 3 of ioctl. Expected _void_p of at least " +
                            std::to_string(need) + " bytes, received " + argv[3]);
  };
  if (address == nullptr) {
    if (need != 0)
      return too_small();
    return succeed_integer(interp, dev_ioctl(fd, cmd, nullptr));
  }

  // Room past the record for what a call on another kind of file might write.
  constexpr std::size_t SPARE = 4096;
  const std::size_t room = record_extent(address);
  if (room == 0)
    return type_error(interp, 3, "ioctl", "_void_p", argv[3]);
  if (need > room)
    return too_small();
  std::vector<unsigned char> copy(static_cast<unsigned char *>(address),
                                  static_cast<unsigned char *>(address) + room);
  copy.resize(room + SPARE);
  const int result = dev_ioctl(fd, cmd, copy.data());
  if (record_holds(address, room))
    std::memcpy(address, copy.data(), room);
  return succeed_integer(interp, result);
}

int closefd_cmd(ClientData, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const word_texts argv(objv);
  if (argc != 2)
    return usage(interp, "closefd fd ");
  closefd(decimal_i32(argv[1]));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int cc2name_cmd(ClientData, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const word_texts argv(objv);
  if (argc != 2)
    return usage(interp, "cc2name cc ");
  return succeed(interp, cc2name(any_base_u32(argv[1])));
}

int get_cc_id_cmd(ClientData, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const word_texts argv(objv);
  if (argc != 3)
    return usage(interp, "get_cc_id adapter_type index ");
  return succeed_integer(interp, get_cc_id(decimal_i32(argv[1]), decimal_i32(argv[2])));
}

/* What an element command does once its record argument passed: sets the command's
 * result from the routine behind it; its status is the command's. */
using element_body = int (*)(Tcl_Interp *interp, void *record, const word_texts &argv);

/* An element command's words after its name (argument 1 a record of its type, a live
 * one with room for the type, aligned for it) and its work. */
struct element_command {
  const char *words; // for the usage text
  int word_count;    // the name included
  const mgmt_record_desc *record;
  std::size_t alignment;
  element_body body;
};

template <class Body>
struct body_record;
template <class T>
struct body_record<int (*)(Tcl_Interp *, T *, const word_texts &)> {
  using type = T;
};

/* The element command with the usage words `words` whose work is `body`, on records of
 * the type `body` takes. */
template <auto body>
constexpr element_command element(const char *words)
{
  using T = typename body_record<decltype(body)>::type;
  int count = 2;
  for (const char *c = words; *c != '\0'; ++c)
    count += *c == ' ';
  return {words, count, &mgmt_record<T>::desc, alignof(T),
          [](Tcl_Interp *interp, void *record, const word_texts &argv) {
            return body(interp, static_cast<T *>(record), argv);
          }};
}

int status_entry(Tcl_Interp *interp, all_call_status_t *r, const word_texts &argv)
{
  return succeed_ptr(interp, all_call_status_t_status_var_get(r, decimal_i32(argv[2])),
                     tag_of(mgmt_record<call_status_t>::desc));
}

int directory_set(Tcl_Interp *interp, bri_config_t *r, const word_texts &argv)
{
  const auto index = static_cast<int>(any_base_u32(argv[3]));
  switch (bri_config_t_directory_var_set(r, const_cast<char *>(argv[2]), index,
                                         const_cast<char *>(argv[4]))) {
  case 1:
    return fail(interp, "index = " + std::to_string(index) + ", too large");
  case 2:
    return fail(interp, std::string("data = \"") + argv[4] +
                            "\" has len = " + std::to_string(std::strlen(argv[4])) + ", too long");
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int directory_get(Tcl_Interp *interp, bri_config_t *r, const word_texts &argv)
{
  const char *text = bri_config_t_directory_var_get(r, const_cast<char *>(argv[2]),
                                                    static_cast<int>(any_base_u32(argv[3])));
  return succeed(interp, std::string(text, strnlen(text, DN_MAX)));
}

int uptime_word(Tcl_Interp *interp, adapter_state_t *r, const word_texts &argv)
{
  return succeed_integer(interp, adapter_state_t_uptime_var_get(r, const_cast<char *>(argv[2])));
}

int modem_signal(Tcl_Interp *interp, serial_status_t *r, const word_texts &argv)
{
  return succeed_integer(interp, serial_status_t_mdm_sig_state_var_get(r, decimal_i32(argv[2])));
}

int tei_state(Tcl_Interp *interp, dchan_ext_status_t *r, const word_texts &argv)
{
  return succeed_integer(interp, dchan_ext_status_t_tei_state_var_get(r, decimal_i32(argv[2])));
}

int spid_state(Tcl_Interp *interp, bri_status_t *r, const word_texts &argv)
{
  return succeed_integer(interp, bri_status_t_spid_state_var_get(r, decimal_i32(argv[2])));
}

/* A utility command, its row the command's client data; `element` is set for an
 * element command only, whose procedure is element_cmd. */
struct utility_command {
  const char *name;
  command_proc proc;
  element_command element;
};

/* Every element command: the words, the record argument, then the command's work. */
int element_cmd(ClientData data, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const utility_command &c = *static_cast<const utility_command *>(data);
  const element_command &e = c.element;
  if (argc != e.word_count)
    return usage(interp, std::string(c.name) + " " + e.words + " ");
  const word_texts argv(objv);
  const std::string tag = tag_of(*e.record);
  void *address;
  if (parse_ptr(argv[1], tag.c_str(), &address) &&
      reinterpret_cast<std::uintptr_t>(address) % e.alignment == 0 &&
      record_holds(address, e.record->size))
    return e.body(interp, address, argv);
  return type_error(interp, 1, c.name, tag, argv[1]);
}

constexpr utility_command utility_commands[] = {
    {"any2str", any2str_cmd, {}},
    {"openfd", openfd_cmd, {}},
    {"ioctl", ioctl_cmd, {}},
    {"closefd", closefd_cmd, {}},
    {"all_call_status_t_status_var_get", element_cmd, element<status_entry>("all_call_status idx")},
    {"bri_config_t_directory_var_set", element_cmd,
     element<directory_set>("bri_config field index data")},
    {"bri_config_t_directory_var_get", element_cmd,
     element<directory_get>("bri_config field index")},
    {"adapter_state_t_uptime_var_get", element_cmd, element<uptime_word>("adapter_state field")},
    {"serial_status_t_mdm_sig_state_var_get", element_cmd,
     element<modem_signal>("serial_status n")},
    {"cc2name", cc2name_cmd, {}},
    {"get_cc_id", get_cc_id_cmd, {}},
    {"dchan_ext_status_t_tei_state_var_get", element_cmd,
     element<tei_state>("dchan_ext_status idx")},
    {"bri_status_t_spid_state_var_get", element_cmd, element<spid_state>("bri_status idx")},
};
static_assert(vk_rows(utility_commands) == 13);

} // namespace

void register_utility_commands(Tcl_Interp *interp)
{
  for (const utility_command &c : utility_commands)
    Tcl_CreateObjCommand(interp, c.name, c.proc, const_cast<utility_command *>(&c), nullptr);
}

} // namespace tclvkkm
