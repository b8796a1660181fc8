/*
 * Fields of a management record named by a path through the record's
 * descriptor: "port", "config.coding", "status.lapd.RR_rx_cmd",
 * "mdm_sig_state[2]", "signal[23].state".  A path names one scalar, one
 * array element, one whole array or one nested record.  Resolution works
 * from the shared record definitions alone, so the tools' request tables and
 * printers name fields as the records do; it is constexpr, so the tables are
 * checked when they are compiled.  Plain functions, no state.
 */
#pragma once

#include "mgmt_records.h"

/* Where a path leads: the field, the byte offset in the outer record of the
 * element named (or of the whole field) and that element's size. */
struct mgmt_field_ref {
  const mgmt_field_desc *field = nullptr;
  dxb_uint32 offset = 0;
  dxb_uint32 size = 0;  /* bytes of the element, or of the whole field */
  bool element = false; /* an [index] chose one element */
};

namespace mgmt_path_detail {

constexpr bool name_is(const char *name, const char *from, const char *to)
{
  for (; from != to; ++from, ++name)
    if (*name != *from)
      return false;
  return *name == '\0';
}

} // namespace mgmt_path_detail

/* Resolves `path` in `rec`; false when a name, an index or the syntax is wrong. */
constexpr bool mgmt_field_resolve(const mgmt_record_desc &rec, const char *path,
                                  mgmt_field_ref *out)
{
  const mgmt_record_desc *cur = &rec;
  dxb_uint32 base = 0;
  for (;;) {
    const char *end = path;
    while (*end != '\0' && *end != '.' && *end != '[')
      ++end;
    /* Searched up to the end rather than compared with a null result, which
		 * some compilers cannot evaluate for a field table of a header. */
    const mgmt_field_desc *f = cur->begin();
    while (f != cur->end() && !mgmt_path_detail::name_is(f->name, path, end))
      ++f;
    if (f == cur->end())
      return false;
    mgmt_field_ref ref{f, base + f->offset, f->size, false};
    if (*end == '[') {
      dxb_uint32 index = 0;
      const char *p = end + 1;
      if (*p < '0' || *p > '9')
        return false;
      for (; *p >= '0' && *p <= '9'; ++p)
        index = index * 10 + static_cast<dxb_uint32>(*p - '0');
      if (*p != ']' || index >= f->count)
        return false;
      ref.size = f->size / f->count;
      ref.offset += index * ref.size;
      ref.element = true;
      end = p + 1;
    }
    if (*end == '\0') {
      *out = ref;
      return true;
    }
    bool one_record =
        f->kind == mgmt_field_kind::record || (f->kind == mgmt_field_kind::records && ref.element);
    if (*end != '.' || !one_record)
      return false;
    cur = f->nested;
    base = ref.offset;
    path = end + 1;
  }
}

/* Whether `path` names a field of `rec`. */
constexpr bool mgmt_field_exists(const mgmt_record_desc &rec, const char *path)
{
  mgmt_field_ref ref;
  return mgmt_field_resolve(rec, path, &ref);
}

/* The scalar a reference names (a u32, a u8, or the first element of an
 * array), read from the record at `rec`. */
dxb_uint32 mgmt_field_value(const unsigned char *rec, const mgmt_field_ref &ref);

/*
 * Stores `value` in the field a reference names: a scalar, the first element
 * of an array (or the element named), or, for a nested record, every scalar
 * field in it, each array by its first element.
 */
void mgmt_field_store(unsigned char *rec, const mgmt_field_ref &ref, dxb_uint32 value);
