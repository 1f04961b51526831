#pragma once
// The bubble jobs of a step: every bubble's traffic and pedestrians advanced side by side, one
// job per bubble on the world's executor, each job touching only its own bubble.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/multisim/police/police_update.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/traffic/focus_item.hpp"

namespace brenvik::multisim {

// The server's focus points a traffic tick gets at most (the rest are not copied).
inline constexpr std::size_t focus_point_limit = 256;

// What the step prepares on its thread for every bubble job, shared by them read-only.
struct JobInputs {
  const PlayerViews& views;           // each group's players in its bubble's frame
  const PoliceSummaries& summaries;   // what the world keeps of each player for his police
  std::shared_ptr<const RoadBlockList> road_blocks;  // without floating frames, once loaded
  float dt = 0;
};

// One job per bubble on the world's executor, longest first (`longest_first`, while the world's
// `longest_jobs_first` is on); returns when all have finished. A bubble without
// views or without a stream at its origin is skipped untouched. A job, in order: takes the
// bubble's pending asset requests, ticks the traffic, lends the queued pedestrian hits to the
// combat world for the pedestrian tick, ticks the pedestrians, drops the hits, runs the police
// update (with traffic and the police on), empties the hit owners and puts the requests (with
// the ticks' new ones) back.
void run_bubble_jobs(MultisimWorld& world, const JobInputs& inputs);

// The order the jobs of bubbles whose last jobs took `seconds` are handed out in: longest first,
// equal times in their given order. The executor's threads take the jobs in list order, and a
// bubble's job costs about what it cost the step before, so the short ones fill in at the end
// beside the last long ones instead of one thread starting a long job while the others run out
// of work.
std::vector<std::size_t> longest_first(std::span<const double> seconds);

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

// What a player's view gives his police: the motion in the bubble's frame, in a car while
// driving, aiming (from the camera, else the position, along the look) while it has a look.
PolicePlayer police_player(const PlayerView& view);

// The road blocks of the stream's loaded tiles, in the stream's order, for the police of a bubble
// in that frame: gathered again only when the stream's revision differs from the cache's.
const RoadBlockCache& frame_road_blocks(std::optional<RoadBlockCache>& cache, const sim::StreamedWorld& stream);

// The traffic tick's extra obstacles: the pedestrians' own records of the last tick, then the
// first `focus_point_limit` of the bubble's focus points.
std::vector<game::traffic::Obstacle> traffic_focus_list(const Bubble& bubble);

}  // namespace brenvik::multisim
