#pragma once
// One world tick of a bubble's traffic: the car models the asset host loaded, the parked cars
// placed and watched, the players and pedestrians as obstacles, the traffic step, the tick's
// events kept and logged, and the per-car and statistics reports.

#include <span>

#include <vector>

#include "brenvik/game/focus/focus_point.hpp"
#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/game/traffic/mod/step_input.hpp"
#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/sim/traffic/asset_host.hpp"
#include "brenvik/sim/traffic/focus_item.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::sim {

// Around a player nearer than this a waiting parked car is placed (metres, horizontal).
inline constexpr float parked_place_distance = 200.0f;
// A parked car whose car went while a player was this near waits until all are farther.
inline constexpr float parked_watch_distance = 650.0f;

// Nothing happens without players. `extra_obstacles` are the bubble's pedestrians followed by
// its own obstacles; the first player's car body goes to the step; `left_hand_drive` is the
// drive side of the mods.
void sim_traffic_tick(TrafficSim& sim, BubbleAssetHost& host, const game::FrameCollision& world, float dt,
                      std::span<const FocusItem> players, std::span<const game::traffic::Obstacle> extra_obstacles,
                      bool left_hand_drive, const MonotonicClock& clock = steady_clock());

// The lists a traffic step borrows: the obstacles (each player's, in order, then the extra ones)
// and the focus points of the players after the first.
struct StepInputLists {
  std::vector<game::traffic::Obstacle> obstacles;
  std::vector<game::FocusPoint> others;
};
// The traffic step's input for the players (at least one): the first player's car body and
// position, the others as focus points, the alert when any player's flag is 1.
game::traffic::TrafficStepInput traffic_step_input(const game::FrameCollision& world,
                                                   std::span<const FocusItem> players,
                                                   std::span<const game::traffic::Obstacle> extra_obstacles,
                                                   bool left_hand_drive, StepInputLists& lists);

// The parked-car pass alone (the tick runs it once a simulated second).
void place_parked_cars(TrafficSim& sim, const game::FrameCollision& world, std::span<const FocusItem> players);

}  // namespace brenvik::sim
