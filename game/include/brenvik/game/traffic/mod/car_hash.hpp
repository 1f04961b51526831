#pragma once
// The lasting random values of a car, made from its id so that they survive a hand-over
// between bubbles.

#include <cstdint>

namespace brenvik::game::traffic {

std::uint32_t lowbias32(std::uint32_t x);

// The mixing constants of the five per-car hashes H1..H5.
inline constexpr std::uint32_t hash_limit = 0x9E3779B9, hash_blink = 0, hash_blink_phase = 0x5BD1E995,
                               hash_lane_wish = 0x1B873593, hash_lane_check = 0x68E31DA4;
// The mix of the stall-limit hash of the decision step.
inline constexpr std::uint32_t hash_stall = 0x2545F491;

// ((lowbias32(id ^ mix)) >> 8) x 2^-24, in [0, 1).
float car_hash(std::uint32_t id, std::uint32_t mix);

// About one car in seven drives above the limit ([1.15, 1.35)), the others at or a little
// below it ([0.9, 1.05)).
float limit_factor_of(std::uint32_t id);

}  // namespace brenvik::game::traffic
