/*
 * Writes the record families of tcl_families as Tcl data for the sweep test: one list
 * per family {type {{field kind declared_type offset count} ...} size}, kinds u32 u8
 * bytes u32s record records, count the elements of an array (else 1), in registration
 * order.  The test rebuilds every command name and message
 * from these by the naming rules.  Then the pairs of type names accepted for each other,
 * {a b} per pair.
 */
#include <cstdio>

#include "tcl_families.h"

namespace {

const char *kind_name(mgmt_field_kind kind)
{
  static constexpr const char *names[] = {"u32", "u8", "bytes", "u32s", "record", "records"};
  return names[static_cast<int>(kind)];
}

} // namespace

int main()
{
  std::printf("set families {\n");
  for (const tcl_family &f : tcl_families) {
    std::printf("  {%s {", f.type);
    for (const mgmt_field_desc &d : *f.record)
      std::printf(" {%s %s %s %u %u}", d.name, kind_name(d.kind), d.type, d.offset, d.count);
    std::printf(" } %u}\n", f.record->size);
  }
  std::printf("}\n");
  std::printf("set type_pairs {\n");
  for (const tcl_type_pair &pair : tcl_type_pairs)
    std::printf("  {%s %s}\n", pair.a, pair.b);
  std::printf("}\n");
  return 0;
}
