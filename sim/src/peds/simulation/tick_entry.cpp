/*
 * Turns the player list and the traffic simulation into the input of a pedestrian tick, then runs
 * that tick. The first player supplies the focus, the camera and the own record; the others become
 * focus records. Car boxes are collected in the simulation and the records in a per-thread list,
 * so an input should be used up before the next one is made on that thread.
 */
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::sim {
namespace {

// The other players' records, kept per thread so that a steady tick allocates nothing for them.
std::vector<game::FocusRecord>& vehicle_records() {
  thread_local std::vector<game::FocusRecord> records;
  return records;
}

// Without a camera the three outputs keep the defaults of the record they belong to.
void set_view(std::uint32_t& view, Vec3& eye, Vec3& look, const std::optional<FocusCamera>& camera) {
  if (!camera) return;
  view = camera->tag;
  eye = camera->eye;
  look = camera->forward;
}

game::OwnFocus own_focus(const FocusItem& first, float signal_clock) {
  game::OwnFocus own;
  own.player = first.player;
  own.position = first.position;
  own.signal_clock = signal_clock;
  set_view(own.view, own.eye, own.look, first.camera);
  return own;
}

game::FocusRecord vehicle_record(const FocusItem& item) {
  game::FocusRecord record;
  set_view(record.point.view, record.point.eye, record.point.look, item.camera);
  record.point.id = item.viewer;
  record.point.position = item.position;
  record.player = item.player;
  return record;
}

}  // namespace

// Needs at least one player, since it takes the front of the list; peds_tick_entry sees to that.
PedTickInput peds_tick_input(PedSim& sim, std::span<const FocusItem> players, const TrafficSim* traffic) {
  gather_traffic_car_poses(traffic, sim.car_poses);
  // Adds a box for each player who is driving, the first one included, behind the traffic cars
  // gathered above.
  for (const FocusItem& p : players)
    if (p.driving())
      sim.car_poses.push_back({p.car_position, p.car_motion, p.velocity, p.car_half_length, p.car_half_width, 1, 1});
  // These poses serve as obstacles for ragdolls; with ragdolls switched off the list is left as it
  // was.
  if (sim.peds.config.ragdolls) gather_vehicle_poses(traffic, sim.vehicle_poses);
  const float signal_clock = traffic ? game::traffic::signal_time(traffic->traffic) : 0.0f;

  const FocusItem& first = players.front();
  std::vector<game::FocusRecord>& vehicles = vehicle_records();
  vehicles.clear();
  for (const FocusItem& p : players.subspan(1)) vehicles.push_back(vehicle_record(p));
  // The tick reads the car poses in place; they stay in the simulation for the next tick and for
  // origin moves.
  return {first.position, first.camera, own_focus(first, signal_clock), sim.car_poses, vehicles};
}

void peds_tick_entry(PedSim& sim, BubbleAssetHost& host, const game::FrameCollision& world, float dt,
                     std::span<const FocusItem> players, const TrafficSim* traffic, CombatWorld& combat,
                     const MonotonicClock& clock) {
  // With no players nothing advances: no models are taken in, no rules step runs and earlier
  // events stay in place.
  if (players.empty()) return;
  sim_peds_tick(sim, host, world, dt, peds_tick_input(sim, players, traffic), combat, clock);
}

}  // namespace brenvik::sim
