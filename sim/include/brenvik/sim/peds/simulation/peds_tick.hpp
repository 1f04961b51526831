#pragma once
// One world tick of a bubble's pedestrians: the entry that gathers what the pedestrians see of
// the bubble's cars and players, and the tick itself, which loads actors through the asset host,
// turns combat hits into pedestrian hits, steps the pedestrian rules and adds the simulation's
// flinches, ragdolls, body health, event log, combat targets, obstacles, posing and reports.

#include <optional>
#include <span>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/sim/traffic/focus_item.hpp"
#include "brenvik/sim/traffic/report_clock.hpp"
#include "brenvik/sim/traffic/vehicle_poses.hpp"

namespace brenvik::game {
class FrameCollision;
}

namespace brenvik::sim {

struct PedSim;
struct TrafficSim;
struct CombatWorld;
class BubbleAssetHost;

// Combat targets are the pedestrians within this distance of the focus point (metres).
inline constexpr float ped_target_radius = 60.0f;
// The debug report lists the pedestrians within this distance of the focus point (metres).
inline constexpr float ped_debug_radius = 40.0f;
inline constexpr float ped_report_period = 5.0f;

// What the tick entry gathers for one tick; the spans are borrowed for the call.
struct PedTickInput {
  Vec3 focus;                         // the first player's position
  std::optional<FocusCamera> camera;  // the first player's
  game::OwnFocus player;              // the first player, with the traffic's signal clock
  std::span<const CarBox> car_poses;
  std::span<const game::FocusRecord> vehicles;  // the other players
};

// Asks the host once for each actor the pedestrians want around their focus points (a phase of
// the tick).
void request_actors(PedSim& sim, BubbleAssetHost& host);

// The tick. Every player is a point of view for posing and for knocks that make ragdolls: the
// first player's camera and each other player's (1.7 m above the player, looking along +z, when
// the camera is unknown). `clock` times the 5 s reports.
void sim_peds_tick(PedSim& sim, BubbleAssetHost& host, const game::FrameCollision& world, float dt,
                   const PedTickInput& input, CombatWorld& combat, const MonotonicClock& clock = steady_clock());

// Nothing runs without players. Refills the car poses (the traffic's, then a box for every player
// in a car) and, while the ragdolls switch is on, the vehicle poses; takes the traffic's signal
// time (0 without traffic) and runs the tick.
void peds_tick_entry(PedSim& sim, BubbleAssetHost& host, const game::FrameCollision& world, float dt,
                     std::span<const FocusItem> players, const TrafficSim* traffic, CombatWorld& combat,
                     const MonotonicClock& clock = steady_clock());

// What the entry gathers, with nothing run: the car poses (the traffic's, then a box for every
// player in a car) and, while the ragdolls switch is on, the vehicle poses refilled in the
// simulation, and the tick's input for the first player (at least one), with the traffic's
// signal time (0 without traffic). The input borrows the simulation's car poses and a list of
// the calling thread's, valid until its next call there.
PedTickInput peds_tick_input(PedSim& sim, std::span<const FocusItem> players, const TrafficSim* traffic);

// The tick's debug and timing reports (the last phase of the tick).
void write_peds_reports(PedSim& sim, const Vec3& focus, const MonotonicClock& clock);

}  // namespace brenvik::sim
