#pragma once
// Walks streams of PS2 VIF codes (4-byte codes, each followed by data whose length its command
// fixes), as model packets and actor meshes store them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using core::Result;

inline constexpr std::uint8_t kVifUnpack = 0x60;

struct VifCode {
  std::uint64_t data_offset = 0;  // buffer position just behind the code
  std::uint8_t command = 0;       // CMD with the interrupt bit (7) cleared
  std::uint8_t num = 0;           // NUM as stored (0 stays 0)

  bool operator==(const VifCode&) const = default;
};

// Bytes per element of an UNPACK format (CMD & 0x0F, vn in bits 3..2, vl in bits 1..0); none for
// the invalid formats 3, 7 and 11.
std::optional<std::uint32_t> unpack_element_size(std::uint8_t format);

// The data bytes behind an UNPACK of `count` elements, rounded up to a whole number of words.
inline std::uint64_t unpack_data_size(std::uint32_t element_size, std::uint64_t count) {
  return (element_size * count + 3) / 4 * 4;
}

// The codes that lie in bytes[start, end); the caller ensures start <= end <= bytes.size(). A tail
// of fewer than 4 bytes is ignored.
Result<std::vector<VifCode>> walk_vif_codes(std::span<const std::uint8_t> bytes, std::uint64_t start,
                                            std::uint64_t end);

}  // namespace brenvik::assets
