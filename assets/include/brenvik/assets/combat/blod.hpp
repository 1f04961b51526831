#pragma once
// The body-part block of an actor file ("AN_blod"): 32-byte records of a vector and three
// joint numbers, which the simulation turns into the parts of a character's combat health.

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

inline constexpr std::size_t blod_record_size = 32;

struct BlodRecord {
  glm::vec3 vector{};      // record bytes 0, 4, 8
  std::int32_t joint = 0;  // byte 16
  std::int32_t parent = 0; // byte 20
  std::int32_t aux = 0;    // byte 24
};

// Reads `count` records from the start of the block; bytes after them are ignored.
core::Result<std::vector<BlodRecord>> parse_an_blod(std::span<const std::uint8_t> block, std::uint32_t count);

}  // namespace brenvik::assets
