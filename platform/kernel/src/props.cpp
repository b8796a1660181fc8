/*
 * Properties: driver properties, set by the host per driver name and seen on every node
 * of that driver, and root-node properties. Every value is a byte string; the DDI
 * lookups decode it as an int, a string or bytes. Any context.
 */
#include <sys/kmem.h>
#include <sys/sunddi.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "ddi_impl.h"

namespace vkk {
namespace {

using Value = std::vector<uint8_t>;

// Keeps all properties in one process-wide pair of maps behind one lock and serves them through
// the DDI calls. Setters turn an int, a string or bytes into a byte vector; no type is stored, so
// each reader judges by length or by a trailing zero whether it can decode the value. Readers go
// through lookup, which returns a copy, so decoding and allocating happen after the lock is
// released. Lookup results handed to drivers are kmem blocks that the driver must free.
struct Properties {
  std::mutex lock;                                                           // guards both maps
  std::map<std::pair<std::string, std::string>, Value, std::less<>> driver;  // (driver, name)
  std::map<std::string, Value, std::less<>> root;
};

Properties& the_properties()
{
  static Properties* props = new Properties;  // serves until the process ends
  return *props;
}

/* The value of `name` as seen from `dip`, if any: the driver's property, else (unless
 * DDI_PROP_DONTPASS) the root node's. */
std::optional<Value> lookup(dev_info_t* dip, const char* name, uint_t flags)
{
  if (dip == nullptr || name == nullptr)
    return std::nullopt;
  Properties& p = the_properties();
  std::lock_guard guard(p.lock);
  // The root node sees only root properties; any other node's own driver property hides a root
  // property of the same name.
  if (dip != ddi_root_node()) {
    auto it = p.driver.find(std::make_pair(dip->driver, std::string(name)));
    if (it != p.driver.end())
      return it->second;
    if ((flags & DDI_PROP_DONTPASS) != 0)
      return std::nullopt;
  }
  auto it = p.root.find(std::string_view(name));
  return it == p.root.end() ? std::nullopt : std::optional<Value>(it->second);
}

/* A kmem copy of the value, released by ddi_prop_free; its size is kept in front. */
void* allocated_copy(const Value& v)
{
  // With an 8-byte size_t, a 5-byte value takes 8 + 5 + 1 = 14 bytes and the caller gets block +
  // 8. KM_SLEEP waits for memory, so the result needs no null test.
  auto* block = static_cast<uint8_t*>(kmem_alloc(sizeof(size_t) + v.size() + 1, KM_SLEEP));
  size_t total = sizeof(size_t) + v.size() + 1;
  std::memcpy(block, &total, sizeof total);
  std::memcpy(block + sizeof(size_t), v.data(), v.size());
  // Ends the data with a zero even for plain bytes; the length reported to the caller leaves it
  // out.
  block[sizeof(size_t) + v.size()] = 0;
  return block + sizeof(size_t);
}

}  // namespace

void set_driver_property(std::string_view driver, std::string_view name, int value)
{
  Value v(sizeof value);
  std::memcpy(v.data(), &value, sizeof value);
  Properties& p = the_properties();
  std::lock_guard guard(p.lock);
  p.driver[std::make_pair(std::string(driver), std::string(name))] = std::move(v);
}

void set_root_property(std::string_view name, std::string_view value)
{
  Value v(value.begin(), value.end());
  // The terminator is part of the value: "abc" has length 4. ddi_prop_lookup_string refuses values
  // without it.
  v.push_back(0);
  Properties& p = the_properties();
  std::lock_guard guard(p.lock);
  p.root[std::string(name)] = std::move(v);
}

void set_root_property_bytes(std::string_view name, std::span<const uint8_t> value)
{
  Properties& p = the_properties();
  std::lock_guard guard(p.lock);
  p.root[std::string(name)] = Value(value.begin(), value.end());
}

void clear_properties()
{
  Properties& p = the_properties();
  std::lock_guard guard(p.lock);
  p.driver.clear();
  p.root.clear();
}

}  // namespace vkk

extern "C" {

int ddi_prop_get_int(dev_t, dev_info_t* dip, uint_t flags, const char* name, int defvalue)
{
  auto v = vkk::lookup(dip, name, flags);
  // Size is the only check: any value as long as an int decodes, and any other length yields
  // defvalue.
  if (!v || v->size() != sizeof(int))
    return defvalue;
  int value;
  std::memcpy(&value, v->data(), sizeof value);
  return value;
}

int ddi_prop_op(dev_t, dev_info_t* dip, ddi_prop_op_t prop_op, int mod_flags, char* name,
                caddr_t valuep, int* lengthp)
{
  if (lengthp == nullptr)
    return DDI_PROP_INVAL_ARG;
  auto v = vkk::lookup(dip, name, uint_t(mod_flags));
  if (!v)
    return DDI_PROP_NOT_FOUND;
  int length = int(v->size());
  switch (prop_op) {
    case PROP_LEN:
      // Only the length is wanted; valuep is not touched and may be null.
      break;
    case PROP_LEN_AND_VAL_BUF:
      // On entry *lengthp is the buffer's capacity. When it is too small it becomes the length
      // needed, so the caller can retry with a larger buffer.
      if (*lengthp < length) {
        *lengthp = length;
        return DDI_PROP_BUF_TOO_SMALL;
      }
      std::memcpy(valuep, v->data(), v->size());
      break;
    case PROP_LEN_AND_VAL_ALLOC: {
      // Here valuep is the address of a pointer. The block has no size in front, so it must go
      // back through kmem_free with the returned length, not through ddi_prop_free.
      auto* copy = static_cast<caddr_t>(kmem_alloc(v->size(), KM_SLEEP));  // NULL for 0
      if (copy != nullptr)
        std::memcpy(copy, v->data(), v->size());
      *reinterpret_cast<caddr_t*>(valuep) = copy;
      break;
    }
    default:
      return DDI_PROP_INVAL_ARG;
  }
  *lengthp = length;
  return DDI_PROP_SUCCESS;
}

int ddi_getlongprop_buf(dev_t dev, dev_info_t* dip, int flags, char* name, caddr_t valuep,
                        int* lengthp)
{
  return ddi_prop_op(dev, dip, PROP_LEN_AND_VAL_BUF, flags, name, valuep, lengthp);
}

int ddi_prop_lookup_string(dev_t, dev_info_t* dip, uint_t flags, const char* name, char** data)
{
  auto v = vkk::lookup(dip, name, flags);
  if (!v)
    return DDI_PROP_NOT_FOUND;
  if (v->empty() || v->back() != 0)
    return DDI_PROP_CANNOT_DECODE;
  *data = static_cast<char*>(vkk::allocated_copy(*v));
  return DDI_PROP_SUCCESS;
}

int ddi_prop_lookup_byte_array(dev_t, dev_info_t* dip, uint_t flags, const char* name,
                               uchar_t** data, uint_t* nelements)
{
  // An empty value still succeeds, with a non-null pointer and zero elements.
  auto v = vkk::lookup(dip, name, flags);
  if (!v)
    return DDI_PROP_NOT_FOUND;
  *data = static_cast<uchar_t*>(vkk::allocated_copy(*v));
  *nelements = uint_t(v->size());
  return DDI_PROP_SUCCESS;
}

void ddi_prop_free(void* data)
{
  if (data == nullptr)
    return;
  // Works only on pointers made by allocated_copy: it steps back to the stored total, which counts
  // the header and the extra zero, as kmem_free needs the full size.
  auto* block = static_cast<uint8_t*>(data) - sizeof(size_t);
  size_t total;
  std::memcpy(&total, block, sizeof total);
  kmem_free(block, total);
}

}  // extern "C"
