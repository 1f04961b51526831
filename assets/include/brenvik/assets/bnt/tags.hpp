#pragma once
// The "tags" chunk: named points of a model (four-character names and i16 positions).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using core::Result;

struct BntTag {
  std::string name;  // four bytes decoded as UTF-8 (invalid bytes become U+FFFD, NULs are kept)
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t z = 0;

  bool operator==(const BntTag&) const = default;
};

// Reads the data of one "tags" chunk.
Result<std::vector<BntTag>> read_bnt_tags(std::span<const std::uint8_t> data);

}  // namespace brenvik::assets
