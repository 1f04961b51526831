#pragma once
// A car's predicted path a short way ahead (its roll-out) and the test of one moving point
// against it.

#include <optional>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::traffic {

struct RolloutSample {
  Vec3 point;
  float along = 0;  // distance along the roll-out
  Vec3 tangent;     // unit
  float lateral = 0;  // the roll-out's lateral offset here
};

struct Rollout {
  Vec3 origin;
  Vec3 forward;  // unit
  float reach = 0;
  float half_length = 0;  // the owner's
  bool oncoming_on_minus = true;  // the road graph's side flag
  std::vector<RolloutSample> samples;
};

struct RolloutHit {
  float distance = 0;  // along, between the two bodies' ends
  float speed = 0;     // the point's speed along the roll-out
  float lateral = 0;
  bool operator==(const RolloutHit&) const = default;
};

// The first sample beside which a point (velocity v, half length a, half width b) lies.
std::optional<RolloutHit> rollout_point_hit(const Rollout& rollout, const Vec3& p, const Vec3& v, float a, float b);

}  // namespace brenvik::game::traffic
