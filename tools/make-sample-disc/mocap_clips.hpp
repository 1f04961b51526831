#pragma once
// The sample disc's motion-capture archive: walk, run and idle loops, the clips the pedestrian
// block database names (idle variants, hands up, dives, falling and lying), getting up, dying,
// and the clips for getting into and out of cars and for arrests.

#include <cstdint>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::tools {

// Clip numbers of the sample archive. The pedestrian clips 1 to 11 are also the block
// database's descriptor numbers (see block_database.hpp).
inline constexpr std::uint32_t sample_walk_clip = 1;
inline constexpr std::uint32_t sample_run_clip = 2;
inline constexpr std::uint32_t sample_idle_clip = 3;
inline constexpr std::uint32_t sample_idle_look_clip = 4;
inline constexpr std::uint32_t sample_idle_yawn_clip = 5;
inline constexpr std::uint32_t sample_idle_fist_clip = 6;
inline constexpr std::uint32_t sample_dive_right_clip = 7;
inline constexpr std::uint32_t sample_dive_left_clip = 8;
inline constexpr std::uint32_t sample_hands_up_clip = 9;
inline constexpr std::uint32_t sample_fall_clip = 10;
inline constexpr std::uint32_t sample_down_clip = 11;
inline constexpr std::uint32_t sample_get_up_clip = 1984;
inline constexpr std::uint32_t sample_car_entry_clip = 1977;
inline constexpr std::uint32_t sample_car_exit_clip = 1970;
inline constexpr std::uint32_t sample_car_entry_alias = 1986;  // an alias of the entry clip
inline constexpr std::uint32_t sample_car_pose_clip = 2005;    // the pedestrian rigs' reference pose

testkit::Bytes sample_mocap();

}  // namespace brenvik::tools
