#pragma once
// The bubble jobs of a step: every bubble's traffic and pedestrians advanced side by side, one
// job per bubble on the world's executor, each job touching only its own bubble.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/traffic/focus_item.hpp"

namespace brenvik::multisim {

// The server's focus points a traffic tick gets at most (the rest are not copied).
inline constexpr std::size_t focus_point_limit = 256;

// One job per bubble on the world's executor; returns when all have finished. A bubble without
// views or without a stream at its origin is skipped untouched. A job, in order: takes the
// bubble's pending asset requests, ticks the traffic, lends the queued pedestrian hits to the
// combat world for the pedestrian tick, ticks the pedestrians, drops the hits, empties the hit
// owners and puts the requests (with the ticks' new ones) back.
void run_bubble_jobs(MultisimWorld& world, const PlayerViews& views, float dt);

// Runs run(0), ..., run(count - 1), each exactly once, through the executor, and returns when
// all have finished. The executor's tasks take the next index while there is one, so a task that
// a thread already inside a run picks up (a nested wait of the frame pool steals the tasks of the
// loop that waits on it, or of another caller's loop) returns at once instead of starting a
// second bubble in the middle of the first, whose ticks keep per-thread lists. Indices that no
// task took are run by the caller once the executor returns.
void run_each_once(game::traffic::CarExecutor& executor, std::size_t count,
                   const std::function<void(std::size_t)>& run);

// What a player's view gives the ticks: the motion in the bubble's frame, its car (while
// driving) without a body, the camera when known, and the player block (aiming while it has a
// look, from the camera along the look).
sim::FocusItem focus_item(const PlayerView& view);

// The traffic tick's extra obstacles: the pedestrians' own records of the last tick, then the
// first `focus_point_limit` of the bubble's focus points.
std::vector<game::traffic::Obstacle> traffic_focus_list(const Bubble& bubble);

}  // namespace brenvik::multisim
