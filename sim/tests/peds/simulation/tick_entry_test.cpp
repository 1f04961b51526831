// The tick entry: nothing without players, the car poses of the traffic and the players' cars,
// the traffic's signal time, vehicle poses only while ragdolls are on, and the tick's phases in
// their order as a recording host and the combat world see them.
#include <gtest/gtest.h>

#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "peds/simulation/peds_fixtures.hpp"

namespace brenvik::sim {
namespace {

// Checks what the tick entry gathers for the pedestrian step and how it passes control on. Some
// tests call peds_tick_input alone, which fills the simulation's car_poses and returns an input
// that points into them. The others run the whole entry, through CityPeds or directly with a
// RecordingHost wrapped around the city's fake host. Effects are read from the PedSim, the host's
// calls and the combat world's bodies.
const FocusItem entry_walker = test::walker(test::city_walk);

TEST(PedTickEntry, WithoutPlayersNoTickRuns) {
  test::CityPeds city;
  // A marker box: if it outlives ten ticks, the entry returned before it gathered any car poses.
  const CarBox kept{{1, 2, 3}};
  city.sim.car_poses = {kept};
  city.tick(std::span<const FocusItem>{}, 10);
  EXPECT_EQ(city.sim.peds.stats.steps, 0u);
  EXPECT_TRUE(city.host.actor_requests().empty());
  EXPECT_EQ(city.sim.car_poses, (std::vector<CarBox>{kept}));
  EXPECT_EQ(city.sim.peds.spawn_timer, 0.0f);
}

TEST(PedTickEntry, WithoutTrafficTheClockIsZeroAndOnlyThePlayersCarsAreBoxes) {
  test::CityPeds city;
  // A stale box that has to be gone afterwards, as the list is refilled and not appended to.
  city.sim.car_poses = {CarBox{{9, 9, 9}}};
  FocusItem second = test::driver({10, 0, 20}, {5, 0, 0}, 2.5f, 1.0f);
  second.viewer = 7;
  second.camera = FocusCamera{1, {10, 2, 20}, {1, 0, 0}};
  const FocusItem third = test::walker({30, 0, 30}, {1, 0, 0});
  const std::vector<FocusItem> players{entry_walker, second, third};
  // The first player becomes in.player and the focus. The others go to in.vehicles in their order,
  // walkers included, so second is at index 0 and third at index 1.
  const PedTickInput in = peds_tick_input(city.sim, players, nullptr);
  EXPECT_EQ(in.player.signal_clock, 0.0f);
  EXPECT_EQ(in.focus, test::city_walk);
  EXPECT_EQ(in.player.position, test::city_walk);
  EXPECT_EQ(in.player.view, 0u);
  ASSERT_EQ(city.sim.car_poses.size(), 1u);
  EXPECT_EQ(city.sim.car_poses[0], (CarBox{{10, 0, 20}, {5, 0, 0}, {5, 0, 0}, 2.5f, 1.0f, 1, 1}));
  // The input views the simulation's own list, so car_poses must not be resized while the input is
  // in use.
  EXPECT_EQ(in.car_poses.data(), city.sim.car_poses.data());
  ASSERT_EQ(in.vehicles.size(), 2u);
  EXPECT_EQ(in.vehicles[0].point.id, 7u);
  EXPECT_EQ(in.vehicles[0].point.position, (Vec3{10, 0, 20}));
  EXPECT_TRUE(in.vehicles[0].point.has_view());
  EXPECT_EQ(in.vehicles[0].point.eye, (Vec3{10, 2, 20}));
  // The third player has no camera and so no view, while the second one's eye comes from its
  // camera and not from its position.
  EXPECT_FALSE(in.vehicles[1].point.has_view());
  EXPECT_EQ(in.vehicles[1].point.position, (Vec3{30, 0, 30}));
}

TEST(PedTickEntry, TheTrafficGivesItsCarsAndItsSignalTime) {
  auto traffic = sim_traffic_setup(test::generated_fs(), {}, 600, nullptr);
  ASSERT_TRUE(traffic) << traffic.error().full();
  test::CityPeds city;
  traffic->traffic.clock = 12.5f;
  const PedTickInput in = peds_tick_input(city.sim, std::span(&entry_walker, 1), &*traffic);
  EXPECT_EQ(in.player.signal_clock, game::traffic::signal_time(traffic->traffic));
  // Guards the comparison above, which would also hold if both sides were zero.
  EXPECT_NE(in.player.signal_clock, 0.0f);
  std::vector<CarBox> cars;
  gather_traffic_car_poses(&*traffic, cars);
  // The player walks and adds no box, so the traffic's cars alone make up the list.
  EXPECT_EQ(city.sim.car_poses, cars);
}

TEST(PedTickEntry, VehiclePosesAreRefilledOnlyWhileRagdollsAreOn) {
  VehiclePose kept;
  kept.position = {4, 5, 6};
  for (const std::uint8_t ragdolls : {0, 1}) {
    SCOPED_TRACE(int(ragdolls));
    game::PedsConfig config;
    config.ragdolls = ragdolls;
    test::CityPeds city(config);
    city.sim.vehicle_poses = {kept};
    city.tick(entry_walker, 3);
    // With ragdolls on, the marker is cleared and nothing replaces it, as the player is on foot.
    // With them off, the list is left as it was.
    EXPECT_EQ(city.sim.vehicle_poses.size(), ragdolls ? 0u : 1u);
  }
}

// A host that notes each call: "take" or "request <name>".
class RecordingHost : public BubbleAssetHost {
 public:
  // Holds a reference, so the inner host has to outlive this one.
  explicit RecordingHost(testkit::sim::FakeAssetHost& inner) : inner_(inner) {}
  // The vehicle calls are neither noted nor passed on, so they cannot disturb the order checked
  // below.
  void request_vehicle_model(std::string_view) override {}
  std::vector<LoadedVehicleModel> take_vehicle_models() override { return {}; }
  void request_actor(std::string_view name) override {
    calls.push_back("request " + std::string(name));
    inner_.request_actor(name);
  }
  std::vector<LoadedActor> take_actors() override {
    calls.push_back("take");
    return inner_.take_actors();
  }
  std::vector<std::string> calls;

 private:
  testkit::sim::FakeAssetHost& inner_;
};

TEST(PedTickEntry, ThePhasesRunInTheirOrder) {
  test::CityPeds city;
  RecordingHost host(city.host);
  for (int tick = 0; tick < 60; ++tick) {
    // Cleared each tick, so that front() below is this tick's first call.
    host.calls.clear();
    // A combat target list from elsewhere is replaced; a hit is read before the step moves its
    // pedestrian.
    city.combat.combat.bodies.assign(3, {});
    // May be null while no pedestrian is real yet; the hit and its checks are then skipped.
    game::Ped* target = city.real_ped();
    Vec3 before;
    if (target) {
      // Copied before the entry runs, because the step changes the velocity and may move or remove
      // the pedestrian. Afterwards target is tested for null but not followed.
      before = target->vel;
      game::HitEvent hit;
      hit.target = target->id.value + game::ped_actor_base;
      hit.amount = 1;
      hit.point = target->pos;
      city.combat.events = {{game::combat_event::hit, hit}};
    }
    // The entry is called directly here, so the test advances the clock itself.
    city.clock.advance(test::tick_dt);
    peds_tick_entry(city.sim, host, test::generated_city(), test::tick_dt, std::span(&entry_walker, 1), nullptr, city.combat,
                    city.clock);
    // Without this, a tick that finds no target would still carry the last hit.
    city.combat.events.clear();
    // The actor intake comes first, then the requests.
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls.front(), "take");
    EXPECT_EQ(std::ranges::count(host.calls, std::string("take")), 1);
    if (target) {
      ASSERT_FALSE(city.sim.hits.empty());
      EXPECT_EQ(city.sim.hits.back().velocity, before);
    }
    // Targets and obstacles come from the pedestrians after the step.
    std::vector<game::PedHitShape> near;
    // The same query, made after the tick around the one player, has to give the same actors in
    // the same order. Bodies gathered before the step could differ.
    game::peds_hit_shapes_near(city.sim.peds, entry_walker.position, ped_target_radius, near);
    ASSERT_EQ(city.combat.combat.bodies.size(), near.size());
    for (std::size_t i = 0; i < near.size(); ++i) EXPECT_EQ(city.combat.combat.bodies[i].id, near[i].actor);
    // Posing saw the pedestrians present now.
    EXPECT_EQ(city.sim.pose_cache.live_ids.size(), city.sim.peds.peds.size());
  }
}

}  // namespace
}  // namespace brenvik::sim
