#pragma once
// The sample city's shared world for the mod vehicle tests: built once per test binary (floating
// frames, no police), cleared of players and bubbles for each test. Bubbles get a traffic on the
// city's whole road graph that spawns nothing by itself, with the hatchback, the saloon and the
// cab registered; the van is in the car table but never loaded, so its requests stay queued.
// The city's streets run along x and z = -100, 0 and 100 m.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/sim/vehicle_setup/car_models.hpp"
#include "../server_discs.hpp"

namespace brenvik::net::server::test {

namespace traffic = game::traffic;

inline const assets::AssetFs& sample_fs() {
  static const assets::AssetFs fs = open_disc_fs(sample_disc_image());
  return fs;
}

inline multisim::MultisimWorld& built_world() {
  static multisim::MultisimWorld world = [] {
    multisim::WorldOptions options;
    options.police_on = false;
    auto built = multisim::build_multisim_world(sample_fs(), options);
    EXPECT_TRUE(built) << built.error().full();
    EXPECT_TRUE(multisim::floating_frames_on(*built));
    return std::move(*built);
  }();
  return world;
}

inline const std::shared_ptr<const assets::CarTable>& disc_car_table() {
  static const std::shared_ptr<const assets::CarTable> table = built_world().car_table;
  return table;
}

// The world, without players or bubbles and with the disc's car table.
inline multisim::MultisimWorld& vehicle_world() {
  multisim::MultisimWorld& world = built_world();
  world.car_table = disc_car_table();
  world.player_table.clear();
  world.bubble_map.clear();
  world.grouping.previous.clear();
  return world;
}

inline const std::vector<game::TrafficModel>& registered_models() {
  static const std::vector<game::TrafficModel> models = [] {
    std::vector<game::TrafficModel> out;
    sim::CarModelCache cache(sample_fs(), *disc_car_table(), {}, nullptr);
    for (const char* name : {"hatch01", "saloon01", "taxi01"}) {
      const auto& entry = cache.model(name);
      EXPECT_TRUE(std::holds_alternative<game::TrafficModel>(entry)) << name;
      if (const auto* model = std::get_if<game::TrafficModel>(&entry)) out.push_back(*model);
    }
    return out;
  }();
  return models;
}

// A bubble at `origin` with its traffic (or without, when `with_traffic` is false).
inline multisim::Bubble& add_bubble(multisim::MultisimWorld& world, std::uint32_t id, multisim::FrameOrigin origin = {},
                                    bool with_traffic = true) {
  multisim::Bubble& bubble = world.bubble_map[id];
  bubble.origin_x = origin.x;
  bubble.origin_z = origin.z;
  if (!with_traffic) return bubble;
  auto made = sim::sim_traffic_setup(sample_fs(), {}, 600, nullptr);
  EXPECT_TRUE(made) << made.error().full();
  bubble.traffic = std::make_unique<sim::TrafficSim>(std::move(*made));
  bubble.traffic->traffic.settings.on = 0;
  for (const game::TrafficModel& model : registered_models()) traffic::add_traffic_model(bubble.traffic->traffic, model);
  return bubble;
}

// A player standing at a world position, grouped into `bubble` when one is given.
inline void stand(multisim::MultisimWorld& world, std::uint32_t player, Vec3 at,
                  std::optional<std::uint32_t> bubble = std::nullopt) {
  multisim::PlayerMotion motion;
  motion.position = at;
  multisim::set_player_state(world, player, motion, {0, 0});
  if (bubble) world.grouping.previous[player] = *bubble;
}

inline traffic::TrafficState& traffic_of(multisim::MultisimWorld& world, std::uint32_t bubble) {
  return world.bubble_map.at(bubble).traffic->traffic;
}

inline const traffic::TrafficCar* car_of(multisim::MultisimWorld& world, const ModVehicle& vehicle) {
  traffic::TrafficState& state = traffic_of(world, vehicle.bubble);
  const auto index = traffic::find_car(state, vehicle.car);
  return index ? &state.cars[*index] : nullptr;
}

// A car of the traffic standing exactly at `at` (frame metres): kinematic, placed as given.
inline CarId standing_car(multisim::MultisimWorld& world, std::uint32_t bubble, Vec3 at) {
  traffic::CarSpawnRequest request;
  request.model = "hatch01";
  request.order = traffic::order::None{};
  request.heading = 0.0f;
  request.position = at;
  request.kept = 1;
  const CarId id = traffic::queue_and_spawn(traffic_of(world, bubble), request);
  EXPECT_TRUE(traffic::find_car(traffic_of(world, bubble), id));
  return id;
}

}  // namespace brenvik::net::server::test
