/*
 * Decides whether a car fits into a gap next to another car, using a car-following formula that
 * weighs speed against the wanted distance.
 */
#include "brenvik/game/traffic/lanes/gap_acceptance.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::game::traffic {
namespace {

using core::fmax;

float pow4(float x) { return (x * x) * (x * x); }
float square(float x) { return x * x; }
constexpr float min_accel = -9.0f;
constexpr float two_root_six = 4.8989797f;  // 2 sqrt(6)

}  // namespace

// A negative `along` means the other car is behind. With both cars at 10 m/s and a gap of 7.5 m,
// the first test passes (5 m needed), but the wanted distance is 12 m and the follower would brake
// at 5.12, so a brake limit of 4 refuses the gap.
bool gap_acceptable(GapContext& c, float along, float other_half_length, float other_speed) {
  if (along < 0) {
    // The car behind must be able to follow us without braking harder than the limit.
    const float gap = -along - c.half_length - other_half_length;
    const float w = fmax(other_speed, 0.0f);
    if (gap < 0.3f * w + 2) return false;
    const float wanted = fmax(w + w * (w - c.speed) / two_root_six, 0.0f) + 2;
    const float accel = fmax(2 * (1 - pow4(w / fmax(other_speed, 5.0f))) - 2 * square(wanted / fmax(gap, 0.05f)), min_accel);
    return accel >= -c.brake_limit;
  }
  const float gap = along - c.half_length - other_half_length;
  const float v = c.speed;
  if (gap < 0.3f * v + 2) return false;
  const float wanted = fmax(v + v * (v - fmax(other_speed, 0.0f)) / (2 * std::sqrt(3 * c.max_accel)), 0.0f) + 2;
  const float accel = fmax(c.max_accel * (1 - pow4(v / fmax(c.desired_speed, 0.1f))) -
                               c.max_accel * square(wanted / fmax(gap, 0.05f)),
                           min_accel);
  if (accel < -c.brake_limit) return false;
  // Keeps the nearest accepted car in front over repeated calls with the same context.
  if (!c.leader || c.leader->gap > gap) c.leader = GapLeader{gap, other_speed};
  return true;
}

}  // namespace brenvik::game::traffic
