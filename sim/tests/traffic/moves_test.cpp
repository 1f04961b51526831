/*
 * Exercises the ways traffic cars are carried into another frame, another simulation or another
 * road graph. The rebase tests move parked cars to a new origin, either from the world list's
 * double coordinates or by plain subtraction. The fixture tests take cars out by id and insert
 * them into a second simulation, which gives them new ids and receives their models along with
 * them. The last test changes region: cars whose lane exists in the new graph are remapped and
 * shifted, and the others are removed with an event.
 */
#include "brenvik/sim/traffic/traffic_moves.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/sim/traffic/traffic_tick.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "traffic_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;
using test::CraftedDisc;

// The double coordinates are centimetres and the cluster holds the same point as floats. The
// entity goes into value3, the field that has to agree with a parked car's entity for the two to
// be paired.
WorldParkedCar world_car(std::string name, double x, double y, double z, std::uint32_t entity) {
  WorldParkedCar car;
  car.cluster.name = std::move(name);
  car.cluster.value3 = entity;
  car.x = x, car.y = y, car.z = z;
  car.cluster.x = static_cast<float>(x), car.cluster.y = static_cast<float>(y), car.cluster.z = static_cast<float>(z);
  return car;
}

TEST(TrafficRebase, AParkedCarOfTheWorldListIsPlacedAfreshInTheNewFrame) {
  using namespace testkit::world;
  CraftedDisc disc;
  disc.set("traffic/carclusters.bin", test::text_of(carclusters_versioned(
                                          {{"hatch", 1, 250000, 1000, -150000, 0, 0.25f, 0, 31}}, Payload::zstd)));
  testkit::TempDir dir;
  const auto fs = disc.open(dir);
  // With a null graph the set-up uses the graph shared by all set-ups of this file system, which
  // is what makes the pointer comparison at the end meaningful.
  auto sim = sim_traffic_setup(fs, {}, 600, nullptr);
  ASSERT_TRUE(sim) << sim.error().full();
  auto world = assets::read_car_clusters_compressed(fs);
  ASSERT_TRUE(world && *world);
  ASSERT_EQ(sim->parked_cars.size(), 1u);
  EXPECT_EQ(sim->parked_cars[0].position, (Vec3{2500, 10, -1500}));
  // The record's 250000, 1000, -150000 centimetres are 2500, 10, -1500 metres. With the origin at
  // 2048, -2048 that gives 2500 - 2048 = 452 and -1500 + 2048 = 548, while the height stays 10.
  rebase_traffic_road_graph(*sim, {2048, 0, -2048}, 2048, -2048, **world);
  EXPECT_EQ(sim->parked_cars[0].position, (Vec3{452.0f, 10.0f, 548.0f}));
  // The same graph stays.
  EXPECT_EQ(sim->traffic.road_graph.get(), sim_traffic_setup(fs, {}, 600, nullptr)->traffic.road_graph.get());
}

TEST(TrafficRebase, CarsPastTheWorldListOrNotMatchingItAreShifted) {
  TrafficSim sim;
  sim.cars_csv = std::make_shared<const assets::CarTable>(
      assets::CarTable{{.file = "hatch"}, {.file = "Van"}});
  sim.parked_cars = {
      {.model = "hatch", .position = {10, 0, 20}, .entity = 1},  // matches the first table record
      {.model = "van", .position = {30, 1, 40}, .entity = 2},    // its record names another entity
      {.model = "van", .position = {50, 2, 60}, .entity = 3},    // the list has run out
  };
  // Parked cars and world records are walked side by side. The bus uses up no parked car, so the
  // second parked car meets the last record, whose entity 9 is not its own 2, and nothing remains
  // for the third.
  const std::vector<WorldParkedCar> world = {
      world_car("hatch", 1000.5, 0, 2000.25, 1),
      world_car("bus", 0, 0, 0, 2),  // not in the car table: skipped in step
      world_car("van", 3000, 100, 4000, 9),
  };
  rebase_traffic_road_graph(sim, {2048, 0, 0}, 2048, 0, world);
  // The origin is subtracted in double centimetres before the narrowing to float. The result,
  // about -2037.995 and 20.0025, differs from the parked car's own 10 - 2048 = -2038 and 20, so a
  // car that was merely shifted would fail here.
  EXPECT_EQ(sim.parked_cars[0].position,
            (Vec3{static_cast<float>(1000.5 - 204800.0) * 0.01f, 0, static_cast<float>(2000.25) * 0.01f}));
  EXPECT_EQ(sim.parked_cars[1].position, (Vec3{30 - 2048.0f, 1, 40}));
  EXPECT_EQ(sim.parked_cars[2].position, (Vec3{50 - 2048.0f, 2, 60}));
}

// Three standing cars of the sample's hatch01 on a fresh traffic of the sample disc.
class TrafficCars : public ::testing::Test {
 protected:
  TrafficCars() {
    auto set_up = sim_traffic_setup(test::sample_fs(), {}, 600, nullptr);
    EXPECT_TRUE(set_up);
    sim_ = std::move(*set_up);
    // Switched off so that no other cars spawn and the counts below depend on the three placed
    // cars alone.
    sim_.traffic.settings.on = 0;
    auto model = test::disc_models(test::sample_fs())("hatch01");
    EXPECT_TRUE(model) << model.error().full();
    // The model is added by hand, without a host or a tick, so the cars placed next are in the
    // list as soon as the constructor ends.
    traffic::add_traffic_model(sim_.traffic, *model);
    for (float x : {10.0f, 20.0f, 30.0f}) ids_.push_back(test::place_car(sim_.traffic, "hatch01", {x, 0, 5}, 0));
  }
  TrafficSim sim_;
  std::vector<CarId> ids_;
};

TEST_F(TrafficCars, TakingTheFirstAndLastOfThreeLeavesTheMiddleOne) {
  ASSERT_EQ(sim_.traffic.cars.size(), 3u);
  const std::size_t events = sim_.traffic.events.size();
  const auto taken = take_traffic_cars(sim_, {ids_[0], ids_[2]});
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].car.id, ids_[0]);
  EXPECT_EQ(taken[1].car.id, ids_[2]);
  EXPECT_EQ(taken[0].model.name, "hatch01");
  // A car refers to its model by index into the list of the simulation it came from. That index
  // means nothing elsewhere, so the model itself travels with the taken car.
  EXPECT_EQ(taken[1].model, sim_.traffic.models[taken[1].car.model]);
  ASSERT_EQ(sim_.traffic.cars.size(), 1u);
  EXPECT_EQ(sim_.traffic.cars[0].id, ids_[1]);
  EXPECT_EQ(sim_.traffic.events.size(), events);  // handed over, not removed
  // An id that matches no car is skipped and yields an empty result, not an error.
  EXPECT_TRUE(take_traffic_cars(sim_, {CarId{999}}).empty());
}

TEST_F(TrafficCars, TakingAnUnknownCarReturnsNothingAndChangesNothing) {
  const std::size_t events = sim_.traffic.events.size();
  EXPECT_FALSE(take_traffic_car(sim_, CarId{999}));
  EXPECT_EQ(sim_.traffic.cars.size(), 3u);
  EXPECT_EQ(sim_.traffic.events.size(), events);
  // The same call with a known id shows that the refusal above came from the id and left the
  // simulation usable.
  const auto taken = take_traffic_car(sim_, ids_[1]);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->model_name, "hatch01");
  EXPECT_EQ(sim_.traffic.cars.size(), 2u);
  EXPECT_FALSE(traffic::find_car(sim_.traffic, ids_[1]));
}

TEST_F(TrafficCars, InsertedCarsModelsAreNeverAskedOfTheHost) {
  auto other = sim_traffic_setup(test::sample_fs(), {}, 600, nullptr);
  ASSERT_TRUE(other);
  other->traffic.settings.on = 0;
  // The sample disc parks a hatch01 about 106 m from the origin. Left in the list, it would be
  // placed during the ticks below and spoil the final count of two.
  other->parked_cars.clear();
  // The cars are gone from the first simulation before the second receives them. Each returned
  // pair is the old id followed by the new one, in the order the cars were taken.
  const auto pairs = insert_traffic_cars(*other, take_traffic_cars(sim_, {ids_[0], ids_[1]}));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, ids_[0]);
  EXPECT_EQ(pairs[1].first, ids_[1]);
  EXPECT_TRUE(traffic::find_car(other->traffic, pairs[0].second));
  EXPECT_TRUE(traffic::find_car(other->traffic, pairs[1].second));
  EXPECT_TRUE(other->requested_models.contains("hatch01"));
  testkit::sim::FakeAssetHost host(test::disc_models(test::sample_fs()));
  const auto world = testkit::sim::flat_floor();
  const FocusItem player = test::walker({15, 0, 5});
  for (int i = 0; i < 10; ++i) sim_traffic_tick(*other, host, world, 1 / 30.0f, std::span(&player, 1), {}, false);
  // Other models must have been requested, or the zero count for hatch01 would prove nothing.
  EXPECT_FALSE(host.vehicle_requests().empty());
  EXPECT_EQ(std::ranges::count(host.vehicle_requests(), std::string("hatch01")), 0);
  EXPECT_EQ(other->traffic.cars.size(), 2u);
}

TEST(TrafficRegionMove, CarsWhoseRoadsTheNewRegionLacksAreDropped) {
  const assets::AssetFs& fs = test::generated_fs();
  auto source = assets::memo_trn2_traffic_source(fs);
  // Two layers can fail: the outer result carries a read error, and an empty inner value means the
  // disc has a plain network with no such source.
  ASSERT_TRUE(source && *source) << (source ? "plain network" : source.error().full());
  const Region old_region = build_region(**source, 0, 0, 1500);
  const Region new_region = build_region(**source, 2048, 0, 1500);
  auto set_up = sim_traffic_setup(fs, {}, 600, old_region.road_graph);
  ASSERT_TRUE(set_up) << set_up.error().full();
  TrafficSim sim = std::move(*set_up);
  sim.traffic.settings.on = 0;
  auto model = test::disc_models(fs)("saloon01");
  ASSERT_TRUE(model);
  traffic::add_traffic_model(sim.traffic, *model);
  // On the lanes of the streets at z = 300 m: one only the old window holds, one both hold.
  auto on_lane = [&](Vec3 at) {
    traffic::CarSpawnRequest request;
    request.model = "saloon01";
    request.order = traffic::halt_order;
    request.position = at;
    request.kept = 1;
    return traffic::queue_and_spawn(sim.traffic, request);
  };
  // The first car is 1973 m from x = 2048, beyond the 1500 given to build_region, and the second
  // is 773 m from it. Both are within 1500 of x = 0.
  const CarId west = on_lane({75, 0, 300}), shared = on_lane({1275, 0, 300});
  ASSERT_TRUE(traffic::find_car(sim.traffic, west));
  ASSERT_TRUE(traffic::find_car(sim.traffic, shared));
  // This reference points into the car list, which the move changes. What is needed later is
  // therefore copied out first, and the car is looked up again by id afterwards.
  const traffic::TrafficCar& placed = sim.traffic.cars[*traffic::find_car(sim.traffic, shared)];
  const Vec3 before = traffic::car_origin(placed);
  const Vec3 old_lane = traffic::segment_point_at(*old_region.road_graph, placed.route.front(), placed.s).point;
  const std::vector<ParkedCar> parked = sim.parked_cars;
  ASSERT_FALSE(parked.empty());
  // Drops the events of the two spawns, so that the single event expected after the move can only
  // come from the move.
  sim.traffic.events.clear();

  move_traffic_to_region(sim, {2048, 0, 0}, 2048, 0, new_region.road_graph, remap_region(old_region, new_region), {});
  EXPECT_EQ(sim.traffic.road_graph.get(), new_region.road_graph.get());
  EXPECT_FALSE(traffic::find_car(sim.traffic, west));
  const auto kept = traffic::find_car(sim.traffic, shared);
  ASSERT_TRUE(kept);
  const traffic::TrafficCar& car = sim.traffic.cars[*kept];
  const Vec3 after = traffic::car_origin(car);
  EXPECT_NEAR(after.x, before.x - 2048, 1e-3);
  EXPECT_NEAR(after.z, before.z, 1e-3);
  ASSERT_FALSE(car.route.empty());
  // Route entries are segment indices of one particular graph. An index left over from the old
  // region could lie past the end of the new one or name a different lane.
  ASSERT_LT(car.route.front(), new_region.road_graph->segments.size());
  // The kept car stands where its remapped lane puts it, beside the lane's line as before.
  const Vec3 new_lane = traffic::segment_point_at(*new_region.road_graph, car.route.front(), car.s).point;
  EXPECT_NEAR(new_lane.x - after.x, old_lane.x - before.x, 1e-2);
  EXPECT_NEAR(new_lane.z - after.z, old_lane.z - before.z, 1e-2);
  ASSERT_EQ(sim.traffic.events.size(), 1u);
  // The event carries the raw number of the id, and kind 4 is the removal, so the dropped car is
  // announced, unlike a taken one.
  EXPECT_EQ(sim.traffic.events[0].id, west.value);
  EXPECT_EQ(sim.traffic.events[0].kind(), 4u);
  // Without a world list every parked car is shifted.
  ASSERT_EQ(sim.parked_cars.size(), parked.size());
  for (std::size_t i = 0; i < parked.size(); ++i)
    EXPECT_EQ(sim.parked_cars[i].position, (Vec3{parked[i].position.x - 2048, parked[i].position.y,
                                                 parked[i].position.z}));
}

}  // namespace
}  // namespace brenvik::sim
