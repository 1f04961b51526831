#pragma once
// The sample disc's characters and clips: a generic male and a generic female actor (humanoid
// skeletons with the joint names the simulation looks up, skinned bodies, body parts) and the
// motion-capture archive with walk, run and idle loops and getting into and out of a car.

#include <cstdint>

#include "sample_disc.hpp"

namespace brenvik::tools {

// Clip numbers of the sample archive.
inline constexpr std::uint32_t sample_walk_clip = 1;
inline constexpr std::uint32_t sample_run_clip = 2;
inline constexpr std::uint32_t sample_idle_clip = 3;
inline constexpr std::uint32_t sample_car_entry_clip = 1977;
inline constexpr std::uint32_t sample_car_exit_clip = 1970;
inline constexpr std::uint32_t sample_car_entry_alias = 1986;  // an alias of the entry clip

void add_characters(SampleDisc& disc);

}  // namespace brenvik::tools
