#pragma once
// A player's police over a real traffic and combat state for the police tests: a straight street
// (or a street grid), the police car model, a flat floor, and builders of units, officers on foot
// and seated officers.

#include <optional>
#include <string>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/pursuit/pursuit.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/police/upkeep.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "traffic/spawn/spawn_fixtures.hpp"

namespace brenvik::game::test {

inline constexpr float scene_tick = 1.0f / 30.0f;

struct PoliceScene {
  traffic::TrafficState traffic;
  CombatState combat = new_combat_state(CombatConfig{}, 3);
  PoliceState police = new_police_state(true, false, 7);
  testkit::sim::FakeFrameCollision floor = testkit::sim::flat_floor();
  Suspect suspect;

  explicit PoliceScene(std::shared_ptr<const traffic::RoadGraph> graph = traffic::test::straight_street())
      : traffic(traffic::test::state_on(std::move(graph))) {
    TrafficModel model = traffic::test::car_model("cfiesta");
    model.door.bounds_min = {model.min_x, 0, model.min_z};  // the model's box, no points, side 0
    model.door.bounds_max = {model.max_x, 1.4f, model.max_z};
    traffic::add_traffic_model(traffic, model);
    suspect.position = {100, 0, 1.5f};
    suspect.heading = {1, 0, 0};
    suspect.targetable = true;
  }

  // The player driving along +x at `speed` m/s, or on foot.
  void driving(float speed) {
    suspect.in_car = true;
    suspect.velocity = {speed, 0, 0};
    suspect.heading = {1, 0, 0};
  }
  void on_foot() {
    suspect.in_car = false;
    suspect.velocity = {};
  }

  // A police car at `at` facing `heading` (radians, 0 faces +z) and its unit in `tactic`, posed
  // from the car. The street's eastbound lane lies at z = -1.5, the westbound one at z = 1.5.
  std::size_t unit_at(Vec3 at, float heading, PoliceTactic tactic, std::uint8_t crew = 2) {
    traffic::CarSpawnRequest r;
    r.model = "cfiesta";
    r.position = at;
    r.heading = heading;
    r.kept = 1;
    r.mode = traffic::mode_police;
    const CarId car = traffic::queue_and_spawn(traffic, r);
    add_unit(police, car, "cfiesta", tactic::Patrol{});
    const std::size_t index = police.units.size() - 1;
    // The car takes the tactic's driving order, as it would have on the way there.
    set_unit_tactic(police.units, index, tactic, traffic, suspect);
    PoliceUnit& unit = police.units.back();
    unit.crew_count = crew;
    pose(unit);
    return index;
  }

  // The unit's place, heading and speed from its car, as the upkeep reads them.
  void pose(PoliceUnit& unit) {
    if (const auto p = traffic::car_pose_by_id(traffic, unit.car)) {
      unit.position = p->position;
      unit.forward = p->forward;
      unit.velocity = p->velocity;
      unit.posed = true;
    }
  }

  traffic::TrafficCar* car_of(CarId id) {
    const auto index = traffic::find_car(traffic, id);
    return index ? &traffic.cars[*index] : nullptr;
  }
  traffic::TrafficCar& car(std::size_t unit) { return *car_of(police.units.at(unit).car); }

  VehicleState& body_of(std::size_t unit) {
    traffic::make_car_physical(traffic, *traffic::find_car(traffic, police.units.at(unit).car));
    return *std::get<traffic::Body>(car(unit).motion).state;
  }

  // An officer on foot of a unit's car (or of none) standing at `at`.
  std::size_t officer_at(Vec3 at, std::optional<CarId> car = std::nullopt, float heading = 0) {
    OfficerOnFoot officer;
    officer.npc = spawn_police_officer(combat, "cast/cop1.bnt", at, heading);
    officer.car = car;
    police.officers.push_back(officer);
    return police.officers.size() - 1;
  }

  // A seated officer of the unit's car.
  ActorId seat_officer(std::size_t unit, std::uint8_t seat) {
    const CarId car = police.units.at(unit).car;
    const ActorId npc = spawn_police_officer(combat, seat == 0 ? "cast/cop1.bnt" : "cast/cop2.bnt",
                                             police.units[unit].position, 0);
    find_character(combat, npc)->ally_slot = 1;
    police.seated.push_back({npc, car, 0, 0, 0, seat});
    return npc;
  }

  ArmedNpc& npc(ActorId id) { return *find_character(combat, id); }
};

}  // namespace brenvik::game::test
