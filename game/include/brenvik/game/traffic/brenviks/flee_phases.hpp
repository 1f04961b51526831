#pragma once
// The driving step's passes over the fleeing cars: other cars making way for them, their flee
// phase with the junction holds they publish, the recovery of a stuck fleeing car and the end
// of a run.

#include <functional>
#include <optional>

#include "brenvik/game/traffic/brenviks/flee_rules.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game::traffic {

// The chase target of a driving step as the fleeing cars see it: the player's car when there is
// one (kind car), else an on-foot target (kind on foot), else none.
FleeChase flee_chase(const std::optional<Vec3>& position, const std::optional<Vec3>& velocity, bool in_car);

// Cars close beside a fleeing car's route ahead get a one-second lane shift away from it.
void make_way_for_fleeing_cars(TrafficState& state);

// Every physical fleeing car: the scan of its route ahead every 0.25 s (with a world), its step
// along its route, then the junction holds of the next junctions ahead in `junction_holds`.
void flee_phase(TrafficState& state, const FleeChase& chase, const FrameCollision* world);

// A physical fleeing car stuck for 8 s out of everybody's sight is put back on its route 20 to
// 70 m further on, on ground and away from other cars.
void recover_stuck_fleeing_cars(TrafficState& state, const FrameCollision& world);

// Whether a car at the point, facing along the axis, is seen (beyond the 30 m focus test).
using FleeCarSeen = std::function<bool(Vec3 position, Vec3 forward)>;

// Reports and settles the fleeing cars whose run ended: an unseen car at its route's end goes, a
// seen one drives on for at most 5 s, a car that gave up in level 80 roams.
void end_fleeing_runs(TrafficState& state, const FleeCarSeen& seen);

}  // namespace brenvik::game::traffic
