/*
 * Scrambles car ids into repeatable fractions from 0 to 1, with 1 excluded.
 */
#include "brenvik/game/traffic/mod/car_hash.hpp"

namespace brenvik::game::traffic {

std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

float car_hash(std::uint32_t id, std::uint32_t mix) {
  return static_cast<float>(lowbias32(id ^ mix) >> 8) * (1.0f / 16777216.0f);
}

// Ids hashing below 0.15 get 1.15 to 1.35, the rest 0.9 to 1.05.
float limit_factor_of(std::uint32_t id) {
  const float h = car_hash(id, hash_limit);
  if (h < 0.15f) return 1.15f + h * 0.2f / 0.15f;
  return 0.9f + (h - 0.15f) * 0.15f / 0.85f;
}

}  // namespace brenvik::game::traffic
