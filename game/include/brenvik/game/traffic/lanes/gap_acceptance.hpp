#pragma once
// Whether a lane change leaves a safe gap to one car of the target lane: following-model
// accelerations with a 2 m standstill gap and a 1 s headway, each at least -9 m/s².

#include <optional>

namespace brenvik::game::traffic {

struct GapLeader {
  float gap = 0;
  float speed = 0;
  bool operator==(const GapLeader&) const = default;
};

struct GapContext {
  float half_length = 0;    // own
  float speed = 0;          // own
  float desired_speed = 0;  // own
  float max_accel = 0;      // the model's
  float brake_limit = 0;    // the largest braking asked of anyone
  std::optional<GapLeader> leader;  // the nearest safe car ahead found so far
};

// `along` is the other car's signed distance along the target lane (>= 0 ahead), with its half
// length and speed. A safe car ahead nearer than the recorded leader becomes the leader.
bool gap_acceptable(GapContext& context, float along, float other_half_length, float other_speed);

}  // namespace brenvik::game::traffic
