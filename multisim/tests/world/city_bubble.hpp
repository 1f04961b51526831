#pragma once
// A bubble's simulations on the generated city for the hand-over and region move tests: its
// pedestrians on the footways of a region (or the whole city), walkers put on the lane nearest a
// place, its traffic with standing cars of the disc's saloon on the lanes nearest a place, and the
// whole bubble around both.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/sim/vehicle_setup/car_models.hpp"
#include "generated_city.hpp"

namespace brenvik::multisim::test {

inline constexpr const char* walker_model = "cast/ped_male_01.bnt";

// Pedestrians on the given footways (none: the whole city's), with no one yet.
inline sim::PedSim city_peds(std::shared_ptr<const game::FootwayGraph> footways) {
  auto made = sim::ped_population_setup(generated_city_disc(), {}, std::move(footways));
  EXPECT_TRUE(made) << made.error().full();
  sim::PedSim sim = made ? std::move(*made) : sim::PedSim();
  sim.peds.peds.clear();
  return sim;
}

// A walker put on the footway lane nearest `at` (in the simulation's frame), in `activity`.
inline game::Ped& add_ped(sim::PedSim& sim, game::Vec3 at, game::PedActivity activity = game::activity::Walk{},
                          const char* model = walker_model) {
  const std::size_t m = game::ped_model_add(sim.peds.population, game::ped_model_entry(model));
  game::Ped ped = game::new_ped(sim.peds, game::take_ped_id(sim.peds), m, at, 0);
  ped.real = 1;
  EXPECT_TRUE(game::snap_to_footway(ped, game::footways_of(sim.peds), 30)) << at.x << ", " << at.z;
  ped.state = std::move(activity);
  sim.peds.peds.push_back(std::move(ped));
  return sim.peds.peds.back();
}

// The footway lane nearest `at`.
inline std::uint32_t lane_near(const sim::PedSim& sim, game::Vec3 at) {
  game::Ped probe;
  probe.pos = at;
  EXPECT_TRUE(game::snap_to_footway(probe, game::footways_of(sim.peds), 30)) << at.x << ", " << at.z;
  return probe.lane.value_or(0);
}

inline const game::Ped* find_ped(const sim::PedSim& sim, std::uint32_t id) {
  for (const game::Ped& p : sim.peds.peds)
    if (p.id.value == id) return &p;
  return nullptr;
}

// Traffic on the given road graph (none: the whole city's) that spawns nothing by itself, with
// the disc's saloon registered.
inline sim::TrafficSim city_traffic(std::shared_ptr<const game::traffic::RoadGraph> road_graph) {
  const assets::AssetFs& fs = generated_city_disc();
  auto made = sim::sim_traffic_setup(fs, {}, 600, std::move(road_graph));
  EXPECT_TRUE(made) << made.error().full();
  sim::TrafficSim sim = made ? std::move(*made) : sim::TrafficSim();
  sim.traffic.settings.on = 0;
  assets::CarTable rows;
  if (auto bytes = assets::read_patched_file(fs, "cars/cars.csv"))
    if (auto table = assets::parse_cars_csv(*bytes)) rows = std::move(*table);
  sim::CarModelCache models(fs, std::move(rows), {}, nullptr);
  const auto& saloon = models.model("saloon01");
  EXPECT_TRUE(std::holds_alternative<game::TrafficModel>(saloon)) << std::get<std::string>(saloon);
  if (const auto* model = std::get_if<game::TrafficModel>(&saloon)) game::traffic::add_traffic_model(sim.traffic, *model);
  return sim;
}

// A standing saloon on the lane nearest `at`; its id (0 when refused).
inline game::CarId add_car(sim::TrafficSim& sim, game::Vec3 at) {
  game::traffic::CarSpawnRequest request;
  request.model = "saloon01";
  request.order = game::traffic::halt_order;
  request.position = at;
  request.kept = 1;
  const game::CarId id = game::traffic::queue_and_spawn(sim.traffic, request);
  EXPECT_TRUE(game::traffic::find_car(sim.traffic, id)) << at.x << ", " << at.z;
  return id;
}

// A bubble at `origin` with traffic, pedestrians and combat on `region` (none: the whole city's
// roads and footways); the simulations hold positions in the frame they were made in.
inline Bubble city_bubble(const std::shared_ptr<const sim::Region>& region, FrameOrigin origin = {}) {
  Bubble bubble;
  bubble.region = region;
  bubble.origin_x = origin.x;
  bubble.origin_z = origin.z;
  bubble.combat = std::make_unique<sim::CombatWorld>(sim::new_combat_world({}));
  bubble.traffic = std::make_unique<sim::TrafficSim>(city_traffic(region ? region->road_graph : nullptr));
  bubble.peds = std::make_unique<sim::PedSim>(city_peds(region ? region->footways : nullptr));
  return bubble;
}

}  // namespace brenvik::multisim::test
