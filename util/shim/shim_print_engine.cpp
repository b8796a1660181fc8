/*
 * The printing of shim's record printers: each line of a printer in turn on
 * the record, by its kind.
 */
#include "shim_print_engine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shim_printers.h"

namespace {

// The path must name a field of the record: a failed lookup is not reported from here, and the
// callers use the offset, size and field at once.
mgmt_field_ref resolve(const mgmt_record_desc &rec, const char *path)
{
  mgmt_field_ref ref;
  mgmt_field_resolve(rec, path, &ref);
  return ref;
}

/* A byte field's text: up to its first NUL, never past its width. */
std::string field_text(const unsigned char *at, dxb_uint32 width)
{
  const auto *text = reinterpret_cast<const char *>(at);
  // The copy supplies the NUL that %s needs, since a text filling its whole field has none.
  return std::string(text, strnlen(text, width));
}

bool guard_holds(const shim_printer &p, const shim_line &l, const unsigned char *rec)
{
  if (l.guard == nullptr)
    return true;
  bool equal = mgmt_field_value(rec, resolve(*p.rec, l.guard)) == l.guard_value;
  // With guard_unless set the test is reversed: for guard_value 3, a field holding 3 gives true !=
  // true, so the line is skipped, while other values print it.
  return equal != l.guard_unless;
}

/* The formats come from the printers' tables; printer_valid() proves at
 * compile time that each carries the conversions of the arguments below. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void print_fields(const mgmt_record_desc &rec, const shim_line &l, const unsigned char *at)
{
  for (const mgmt_field_desc &f : rec) {
    const shim_sep *s = vk_find(l.seps, l.seps + l.sep_count,
                                [&f](const shim_sep &x) { return vk_streq(x.field, f.name); });
    dxb_uint32 v;
    // Four bytes are taken whatever the field's declared size, so this kind suits only records
    // made of 32-bit fields.
    std::memcpy(&v, at + f.offset, sizeof v);
    std::printf(l.format, f.name, s != nullptr ? s->sep : " \t", v);
  }
}

void print_value(const shim_printer &p, const shim_line &l, const unsigned char *rec)
{
  mgmt_field_ref ref = resolve(*p.rec, l.path);
  const unsigned char *at = rec + ref.offset;
  dxb_uint32 v = mgmt_field_value(rec, ref);
  switch (l.kind) {
  case lk::lit:
  case lk::fields:
    break;
  case lk::num:
    std::printf(l.format, v);
    break;
  case lk::str:
    std::printf(l.format, field_text(at, ref.size).c_str());
    break;
  case lk::text:
    std::printf(l.format, l.to_text(v));
    break;
  case lk::choice: {
    const value_text *n = find_value_text(l.names, l.name_count, v);
    // A value without a text prints as a number through the fallback, or not at all when there is
    // none.
    if (n != nullptr)
      std::printf(l.format, n->text);
    else if (l.fallback != nullptr)
      std::printf(l.fallback, v);
    break;
  }
  case lk::bit:
    // Only bit 1 counts: 3 looks up 1, and 1 looks up 0. The result is used unchecked, so the
    // names must hold both 0 and 1.
    std::printf(l.format, find_value_text(l.names, l.name_count, (v & 2) != 0 ? 1 : 0)->text);
    break;
  case lk::flags: {
    bool any = false;
    for (const value_text *n = l.names; n != l.names + l.name_count; ++n) {
      // Here the table's value is a byte offset into the field, not a value to match, so it must
      // stay inside the field.
      if (at[n->value] & 2) {
        std::printf(l.format, n->text);
        any = true;
      }
    }
    if (!any)
      std::fputs(l.fallback, stdout);
    break;
  }
  case lk::time:
    std::fputs(l.format, stdout);
    print_time(static_cast<int>(v));
    break;
  case lk::chars4:
    std::printf(l.format, int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF),
                int(v & 0xFF));
    break;
  case lk::pump:
    // Bits 8 to 15 are left out: 0x01020304 gives 1, 2 and 4.
    std::printf(l.format, unsigned(v >> 24 & 0xFF), unsigned(v >> 16 & 0xFF), int(v & 0xFF));
    break;
  case lk::uptime: {
    timestamp_t t;
    std::memcpy(&t, at, sizeof t);
    std::printf(l.format, t.seconds, t.mseconds % 1000);
    break;
  }
  case lk::nibbles:
    // The low half of each of the three low bytes, lowest byte first: 0x00030201 gives 1, 2, 3.
    std::printf(l.format, v & 0xF, (v >> 8) & 0xF, (v >> 16) & 0xF);
    break;
  case lk::sub:
    shim_print(*l.nested, at);
    break;
  case lk::each: {
    dxb_uint32 n = ref.field->count;
    if (l.member != nullptr) {
      dxb_uint32 count = mgmt_field_value(rec, resolve(*p.rec, l.member));
      // The record's own count is capped at the array's length, so a count of 40 for 30 elements
      // prints 30 and reads nothing beyond the array.
      n = count < n ? count : n;
    }
    dxb_uint32 size = ref.field->size / ref.field->count;
    for (dxb_uint32 i = 0; i < n; i++) {
      if (l.format != nullptr)
        std::printf(l.format, i);
      shim_print(*l.nested, at + i * size);
    }
    break;
  }
  case lk::texts: {
    mgmt_field_ref member = resolve(*ref.field->nested, l.member);
    dxb_uint32 size = ref.field->size / ref.field->count;
    for (dxb_uint32 i = 0; i < ref.field->count; i++) {
      std::string t = field_text(at + i * size + member.offset, member.size);
      // The first empty text ends the list; later entries are not looked at.
      if (t.empty())
        break;
      std::printf(l.format, i, t.c_str());
    }
    break;
  }
  }
}

#pragma GCC diagnostic pop

void print_line(const shim_printer &p, const shim_line &l, const unsigned char *rec)
{
  if (!guard_holds(p, l, rec))
    return;
  // Literal lines leave before print_value, which resolves a path first.
  if (l.kind == lk::lit) {
    std::fputs(l.format, stdout);
    return;
  }
  if (l.kind == lk::fields) {
    if (l.path[0] == '\0') {
      print_fields(*p.rec, l, rec);
    } else {
      mgmt_field_ref ref = resolve(*p.rec, l.path);
      print_fields(*ref.field->nested, l, rec + ref.offset);
    }
    return;
  }
  print_value(p, l, rec);
}

} // namespace

// Nested printers come back through here with the address of the inner record, so their paths and
// guards are relative to it, not to the outer record.
void shim_print(const shim_printer &printer, const unsigned char *record)
{
  for (const shim_line *l = printer.lines; l != printer.lines + printer.count; ++l)
    print_line(printer, *l, record);
}
