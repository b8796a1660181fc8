/*
 * Reading and storing the fields that a resolved path names.
 */
#include "mgmt_field_path.h"

#include <cstring>

namespace {

bool is_word(mgmt_field_kind kind)
{
  return kind == mgmt_field_kind::u32 || kind == mgmt_field_kind::u32s;
}

void store_scalar(unsigned char *at, mgmt_field_kind kind, dxb_uint32 value)
{
  if (is_word(kind))
    std::memcpy(at, &value, sizeof value);
  else
    *at = static_cast<unsigned char>(value);
}

/* Every scalar of a nested record, arrays by their first element. */
void store_all(unsigned char *at, const mgmt_record_desc &rec, dxb_uint32 value)
{
  for (const mgmt_field_desc &f : rec) {
    if (f.kind == mgmt_field_kind::record || f.kind == mgmt_field_kind::records)
      store_all(at + f.offset, *f.nested, value);
    else
      store_scalar(at + f.offset, f.kind, value);
  }
}

} // namespace

dxb_uint32 mgmt_field_value(const unsigned char *rec, const mgmt_field_ref &ref)
{
  if (is_word(ref.field->kind)) {
    dxb_uint32 v;
    std::memcpy(&v, rec + ref.offset, sizeof v);
    return v;
  }
  return rec[ref.offset];
}

void mgmt_field_store(unsigned char *rec, const mgmt_field_ref &ref, dxb_uint32 value)
{
  const mgmt_field_desc &f = *ref.field;
  if (f.kind == mgmt_field_kind::record || f.kind == mgmt_field_kind::records)
    store_all(rec + ref.offset, *f.nested, value); /* records: the element named, or the first */
  else
    store_scalar(rec + ref.offset, f.kind, value);
}
