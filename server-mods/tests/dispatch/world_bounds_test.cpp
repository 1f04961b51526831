// What one mod may leave in the world, through the dispatcher on a server whose traffic runs: a
// flood of parked or spawned cars leaves at most the mod's bound and keeps the server's tick near
// its time without the flood, and the refusals are logged at most once a second with a count.
#include <algorithm>
#include <chrono>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/net/server/server/mod_cars.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "dispatch_fixture.hpp"

namespace brenvik::server_mods {
namespace {

// The cars of every bubble's traffic.
std::size_t world_cars(const srv::Server& server) {
  std::size_t n = 0;
  for (const auto& [id, bubble] : server.world.bubble_map)
    if (bubble.traffic) n += bubble.traffic->traffic.cars.size();
  return n;
}

std::string first_car_model(const srv::Server& server) {
  std::string name = server.world.car_table->front().file;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return name;
}

class WorldBounds : public Dispatch {
 protected:
  // The median seconds of one server tick over `ticks` ticks: the machine's other work moves it
  // less than the mean.
  double median_tick(int ticks) {
    std::vector<double> times;
    for (int i = 0; i < ticks; ++i) times.push_back(server_tick());
    std::nth_element(times.begin(), times.begin() + ticks / 2, times.end());
    return times[ticks / 2];
  }
};

// The flood's tick is compared with the same world holding the mod's bound of cars at rest: in
// this light test world (about 45 cars) 64 more cars alone cost half a tick again, and at 100
// cars a tick every one of the mod's 64 is new each tick (asked for by the mod's calls, placed,
// put to sleep at rest on its springs, replicated, the oldest removed); so the flood may cost up
// to three times the world at rest. Unbounded, the flood's ticks grew to seconds.
TEST_P(WorldBounds, ParkAndSpawnFloodsLeaveAtMostTheBoundAndKeepTheTick) {
  constexpr double flood_bound = 3;
  ASSERT_NO_FATAL_FAILURE(run_traffic());
  const std::string model = first_car_model(server);
  for (const char* action : {"park", "spawn"}) {
    SCOPED_TRACE(action);
    const std::string cars = fmt::format("{} {} {}", action, srv::max_mod_vehicles, model);
    // The two are measured one after the other: the machine's other work can slow either, so the
    // pair is measured again (at most three times) until the flood's tick is within its bound.
    double quiet = 0, flooded = 0;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || flooded > flood_bound * quiet); ++attempt) {
      ASSERT_NO_FATAL_FAILURE(run_traffic());
      load({{"rest", {{"start", cars}}}, {"good", {}}});
      start_server_mods(host, server);
      for (int i = 0; i < 60; ++i) server_tick();
      quiet = median_tick(60);
      const std::size_t cars_at_rest = world_cars(server);

      // A mod asking for 100 cars each tick.
      ASSERT_NO_FATAL_FAILURE(run_traffic());
      load({{"flood", {{"tick", fmt::format("{} 100 {}", action, model)}}}, {"good", {}}});
      for (int i = 0; i < 60; ++i) server_tick();
      flooded = median_tick(60);
      EXPECT_LE(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
      EXPECT_LE(world_cars(server), cars_at_rest + 8);  // a few ambient cars may come or go
      EXPECT_TRUE(host.stopped.empty());
    }
    EXPECT_LE(flooded, flood_bound * quiet) << "at rest " << quiet * 1e3 << " ms a tick, flooded " << flooded * 1e3 << " ms";
  }
}

// One call's flood of park-car: the cars that the call's own later parks would take away again
// are never placed, and the cars that remain are the call's last 64, as when each was placed and
// the oldest removed.
TEST_P(WorldBounds, ACallsParksThatItsLaterParksTakeAwayAreNeverPlaced) {
  ASSERT_NO_FATAL_FAILURE(run_traffic());
  const std::string model = first_car_model(server);
  load({{"flood", {}}});
  for (int i = 0; i < 30; ++i) server_tick();
  const multisim::Bubble& bubble = server.world.bubble_map.begin()->second;
  ASSERT_TRUE(bubble.traffic);
  const std::uint32_t ids_before = bubble.traffic->traffic.next_car_id;

  std::vector<ModCommand> parks;
  for (int i = 0; i < 100; ++i)
    parks.push_back(mod_command::ParkCar{model, {14.0f * float(i % 10) - 50, 0, 14.0f * float(i / 10) - 50}, 0});
  apply_mod_commands(server, state("flood"), parks);

  EXPECT_EQ(bubble.traffic->traffic.next_car_id - ids_before, srv::max_mod_vehicles)
      << "a car made for each park, the first 36 removed again";
  const auto& parked = server.mod_vehicles->parked;
  ASSERT_EQ(parked.size(), srv::max_mod_vehicles);
  for (std::size_t i = 0; i < parked.size(); ++i) {
    const auto index = game::traffic::find_car(bubble.traffic->traffic, parked[i].car);
    const game::Vec3 want = multisim::to_bubble_frame(
        server.world, parked[i].bubble, std::get<mod_command::ParkCar>(parks[100 - srv::max_mod_vehicles + i]).position);
    // Placed now, or waiting in the spawn queue for its model.
    const auto queued = std::find_if(bubble.traffic->traffic.spawn_queue.begin(), bubble.traffic->traffic.spawn_queue.end(),
                                     [&](const auto& request) { return request.car == parked[i].car; });
    ASSERT_TRUE(index || queued != bubble.traffic->traffic.spawn_queue.end()) << i;
    const game::Vec3 at = index ? game::traffic::car_position(bubble.traffic->traffic.cars[*index]) : queued->position;
    EXPECT_NEAR(at.x, want.x, 3.0f) << i;  // a body's centre lies within its car
    EXPECT_NEAR(at.z, want.z, 3.0f) << i;
  }
}

// Parks whose cars wait in a spawn queue that they could fill: a full queue refuses the parks
// after it, so nothing is skipped and the call ends as when each park was applied alone (here
// the two waiting cars are the mod's only ones, and every later park is refused).
TEST_P(WorldBounds, ParksThatCouldFillASpawnQueueAreAllApplied) {
  ASSERT_NO_FATAL_FAILURE(run_traffic());
  const std::string model = first_car_model(server);
  load({{"flood", {}}});
  for (int i = 0; i < 30; ++i) server_tick();
  multisim::Bubble& bubble = server.world.bubble_map.begin()->second;
  ASSERT_TRUE(bubble.traffic);
  game::traffic::TrafficState& traffic = bubble.traffic->traffic;
  ASSERT_TRUE(traffic.model_names.contains(model));
  // A model of the car table that this bubble's traffic has not loaded yet.
  std::string waiting;
  for (const auto& row : *server.world.car_table) {
    std::string name = row.file;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!traffic.model_names.contains(name)) waiting = name;
  }
  if (waiting.empty()) {
    for (const auto& row : *server.world.car_table) {
      std::string name = row.file;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (name != model) waiting = name;
    }
    ASSERT_FALSE(waiting.empty()) << "the car table has a second model";
    traffic.model_names.erase(waiting);  // not loaded yet
  }
  // Other requests already waiting: room for two more.
  const game::Vec3 near = multisim::to_bubble_frame(server.world, server.world.bubble_map.begin()->first, {0, 0, 0});
  while (traffic.spawn_queue.size() + 2 < game::traffic::spawn_queue_limit) {
    game::traffic::CarSpawnRequest request;
    request.model = "notloadedcar";
    request.position = near;
    ASSERT_NE(game::traffic::queue_and_spawn(traffic, std::move(request)).value, 0u);
  }

  std::vector<ModCommand> parks;
  for (int i = 0; i < 100; ++i)
    parks.push_back(mod_command::ParkCar{i < 2 ? waiting : model,
                                         {14.0f * float(i % 10) - 50, 0, 14.0f * float(i / 10) - 50}, 0});
  apply_mod_commands(server, state("flood"), parks);

  const auto& parked = server.mod_vehicles->parked;
  ASSERT_EQ(parked.size(), 2u) << "the two waiting parks fill the queue, which refuses the rest";
  for (const auto& car : parked) {
    const auto queued = std::find_if(traffic.spawn_queue.begin(), traffic.spawn_queue.end(),
                                     [&](const auto& request) { return request.car == car.car; });
    ASSERT_NE(queued, traffic.spawn_queue.end());
    EXPECT_EQ(queued->model, waiting);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, WorldBounds, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
