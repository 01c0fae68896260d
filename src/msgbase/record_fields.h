// Field-by-field little-endian encoding of fixed-size on-disk records.
//
// Each record lists its fields once, with their byte offsets, in a
// ForEachField function that calls f(offset, field) for every field in
// order; Decode walks that list with a FieldLoader, Encode with a
// FieldStorer, so a record's layout is written in one place. Integers are
// little-endian; byte and character arrays are copied as they stand.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "msgbase/le.h"

namespace kw {

// Whether R is Record or const Record: a ForEachField overload takes both,
// so that Decode and Encode share it.
template <typename R, typename Record>
concept RecordIs = std::same_as<std::remove_const_t<R>, Record>;

struct FieldLoader {
  const uint8_t* p;
  void operator()(std::size_t at, uint16_t& v) const { v = LoadU16(p + at); }
  void operator()(std::size_t at, int16_t& v) const { v = LoadI16(p + at); }
  void operator()(std::size_t at, uint32_t& v) const { v = LoadU32(p + at); }
  template <std::size_t N>
  void operator()(std::size_t at, uint8_t (&v)[N]) const {
    std::memcpy(v, p + at, N);
  }
  template <std::size_t N>
  void operator()(std::size_t at, char (&v)[N]) const {
    std::memcpy(v, p + at, N);
  }
};

struct FieldStorer {
  uint8_t* p;
  void operator()(std::size_t at, uint16_t v) const { StoreU16(p + at, v); }
  void operator()(std::size_t at, int16_t v) const { StoreI16(p + at, v); }
  void operator()(std::size_t at, uint32_t v) const { StoreU32(p + at, v); }
  template <std::size_t N>
  void operator()(std::size_t at, const uint8_t (&v)[N]) const {
    std::memcpy(p + at, v, N);
  }
  template <std::size_t N>
  void operator()(std::size_t at, const char (&v)[N]) const {
    std::memcpy(p + at, v, N);
  }
};

}  // namespace kw
