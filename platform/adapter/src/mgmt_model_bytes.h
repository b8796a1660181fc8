/*
 * Records of the management model as bytes: a u32 of a request, a whole record read from or
 * written to its bytes.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace vka {

inline uint32_t get32(std::span<const uint8_t> b, size_t off)
{
  uint32_t v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

template <class T>
T load(std::span<const uint8_t> b)
{
  T r;
  std::memcpy(&r, b.data(), sizeof r);
  return r;
}

template <class T>
void store(std::span<uint8_t> b, const T& r)
{
  std::memcpy(b.data(), &r, sizeof r);
}

}  // namespace vka
