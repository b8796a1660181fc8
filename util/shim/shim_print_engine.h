/*
 * The line format of shim's record printers.  A printer is its record's
 * descriptor and a table of lines; each line names a field by its path and
 * says how the value is shown: as a number, as a bounded text, through a
 * value-to-text routine, by its name in a table of value names, as a time,
 * or by a nested printer.  A line may be guarded by the value of another
 * field.  The line holds the layout (labels, tabs, line ends) in its format;
 * the value names hold only the names.  printer_valid() checks at compile
 * time that every path exists and that every format carries exactly the
 * conversions its kind passes.  Constant data; printing keeps no state.
 */
#pragma once

#include <cstddef>

#include "mgmt_field_path.h"
#include "mgmt_records.h"
#include "mgmt_texts.h"
#include "shim_formats.h"
#include "vk_table.h"

/* A field with its own separator in a counter listing. */
struct shim_sep {
  const char *field;
  const char *sep;
};

enum class lk : unsigned char {
  lit,     /* format as it stands */
  num,     /* printf(format, value) */
  str,     /* printf(format, text of a byte field, never past the field) */
  text,    /* printf(format, to_text(value)) */
  choice,  /* printf(format, name), else printf(fallback, value), else nothing */
  bit,     /* printf(format, name of whether bit 1 is set) */
  flags,   /* printf(format, name) of each element whose bit 1 is set, else fallback */
  time,    /* format, then print_time(value) */
  chars4,  /* printf(format, the four bytes as characters, most significant first) */
  pump,    /* printf(format, byte 3, byte 2, byte 0 as a character) */
  uptime,  /* printf(format, seconds, milliseconds modulo 1000) of a timestamp_t */
  nibbles, /* printf(format, v & 0xF, (v >> 8) & 0xF, (v >> 16) & 0xF) */
  sub,     /* the nested printer on the nested record */
  each,    /* per element (up to the count field): printf(format, i), nested printer */
  texts,   /* per element while its member text is not empty: printf(format, i, text) */
  fields,  /* per field of the nested record: printf(format, name, separator, value) */
};

struct shim_printer;

struct shim_line {
  lk kind;
  const char *path = nullptr;
  const char *format = nullptr;
  const value_text *names = nullptr;
  size_t name_count = 0;
  const char *fallback = nullptr;
  const char *(*to_text)(dxb_uint32) = nullptr;
  const shim_printer *nested = nullptr;
  const char *member = nullptr; /* each: the count field; texts: the element's member */
  const shim_sep *seps = nullptr;
  size_t sep_count = 0;
  const char *guard = nullptr; /* printed only when this field holds guard_value ... */
  dxb_uint32 guard_value = 0;
  bool guard_unless = false; /* ... or, with this set, only when it does not */
};

struct shim_printer {
  const mgmt_record_desc *rec;
  const shim_line *lines;
  size_t count;
};

/* ---- line builders ---- */

constexpr shim_line lit(const char *format)
{
  return {lk::lit, nullptr, format};
}

constexpr shim_line num(const char *path, const char *format)
{
  return {lk::num, path, format};
}

constexpr shim_line str(const char *path, const char *format)
{
  return {lk::str, path, format};
}

constexpr shim_line text(const char *path, const char *format, const char *(*to_text)(dxb_uint32))
{
  shim_line l{lk::text, path, format};
  l.to_text = to_text;
  return l;
}

template <size_t N>
constexpr shim_line choice(const char *path, const char *format, const value_text (&names)[N],
                           const char *fallback = nullptr)
{
  return {lk::choice, path, format, names, N, fallback};
}

template <size_t N>
constexpr shim_line bit(const char *path, const char *format, const value_text (&names)[N])
{
  return {lk::bit, path, format, names, N};
}

template <size_t N>
constexpr shim_line flags(const char *path, const char *format, const value_text (&names)[N],
                          const char *none)
{
  return {lk::flags, path, format, names, N, none};
}

constexpr shim_line timed(const char *path, const char *format)
{
  return {lk::time, path, format};
}

constexpr shim_line kind_line(lk kind, const char *path, const char *format)
{
  return {kind, path, format};
}

constexpr shim_line sub(const char *path, const shim_printer &nested)
{
  shim_line l{lk::sub, path};
  l.nested = &nested;
  return l;
}

constexpr shim_line each(const char *path, const shim_printer &nested, const char *count = nullptr,
                         const char *header = nullptr)
{
  shim_line l{lk::each, path, header};
  l.nested = &nested;
  l.member = count;
  return l;
}

constexpr shim_line texts(const char *path, const char *member, const char *format)
{
  shim_line l{lk::texts, path, format};
  l.member = member;
  return l;
}

template <size_t N>
constexpr shim_line fields(const char *path, const char *format, const shim_sep (&seps)[N])
{
  shim_line l{lk::fields, path, format};
  l.seps = seps;
  l.sep_count = N;
  return l;
}

/* The line, printed only when the guard field holds `value`. */
constexpr shim_line when(shim_line l, const char *guard, dxb_uint32 value)
{
  l.guard = guard;
  l.guard_value = value;
  return l;
}

/* The line, printed only when the guard field does not hold `value`. */
constexpr shim_line unless(shim_line l, const char *guard, dxb_uint32 value)
{
  l = when(l, guard, value);
  l.guard_unless = true;
  return l;
}

template <class T, size_t N>
constexpr shim_printer printer(const shim_line (&lines)[N])
{
  return {&mgmt_record<T>::desc, lines, N};
}

/* ---- the compile-time check ---- */

/* Whether a line's format and fallback carry the arguments its kind passes. */
constexpr bool line_formats_valid(const shim_line &l)
{
  switch (l.kind) {
  case lk::lit:
  case lk::time:
    return plain(l.format);
  case lk::num:
    return converts(l.format, "d");
  case lk::str:
  case lk::text:
  case lk::bit:
    return converts(l.format, "s");
  case lk::choice: /* the fallback is given the value, which it may leave out */
    return converts(l.format, "s") &&
           (l.fallback == nullptr || converts(l.fallback, "d") || converts(l.fallback, ""));
  case lk::flags:
    return converts(l.format, "s") && plain(l.fallback);
  case lk::chars4:
    return converts(l.format, "dddd");
  case lk::pump:
  case lk::nibbles:
    return converts(l.format, "ddd");
  case lk::uptime:
    return converts(l.format, "dd");
  case lk::sub:
    return l.format == nullptr;
  case lk::each:
    return l.format == nullptr || converts(l.format, "d");
  case lk::texts:
    return converts(l.format, "ds");
  case lk::fields:
    return converts(l.format, "ssd");
  }
  return false;
}

/* Every path a printer names exists in its record, and every format of its
 * lines carries the conversions of its kind. */
constexpr bool printer_valid(const shim_printer &p)
{
  for (const shim_line *l = p.lines; l != p.lines + p.count; ++l) {
    if (!line_formats_valid(*l))
      return false;
    if (l->guard != nullptr && !mgmt_field_exists(*p.rec, l->guard))
      return false;
    if (l->kind == lk::lit || (l->kind == lk::fields && l->path[0] == '\0'))
      continue;
    mgmt_field_ref ref;
    if (!mgmt_field_resolve(*p.rec, l->path, &ref))
      return false;
    if (l->nested != nullptr && l->nested->rec != ref.field->nested)
      return false;
    if (l->kind == lk::each && l->member != nullptr && !mgmt_field_exists(*p.rec, l->member))
      return false;
    if (l->kind == lk::texts && !mgmt_field_exists(*ref.field->nested, l->member))
      return false;
  }
  return true;
}
