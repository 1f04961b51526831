// What one mod may leave in the world, through the dispatcher on a server whose traffic runs: a
// flood of parked or spawned cars leaves at most the mod's bound and keeps the server's tick near
// its time without the flood, and the refusals are logged at most once a second with a count.
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <cmath>
#include <numeric>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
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

// 64 places 14 m apart beside a player at (10, 0, 20), clear of the moving parks and of the
// city's cars.
game::Vec3 clear_place(int i) { return {10 + 14.0f * float(i % 8) - 49, 0, 20 + 14.0f * float(i / 8) - 161}; }

class WorldBounds : public Dispatch {
 protected:
  // The lower quartile of the seconds of one server tick over `ticks` ticks: the machine's other
  // work only adds to a tick, and adds more often to a longer one, so a low quantile moves less
  // under load than the median or the mean.
  double quartile_tick(int ticks) {
    std::vector<double> times;
    for (int i = 0; i < ticks; ++i) times.push_back(server_tick());
    std::nth_element(times.begin(), times.begin() + ticks / 4, times.end());
    return times[ticks / 4];
  }

  // A server whose traffic runs (ann at `at`, ambient cars and pedestrians as run_traffic takes
  // them), the mod "flood" loaded and 30 ticks run, so that parks beside ann place cars at once;
  // `flood_traffic` is its bubble's traffic and `model` a model that traffic has loaded.
  void start_flood(proto::Metres3 at = {10, 0, 20}, bool ambient = true) {
    ASSERT_NO_FATAL_FAILURE(run_traffic(at, ambient));
    model = first_car_model(server);
    load({{"flood", {}}});
    for (int i = 0; i < 30; ++i) server_tick();
    multisim::Bubble& bubble = server.world.bubble_map.begin()->second;
    ASSERT_TRUE(bubble.traffic);
    flood_traffic = &bubble.traffic->traffic;
  }

  std::string model;
  game::traffic::TrafficState* flood_traffic = nullptr;
};

// The flood's tick is compared with the same world holding the mod's bound of cars at rest, and
// stays within 1.5 times it: at 100 parks a tick each of the mod's 64 cars is asked for again each
// tick, and a car that stands untouched where it is asked for stays, so the flood costs the mod's
// calls and their checks, not 64 cars made, settled, sent and removed each tick (which alone
// cost about the tick at rest again); a spawn flood past the bound is refused at the call's cost.
// Unbounded, the flood's ticks grew to seconds.
TEST_P(WorldBounds, ParkAndSpawnFloodsLeaveAtMostTheBoundAndKeepTheTick) {
  constexpr double flood_bound = 1.5;
  ASSERT_NO_FATAL_FAILURE(run_traffic());
  model = first_car_model(server);
  for (const char* action : {"park", "spawn"}) {
    SCOPED_TRACE(action);
    const std::string cars = fmt::format("{} {} {}", action, srv::max_mod_vehicles, model);
    // The two are measured one after the other: the machine's other work can slow either, so the
    // pair is measured again (at most five times) until the flood's tick is within its bound.
    double quiet = 0, flooded = 0;
    for (int attempt = 0; attempt < 5 && (attempt == 0 || flooded > flood_bound * quiet); ++attempt) {
      ASSERT_NO_FATAL_FAILURE(run_traffic());
      load({{"rest", {{"start", cars}}}, {"good", {}}});
      start_server_mods(host, server);
      for (int i = 0; i < 60; ++i) server_tick();
      quiet = quartile_tick(60);
      const std::size_t cars_at_rest = world_cars(server);

      // A mod asking for 100 cars each tick.
      ASSERT_NO_FATAL_FAILURE(run_traffic());
      load({{"flood", {{"tick", fmt::format("{} 100 {}", action, model)}}}, {"good", {}}});
      for (int i = 0; i < 60; ++i) server_tick();
      flooded = quartile_tick(60);
      EXPECT_LE(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
      EXPECT_LE(world_cars(server), cars_at_rest + 8);  // a few ambient cars may come or go
      EXPECT_TRUE(host.stopped.empty());
    }
    EXPECT_LE(flooded, flood_bound * quiet) << "at rest " << quiet * 1e3 << " ms a tick, flooded " << flooded * 1e3 << " ms";
  }
}

// A park flood whose places move each tick (the mod's 64 places on rows 14 m apart around the
// player, all moved 1 m further along x each tick and back to their start after 6 m, so that no
// tick asks for its last tick's places) gets no car kept: the mod makes its bound of cars at the
// first tick of each second of the server's clock and its other parks are refused. The mod still
// leaves at most its bound, the world no more cars than it held and the bound's, the mod is not
// stopped, and its refusals come once a second, naming the bound, with their count. Unbounded,
// each tick made 64 cars and removed 64, which costs about the tick at rest again.
TEST_P(WorldBounds, ParkFloodsAtMovingPlacesMakeAtMostTheBoundOfCarsASecond) {
  constexpr int seconds = 3, ticks = seconds * int(srv::second_ticks);
  ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
  const game::traffic::TrafficState& traffic = *flood_traffic;
  const std::size_t cars_before = world_cars(server);
  std::vector<std::uint32_t> made;  // the cars the flood made at each tick
  for (int t = 0; t < ticks; ++t) {
    server_tick();
    const std::uint32_t ids_before = traffic.next_car_id;
    apply_mod_commands(server, state("flood"), moving_parks(model, t));
    made.push_back(traffic.next_car_id - ids_before);
    EXPECT_EQ(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles) << "tick " << t;
  }
  for (int t = 0; t < ticks; ++t)
    EXPECT_EQ(made[t], t % srv::second_ticks == 0 ? srv::max_mod_vehicles : 0u) << "tick " << t;
  server_tick();
  EXPECT_LE(world_cars(server), cars_before + srv::max_mod_vehicles);
  EXPECT_TRUE(host.stopped.empty());
  // One refusal line a second, naming the bound, the later ones with the count left out.
  Lines refusals;
  for (const std::string& line : lines_of("flood"))
    if (line.starts_with("[flood] park-car")) refusals.push_back(line);
  ASSERT_EQ(refusals.size(), std::size_t(seconds));
  for (std::size_t s = 0; s < refusals.size(); ++s) {
    EXPECT_TRUE(refusals[s].starts_with("[flood] park-car " + model + ": at most 64 vehicles made a second"))
        << refusals[s];
    EXPECT_EQ(refusals[s].find("more refused since the last line") != std::string::npos, s > 0) << refusals[s];
  }
}

// Spawned and parked cars share the second's cars. At the first tick the mod spawns 32 vehicles
// (at clear places, each under its own number) and floods 100 parks at moving places; each later
// tick it asks for one more vehicle at a clear place and floods the parks again. The first tick
// makes the bound's cars, 32 of them spawned; the rest of that second every spawn and park that
// would make a car is refused, and the mod learns that the refused vehicles never came; at the
// first tick of the next second the spawn and 63 parks make the bound's cars again.
TEST_P(WorldBounds, SpawnsAndParksShareTheCarsOfASecond) {
  constexpr int ticks = 2 * int(srv::second_ticks);
  ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
  const game::traffic::TrafficState& traffic = *flood_traffic;
  const auto spawned = [&] {
    return std::count_if(server.mod_vehicles->vehicles.begin(), server.mod_vehicles->vehicles.end(),
                         [](const srv::ModVehicle& v) { return v.mod == "flood"; });
  };
  for (int t = 0; t < ticks; ++t) {
    SCOPED_TRACE(t);
    server_tick();
    std::vector<ModCommand> commands;
    if (t == 0) {
      for (int i = 0; i < 32; ++i)
        commands.push_back(mod_command::SpawnVehicle{std::uint32_t(i), model, clear_place(i), 0, std::nullopt, false});
    } else {
      const int i = 32 + t % 32;
      commands.push_back(mod_command::SpawnVehicle{std::uint32_t(100 + t), model, clear_place(i), 0, std::nullopt, false});
    }
    const std::vector<ModCommand> parks = moving_parks(model, t);
    commands.insert(commands.end(), parks.begin(), parks.end());
    server.mod_vehicles->events.clear();
    const std::uint32_t ids_before = traffic.next_car_id;
    apply_mod_commands(server, state("flood"), commands);
    const bool second_starts = t % srv::second_ticks == 0;
    EXPECT_EQ(traffic.next_car_id - ids_before, second_starts ? srv::max_mod_vehicles : 0u);
    EXPECT_EQ(spawned(), t < int(srv::second_ticks) ? 32 : 33);
    EXPECT_LE(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
    if (t > 0 && !second_starts) {
      EXPECT_EQ(server.mod_vehicles->events,
                (std::vector<srv::VehicleEvent>{{"flood", srv::vehicle_gone, std::uint32_t(100 + t)}}));
    }
  }
  EXPECT_TRUE(host.stopped.empty());
}

// A spawn under a handle the mod holds, refused for the second's cars, lets the held vehicle go
// first, as any refused spawn replacing one does: the mod holds no vehicle under the handle and
// learns it by vehicle-gone (it was told ok at the call). A spawn refused for what it asks (no
// car model, not a place, no player within range) is refused for that before the second's cars
// are looked at, and keeps the vehicle.
TEST_P(WorldBounds, ARefusedSpawnPastTheSecondsCarsLetsTheVehicleItReplacesGo) {
  ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
  const auto holds_seven = [&] {
    return std::any_of(server.mod_vehicles->vehicles.begin(), server.mod_vehicles->vehicles.end(),
                       [](const srv::ModVehicle& v) { return v.mod == "flood" && v.id == 7; });
  };
  std::vector<ModCommand> commands{mod_command::SpawnVehicle{7, model, clear_place(0), 0, std::nullopt, false}};
  const std::vector<ModCommand> parks = moving_parks(model, 0);  // the rest of the second's cars
  commands.insert(commands.end(), parks.begin(), parks.end());
  apply_mod_commands(server, state("flood"), commands);
  ASSERT_TRUE(holds_seven());
  ASSERT_FALSE(srv::mod_may_make_car(server, "flood"));
  server.mod_vehicles->events.clear();

  // A spawn refused for what it asks keeps the vehicle, whatever the second's cars.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& [what, spawn] :
       {std::pair{"no car model", mod_command::SpawnVehicle{7, "nosuchcar", clear_place(1), 0, std::nullopt, false}},
        std::pair{"not a place", mod_command::SpawnVehicle{7, model, {nan, 0, 0}, 0, std::nullopt, false}},
        std::pair{"no player near", mod_command::SpawnVehicle{7, model, {5000, 0, 5000}, 0, std::nullopt, false}}}) {
    SCOPED_TRACE(what);
    apply_mod_commands(server, state("flood"), {spawn});
    EXPECT_TRUE(holds_seven());
    EXPECT_TRUE(server.mod_vehicles->events.empty());
  }

  apply_mod_commands(server, state("flood"),
                     {mod_command::SpawnVehicle{7, model, clear_place(1), 0, std::nullopt, false}});
  EXPECT_FALSE(holds_seven());
  EXPECT_EQ(server.mod_vehicles->events, (std::vector<srv::VehicleEvent>{{"flood", srv::vehicle_gone, 7}}));
}

// A mod spawning under one handle, 10 times a tick, at places within 70 m of the player (in her
// view, where the traffic removes none of its surplus cars), each place 13 m from the others and
// asked for again only after every other: each spawn lets the last vehicle go to the traffic, or,
// in the second case, each spawn is followed by remove-vehicle. A vehicle let go of stays counted
// as the mod's oldest parked car until the traffic drops it, so over three seconds the world
// holds at most the mod's bound of cars more than before, the mod's count at most the bound.
// Uncounted, the world kept a car at every place (86 of them).
TEST_P(WorldBounds, VehiclesAModLetsGoOfStayWithinItsBound) {
  constexpr int ticks = 3 * int(srv::second_ticks);
  for (const bool removes : {false, true}) {
    SCOPED_TRACE(removes ? "removed" : "replaced");
    ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
    std::vector<game::Vec3> places;
    for (int i = -5; i <= 5; ++i)
      for (int j = -5; j <= 5; ++j)
        if (i * i + j * j <= 28) places.push_back({10 + 13.0f * float(i), 0, 20 + 13.0f * float(j)});
    ASSERT_GT(places.size(), srv::max_mod_vehicles);
    const std::size_t cars_before = world_cars(server);
    std::size_t next = 0, most = cars_before;
    for (int t = 0; t < ticks; ++t) {
      SCOPED_TRACE(t);
      server_tick();
      std::vector<ModCommand> commands;
      for (int k = 0; k < 10; ++k, next = (next + 1) % places.size()) {
        commands.push_back(mod_command::SpawnVehicle{1, model, places[next], 0, std::nullopt, false});
        if (removes) commands.push_back(mod_command::RemoveVehicle{1});
      }
      apply_mod_commands(server, state("flood"), commands);
      EXPECT_LE(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
      most = std::max(most, world_cars(server));  // unsigned: the traffic may drop cars of its own
    }
    EXPECT_LE(most, cars_before + srv::max_mod_vehicles) << "cars left in the world";
    EXPECT_GE(most, cars_before + srv::max_mod_vehicles / 2) << "the spawns made cars";
    EXPECT_TRUE(host.stopped.empty());
  }
}

// Vehicles a mod lets go of leave, when it needs room, in the order it let go of them and before
// the cars it parked. At one tick the mod parks a car and spawns 63 vehicles, its bound; a second
// later it removes vehicles 0 and 1, which stay in the world and counted (the bound is not passed),
// then spawns under handle 2 at a fresh place: the vehicle it replaces is let go of and the mod is
// one past its bound, so vehicle 0's car, the first let go of, leaves; vehicle 1's, the replaced
// one and the parked car stay.
TEST_P(WorldBounds, VehiclesLetGoOfLeaveInTheOrderTheyWereLetGoOf) {
  ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
  const game::Vec3 near[] = {{23, 0, 33}, {36, 0, 33}, {49, 0, 33}, {23, 0, 46}, {36, 0, 46}};
  std::vector<ModCommand> commands{mod_command::ParkCar{model, near[0], 0}};
  for (std::uint32_t h = 0; h < 3; ++h)
    commands.push_back(mod_command::SpawnVehicle{h, model, near[1 + h], 0, std::nullopt, false});
  for (int i = 0; i < 60; ++i)
    commands.push_back(mod_command::SpawnVehicle{std::uint32_t(10 + i), model, clear_place(i), 0, std::nullopt, false});
  apply_mod_commands(server, state("flood"), commands);
  ASSERT_EQ(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
  const auto car_of = [&](std::uint32_t handle) {
    for (const srv::ModVehicle& v : server.mod_vehicles->vehicles)
      if (v.mod == "flood" && v.id == handle) return v.car;
    ADD_FAILURE() << "no vehicle " << handle;
    return game::CarId{};
  };
  const game::CarId parked = server.mod_vehicles->parked.front().car, first = car_of(0), second = car_of(1),
                    replaced = car_of(2);
  const auto in_world = [&](game::CarId car) { return game::traffic::find_car(*flood_traffic, car).has_value(); };
  for (int t = 0; t < int(srv::second_ticks); ++t) server_tick();

  apply_mod_commands(server, state("flood"), {mod_command::RemoveVehicle{0}, mod_command::RemoveVehicle{1}});
  EXPECT_TRUE(in_world(first) && in_world(second)) << "vehicles let go of below the bound stay";
  EXPECT_EQ(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles) << "and are counted";

  apply_mod_commands(server, state("flood"),
                     {mod_command::SpawnVehicle{2, model, near[4], 0, std::nullopt, false}});
  EXPECT_NE(car_of(2), replaced) << "the spawn made a new car";
  EXPECT_FALSE(in_world(first)) << "the first vehicle let go of leaves first";
  EXPECT_TRUE(in_world(second));
  EXPECT_TRUE(in_world(replaced)) << "the vehicle let go of last stays";
  EXPECT_TRUE(in_world(parked)) << "the parked car stays while vehicles let go of are counted";
  EXPECT_EQ(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
  EXPECT_TRUE(host.stopped.empty());
}

// A car a player rides is his ride: when the mod needs room and that car is its oldest, parked or
// let go of, it only leaves the mod's count and stays in the world. The mod parks a car and spawns
// 63 vehicles, its bound; a second later ann sits in the parked car, or in vehicle 0 the mod has
// just removed, and the mod spawns one more vehicle: the ridden car makes the room and stays.
TEST_P(WorldBounds, ARiddenCarMakingRoomOnlyLeavesTheCount) {
  for (const bool let_go : {false, true}) {
    SCOPED_TRACE(let_go ? "let go of" : "parked");
    ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
    std::vector<ModCommand> commands{mod_command::ParkCar{model, {23, 0, 33}, 0},
                                     mod_command::SpawnVehicle{0, model, {36, 0, 33}, 0, std::nullopt, false}};
    for (int i = 0; i < 62; ++i)
      commands.push_back(
          mod_command::SpawnVehicle{std::uint32_t(10 + i), model, clear_place(i), 0, std::nullopt, false});
    apply_mod_commands(server, state("flood"), commands);
    ASSERT_EQ(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
    const srv::ModParkedCar parked = server.mod_vehicles->parked.front();
    const srv::ModVehicle vehicle = server.mod_vehicles->vehicles.front();
    ASSERT_EQ(vehicle.id, 0u);
    for (int t = 0; t < int(srv::second_ticks); ++t) server_tick();

    if (let_go) apply_mod_commands(server, state("flood"), {mod_command::RemoveVehicle{0}});
    const std::uint32_t bubble = let_go ? vehicle.bubble : parked.bubble;
    const game::CarId ridden = let_go ? vehicle.car : parked.car;
    ASSERT_EQ(server.clients.size(), 1u);
    server.clients.begin()->second.in_car = srv::entity_id_for(*server.table, srv::car_key(bubble, ridden.value));
    apply_mod_commands(server, state("flood"),
                       {mod_command::SpawnVehicle{99, model, {49, 0, 33}, 0, std::nullopt, false}});
    EXPECT_TRUE(std::any_of(server.mod_vehicles->vehicles.begin(), server.mod_vehicles->vehicles.end(),
                            [](const srv::ModVehicle& v) { return v.id == 99; }))
        << "the spawn took the ridden car's room";
    EXPECT_TRUE(std::none_of(server.mod_vehicles->parked.begin(), server.mod_vehicles->parked.end(),
                             [&](const srv::ModParkedCar& c) { return c.car == ridden; }))
        << "the ridden car left the count";
    EXPECT_EQ(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
    EXPECT_TRUE(game::traffic::find_car(*flood_traffic, ridden)) << "the ridden car stays in the world";
    EXPECT_TRUE(host.stopped.empty());
  }
}

// The second is a sliding window of the server's clock, not a fixed one: 32 cars made at a tick
// and 32 more 20 ticks later leave room for 32 only a second after the first, as the later 32
// are still within their second; 10 ticks later still, the next 32 may be made.
TEST_P(WorldBounds, TheCarsOfASecondAreCountedOverTheSecondBeforeEachTick) {
  ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
  game::traffic::TrafficState& traffic = *flood_traffic;
  // At a whole second of the clock, so that a window fixed to whole seconds would start afresh.
  const std::uint32_t start = (server.tick / srv::second_ticks + 1) * srv::second_ticks;
  const auto parks_made = [&](std::uint32_t at, int first, int count) {
    server.tick = start + at;
    std::vector<ModCommand> parks;
    for (int i = first; i < first + count; ++i)
      parks.push_back(mod_command::ParkCar{model, {14.0f * float(i % 10) - 50, 0, 14.0f * float(i / 10) - 50}, 0});
    const std::uint32_t ids_before = traffic.next_car_id;
    apply_mod_commands(server, state("flood"), parks);
    return traffic.next_car_id - ids_before;
  };
  EXPECT_EQ(parks_made(0, 0, 32), 32u);
  EXPECT_EQ(parks_made(20, 32, 32), 32u);
  EXPECT_EQ(parks_made(srv::second_ticks, 64, 36), 32u) << "the 32 of tick 20 still count";
  EXPECT_EQ(parks_made(20 + srv::second_ticks, 0, 36), 32u);
}

// One call's flood of park-car is applied park by park, as when each was placed alone: the
// parks make cars until the mod has made its bound of cars this second, and every later park is
// refused, one line saying so and counting the rest, none left out silently. A mod with 10 cars
// made this second makes cars for its call's parks 0-53 and has 54-99 refused; in a fresh second
// parks 0-63 make cars, the oldest 0-35 not taken away, and 64-99 are refused.
TEST_P(WorldBounds, ACallsParksAreAppliedInOrderWithinTheCarsOfASecond) {
  const auto grid = [](int i, int row) { return game::Vec3{14.0f * float(i % 10) - 50, 0, 14.0f * float(row) - 50}; };
  for (const std::size_t made_before : {std::size_t(0), std::size_t(10)}) {
    SCOPED_TRACE(made_before);
    ASSERT_NO_FATAL_FAILURE(start_flood());
    game::traffic::TrafficState& traffic = *flood_traffic;
    std::vector<ModCommand> earlier;  // on a row of their own, clear of the call's
    for (std::size_t i = 0; i < made_before; ++i) earlier.push_back(mod_command::ParkCar{model, grid(int(i), 10), 0});
    apply_mod_commands(server, state("flood"), earlier);
    ASSERT_EQ(server.mod_vehicles->parked.size(), made_before);
    sink.clear();
    const std::uint32_t ids_before = traffic.next_car_id;

    std::vector<ModCommand> parks;
    for (int i = 0; i < 100; ++i) parks.push_back(mod_command::ParkCar{model, grid(i, i / 10), 0});
    apply_mod_commands(server, state("flood"), parks);

    const std::size_t made = srv::max_mod_vehicles - made_before;
    EXPECT_EQ(traffic.next_car_id - ids_before, made) << "a car for each park within the second's cars";
    const auto& parked = server.mod_vehicles->parked;
    ASSERT_EQ(parked.size(), srv::max_mod_vehicles);
    for (std::size_t i = 0; i < made; ++i) {
      const game::Vec3 want = std::get<mod_command::ParkCar>(parks[i]).position;
      EXPECT_EQ(parked[made_before + i].position, want) << "park " << i;
    }
    // The refused parks: one line naming the second's bound, the rest counted for the next line.
    Lines refusals;
    for (const std::string& line : lines_of("flood"))
      if (line.starts_with("[flood] park-car")) refusals.push_back(line);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_TRUE(refusals[0].starts_with("[flood] park-car " + model + ": at most 64 vehicles made a second"))
        << refusals[0];
    EXPECT_EQ(refusals.size() + state("flood").refusals_unlogged, parks.size() - made);
  }
}

// Refused parks (no place, too far from every player, no such model) make no car and take none of
// the second's cars nor room in a spawn queue: a call with a queue's worth of them among more
// parks at distinct places than the bound makes the bound's cars.
TEST_P(WorldBounds, RefusedParksTakeNoneOfTheCarsOfASecond) {
  ASSERT_NO_FATAL_FAILURE(start_flood());
  game::traffic::TrafficState& traffic = *flood_traffic;
  const std::uint32_t ids_before = traffic.next_car_id;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<ModCommand> parks;
  for (int i = 0; i < 200; ++i) {
    const game::Vec3 at{14.0f * float(i % 10) - 50, 0, 14.0f * float(i / 10 % 10) - 50};
    if (i < 100) {  // distinct places
      parks.push_back(mod_command::ParkCar{model, at, 0});
    } else if (i % 3 == 0) {
      parks.push_back(mod_command::ParkCar{model, {at.x, nan, at.z}, 0});
    } else if (i % 3 == 1) {
      parks.push_back(mod_command::ParkCar{model, {at.x + 5000, 0, at.z}, 0});
    } else {
      parks.push_back(mod_command::ParkCar{"nosuchcar", at, 0});
    }
  }
  ASSERT_GE(parks.size() - 100, game::traffic::spawn_queue_limit);
  std::rotate(parks.begin(), parks.begin() + 50, parks.begin() + 150);  // refused parks among the placing ones
  apply_mod_commands(server, state("flood"), parks);

  EXPECT_EQ(traffic.next_car_id - ids_before, srv::max_mod_vehicles)
      << "a car made for each of the first 64 placing parks, and for no other";
  EXPECT_EQ(srv::mod_car_count(*server.mod_vehicles, "flood"), srv::max_mod_vehicles);
}

// Parks whose cars wait in a spawn queue that they fill: a full queue refuses the parks after it
// (here the two waiting cars are the mod's only ones, and every later park is refused).
TEST_P(WorldBounds, ParksThatCouldFillASpawnQueueAreAllApplied) {
  ASSERT_NO_FATAL_FAILURE(start_flood());
  game::traffic::TrafficState& traffic = *flood_traffic;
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

// A mod parking its bound of cars again and again at the same places: each park takes away the
// oldest car, which stands where the park asks for a car. While that car stands untouched as it
// came to rest, it stays (a new car would come to the same rest) and becomes the newest: no car
// is made or removed, and the order of the mod's cars is that of its parks. A car that was
// touched since it came to rest (pushed, woken, damaged) is removed and a new one placed.
TEST_P(WorldBounds, ParksAtTheirOldestCarsPlacesKeepThemWhileUntouched) {
  ASSERT_NO_FATAL_FAILURE(start_flood({10, 0, 20}, false));
  game::traffic::TrafficState& traffic = *flood_traffic;
  std::vector<ModCommand> parks;
  for (std::size_t i = 0; i < srv::max_mod_vehicles; ++i)
    parks.push_back(mod_command::ParkCar{model, {14.0f * float(i % 8) - 40, 0, 14.0f * float(i / 8) - 30}, 0});
  const auto parked_cars = [&] {
    std::vector<game::CarId> cars;
    for (const auto& car : server.mod_vehicles->parked) cars.push_back(car.car);
    return cars;
  };
  const auto body = [&](game::CarId car) -> game::VehicleState& {
    const auto index = game::traffic::find_car(traffic, car);
    EXPECT_TRUE(index);
    return *std::get<game::traffic::Body>(traffic.cars[index.value_or(0)].motion).state;
  };
  apply_mod_commands(server, state("flood"), parks);
  server_tick();
  const std::vector<game::CarId> first = parked_cars();
  ASSERT_EQ(first.size(), srv::max_mod_vehicles);
  for (int round = 0; round < 3; ++round) {
    const std::uint32_t ids_before = traffic.next_car_id;
    apply_mod_commands(server, state("flood"), parks);
    EXPECT_EQ(traffic.next_car_id, ids_before) << "round " << round << ": no car made";
    EXPECT_EQ(parked_cars(), first) << "round " << round;
    for (int i = 0; i < 10; ++i) server_tick();
  }

  // Each way of touching a car makes its place's park place a new car there.
  const std::vector<std::function<void(game::CarId)>> touches = {
      [&](game::CarId car) { body(car).position.x += 0.5f; },  // pushed aside
      [&](game::CarId car) { body(car).velocity.y = 1; },      // woken
      [&](game::CarId car) {                                   // damaged
        traffic.cars[*game::traffic::find_car(traffic, car)].damage = 10;
      },
  };
  for (std::size_t t = 0; t < touches.size(); ++t) {
    SCOPED_TRACE(t);
    const std::vector<game::CarId> before = parked_cars();
    touches[t](before[0]);
    const std::uint32_t ids_before = traffic.next_car_id;
    apply_mod_commands(server, state("flood"), parks);
    EXPECT_EQ(traffic.next_car_id, ids_before + 1) << "one car made, for the touched one";
    EXPECT_FALSE(game::traffic::find_car(traffic, before[0])) << "the touched car is gone";
    std::vector<game::CarId> want = before;  // in the order of the parks, the first place's car new
    want[0] = game::CarId{ids_before};
    EXPECT_EQ(parked_cars(), want);
    for (int i = 0; i < 10; ++i) server_tick();
  }

  // Cars touched after they settle but before their first keep are made again too: one woken and
  // stepped since, and one given speed since the last step (as a bump of no speed gives it, which
  // adds no damage and leaves its still steps as they were until its next step).
  std::vector<ModCommand> moved;
  for (std::size_t i = 0; i < srv::max_mod_vehicles; ++i)
    moved.push_back(mod_command::ParkCar{model, {14.0f * float(i % 8) - 33, 0, 14.0f * float(i / 8) - 30}, 0});
  // A second of the server's clock passes before each of the next parks, so that the bound on the
  // cars a mod makes in a second leaves them as they are (the traffic's steps, which decide
  // whether a car is untouched, do not pass).
  server.tick += srv::second_ticks;
  apply_mod_commands(server, state("flood"), moved);
  server_tick();
  const std::vector<game::CarId> fresh = parked_cars();
  ASSERT_EQ(fresh.size(), srv::max_mod_vehicles);
  body(fresh[1]).velocity.y = 1;
  for (int i = 0; i < 3; ++i) server_tick();  // within the still steps a new car settles with
  body(fresh[0]).velocity.x = 0.5f;
  const std::uint32_t ids_before = traffic.next_car_id;
  server.tick += srv::second_ticks;
  apply_mod_commands(server, state("flood"), moved);
  EXPECT_EQ(traffic.next_car_id, ids_before + 2) << "two cars made, for the touched ones";
  EXPECT_FALSE(game::traffic::find_car(traffic, fresh[0])) << "the car given speed is gone";
  EXPECT_FALSE(game::traffic::find_car(traffic, fresh[1])) << "the woken car is gone";
  std::vector<game::CarId> want = fresh;
  want[0] = game::CarId{ids_before};
  want[1] = game::CarId{ids_before + 1};
  EXPECT_EQ(parked_cars(), want);
}

INSTANTIATE_TEST_SUITE_P(Engines, WorldBounds, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
