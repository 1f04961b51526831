#pragma once
// The test by which a rider's step leaves its roll-out's samples unmade when nothing could lie
// beside them.

#include "brenvik/game/traffic/decide/rollout_hit.hpp"

namespace brenvik::game::traffic {

// True only when rollout_point_hit turns the point (half length a) away before it looks at any
// sample, whatever the samples: the point lies behind the roll-out's start by more than a, more
// than 3 m above or below it, or beyond its reach grown by a and 3 m. Uses the roll-out's
// origin, forward axis and reach alone. The comparisons keep a margin beyond the rounding of
// that test's own, so a point it might keep is never called missed; nor is one with a NaN.
bool surely_missed_by_rollout(const Rollout& rollout, const Vec3& p, float a);

}  // namespace brenvik::game::traffic
