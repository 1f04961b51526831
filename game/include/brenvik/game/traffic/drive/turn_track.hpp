#pragma once
// The recorded track of a car turning round: a half circle when the target lies two radii or
// more to the side, else a three-point turn; played back with a gentle start, easing to each stop
// and a 0.7 s pause at every change of direction.

#include "brenvik/game/traffic/mod/car_motion.hpp"

namespace brenvik::game::traffic {

// start and target: world points; forward: the start heading (x, z used); reverse_first: metres
// to back up straight first; pivot: the distance from the car origin to the point it turns about.
ManoeuvreTrack build_turn_track(const Vec3& start, const Vec3& forward, const Vec3& target, float reverse_first,
                                float radius, float pivot);

// Advances playback by dt; true when the track is finished.
bool advance_track(ManoeuvreTrack& track, float dt);

}  // namespace brenvik::game::traffic
