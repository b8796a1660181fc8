/*
 * The generic record engine (see record_commands.h).  The families and their fields come
 * from tcl_families and the record descriptors of mgmt_records.h; the names, tags and
 * option lists the commands print are made once from them by the naming rules.
 *
 * Every record argument must name a live record of the extension with room for its type
 * (record_registry.h), NULL included, else the command's type-error text; a field copy
 * checks that its source has room for the whole field.  Field values move with memcpy,
 * so an address inside a record needs no alignment.
 *
 * Ownership: new_T hands the record to the script until delete_T; a record the class
 * command made belongs to its object command and is freed with it; a record wrapped
 * with -this is never freed here.  delete_T of a record also deletes the object commands
 * of its interpreter over that record or inside it (with either kind of ownership);
 * those of another interpreter stay, and are refused as any freed address is.
 */
#include "record_commands.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "number_text.h"
#include "record_registry.h"
#include "tcl_families.h"
#include "tcl_result.h"

namespace tclvkkm {
namespace {

struct field_info;

/* A family with the texts its commands print. */
struct family_info {
  const char *type;
  const mgmt_record_desc *record;
  std::string tag;     // "_T_p"
  std::string options; // "-F1 -F2 ..."
  std::string new_name;
  std::string delete_name;
  const field_info *fields;
  std::size_t field_count;
};

/* A field of a family with the names and the tag of its commands. */
struct field_info {
  const family_info *family;
  const mgmt_field_desc *field;
  std::string set_name;
  std::string get_name;
  std::string option;      // "-F"
  std::string element_tag; // "_N_p" of a nested record or array element
  std::string set_usage;

  bool scalar() const
  {
    return field->kind == mgmt_field_kind::u32 || field->kind == mgmt_field_kind::u8;
  }
};

struct object_info;

/* The object commands of one interpreter by the address of their record, so that the
 * destructor can delete those over the record it frees (the interpreter's assoc data). */
using object_table = std::multimap<std::uintptr_t, object_info *>;
constexpr char objects_key[] = "tclvkkm objects";

/* An object command: its record, whether it frees it, and its place in its
 * interpreter's object table. */
struct object_info {
  const family_info *family;
  void *record;
  bool owns;
  Tcl_Interp *interp;
  Tcl_Command command;
  object_table::iterator entry;
};

// Made once, read by every interpreter's commands; never destroyed, since interpreters
// may run commands and delete objects while the process exits.
std::vector<family_info> &families = *new std::vector<family_info>;
std::vector<field_info> &fields = *new std::vector<field_info>;
std::once_flag names_made;

void make_names()
{
  families.reserve(vk_rows(tcl_families));
  fields.reserve(tcl_family_field_count());
  for (const tcl_family &f : tcl_families) {
    family_info &fam = families.emplace_back();
    fam.type = f.type;
    fam.record = f.record;
    fam.tag = std::string("_") + f.type + "_p";
    fam.new_name = std::string("new_") + f.type;
    fam.delete_name = std::string("delete_") + f.type;
    fam.fields = fields.data() + fields.size();
    fam.field_count = f.record->field_count;
    for (const mgmt_field_desc &d : *f.record) {
      field_info &fi = fields.emplace_back();
      fi.family = &fam;
      fi.field = &d;
      const std::string stem = std::string(f.type) + "_" + d.name;
      fi.set_name = stem + "_set";
      fi.get_name = stem + "_get";
      fi.option = std::string("-") + d.name;
      fi.element_tag = std::string("_") + d.type + "_p";
      fi.set_usage = "Wrong # args. " + fi.set_name + " { " + f.type + " * } { " + d.type +
                     (fi.scalar() ? "  } " : " * } ");
      if (!fam.options.empty())
        fam.options += ' ';
      fam.options += fi.option;
    }
  }
}

std::uint32_t load_u32(const unsigned char *at)
{
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

/* The set command of field `fi` on `record`, named by `word` in messages, with the value
 * `value`. */
int set_field_at(const field_info &fi, Tcl_Interp *interp, void *record, const char *word,
                 Tcl_Obj *value)
{
  const family_info &fam = *fi.family;
  const mgmt_field_desc &d = *fi.field;

  if (fi.scalar()) {
    const std::uint32_t converted = any_base_u32(Tcl_GetString(value));
    if (!record_holds(record, fam.record->size))
      return type_error(interp, 1, fi.set_name, fam.tag, word);
    auto *at = static_cast<unsigned char *>(record) + d.offset;
    std::uint32_t stored = converted;
    if (d.kind == mgmt_field_kind::u8)
      *at = static_cast<unsigned char>(stored = converted & 0xff);
    else
      std::memcpy(at, &converted, sizeof converted);
    return succeed_integer(interp, stored);
  }

  const char *source_word = Tcl_GetString(value);
  void *source;
  if (!parse_ptr(source_word, fi.element_tag.c_str(), &source))
    return type_error(interp, 2, fi.set_name, fi.element_tag, source_word);
  if (!record_holds(record, fam.record->size))
    return type_error(interp, 1, fi.set_name, fam.tag, word);
  if (!record_holds(source, d.size))
    return type_error(interp, 2, fi.set_name, fi.element_tag, source_word);
  std::memmove(static_cast<unsigned char *>(record) + d.offset, source, d.size);
  return succeed_ptr(interp, source, fi.element_tag);
}

/* The get command of field `fi` on `record`, named by `word` in messages. */
int get_field_at(const field_info &fi, Tcl_Interp *interp, void *record, const char *word)
{
  const family_info &fam = *fi.family;
  if (!record_holds(record, fam.record->size))
    return type_error(interp, 1, fi.get_name, fam.tag, word);
  const mgmt_field_desc &d = *fi.field;
  auto *at = static_cast<unsigned char *>(record) + d.offset;
  if (!fi.scalar())
    return succeed_ptr(interp, at, fi.element_tag);
  return succeed_integer(interp, d.kind == mgmt_field_kind::u8 ? *at : load_u32(at));
}

int field_set(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
  const field_info &fi = *static_cast<const field_info *>(data);
  if (objc != 3)
    return fail(interp, fi.set_usage);
  const char *word = Tcl_GetString(objv[1]);
  void *record;
  if (!parse_ptr(word, fi.family->tag.c_str(), &record))
    return type_error(interp, 1, fi.set_name, fi.family->tag, word);
  return set_field_at(fi, interp, record, word, objv[2]);
}

int field_get(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
  const field_info &fi = *static_cast<const field_info *>(data);
  if (objc != 2)
    return fail(interp, "Wrong # args. " + fi.get_name + " { " + fi.family->type + " * } ");
  const char *word = Tcl_GetString(objv[1]);
  void *record;
  if (!parse_ptr(word, fi.family->tag.c_str(), &record))
    return type_error(interp, 1, fi.get_name, fi.family->tag, word);
  return get_field_at(fi, interp, record, word);
}

/* The object table of `interp`, made with `make` when there is none; null when there is
 * none (also while the interpreter is being deleted, once its assoc data has gone). */
object_table *objects_of(Tcl_Interp *interp, bool make)
{
  auto *table = static_cast<object_table *>(Tcl_GetAssocData(interp, objects_key, nullptr));
  if (table == nullptr && make) {
    table = new object_table;
    Tcl_SetAssocData(
        interp, objects_key,
        [](ClientData data, Tcl_Interp *) { delete static_cast<object_table *>(data); }, table);
  }
  return table;
}

/* Deletes the object commands of `interp` whose record lies in the `size` bytes at
 * `base`, a record just freed. */
void drop_objects(Tcl_Interp *interp, const void *base, std::size_t size)
{
  const object_table *table = objects_of(interp, false);
  if (table == nullptr)
    return;
  const auto from = reinterpret_cast<std::uintptr_t>(base);
  std::vector<Tcl_Command> doomed;
  for (auto at = table->lower_bound(from); at != table->end() && at->first < from + size; ++at)
    doomed.push_back(at->second->command);
  for (Tcl_Command command : doomed)
    Tcl_DeleteCommandFromToken(interp, command);
}

int new_record(ClientData data, Tcl_Interp *interp, int argc, Tcl_Obj *const[])
{
  const family_info &fam = *static_cast<const family_info *>(data);
  if (argc != 1)
    return fail(interp, "Wrong # args. " + fam.new_name + " ");
  return succeed_ptr(interp, record_allocate(*fam.record), fam.tag);
}

int delete_record(ClientData data, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const family_info &fam = *static_cast<const family_info *>(data);
  if (argc != 2)
    return fail(interp, "Wrong # args. " + fam.delete_name + " { " + fam.type + " * } ");
  const word_texts argv(objv);
  void *record;
  if (!parse_ptr(argv[1], fam.tag.c_str(), &record))
    return type_error(interp, 1, fam.delete_name, fam.tag, argv[1]);
  if (record != nullptr) {
    if (!record_release(record))
      return type_error(interp, 1, fam.delete_name, fam.tag, argv[1]);
    drop_objects(interp, record, fam.record->size);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

void delete_object(ClientData data)
{
  auto *obj = static_cast<object_info *>(data);
  if (object_table *table = objects_of(obj->interp, false))
    table->erase(obj->entry);
  if (obj->owns)
    record_release(obj->record);
  delete obj;
}

const field_info *field_by_option(const family_info &fam, const char *option)
{
  for (std::size_t i = 0; i < fam.field_count; ++i)
    if (fam.fields[i].option == option)
      return &fam.fields[i];
  return nullptr;
}

/* A method word: at least two characters, a prefix of `method`. */
bool method_is(const char *word, const char *method)
{
  const std::size_t n = std::strlen(word);
  return n >= 2 && n <= std::strlen(method) && std::strncmp(word, method, n) == 0;
}

int configure(const object_info &obj, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[],
              const char *self)
{
  const family_info &fam = *obj.family;
  int i = 2;
  for (; i + 1 < argc; i += 2) {
    const field_info *fi = field_by_option(fam, Tcl_GetString(objv[i]));
    if (fi == nullptr)
      return fail(interp, "Invalid configure option. Must be { " + fam.options + "  }");
    const int status = set_field_at(*fi, interp, obj.record, self, objv[i + 1]);
    if (status != TCL_OK)
      return status;
  }
  if (argc == 2 || i < argc)
    return fail(interp, "{ " + fam.options + "  }");
  return TCL_OK;
}

int cget(const object_info &obj, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[],
         const char *self)
{
  const family_info &fam = *obj.family;
  if (argc != 3)
    return fail(interp, "{ -this " + fam.options + "  }");
  const char *option = Tcl_GetString(objv[2]);
  if (std::strcmp(option, "-this") == 0)
    return succeed(interp, self);
  const field_info *fi = field_by_option(fam, option);
  if (fi == nullptr)
    return fail(interp, "Invalid cget option. Must be { -this " + fam.options + "  }");
  return get_field_at(*fi, interp, obj.record, self);
}

int object_method(ClientData data, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const object_info &obj = *static_cast<const object_info *>(data);
  if (argc < 2)
    return fail(interp, std::string(obj.family->type) + " methods : { cget configure  }");
  char self[PTR_TEXT_MAX];
  SWIG_MakePtr(self, obj.record, obj.family->tag.c_str());
  const char *method = Tcl_GetString(objv[1]);
  if (method_is(method, "configure"))
    return configure(obj, interp, argc, objv, self);
  if (method_is(method, "cget"))
    return cget(obj, interp, argc, objv, self);
  return fail(interp, "Invalid Method. Must be { cget configure }");
}

int class_command(ClientData data, Tcl_Interp *interp, int argc, Tcl_Obj *const objv[])
{
  const family_info &fam = *static_cast<const family_info *>(data);
  const word_texts argv(objv);
  const char *name = nullptr;
  int record_word = 0; // index of the -this pointer string; 0: construct
  int ctor_first = 0;  // the constructor's words start here
  if (argc == 1) {
    ctor_first = 0;
  } else if (std::strcmp(argv[1], "-this") == 0) {
    record_word = 2;
  } else if (std::strcmp(argv[1], "-args") == 0) {
    ctor_first = 1;
  } else {
    name = argv[1];
    if (argc > 2 && std::strcmp(argv[2], "-this") == 0)
      record_word = 3;
    else
      ctor_first = 1;
  }

  std::string result;
  void *record;
  bool owns = false;
  if (record_word == 0) {
    const int status = new_record(data, interp, argc - ctor_first, objv + ctor_first);
    if (status != TCL_OK)
      return status;
    result = Tcl_GetStringResult(interp);
    parse_ptr(result.c_str(), fam.tag.c_str(), &record);
    if (record == nullptr)
      return fail(interp, "Type error. not a " + std::string(fam.type) + " object.");
    owns = true;
  } else {
    if (record_word >= argc)
      return fail(interp, "wrong # args.");
    result = argv[record_word];
    if (!parse_ptr(result.c_str(), fam.tag.c_str(), &record) ||
        !record_holds(record, fam.record->size))
      return fail(interp, "Type error. not a " + std::string(fam.type) + " object.");
  }

  const std::string object_name = name != nullptr ? name : result;
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, object_name.c_str(), &info) != 0) {
    if (owns)
      record_release(record);
    return fail(interp, "Object " + object_name + " already exists!");
  }
  auto *obj = new object_info{&fam, record, owns, interp, nullptr, {}};
  obj->command =
      Tcl_CreateObjCommand(interp, object_name.c_str(), object_method, obj, delete_object);
  obj->entry = objects_of(interp, true)->emplace(reinterpret_cast<std::uintptr_t>(record), obj);
  return succeed(interp, result);
}

} // namespace

void register_record_commands(Tcl_Interp *interp)
{
  std::call_once(names_made, make_names);
  objects_of(interp, true);
  for (family_info &fam : families) {
    for (std::size_t i = 0; i < fam.field_count; ++i) {
      auto *fi = const_cast<field_info *>(&fam.fields[i]);
      Tcl_CreateObjCommand(interp, fi->set_name.c_str(), field_set, fi, nullptr);
      Tcl_CreateObjCommand(interp, fi->get_name.c_str(), field_get, fi, nullptr);
    }
    Tcl_CreateObjCommand(interp, fam.new_name.c_str(), new_record, &fam, nullptr);
    Tcl_CreateObjCommand(interp, fam.delete_name.c_str(), delete_record, &fam, nullptr);
    Tcl_CreateObjCommand(interp, fam.type, class_command, &fam, nullptr);
  }
}

} // namespace tclvkkm
