#pragma once
// The "dynSim" chunk of a world tile run: recorded motion of groups of entities, frame by frame.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct alignas(16) DynSimSample {
  std::array<float, 4> rotation{};     // quaternion x, y, z, w
  std::array<float, 3> translation{};  // cm, the recording's origin added
};

struct DynSimRecording {
  std::vector<std::uint32_t> entity_ids;
  std::vector<DynSimSample> samples;  // frames x entities, in file order
  std::uint32_t head_word = 0;
  float frames = 0;  // at least 1
  float fps = 0;     // above 0
  std::array<float, 3> origin{};
};

// `count` is the chunk's header value, the number of recordings.
core::Result<std::vector<DynSimRecording>> parse_dyn_sim(std::span<const std::uint8_t> data, std::uint32_t count);

}  // namespace brenvik::assets
