/*
 * The Get handlers: for each command number a MESSAGE name, the typed call
 * that fetches the record, the element table that names its fields and, for
 * the commands with lists, the writer of the appended elements.  Called by
 * the request dispatcher in user context.
 */
#include <sys/utsname.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include "agent_handlers.h"
#include "agent_lists.h"
#include "mgmt_calls.h"
#include "mgmt_constants.h"
#include "mgmt_errors.h"

namespace {

/* Kinds of element rows. */
enum class elem : unsigned char {
  u32,     /* u32 field at `at` */
  u8,      /* u8 field at `at` */
  adapter, /* the request's adapter */
  port,    /* the request's port */
  channel, /* the request's channel */
  text,    /* text field at `at` of at most `max` characters (0: up to its NUL) */
  fixed,   /* the number `at` itself */
};

// One row of an element table. The type decides what the other two numbers mean, so a row is
// normally built with the macros below or taken from the shared E_ constants. write_row turns it
// into text.
struct element_row {
  const char *name;
  elem type;
  // Size bound for text rows, taken from the array in the record, so that a field filled to its
  // last byte without a NUL still has an end. The other types leave it 0.
  std::size_t max;
  // Byte offset into the fetched record for the u32, u8 and text types, and the value itself for
  // fixed. Adapter, port and channel rows do not read it.
  std::size_t at;
};

// clang-format off
#define E_U32(name, T, f) {name, elem::u32, 0, offsetof(T, f)}
// The row type must match the width of the field. A u32 row on a single byte would also take in
// the three bytes after it.
#define E_U8(name, T, f) {name, elem::u8, 0, offsetof(T, f)}
// The field has to be a char array inside T. For a pointer, sizeof would give the size of the
// pointer and the row would print the pointer's own bytes.
#define E_TEXT(name, T, f) {name, elem::text, sizeof(T::f), offsetof(T, f)}
// The value travels in the offset member, so no record is needed to print it.
#define E_FIXED(name, value) {name, elem::fixed, 0, value}
// clang-format on
constexpr element_row E_ADAPTER = {"ADAPTER", elem::adapter, 0, 0};
// These rows echo the address from the request and not from the record, which lets tables for
// different record types share them.
constexpr element_row E_PORT = {"PORT", elem::port, 0, 0};
constexpr element_row E_CHANNEL = {"CHANNEL", elem::channel, 0, 0};

/* Which of the request's numbers a command uses, for its error form. */
enum class scope : unsigned char { agent, adapter, port, channel, port_channel };

/* Room for the largest record a handler fetches. */
constexpr std::size_t RECORD_ROOM = 640;

using fetch_fn = int (*)(const agent_target &, void *record);
using extend_fn = void (*)(const agent_target &, const unsigned char *record, element_text &);

// Everything that is particular to one command. agent_get runs the members in turn: fetch fills
// the record, rows print its fields, and extend adds what a flat table cannot express, such as
// lists.
struct get_handler {
  unsigned command;
  const char *message;
  // Only error_form reads this. The fetcher picks its address numbers on its own, so the scope and
  // the by_ wrapper of a row have to be kept in step by hand.
  scope used;
  // Returns 0 on failure and nonzero on success. The record it gets is a bare byte buffer of
  // RECORD_ROOM bytes.
  fetch_fn fetch;
  // A view of one of the constexpr tables below, which live as long as the program. The order of
  // the rows is the order of the elements in the answer.
  std::span<const element_row> rows;
  extend_fn extend; /* appended elements, or nullptr */
};

/* Fetchers over the typed calls, by the address a call takes. */
template <class R, int (*F)(int, R *)>
int by_board(const agent_target &t, void *record)
{
  // The buffer arrives as void * without its size, so the bound is checked here while building. A
  // record type that outgrows RECORD_ROOM stops the build instead of writing past the buffer.
  static_assert(sizeof(R) <= RECORD_ROOM);
  return F(static_cast<int>(t.adapter), static_cast<R *>(record));
}

// The management call is a template argument, so each use is an ordinary function without state
// and fits the plain pointer type fetch_fn.
template <class R, int (*F)(int, dxb_uint32, R *)>
int by_port(const agent_target &t, void *record)
{
  static_assert(sizeof(R) <= RECORD_ROOM);
  return F(static_cast<int>(t.adapter), t.port, static_cast<R *>(record));
}

// The calls for a port and for a channel have the same signature, so the compiler cannot tell them
// apart. Choosing by_port for a channel call would build and send the wrong number.
template <class R, int (*F)(int, dxb_uint32, R *)>
int by_channel(const agent_target &t, void *record)
{
  static_assert(sizeof(R) <= RECORD_ROOM);
  return F(static_cast<int>(t.adapter), t.channel, static_cast<R *>(record));
}

// Port goes before channel. Both have the same type, so swapping them would go unnoticed by the
// compiler.
template <class R, int (*F)(int, dxb_uint32, dxb_uint32, R *)>
int by_port_channel(const agent_target &t, void *record)
{
  static_assert(sizeof(R) <= RECORD_ROOM);
  return F(static_cast<int>(t.adapter), t.port, t.channel, static_cast<R *>(record));
}

// Reads the number in host byte order. Copying the bytes, instead of casting the pointer, works at
// any offset and keeps clear of the aliasing rules.
dxb_uint32 u32_at(const unsigned char *record, std::size_t at)
{
  dxb_uint32 v;
  std::memcpy(&v, record + at, sizeof v);
  return v;
}

/* The record of type R that the caller holds as bytes. */
template <class R>
R record_of(const unsigned char *record)
{
  // R has to be a plain type that may be copied byte by byte, and the buffer must hold at least
  // sizeof(R) bytes. The result is a copy of its own and does not depend on the buffer afterwards.
  R r;
  std::memcpy(&r, record, sizeof r);
  return r;
}

// The result points into the record and is valid only as long as the record is. A full field may
// have no NUL, so the user must also pass the length bound.
const char *text_at(const unsigned char *record, std::size_t at)
{
  return reinterpret_cast<const char *>(record + at);
}

/* One row as ` NAME="value"` (no blank before the first of a text). */
void write_row(const element_row &row, const agent_target &t, const unsigned char *record,
               element_text &text)
{
  // Record fields, request numbers and constants all meet here. Numbers are widened to unsigned
  // long to match %lu. For example, an adapter row with t.adapter 2 gives ADAPTER="2" after a
  // blank.
  switch (row.type) {
  case elem::u32:
    text.piece(" %s=\"%lu\"", row.name, static_cast<unsigned long>(u32_at(record, row.at)));
    break;
  case elem::u8:
    text.piece(" %s=\"%u\"", row.name, static_cast<unsigned>(record[row.at]));
    break;
  case elem::adapter:
    text.piece(" %s=\"%lu\"", row.name, static_cast<unsigned long>(t.adapter));
    break;
  case elem::port:
    text.piece(" %s=\"%lu\"", row.name, static_cast<unsigned long>(t.port));
    break;
  case elem::channel:
    text.piece(" %s=\"%lu\"", row.name, static_cast<unsigned long>(t.channel));
    break;
  case elem::text:
    // Texts take their own route with the field's bound, since piece with %s would run on past a
    // field that has no NUL.
    text.text_element(row.name, text_at(record, row.at), row.max);
    break;
  case elem::fixed:
    // Here the offset member is the value to print, and the record is not touched.
    text.piece(" %s=\"%lu\"", row.name, static_cast<unsigned long>(row.at));
    break;
  }
}

// Writes the answer for a failed fetch. It has the same elements for every command, and the
// numbers the command does not use are set to 0. With port scope, adapter 1, port 2 and channel 5
// the answer shows ADAPTER="1" PORT="2" CHANNEL="0".
void error_form(const get_handler &h, const agent_target &t, element_text &text)
{
  const bool agent = h.used == scope::agent;
  const bool port = h.used == scope::port || h.used == scope::port_channel;
  const bool channel = h.used == scope::channel || h.used == scope::port_channel;
  // Taken before any text is written, so that it belongs to the fetch that has just failed. The
  // number and the error string below both come from this one saved value.
  const dxb_uint32 error = GetMgmtLastError();
  text.begin(h.message);
  text.piece(" ADAPTER=\"%lu\" PORT=\"%lu\" CHANNEL=\"%lu\" ERROR=\"%lu\"",
             agent ? 0ul : static_cast<unsigned long>(t.adapter),
             port ? static_cast<unsigned long>(t.port) : 0ul,
             channel ? static_cast<unsigned long>(t.channel) : 0ul,
             static_cast<unsigned long>(error));
  text.piece(" ERROR_STRING=\"%s\"", mgmt_error_text(static_cast<int>(error)));
  text.close();
}

/* Separator of an appended element: none right after the reopening blank. */
const char *sep(bool first)
{
  return first ? "" : " ";
}

/* Host system name, release and version, with the release names of the
 * older systems of the same line. */
struct host_os_text {
  // Has the size of the uname field, which lets host_os_info copy the whole array with its NUL.
  char name[sizeof(utsname::sysname)];
  // Holds release, a blank, version and the final NUL. Each sizeof already counts one NUL: with
  // two arrays of 65 bytes the longest text needs 64 + 1 + 64 + 1 = 130 bytes, and 131 are there.
  char version[sizeof(utsname::release) + sizeof(utsname::version) + 1];
};

// Pairs a release as uname reports it with the number to show in its place.
struct release_name {
  const char *release;
  const char *name;
};

// Compared as whole strings, so "5.5" does not match "5.5.1" and the order of the entries does not
// matter.
constexpr release_name release_names[] = {
    {"5.5", "2.5"}, {"5.5.1", "2.5.1"}, {"5.6", "2.6"}, {"5.7", "7"}, {"5.8", "8"}, {"5.9", "9"},
};

// Asks the system on each call and returns the texts by value. If uname fails, both texts are
// empty and the caller gets no other sign of it.
host_os_text host_os_info()
{
  // The braces zero both arrays, which is what makes the early return below yield empty strings.
  host_os_text os{};
  utsname u{};
  if (uname(&u) != 0)
    return os;
  // Points at the reported release until a table entry replaces it with a literal. u must
  // therefore stay alive and its release unchanged until the snprintf below.
  const char *release = u.release;
  if (std::strcmp(u.sysname, "SunOS") == 0) {
    // A release that is not in the table leaves both the system name and the release as uname gave
    // them.
    for (const release_name &r : release_names)
      if (std::strcmp(u.release, r.release) == 0) {
        // Needs 8 bytes with the NUL, two more than the name it replaces. The loop compares only
        // u.release, so changing sysname here does not disturb it.
        std::strcpy(u.sysname, "Solaris");
        release = r.name;
        break;
      }
  }
  std::memcpy(os.name, u.sysname, sizeof os.name);
  // For SunOS with release 5.8 and version Generic, the name becomes Solaris and this text "8
  // Generic". snprintf ends the text with a NUL in any case.
  std::snprintf(os.version, sizeof os.version, "%s %s", release, u.version);
  return os;
}

/* Command 0: the agent itself. */
struct agent_information {
  // The three arrays are filled from string literals, and a literal that does not fit its array is
  // a build error. Lengthening the name may therefore mean enlarging this field.
  char name[48];
  // __DATE__ has the form "Mmm dd yyyy", which is 11 characters and a NUL.
  char build_date[12];
  // __TIME__ has the form "hh:mm:ss", which is 8 characters and a NUL.
  char build_time[9];
};

// Builds its record locally without a management call, so it cannot fail and always returns 1. The
// date and time are those of the compilation of this source.
int fetch_agent(const agent_target &, void *record)
{
  agent_information info{"Velk Brindle Manager Communication Agent", __DATE__, __TIME__};
  std::memcpy(record, &info, sizeof info);
  return 1;
}

// Needs nothing from the record or the request. The host texts are read anew for each answer.
void extend_agent(const agent_target &, const unsigned char *, element_text &text)
{
  const host_os_text os = host_os_info();
  char name[sizeof os.name];
  char version[sizeof os.version];
  // In this writer the blank stands after each element, not before it. The first one thus follows
  // directly on the blank left by reopening.
  text.piece("HOST_OS=\"%s\" ", element_value(os.name, 0, name, sizeof name));
  text.piece("OS_VERSION=\"%s\" ", element_value(os.version, 0, version, sizeof version));
}

/* Command 100: the system. */
struct system_status {
  // Holds "OK" whenever the record is filled. A failure is reported through the error form and not
  // through this field.
  char status[4];
  char host_os[sizeof(host_os_text::name)];
  dxb_uint32 adapters;
};

// Puts together a record from two sources, the board count and the host name. Only the board count
// can make it fail.
int fetch_system(const agent_target &, void *record)
{
  get_mgmt_board_no_response_t count{};
  // Returning 0 leads agent_get to error_form, which then fetches the error number left by this
  // call.
  if (GetMgmtBoardCount(&count) == 0)
    return 0;
  system_status s{"OK", {}, count.board_count};
  // The temporary returned by host_os_info lives until the end of this statement, long enough for
  // the copy. Both arrays take their size from host_os_text::name.
  std::memcpy(s.host_os, host_os_info().name, sizeof s.host_os);
  std::memcpy(record, &s, sizeof s);
  return 1;
}

// Writes one element for each driver, with three quoted values after a single name, as in
// DRIVER_0="2","name","version".
void extend_drivers(const agent_target &, const unsigned char *record, element_text &text)
{
  const auto r = record_of<get_mgmt_drv_vers_response_t>(record);
  // Each text has a buffer of its own because both results are in use at once when piece formats
  // them.
  char name[MGMT_DRV_VER_TEXT_MAX + 1];
  char version[MGMT_DRV_VER_TEXT_MAX + 1];
  // The count comes from the fetched record, so it is also held against the array size. If the
  // record claimed more drivers than MGMT_DRV_VER_MAX, the loop would still stop at the end of the
  // array.
  for (dxb_uint32 i = 0; i < r.driver_count && i < MGMT_DRV_VER_MAX; ++i) {
    const mgmt_drv_ver_t &d = r.drivers[i];
    text.piece(
        "%sDRIVER_%lu=\"%lu\",\"%s\",\"%s\"", sep(i == 0), static_cast<unsigned long>(i),
        static_cast<unsigned long>(d.type),
        element_value(reinterpret_cast<const char *>(d.name), sizeof d.name, name, sizeof name),
        element_value(reinterpret_cast<const char *>(d.version), sizeof d.version, version,
                      sizeof version));
  }
}

// The record is not asked for a count: all CT1_SIG_MAX slots are written. all_ct1_rows announces
// the same constant as MAX_COUNT, so the two must change together.
void extend_ct1(const agent_target &, const unsigned char *record, element_text &text)
{
  const auto r = record_of<ds1_all_ct1_sig_status_t>(record);
  for (dxb_uint32 i = 0; i < CT1_SIG_MAX; ++i) {
    const ds1_ct1_sig_status_t &s = r.signal[i];
    text.piece("%sCT1_%lu=\"%u\",\"%u\",\"%u\",\"%u\"", sep(i == 0), static_cast<unsigned long>(i),
               s.tx_signal_bits, s.rx_signal_bits, s.state, s.pad);
  }
}

// Writes all MSN_MAX entries, whatever dir_count says. A reader gets the number in use from
// DIRECTORY_COUNT and the number of DIR_ elements from MAX_COUNT in bri_config_rows.
void extend_directory(const agent_target &, const unsigned char *record, element_text &text)
{
  const auto r = record_of<bri_config_t>(record);
  // Three buffers, since the three texts go into one piece call. Each has room for DN_MAX
  // characters and a NUL.
  char number[DN_MAX + 1];
  char sub_address[DN_MAX + 1];
  char spid[DN_MAX + 1];
  for (dxb_uint32 i = 0; i < MSN_MAX; ++i) {
    const bri_directory_t &d = r.directory[i];
    // Each element brings a blank of its own, the first included, so sep is not used here.
    text.piece(
        " DIR_%lu=\"%s\",\"%s\",\"%s\"", static_cast<unsigned long>(i),
        element_value(reinterpret_cast<const char *>(d.number), DN_MAX, number, sizeof number),
        element_value(reinterpret_cast<const char *>(d.sub_address), DN_MAX, sub_address,
                      sizeof sub_address),
        element_value(reinterpret_cast<const char *>(d.spid), DN_MAX, spid, sizeof spid));
  }
}

// Writes the first spid_count states and never more than the array holds. A count of 0 adds no
// elements.
void extend_spids(const agent_target &, const unsigned char *record, element_text &text)
{
  const auto r = record_of<bri_status_t>(record);
  for (dxb_uint32 i = 0; i < r.spid_count && i < BRI_MAX_SPIDS; ++i)
    text.piece(" SPID_STATE_%lu=\"%lu\"", static_cast<unsigned long>(i),
               static_cast<unsigned long>(r.spid_state[i]));
}

// Writes the array fields that serial_status_rows cannot express: first the four flow groups of
// three bytes each, then the modem signals.
void extend_serial_status(const agent_target &, const unsigned char *record, element_text &text)
{
  const auto r = record_of<serial_status_t>(record);
  // The table keeps pointers into the local copy r, not copies of the bytes, so it must not
  // outlive r.
  const struct {
    const char *name;
    const dxb_uint8 *bytes;
  } flows[] = {
      {"IN_FLOW_TYPE", r.in_flow_type},
      {"OUT_FLOW_TYPE", r.out_flow_type},
      {"IN_FLOW_STATE", r.in_flow_state},
      {"OUT_FLOW_STATE", r.out_flow_state},
  };
  bool first = true;
  for (const auto &f : flows) {
    // The bytes 1, 0 and 2 in in_flow_type come out as IN_FLOW_TYPE="1","0","2".
    text.piece("%s%s=\"%u\",\"%u\",\"%u\"", sep(first), f.name, f.bytes[0], f.bytes[1], f.bytes[2]);
    first = false;
  }
  // The position of a name is the index into mdm_sig_state, so reordering this list would put the
  // signals under wrong names.
  static constexpr const char *signals[] = {"MODEM_RTS", "MODEM_CTS", "MODEM_DTR", "MODEM_DSR",
                                            "MODEM_RI"};
  text.piece(" ");
  // These elements are separated by a comma and a blank, unlike the rest of the answer.
  for (std::size_t i = 0; i < std::size(signals); ++i)
    text.piece("%s=\"%u\", ", signals[i], r.mdm_sig_state[i]);
  // Stands outside the loop because it ends the list and takes no comma. Its index comes from the
  // constant, not from its position.
  text.piece("MODEM_DCD=\"%u\"", r.mdm_sig_state[SERIAL_SIGNAL_DCD]);
}

// Gives each call as STAT_ and its index with four values, in the order of the record fields in
// call_rows. The reported count is limited to the size of the array.
void extend_calls(const agent_target &, const unsigned char *record, element_text &text)
{
  const auto r = record_of<all_call_status_t>(record);
  for (dxb_uint32 i = 0; i < r.count && i < MGMT_CALLS_MAX; ++i) {
    const call_status_t &c = r.status[i];
    text.piece("%sSTAT_%lu=\"%lu\",\"%lu\",\"%lu\",\"%lu\"", sep(i == 0),
               static_cast<unsigned long>(i), static_cast<unsigned long>(c.call_state),
               static_cast<unsigned long>(c.call_type), static_cast<unsigned long>(c.index),
               static_cast<unsigned long>(c.timeslot));
  }
}

/* The counters of a nested record, each named prefix and its field name in capitals. */
void counters(const char *prefix, const mgmt_record_desc &desc, const unsigned char *record,
              bool first, element_text &text)
{
  // The descriptor supplies both name and offset, and the offset counts from the start of the
  // nested record, so the caller must pass that address. Each field is read as a u32, so the
  // descriptor may list only fields of that width.
  for (const mgmt_field_desc &f : desc) {
    char name[48];
    std::size_t n = 0;
    // n + 1 keeps the last byte free for the NUL, so a name is cut after 47 characters. Only a to
    // z are changed; digits and underscores pass as they are. A field rx_bytes with prefix LAPD_
    // would be named LAPD_RX_BYTES.
    for (const char *p = f.name; *p != '\0' && n + 1 < sizeof name; ++p)
      name[n++] = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
    name[n] = '\0';
    text.piece("%s%s%s=\"%lu\"", sep(first), prefix, name,
               static_cast<unsigned long>(u32_at(record, f.offset)));
    first = false;
  }
}

// Adds three groups after the TEI count: the LAPD counters named by their descriptor, the HDLC
// counters named by the list below, and one state for each TEI.
void extend_dchan_status(const agent_target &, const unsigned char *record, element_text &text)
{
  // Passing true leaves out the blank before the first counter. The groups that follow bring a
  // blank with each element.
  counters("LAPD_", lapd_status_t_desc, record + offsetof(dchan_ext_status_t, lapd), true, text);
  static constexpr const char *hdlc[] = {
      "HDLC_TX_BYTES",      "HDLC_RX_BYTES",        "HDLC_TX_FRAMES",           "HDLC_RX_FRAMES",
      "HDLC_RX_BAD_FRAMES", "HDLC_RX_SHORT_FRAMES", "HDLC_RX_LONG_FRAMES",      "HDLC_RX_ABORTS",
      "HDLC_RX_OVERRUNS",   "HDLC_RX_CRC_ERROR",    "HDLC_RX_BUFFER_OVERFLOWS", "HDLC_TX_UNDERRUNS",
  };
  // Catches a counter added to or removed from hdlc_status_t without a change to this list. It
  // compares only the number of entries, so a change of order has to be followed by hand.
  static_assert(std::size(hdlc) == sizeof(hdlc_status_t) / sizeof(dxb_uint32));
  const std::size_t base = offsetof(dchan_ext_status_t, hdlc);
  // Name i belongs to the i-th u32 of the nested record. For i = 2 the offset is base + 8, which
  // is HDLC_TX_FRAMES. This holds as long as the record consists of u32 fields alone.
  for (std::size_t i = 0; i < std::size(hdlc); ++i)
    text.piece(" %s=\"%lu\"", hdlc[i], static_cast<unsigned long>(u32_at(record, base + 4 * i)));
  const auto r = record_of<dchan_ext_status_t>(record);
  // tei_count is the number already printed as TEI_COUNT. The second test keeps the index inside
  // tei_state.
  for (dxb_uint32 i = 0; i < r.tei_count && i < BRI_MAX_TEIS; ++i)
    text.piece(" TEI_STATE_%lu=\"%lu\"", static_cast<unsigned long>(i),
               static_cast<unsigned long>(r.tei_state[i]));
}

// The fixed values are printed in decimal, so VERSION 0x00010008 appears as 65544. The texts come
// from the record that fetch_agent builds.
constexpr element_row agent_rows[] = {
    E_TEXT("NAME", agent_information, name),
    E_FIXED("VERSION", 0x00010008),
    E_TEXT("BUILD_DATE", agent_information, build_date),
    E_TEXT("BUILD_TIME", agent_information, build_time),
    E_FIXED("MANAGEMENT_CHANNEL_REV", 3),
};

// The offsets refer to the record that fetch_system puts together, not to the one returned by the
// board count call.
constexpr element_row system_rows[] = {
    E_TEXT("STATUS", system_status, status),
    E_TEXT("HOST_OS", system_status, host_os),
    E_U32("CONFIGURED_ADAPTER_COUNT", system_status, adapters),
};

// The record is a single u32 without a struct around it, so the row is written out with offset 0
// instead of using offsetof.
constexpr element_row shim_version_rows[] = {{"VERSION", elem::u32, 0, 0}};

constexpr element_row board_count_rows[] = {
    E_U32("BOARD_COUNT", get_mgmt_board_no_response_t, board_count),
};

// ADAPTER repeats the number in the request, while BOARD_NUMBER is what the call returned.
constexpr element_row board_info_rows[] = {
    E_ADAPTER,
    E_U32("BOARD_NUMBER", get_mgmt_board_info_response_t, board_number),
    E_U32("BOARD_ID", get_mgmt_board_info_response_t, board_id),
    E_U32("BOARD_TYPE", get_mgmt_board_info_response_t, board_type),
    E_U32("TOTAL_CHANNELS", get_mgmt_board_info_response_t, total_channels),
    E_U32("TOTAL_PORTS", get_mgmt_board_info_response_t, total_ports),
};

// Holds only the count; extend_drivers appends the entries themselves.
constexpr element_row driver_rows[] = {
    E_U32("DRIVER_COUNT", get_mgmt_drv_vers_response_t, driver_count),
};

constexpr element_row adapter_info_rows[] = {
    E_ADAPTER,
    E_U32("BOARD_TYPE", adapter_info_t, board_type),
    E_U32("PORT_COUNT", adapter_info_t, port_count),
    E_U32("CHANNELS_PER_PORT", adapter_info_t, channels_per_port),
    E_U32("MEMORY_SIZE", adapter_info_t, memory_size),
    E_U32("FEP_VERSION", adapter_info_t, fep_version),
    E_U32("CSC_VERSION", adapter_info_t, csc_version),
    E_U32("PUMP_VERSION", adapter_info_t, pump_version),
    E_U32("MAIN_BOARD_REVISION", adapter_info_t, main_board_revision),
    E_TEXT("MAIN_BOARD_SERIAL", adapter_info_t, main_board_serial),
    E_U32("DAUGHTER_CARD_REVISION", adapter_info_t, daughter_card_revision),
    E_TEXT("DAUGHTER_CARD_SERIAL", adapter_info_t, daughter_card_serial),
    E_TEXT("PART_NUMBER", adapter_info_t, part_number),
};

// offsetof also accepts a member of a nested struct, which is how the two uptime rows reach their
// fields.
constexpr element_row adapter_state_rows[] = {
    E_ADAPTER,
    E_U32("MEMORY_USAGE", adapter_state_t, memory_usage),
    E_U32("CPU_USAGE", adapter_state_t, cpu_usage),
    E_U32("HOST_TO_ADAPTER_COUNT", adapter_state_t, dxb_h2a_count),
    E_U32("ADAPTER_TO_HOST_COUNT", adapter_state_t, dxb_a2h_count),
    E_U32("RUNNING_SECONDS", adapter_state_t, uptime.seconds),
    E_U32("RUNNING_MILLISECONDS", adapter_state_t, uptime.mseconds),
};

constexpr element_row nationality_rows[] = {
    E_ADAPTER,
    E_U32("COUNTRY_CODE", modem_nationality_t, country_code),
};

constexpr element_row protocol_rows[] = {
    E_ADAPTER,
    E_U32("VERSION", mgmt_protocol_version_t, version),
};

// Element names are given separately from the field names and may differ, as NFAS does from
// nfas_master_port. Renaming a field thus leaves the answer unchanged.
constexpr element_row ds1_config_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("CODING", ds1_config_t, coding),
    E_U32("FRAMING", ds1_config_t, framing),
    E_U32("IF_TYPE", ds1_config_t, if_type),
    E_U32("LONG_HAUL_LINE_BUILD_OUT", ds1_config_t, long_haul_lbo),
    E_U32("SHORT_HAUL_LENGTH", ds1_config_t, short_haul_len),
    E_U32("SIGNALING", ds1_config_t, signalling),
    E_U32("WINK_DIGITS", ds1_config_t, wink_digits),
    E_U32("CLOCKING", ds1_config_t, clocking),
    E_U32("JITTER_ATTENUATION", ds1_config_t, jitter_atten),
    E_U32("EQ_GAIN_LIMIT", ds1_config_t, eq_gain_limit),
    E_U32("LEASED_MASK", ds1_config_t, leased_mask),
    E_U32("NFAS", ds1_config_t, nfas_master_port),
};

constexpr element_row ds1_ext_config_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("TRANSMIT_SPECIAL", ds1_ext_config_t, tx_special),
    E_U32("AUTO_CONFIGURATION", ds1_ext_config_t, auto_config),
    E_U32("LOOPBACK", ds1_ext_config_t, loopback),
};

constexpr element_row ds1_status_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("RECEIVE_SPECIAL", ds1_status_t, rx_special),
    E_U32("ALARM", ds1_status_t, alarm),
    E_U32("LOOPBACK", ds1_status_t, loopback),
};

// ERROR_SECONDS and LINE_ERRORED_SECONDS are two separate counters in the record, in spite of
// their similar names.
constexpr element_row ds1_ext_status_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("ERROR_SECONDS", ds1_ext_status_t, errored_seconds),
    E_U32("UNAVAILABLE_SECONDS", ds1_ext_status_t, unavailable_seconds),
    E_U32("BURSTY_SECONDS", ds1_ext_status_t, bursty_seconds),
    E_U32("SEVERE_SECONDS", ds1_ext_status_t, severe_seconds),
    E_U32("SEVERE_FRAMING_SECONDS", ds1_ext_status_t, severe_framing_seconds),
    E_U32("CONTROLLED_SLIP_SECONDS", ds1_ext_status_t, controlled_slip_seconds),
    E_U32("LOSS_OF_FRAME_FAILURE", ds1_ext_status_t, loss_of_frame_count),
    E_U32("DEGRADED_MINUTES", ds1_ext_status_t, degraded_minutes),
    E_U32("LINE_ERRORED_SECONDS", ds1_ext_status_t, line_errored_seconds),
    E_U32("LINE_CODE_VIOLATIONS", ds1_ext_status_t, line_code_violations),
    E_U32("CRC_ERROR", ds1_ext_status_t, crc_error_count),
};

// One channel, with the same four bytes that extend_ct1 writes in the same order for all channels.
constexpr element_row ct1_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_CHANNEL,
    E_U8("TRANSMIT_SIGNAL_BITS", ds1_ct1_sig_status_t, tx_signal_bits),
    E_U8("RECEIVE_SIGNAL_BITS", ds1_ct1_sig_status_t, rx_signal_bits),
    E_U8("SIGNAL_STATE", ds1_ct1_sig_status_t, state),
    E_U8("PAD", ds1_ct1_sig_status_t, pad),
};

constexpr element_row all_ct1_rows[] = {E_ADAPTER, E_PORT, E_FIXED("MAX_COUNT", CT1_SIG_MAX)};

// DIRECTORY_COUNT is read from the record, while MAX_COUNT is the fixed number of DIR_ elements
// that extend_directory appends.
constexpr element_row bri_config_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("SWITCH_TYPE", bri_config_t, switch_type),
    E_U32("AUTO_SPID", bri_config_t, auto_spid),
    E_U32("LEASED_MASK", bri_config_t, leased_mask),
    E_U32("DIRECTORY_COUNT", bri_config_t, dir_count),
    E_U32("MULTIPLE_SUBSCRIBER_NUMBER", bri_config_t, msn),
    E_U32("AUTO_ALERT", bri_config_t, autoalert),
    E_FIXED("MAX_COUNT", MSN_MAX),
};

// SPID_COUNT comes last here, and extend_spids then appends the states it counts.
constexpr element_row bri_status_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("POWER", bri_status_t, power),
    E_U32("ACTIVATION_STATE", bri_status_t, activation_state),
    E_U32("RECEIVE_INFO_STATE", bri_status_t, rx_info_state),
    E_U32("TRANSMIT_INFO_STATE", bri_status_t, tx_info_state),
    E_U32("LOSS_OF_SYNC", bri_status_t, loss_of_sync),
    E_U32("COLLISIONS", bri_status_t, collisions),
    E_U32("SPID_COUNT", bri_status_t, spid_count),
};

constexpr element_row serial_config_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("PORT_TYPE", serial_config_t, port_type),
    E_U32("CLOCK_SOURCE", serial_config_t, clock_source),
    E_U32("ALTERNATE_PIN", serial_config_t, alt_pin),
};

// Covers the plain number fields only. The flow and modem signal arrays of the same record are
// left to extend_serial_status.
constexpr element_row serial_status_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("PORT_STATE", serial_status_t, port_state),
    E_U32("FRAME_MODE", serial_status_t, frame_mode),
    E_U32("IN_SPEED", serial_status_t, in_speed),
    E_U32("OUT_SPEED", serial_status_t, out_speed),
    E_U32("AUTO_BAUD", serial_status_t, autobaud),
    E_U32("DATA_BITS", serial_status_t, data_bits),
    E_U32("STOP_BITS", serial_status_t, stop_bits),
    E_U32("PARITY", serial_status_t, parity),
};

constexpr element_row serial_ext_config_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("UNPAUSE_RX", serial_ext_config_t, unpause_rx),
    E_U32("UNPAUSE_TX", serial_ext_config_t, unpause_tx),
    E_U32("RESET", serial_ext_config_t, reset),
};

constexpr element_row serial_ext_status_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("TRANSMITTED_BYTES", serial_ext_status_t, tx_bytes),
    E_U32("RECEIVED_BYTES", serial_ext_status_t, rx_bytes),
    E_U32("TRANSMITTED_FRAMES", serial_ext_status_t, tx_frames),
    E_U32("RECEIVED_FRAMES", serial_ext_status_t, rx_frames),
    E_U32("RECEIVED_BAD_FRAMES", serial_ext_status_t, rx_bad_frames),
    E_U32("RECEIVED_SHORT_FRAMES", serial_ext_status_t, rx_short_frames),
    E_U32("RECEIVED_LONG_FRAMES", serial_ext_status_t, rx_long_frames),
    E_U32("RECEIVED_ABORTS", serial_ext_status_t, rx_aborts),
    E_U32("RECEIVED_OVERRUNS", serial_ext_status_t, rx_overruns),
    E_U32("RECEIVED_CRC_ERRORS", serial_ext_status_t, rx_crc_errors),
    E_U32("RECEIVED_BUFFER_OVERFLOWS", serial_ext_status_t, rx_buffer_overflows),
    E_U32("TRANSMITTED_UNDERRUNS", serial_ext_status_t, tx_underruns),
    E_U32("INTERRUPTED_FRAMES", serial_ext_status_t, interrupted_frames),
    E_U32("RECEIVED_BREAKS", serial_ext_status_t, breaks_received),
    E_U32("PARITY_ERRORS", serial_ext_status_t, parity_errs),
    E_U32("FRAMING_ERRORS", serial_ext_status_t, framing_errs),
    E_U32("OVERRUN_ERRORS", serial_ext_status_t, overrun_errs),
    E_U32("TRANSMITTED_ACCM", serial_ext_status_t, txaccm),
    E_U32("RECEIVED_ACCM", serial_ext_status_t, rxaccm),
};

constexpr element_row call_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_CHANNEL,
    E_U32("CALL_STATE", call_status_t, call_state),
    E_U32("CALL_TYPE", call_status_t, call_type),
    E_U32("INDEX", call_status_t, index),
    E_U32("TIME_SLOT", call_status_t, timeslot),
};

// STAT_COUNT is the count as reported in the record; extend_calls writes the entries.
constexpr element_row all_call_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("STAT_COUNT", all_call_status_t, count),
};

constexpr element_row modem_config_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("ANSWER_RINGS", modem_config_t, answer_rings),
    E_U32("CALLER_ID_ENABLE", modem_config_t, clid_enable),
    E_U32("MAXIMUM_RATE", modem_config_t, max_rate),
    E_U32("MINIMUM_RATE", modem_config_t, min_rate),
    E_U32("HANGUP", modem_config_t, hangup),
    E_U32("RESET", modem_config_t, reset),
};

// The request addresses a channel, so PORT is read from the record here instead of using the
// shared E_PORT row.
constexpr element_row modem_status_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("MODE", modem_status_t, mode),
    E_U32("DTE_TRANSMIT_RATE", modem_status_t, dte_tx_rate),
    E_U32("DTE_RECEIVE_RATE", modem_status_t, dte_rx_rate),
    E_U32("PORT", modem_status_t, port),
    E_U32("INDEX", modem_status_t, index),
    E_U32("CONNECT_TIME", modem_status_t, connect_time),
    E_U32("INITIAL_TRANSMIT_RATE", modem_status_t, initial_tx_rate),
    E_U32("INITIAL_RECEIVE_RATE", modem_status_t, initial_rx_rate),
    E_U32("CURRENT_TRANSMIT_RATE", modem_status_t, current_tx_rate),
    E_U32("CURRENT_RECEIVE_RATE", modem_status_t, current_rx_rate),
    E_U32("MODULATION", modem_status_t, modulation),
    E_U32("COMPRESSION", modem_status_t, compression),
    E_U32("ERROR_CORRECTION", modem_status_t, error_correction),
    E_U32("PAGE_NUMBER", modem_status_t, page_number),
    E_U32("LAST_DISCONNECT", modem_status_t, last_disconnect),
    E_TEXT("CALLER_ID", modem_status_t, clid),
    E_TEXT("LOCAL_NUMBER", modem_status_t, local_dn),
    E_TEXT("REMOTE_NUMBER", modem_status_t, remote_dn),
};

constexpr element_row modem_ext_config_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("BUSY_OUT", modem_ext_config_t, busy_out),
    E_U32("LEASED_LINE", modem_ext_config_t, leased_line),
    E_U32("TRANSMITTED_AUDIO_LEVEL", modem_ext_config_t, audio_level_tx),
    E_U32("RECEIVED_AUDIO_LEVEL", modem_ext_config_t, audio_level_rx),
};

constexpr element_row modem_ext_status_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("TX_SYMBOL_RATE", modem_ext_status_t, tx_symbol_rate),
    E_U32("RX_SYMBOL_RATE", modem_ext_status_t, rx_symbol_rate),
    E_U32("ESTIMATED_SNR", modem_ext_status_t, estimated_snr),
    E_U32("ESTIMATED_RTT", modem_ext_status_t, estimated_rtt),
    E_U32("TX_SIGNAL_LEVEL", modem_ext_status_t, tx_signal_level),
    E_U32("RX_SIGNAL_LEVEL", modem_ext_status_t, rx_signal_level),
    E_U32("LOCAL_RETRAINS", modem_ext_status_t, local_retrains),
    E_U32("REMOTE_RETRAINS", modem_ext_status_t, remote_retrains),
    E_U32("MANUAL_RETRAINS", modem_ext_status_t, manual_retrains),
    E_U32("LOCAL_RENEGOTIATIONS", modem_ext_status_t, local_renegotiations),
    E_U32("REMOTE_RENEGOTIATIONS", modem_ext_status_t, remote_renegotiations),
    E_U32("TX_FRAMES", modem_ext_status_t, tx_frames),
    E_U32("RX_FRAMES", modem_ext_status_t, rx_frames),
    E_U32("RX_FRAME_ERRORS", modem_ext_status_t, rx_frame_errors),
    E_U32("TX_DATA_FRAMES", modem_ext_status_t, tx_data_frames),
    E_U32("TX_DATA_FRAME_RETRANSMITS", modem_ext_status_t, tx_data_frame_retransmits),
    E_U32("RX_DATA_FRAMES", modem_ext_status_t, rx_data_frames),
    E_U32("RX_DATA_FRAME_ERRORS", modem_ext_status_t, rx_data_frame_errors),
    E_U32("TX_DATA_BYTES", modem_ext_status_t, tx_data_bytes),
    E_U32("RX_DATA_BYTES", modem_ext_status_t, rx_data_bytes),
    E_U32("TX_COMPRESSED_DATA_BYTES", modem_ext_status_t, tx_compressed_data_bytes),
    E_U32("RX_COMPRESSED_DATA_BYTES", modem_ext_status_t, rx_compressed_data_bytes),
    E_U32("LINE_QUALITY", modem_ext_status_t, line_quality),
    E_U32("RBS_PATTERN", modem_ext_status_t, rbs_pattern),
    E_U32("DATA_RATE_DROP", modem_ext_status_t, data_rate_dropped),
    E_U32("DIGITAL_PAD", modem_ext_status_t, digital_pad),
    E_U32("DICTIONARY_SIZE", modem_ext_status_t, dictionary_size),
    E_U32("MAX_STRING_LENGTH", modem_ext_status_t, max_string_length),
};

constexpr element_row dchan_config_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("MODE", dchan_ext_config_t, mode),
    E_U32("ADDRESS_TYPE", dchan_ext_config_t, address_type),
    E_U32("NUMBERING_PLAN", dchan_ext_config_t, numbering_plan),
    E_U32("SUB_ADDRESS_TYPE", dchan_ext_config_t, subaddress_type),
};

// Only the TEI count is a plain row. extend_dchan_status writes the remaining parts of the record.
constexpr element_row dchan_status_rows[] = {
    E_ADAPTER,
    E_PORT,
    E_U32("TEI_COUNT", dchan_ext_status_t, tei_count),
};

// As in modem_status_rows, PORT is a field of the record and not the port of the request.
constexpr element_row bchan_status_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("MODE", bchan_status_t, mode),
    E_U32("DTE_TRANSMIT_RATE", bchan_status_t, dte_tx_rate),
    E_U32("DTE_RECEIVE_RATE", bchan_status_t, dte_rx_rate),
    E_U32("PORT", bchan_status_t, port),
    E_U32("INDEX", bchan_status_t, index),
    E_U32("CONNECT_TIME", bchan_status_t, connect_time),
    E_U32("CHANNEL_RATE", bchan_status_t, channel_rate),
    E_U32("COMPRESSION", bchan_status_t, compression),
    E_U32("LAST_DISCONNECT", bchan_status_t, last_disconnect),
    E_TEXT("LOCAL_NUMBER", bchan_status_t, local_dn),
    E_TEXT("REMOTE_NUMBER", bchan_status_t, remote_dn),
};

constexpr element_row bchan_ext_config_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("HANG_UP", bchan_ext_config_t, hangup),
    E_U32("CAUSE_CODE", bchan_ext_config_t, cause_code),
};

// These rows reach into the nested hdlc member by field name, so they follow a change of layout on
// their own, unlike the positions counted in extend_dchan_status.
constexpr element_row bchan_ext_status_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("TRANSMITTED_BYTES", bchan_ext_status_t, hdlc.tx_bytes),
    E_U32("RECEIVED_BYTES", bchan_ext_status_t, hdlc.rx_bytes),
    E_U32("TRANSMITTED_FRAMES", bchan_ext_status_t, hdlc.tx_frames),
    E_U32("RECEIVED_FRAMES", bchan_ext_status_t, hdlc.rx_frames),
    E_U32("RECEIVED_BAD_FRAMES", bchan_ext_status_t, hdlc.rx_bad_frames),
    E_U32("RECEIVED_SHORT_FRAMES", bchan_ext_status_t, hdlc.rx_short_frames),
    E_U32("RECEIVED_LONG_FRAMES", bchan_ext_status_t, hdlc.rx_long_frames),
    E_U32("RECEIVED_ABORTS", bchan_ext_status_t, hdlc.rx_aborts),
    E_U32("RECEIVED_OVERRUNS", bchan_ext_status_t, hdlc.rx_overruns),
    E_U32("RECEIVED_CRC_ERRORS", bchan_ext_status_t, hdlc.rx_crc_errors),
    E_U32("RECEIVED_BUFFER_OVERFLOWS", bchan_ext_status_t, hdlc.rx_buffer_overflows),
    E_U32("TRANSMITTED_UNDERRUNS", bchan_ext_status_t, hdlc.tx_underruns),
};

constexpr element_row channel_mode_rows[] = {
    E_ADAPTER,
    E_CHANNEL,
    E_U32("MODE", serial_channel_test_t, mode),
    E_U32("FAIL", serial_channel_test_t, fail),
    E_U32("GOOD", serial_channel_test_t, good),
};

// The adapter row is spelled out because the element has another name here than in E_ADAPTER.
// Commands 101 and 102 share this table.
constexpr element_row channel_infos_rows[] = {
    {"ADAPTER_NUMBER", elem::adapter, 0, 0},
    E_U32("TYPE", adapter_info_t, board_type),
    E_U32("PORT_COUNT", adapter_info_t, port_count),
    E_U32("CHANNELS_PER_PORT", adapter_info_t, channels_per_port),
};

// Used by commands 103 and 104, which differ only in message name and in the writer that appends
// the list.
constexpr element_row serial_list_rows[] = {
    {"ADAPTER_NUMBER", elem::adapter, 0, 0},
    E_U32("TYPE", adapter_info_t, board_type),
};

// Not made with by_board because this call takes no board number. The adapter of the request then
// appears only in the error form.
int shim_version(const agent_target &, void *record)
{
  return GetMgmtShimVersion(static_cast<dxb_uint32 *>(record));
}

int board_count(const agent_target &, void *record)
{
  return GetMgmtBoardCount(static_cast<get_mgmt_board_no_response_t *>(record));
}

// Named once because command 5 and the list commands 101 to 104 all start from the same adapter
// record.
constexpr fetch_fn adapter_info = by_board<adapter_info_t, GetAdapterInfo>;

// agent_get searches this table by command number, so each number may appear only once. The
// numbers need not be contiguous: they go from 32 to 100. Message names may repeat, as for 101 and
// 102, which differ in their extend writer. A new command needs a row here, with scope, fetcher
// and element table all meant for the same address and record type.
constexpr get_handler get_handlers[] = {
    {0, "AGENT_INFORMATION", scope::agent, fetch_agent, agent_rows, extend_agent},
    {1, "MANAGEMENT_SHIM_VERSION", scope::adapter, shim_version, shim_version_rows, nullptr},
    {2, "MANAGEMENT_BOARD_COUNT", scope::adapter, board_count, board_count_rows, nullptr},
    {3, "MANAGEMENT_BOARD_INFO", scope::adapter,
     by_board<get_mgmt_board_info_response_t, GetMgmtBoardInfo>, board_info_rows, nullptr},
    {4, "MANAGEMENT_DRIVER_VERSIONS", scope::adapter,
     by_board<get_mgmt_drv_vers_response_t, GetMgmtDriverVersions>, driver_rows, extend_drivers},
    {5, "ADAPTER_INFO", scope::adapter, adapter_info, adapter_info_rows, nullptr},
    {6, "ADAPTER_STATE", scope::adapter, by_board<adapter_state_t, GetAdapterState>,
     adapter_state_rows, nullptr},
    {7, "MODEM_NATIONALITY", scope::adapter, by_board<modem_nationality_t, GetModemNationality>,
     nationality_rows, nullptr},
    {8, "MANAGEMENT_PROTOCOL_VERSION", scope::adapter,
     by_board<mgmt_protocol_version_t, GetManagementProtocolVersion>, protocol_rows, nullptr},
    {9, "DS1_CONFIGURATION", scope::port, by_port<ds1_config_t, GetDS1Configuration>,
     ds1_config_rows, nullptr},
    {10, "DS1_EXTENDED_CONFIGURATION", scope::port,
     by_port<ds1_ext_config_t, GetDS1ExtendedConfiguration>, ds1_ext_config_rows, nullptr},
    {11, "DS1_STATUS", scope::port, by_port<ds1_status_t, GetDS1Status>, ds1_status_rows, nullptr},
    {12, "DS1_EXTENDED_STATUS", scope::port, by_port<ds1_ext_status_t, GetDS1ExtendedStatus>,
     ds1_ext_status_rows, nullptr},
    {13, "DS1_CT1_SIGNAL_STATUS", scope::port_channel,
     by_port_channel<ds1_ct1_sig_status_t, GetDS1CT1SignalStatus>, ct1_rows, nullptr},
    {14, "DS1_ALL_CT1_SIGNAL_STATUS", scope::port,
     by_port<ds1_all_ct1_sig_status_t, GetDS1AllCT1SignalStatus>, all_ct1_rows, extend_ct1},
    {15, "BRI_CONFIGURATION", scope::port, by_port<bri_config_t, GetBRIConfiguration>,
     bri_config_rows, extend_directory},
    {16, "BRI_STATUS", scope::port, by_port<bri_status_t, GetBRIStatus>, bri_status_rows,
     extend_spids},
    {17, "SERIAL_CONFIGURATION", scope::channel,
     by_channel<serial_config_t, GetSerialConfiguration>, serial_config_rows, nullptr},
    {18, "SERIAL_STATUS", scope::channel, by_channel<serial_status_t, GetSerialStatus>,
     serial_status_rows, extend_serial_status},
    {19, "SERIAL_EXTENDED_CONFIGURATION", scope::channel,
     by_channel<serial_ext_config_t, GetSerialExtendedConfiguration>, serial_ext_config_rows,
     nullptr},
    {20, "SERIAL_EXTENDED_STATUS", scope::channel,
     by_channel<serial_ext_status_t, GetSerialExtendedStatus>, serial_ext_status_rows, nullptr},
    {21, "CALL_STATUS", scope::port_channel, by_port_channel<call_status_t, GetCallStatus>,
     call_rows, nullptr},
    {22, "CALL_ALL_STATUS", scope::port, by_port<all_call_status_t, GetAllCallStatus>,
     all_call_rows, extend_calls},
    {23, "MODEM_CONFIGURATION", scope::channel, by_channel<modem_config_t, GetModemConfiguration>,
     modem_config_rows, nullptr},
    {24, "MODEM_STATUS", scope::channel, by_channel<modem_status_t, GetModemStatus>,
     modem_status_rows, nullptr},
    {25, "MODEM_EXTENDED_CONFIGURATION", scope::channel,
     by_channel<modem_ext_config_t, GetModemExtendedConfiguration>, modem_ext_config_rows, nullptr},
    {26, "MODEM_EXTENDED_STATUS", scope::channel,
     by_channel<modem_ext_status_t, GetModemExtendedStatus>, modem_ext_status_rows, nullptr},
    {27, "D_CHANNEL_EXTENDED_CONFIGURATION", scope::port,
     by_port<dchan_ext_config_t, GetDChannelExtendedConfiguration>, dchan_config_rows, nullptr},
    {28, "D_CHANNEL_EXTENDED_STATUS", scope::port,
     by_port<dchan_ext_status_t, GetDChannelExtendedStatus>, dchan_status_rows,
     extend_dchan_status},
    {29, "B_CHANNEL_STATUS", scope::channel, by_channel<bchan_status_t, GetBChannelStatus>,
     bchan_status_rows, nullptr},
    {30, "B_CHANNEL_EXTENDED_CONFIGURATION", scope::channel,
     by_channel<bchan_ext_config_t, GetBChannelExtendedConfiguration>, bchan_ext_config_rows,
     nullptr},
    {31, "B_CHANNEL_EXTENDED_STATUS", scope::channel,
     by_channel<bchan_ext_status_t, GetBChannelExtendedStatus>, bchan_ext_status_rows, nullptr},
    {32, "SERIAL_CHANNEL_TEST_MODE", scope::channel,
     by_channel<serial_channel_test_t, GetSerialTestChannelMode>, channel_mode_rows, nullptr},
    {100, "SYSTEM_STATUS", scope::agent, fetch_system, system_rows, nullptr},
    {101, "ALL_CHANNEL_INFOS", scope::adapter, adapter_info, channel_infos_rows,
     extend_channel_summary},
    {102, "ALL_CHANNEL_INFOS", scope::adapter, adapter_info, channel_infos_rows,
     extend_channel_details},
    {103, "ALL_SERIAL_SUMMARIES", scope::adapter, adapter_info, serial_list_rows,
     extend_serial_summaries},
    {104, "ALL_SERIAL_DETAILS", scope::adapter, adapter_info, serial_list_rows,
     extend_serial_details},
};

} // namespace

// Returns false only for an unknown command, and then leaves the text untouched. A failed fetch
// still returns true, because the error form is a complete answer.
bool agent_get(const agent_target &target, element_text &text)
{
  const get_handler *h = vk_find(
      get_handlers, [&target](const get_handler &row) { return row.command == target.command; });
  if (h == nullptr)
    return false;
  // Zeroed so that bytes a call leaves unwritten print as 0 or as empty text. The alignment is
  // needed because the fetchers hand this buffer to the calls as a pointer to a record of u32
  // fields.
  alignas(dxb_uint32) unsigned char record[RECORD_ROOM] = {};
  // Nothing has been written to the text yet, so the error form can stand as the whole answer.
  // Neither the rows nor extend run after a failure.
  if (h->fetch(target, record) == 0) {
    error_form(*h, target, text);
    return true;
  }
  text.begin(h->message);
  // The rows see both the request and the record, since a table may mix elements from the two.
  for (const element_row &row : h->rows)
    write_row(row, target, record, text);
  text.close();
  // The message is already closed at this point, so a command without appended elements is
  // finished. Otherwise it is opened again, and the second close is needed because the writers do
  // not close the text themselves.
  if (h->extend != nullptr) {
    text.reopen();
    h->extend(target, record, text);
    text.close();
  }
  return true;
}
