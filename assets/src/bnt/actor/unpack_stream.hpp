#pragma once
// The UNPACK streams that actor meshes read.

#include <cstdint>

#include "brenvik/assets/bnt/vif.hpp"

namespace brenvik::assets {

inline constexpr std::uint8_t unpack_v2_16 = 0x65;
inline constexpr std::uint8_t unpack_v3_16 = 0x69;
inline constexpr std::uint8_t unpack_v4_32 = 0x6C;
inline constexpr std::uint8_t unpack_v4_16 = 0x6D;
inline constexpr std::uint8_t unpack_v4_8 = 0x6E;

// An UNPACK's data: where it lies and its element count (a NUM of 0 means 256). A count of 0
// stands for a stream not seen since the last batch.
struct UnpackStream {
  std::uint64_t at = 0;
  std::uint32_t count = 0;
  bool seen() const { return count != 0; }
};

inline UnpackStream unpack_stream(const VifCode& code) { return {code.data_offset, code.num == 0 ? 256u : code.num}; }

}  // namespace brenvik::assets
