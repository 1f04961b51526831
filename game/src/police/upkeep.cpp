/*
 * Brings the police units up to date with the cars they stand for, then draws conclusions for the
 * whole force. A unit whose car is gone is dropped, unless that car is still queued for spawning.
 * The fresh sightings then settle, in this order, whether the chased suspect is seen, whether a
 * pursuit begins and which units perceive the suspect. The order matters, since a pursuit begun
 * here already counts as an alert for perception in the same call.
 */
#include "brenvik/game/police/upkeep.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/police/pursuit/perception.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float unit_view_cone = 0.5f;
constexpr float view_slack = 5.0f;
constexpr std::uint32_t quiet_ticks = 3;
constexpr float counted_after = 5.0f;
constexpr float wreck_damage = 45.0f;
constexpr float alarm_alert_time = 5.0f;
constexpr std::uint32_t police_alarm = 1;

bool waiting_to_spawn(const traffic::TrafficState& traffic, CarId car) {
  return std::any_of(traffic.spawn_queue.begin(), traffic.spawn_queue.end(),
                     [&](const traffic::CarSpawnRequest& r) { return r.car == car; });
}

bool unit_in_view(const PoliceUnit& unit, const std::optional<PoliceCamera>& camera) {
  if (!camera) return true;
  const float dx = unit.position.x - camera->position.x, dz = unit.position.z - camera->position.z;
  const float d = std::sqrt(dx * dx + dz * dz);
  const float fl = std::sqrt(camera->direction.x * camera->direction.x + camera->direction.z * camera->direction.z);
  // Cosine of the flat angle between the view direction and the unit; above 0.5 means within 60
  // degrees. A zero length gives 0 and leaves the decision to distance: a unit 6 m behind the
  // camera with a half span of 2.5 m still counts, as 6 < 7.5.
  const float facing = d > 0 && fl > 0 ? (dx * camera->direction.x + dz * camera->direction.z) / (d * fl) : 0.0f;
  return facing > unit_view_cone || d < unit.model_half_span + view_slack;
}

// Refreshes one unit from its car; false when the unit is to be removed.
bool refresh_unit(PoliceState& police, PoliceUnit& unit, float dt, const traffic::TrafficState& traffic,
                  const std::optional<PoliceCamera>& camera, const FrameCollision& collision, const Suspect& suspect,
                  std::optional<std::uint32_t> target_section) {
  const std::optional<std::size_t> index = traffic::find_car(traffic, unit.car);
  // A unit whose car is still queued is kept with its old field values and does not age.
  if (!index) return waiting_to_spawn(traffic, unit.car);
  const traffic::TrafficCar& car = traffic.cars[*index];
  const traffic::CarPose pose = traffic::car_pose(car);
  unit.position = pose.position;
  unit.forward = pose.forward;
  unit.velocity = pose.velocity;
  unit.posed = true;
  unit.age += dt;
  unit.age2 += dt;

  // A posed car is in the car list, so its model gives the span (the 2.4 m default of a car not
  // in the list stays from the unit's making).
  const TrafficModel& model = traffic.models.at(static_cast<std::size_t>(car.model));
  unit.model_half_span = 0.5f * std::hypot(model.max_x - model.min_x, model.max_z - model.min_z);
  unit.model_value = 0;
  // The contact window is 0.05 s but grows to one and a half steps when steps are long, 0.375 s at
  // a step of 0.25 s, so a hit between two ticks is not missed.
  const bool stuck = core::fmin(car.since_hit, car.since_impact) < core::fmax(0.05f, 1.5f * dt);

  unit.in_view = unit_in_view(unit, camera);
  if (unit.in_view) {
    unit.in_view_time += dt;
    unit.hidden_time = 0;
  } else {
    unit.hidden_time += dt;
    unit.in_view_time = 0;
  }

  if (stuck) {
    unit.stuck_time += dt;
    // stuck_steps counts quiet ticks in a row, so a contact restarts it. Stuck time holds for two
    // quiet ticks and from the third drains at twice the rate it grew: with dt 0.1, 1.0 s stays
    // 1.0 twice, then becomes 0.8.
    unit.stuck_steps = 0;
  } else if (++unit.stuck_steps >= quiet_ticks) {
    unit.stuck_time = core::fmax(0.0f, unit.stuck_time - 2 * dt);
  }

  if (unit.age > counted_after && !unit.counted && !unit.site) {
    // The flag makes this a single charge against the pool for the unit, and the test on ready
    // keeps the count from going below zero.
    unit.counted = true;
    if (police.police_pool.ready > 0) --police.police_pool.ready;
  }
  if (police.pursuit) unit.alerted = true;

  if (suspect.targetable && !std::holds_alternative<tactic::CrewOut>(unit.tactic)) {
    unit.sees = unit_line_of_sight(unit.position, suspect.position, target_section, collision);
    if (unit.sees) unit.last_seen = suspect.position;
  } else {
    unit.sees = false;
  }

  if (unit.damage > wreck_damage && !unit.wrecked && !unit.site) {
    // The flag limits the reason to the step in which the damage first passes the threshold.
    unit.wrecked = true;
    police.reasons |= reason_car_damaged;
  }
  return true;
}

bool alert_for_perception(const PoliceState& police) {
  if (police.pursuit) return true;
  if (police.alarms[police_alarm] > 0) return true;
  // With no alarm running the answer is no, whatever alarm_time holds. An alarm other than
  // police_alarm alerts only once alarm_time exceeds 5 s.
  if (std::all_of(police.alarms.begin(), police.alarms.end(), [](float a) { return a <= 0; })) return false;
  return police.alarm_time > alarm_alert_time;
}

}  // namespace

void unit_upkeep(PoliceState& police, float dt, const traffic::TrafficState& traffic,
                 const std::optional<PoliceCamera>& camera, const FrameCollision& collision, const Suspect& suspect,
                 std::optional<std::uint32_t> target_section) {
  for (std::size_t i = 0; i < police.units.size();) {
    if (refresh_unit(police, police.units[i], dt, traffic, camera, collision, suspect, target_section))
      ++i;
    else
      remove_unit(police, i);  // the unit that takes its place is refreshed next
  }

  // Reads alerted as refresh_unit left it, so a pursuit begun just below does not add units to
  // this result until a later call.
  police.chased_seen = std::any_of(police.units.begin(), police.units.end(),
                                   [](const PoliceUnit& u) { return u.alerted && u.sees; });

  if (police.heat > police.pursuit_heat) {
    const auto first = std::find_if(police.units.begin(), police.units.end(), [](const PoliceUnit& u) {
      return u.sees && !std::holds_alternative<tactic::Patrol>(u.tactic) &&
             !std::holds_alternative<tactic::Blocking>(u.tactic);
    });
    // This only raises the flag; losing sight of the suspect here does not end a pursuit.
    if (first != police.units.end() && !suspect.hidden) police.pursuit = true;
  }

  const bool alert = alert_for_perception(police);
  for (PoliceUnit& unit : police.units)
    unit.perceives = !suspect.hidden && unit.sees && unit_perceives(unit, suspect, alert, true, collision);
}

}  // namespace brenvik::game
