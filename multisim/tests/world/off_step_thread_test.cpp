// What the step hands to threads of its own: freeing the bubbles and regions it lets go of, and
// setting up a new bubble's traffic and pedestrians. A held start keeps each job until the test
// runs it, so that the test sees what happens before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "city_bubble.hpp"
#include "world/ped_hand_over.hpp"
#include "generated_city.hpp"
#include "held_threads.hpp"
#include "world/bubble_setups.hpp"
#include "world/held_arrivals.hpp"
#include "world_discs.hpp"

namespace brenvik::multisim {
namespace {

constexpr float dt = 1.0f / 30.0f;
game::traffic::SerialExecutor serial;

// The world waits for its release and set-up jobs when it goes: a test runs what it holds before
// its world goes.
using test::HeldThreads;

// A car of the giver's traffic that a merge lets go: neither parked from the world's list nor kept.
bool car_may_leave(const game::traffic::TrafficCar& car) {
  return car.mode != game::traffic::mode_placed && car.kept == 0;
}

void put(MultisimWorld& world, std::uint32_t id, float x, float z) {
  PlayerMotion motion;
  motion.position = {x, 0, z};
  set_player_state(world, id, motion, {0, 0});
}

MultisimWorld city_world(HeldThreads& held, bool at_once) {
  WorldOptions options;
  options.police_on = false;
  options.load_at_once = at_once;
  auto world = build_multisim_world(test::generated_city_disc(), options);
  EXPECT_TRUE(world) << world.error().full();
  world->executor = &serial;
  world->start_thread = held.start();
  return std::move(*world);
}

TEST(OffStepThread, AnAbsorbedBubbleAndItsRegionAreFreedOnTheReleaseThreadNotInTheStep) {
  HeldThreads held;
  MultisimWorld world = city_world(held, true);
  put(world, 1, 900, 100);   // origin (0, 0)
  put(world, 2, 1400, 100);  // its own bubble at origin (2048, 0), on a region of its own
  step_multisim_world(world, dt);
  const std::uint32_t stays = world.grouping.previous.at(1), absorbed = world.grouping.previous.at(2);
  ASSERT_NE(world.bubble_map.at(stays).region, world.bubble_map.at(absorbed).region);
  const std::weak_ptr<const sim::Region> absorbed_region = world.bubble_map.at(absorbed).region;
  const std::weak_ptr<const game::traffic::RoadGraph> absorbed_roads = absorbed_region.lock()->road_graph;
  ASSERT_TRUE(world.bubble_map.at(absorbed).traffic);

  put(world, 2, 1100, 100);  // the merge
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  ASSERT_EQ(outcome.hand_overs.size(), 1u);
  EXPECT_FALSE(world.bubble_map.contains(absorbed));
  // No bubble holds the region any more, but the release thread has not run: it is still alive.
  EXPECT_EQ(held.count("region-release"), 1u);
  EXPECT_FALSE(absorbed_region.expired());
  EXPECT_FALSE(absorbed_roads.expired());
  held.run_all();
  EXPECT_TRUE(absorbed_region.expired());
  EXPECT_TRUE(absorbed_roads.expired());
  EXPECT_TRUE(world.releases.bubbles.empty() && world.releases.handles.empty());
  EXPECT_FALSE(world.releases.busy->load());
}

TEST(OffStepThread, AReleaseStillRunningHoldsTheNextOnesForALaterStep) {
  HeldThreads held;
  MultisimWorld world = city_world(held, true);
  put(world, 1, 900, 100);
  put(world, 2, 1400, 100);
  put(world, 3, 3500, 3500);
  step_multisim_world(world, dt);
  remove_player(world, 2);  // its bubble is removed: the first release
  step_multisim_world(world, dt);
  ASSERT_EQ(held.count("region-release"), 1u);
  remove_player(world, 3);  // the second waits while the first runs
  step_multisim_world(world, dt);
  EXPECT_EQ(held.count("region-release"), 1u);
  EXPECT_EQ(world.releases.bubbles.size(), 1u);
  held.run_all();
  step_multisim_world(world, dt);
  EXPECT_EQ(held.count("region-release"), 2u);
  EXPECT_TRUE(world.releases.bubbles.empty());
  held.run_all();
}

TEST(OffStepThread, ANewBubbleIsSetUpOnItsOwnThreadAndInstalledByALaterStepAsAtOnce) {
  HeldThreads held;
  MultisimWorld world = city_world(held, false);
  world.floating->build_at_once = true;  // the region at once: the set-up is what is watched
  put(world, 1, 900, 100);
  step_multisim_world(world, dt);
  const std::uint32_t id = world.grouping.previous.at(1);
  ASSERT_TRUE(world.bubble_map.at(id).region);
  EXPECT_FALSE(world.bubble_map.at(id).traffic);
  EXPECT_FALSE(world.bubble_map.at(id).peds);
  EXPECT_EQ(held.count("bubble-setup"), 1u);
  step_multisim_world(world, dt);  // still running: no second set-up
  EXPECT_EQ(held.count("bubble-setup"), 1u);
  EXPECT_FALSE(world.bubble_map.at(id).traffic);
  held.run_all();
  step_multisim_world(world, dt);
  const Bubble& bubble = world.bubble_map.at(id);
  ASSERT_TRUE(bubble.traffic);
  ASSERT_TRUE(bubble.peds);
  EXPECT_TRUE(world.setups->pending.empty());

  // The same as the set-up on the step's thread: on the region's own roads, with the same parked cars.
  HeldThreads other;
  MultisimWorld at_once = city_world(other, true);
  put(at_once, 1, 900, 100);
  step_multisim_world(at_once, dt);
  const Bubble& plain = at_once.bubble_map.at(at_once.grouping.previous.at(1));
  ASSERT_TRUE(plain.traffic && plain.peds);
  EXPECT_EQ(other.count("bubble-setup"), 0u);
  EXPECT_EQ(bubble.traffic->traffic.road_graph, bubble.region->road_graph);
  EXPECT_EQ(bubble.peds->peds.footways, bubble.region->footways);
  ASSERT_EQ(bubble.traffic->parked_cars.size(), plain.traffic->parked_cars.size());
  for (std::size_t i = 0; i < plain.traffic->parked_cars.size(); ++i)
    EXPECT_EQ(bubble.traffic->parked_cars[i].position, plain.traffic->parked_cars[i].position);
  EXPECT_EQ(bubble.peds->peds.footways->lanes.size(), plain.peds->peds.footways->lanes.size());
  held.run_all();
}

TEST(OffStepThread, ABubbleSplitOffIsSetUpInItsStepAndTakesItsShareAsAtOnce) {
  // Two players together, then one walks 1200 m away: the bubble split off is set up on the step's
  // thread before the hand-over, so it takes the cars and pedestrians nearer to its player in
  // the same step, as with everything made at once.
  std::vector<std::size_t> taken;
  for (const bool at_once : {true, false}) {
    HeldThreads held;
    MultisimWorld world = city_world(held, at_once);
    world.floating->build_at_once = true;
    put(world, 1, 300, 451);
    put(world, 2, 500, 451);
    step_multisim_world(world, dt);
    held.run_all();
    for (int i = 0; i < 60; ++i) step_multisim_world(world, dt);  // the parent's set-up arrives
    Bubble& parent = world.bubble_map.at(world.grouping.previous.at(1));
    ASSERT_TRUE(parent.peds);
    for (const float dx : {-30.0f, 0.0f, 30.0f})  // walkers on the street where player 2 is going
      test::add_ped(*parent.peds, {1500 + dx - float(parent.origin_x), 0, 451 - float(parent.origin_z)});
    const std::size_t setups = held.count("bubble-setup");
    put(world, 2, 1500, 451);
    const WorldStepOutcome outcome = step_multisim_world(world, dt);
    const std::uint32_t child = world.grouping.previous.at(2);
    ASSERT_EQ(outcome.hand_overs.size(), 1u);
    EXPECT_EQ(outcome.hand_overs[0].to, child);
    EXPECT_TRUE(world.bubble_map.at(child).traffic);
    EXPECT_TRUE(world.bubble_map.at(child).peds);
    EXPECT_EQ(held.count("bubble-setup"), setups);  // none started for it
    taken.push_back(outcome.hand_overs[0].ped_ids.size());
    held.run_all();
  }
  EXPECT_GE(taken[0], 3u);
  EXPECT_EQ(taken[1], taken[0]);
}

TEST(OffStepThread, WhatABubbleIsHandedBeforeItsSetUpArrivesWithTheSetUp) {
  // Players 2 and 3 make a bubble whose set-up is held; player 1's bubble is set up and has its
  // walkers and traffic. Player 1 then joins the two: his bubble is merged into theirs, which has
  // no traffic or pedestrians yet. Everything that may move leaves his bubble and arrives, under
  // new ids, when the receiver's set-up is installed.
  HeldThreads held;
  MultisimWorld world = city_world(held, false);
  world.floating->build_at_once = true;
  put(world, 2, 1400, 451);
  put(world, 3, 1420, 451);
  step_multisim_world(world, dt);
  const std::uint32_t receiver = world.grouping.previous.at(2);
  ASSERT_EQ(held.count("bubble-setup"), 1u);
  std::function<void()> receiver_setup = std::move(held.jobs.back());
  held.jobs.pop_back();
  const test::RunHeldAtEnd at_end{held, &receiver_setup};

  put(world, 1, 600, 451);
  step_multisim_world(world, dt);
  const std::uint32_t giver = world.grouping.previous.at(1);
  ASSERT_NE(giver, receiver);
  held.run_all();
  for (int i = 0; i < 30; ++i) step_multisim_world(world, dt);  // its set-up arrives, its traffic spawns
  Bubble& from = world.bubble_map.at(giver);
  ASSERT_TRUE(from.traffic && from.peds);
  ASSERT_FALSE(world.bubble_map.at(receiver).traffic);
  for (const float dx : {-30.0f, 0.0f, 30.0f})
    test::add_ped(*from.peds, {600 + dx - float(from.origin_x), 0, 451 - float(from.origin_z)});
  std::vector<std::uint32_t> cars, peds;
  for (const auto& car : from.traffic->traffic.cars)
    if (car_may_leave(car)) cars.push_back(car.id.value);
  for (const auto& ped : from.peds->peds.peds)
    if (!ped_kept_back(ped)) peds.push_back(ped.id.value);
  ASSERT_FALSE(cars.empty());
  ASSERT_GE(peds.size(), 3u);

  put(world, 1, 1380, 451);  // the merge into the bubble still waiting for its set-up
  const WorldStepOutcome merged = step_multisim_world(world, dt);
  ASSERT_FALSE(world.bubble_map.contains(giver));
  ASSERT_EQ(merged.hand_overs.size(), 1u);
  EXPECT_EQ(merged.hand_overs[0].from, giver);
  EXPECT_EQ(merged.hand_overs[0].to, receiver);
  EXPECT_TRUE(merged.hand_overs[0].car_ids.empty());  // nothing has arrived yet
  EXPECT_TRUE(merged.hand_overs[0].ped_ids.empty());

  // The set-up installed as the next step installs it, before that step's traffic tick may send
  // the cars far from the players away.
  std::exchange(receiver_setup, nullptr)();
  setup_bubble(world);
  const Bubble& to = world.bubble_map.at(receiver);
  ASSERT_TRUE(to.traffic && to.peds);
  EXPECT_TRUE(to.held.empty());
  ASSERT_EQ(world.late_hand_overs.size(), 1u);
  const BubbleHandOver arrived = world.late_hand_overs[0];
  EXPECT_EQ(arrived.from, giver);
  EXPECT_EQ(arrived.to, receiver);
  std::vector<std::uint32_t> old_cars, old_peds;
  for (const auto& [old_id, new_id] : arrived.car_ids) {
    old_cars.push_back(old_id);
    EXPECT_TRUE(std::any_of(to.traffic->traffic.cars.begin(), to.traffic->traffic.cars.end(),
                            [&](const auto& car) { return car.id.value == new_id; }));
  }
  for (const auto& [old_id, new_id] : arrived.ped_ids) {
    old_peds.push_back(old_id);
    EXPECT_TRUE(std::any_of(to.peds->peds.peds.begin(), to.peds->peds.peds.end(),
                            [&](const auto& ped) { return ped.id.value == new_id; }));
  }
  std::sort(cars.begin(), cars.end());
  std::sort(peds.begin(), peds.end());
  std::sort(old_cars.begin(), old_cars.end());
  std::sort(old_peds.begin(), old_peds.end());
  EXPECT_EQ(old_cars, cars);
  EXPECT_EQ(old_peds, peds);
  // The next step reports the arrival as a hand-over from the giver.
  const WorldStepOutcome reported = step_multisim_world(world, dt);
  ASSERT_EQ(reported.hand_overs.size(), 1u);
  EXPECT_EQ(reported.hand_overs[0], arrived);
  held.run_all();
}

TEST(OffStepThread, ABubbleStillWaitingForItsRegionHoldsNothingFromAGiverOnOne) {
  // What a giver holds on its region cannot be re-linked onto a region not built yet: the
  // receiver takes nothing but the police records, as a receiver without traffic always did.
  HeldThreads held;
  MultisimWorld world = city_world(held, false);
  const test::RunHeldAtEnd at_end{held};
  world.floating->build_at_once = true;
  put(world, 1, 600, 451);
  step_multisim_world(world, dt);
  held.run_all();
  for (int i = 0; i < 30; ++i) step_multisim_world(world, dt);
  const std::uint32_t giver = world.grouping.previous.at(1);
  ASSERT_TRUE(world.bubble_map.at(giver).traffic && world.bubble_map.at(giver).peds);
  test::add_ped(*world.bubble_map.at(giver).peds, {600, 0, 451});

  // Two players far off: their bubble's region is asked of a worker that does not run yet.
  world.floating->build_at_once = false;
  std::vector<std::function<void()>> roads;
  world.floating->workers.start = [&roads](std::function<void()> job) -> core::Result<void> {
    roads.push_back(std::move(job));
    return {};
  };
  put(world, 2, 5400, 451);
  put(world, 3, 5420, 451);
  step_multisim_world(world, dt);
  const std::uint32_t receiver = world.grouping.previous.at(2);
  ASSERT_FALSE(world.bubble_map.at(receiver).region);
  put(world, 1, 5380, 451);  // the merge into it
  const WorldStepOutcome merged = step_multisim_world(world, dt);
  ASSERT_FALSE(world.bubble_map.contains(giver));
  ASSERT_EQ(merged.hand_overs.size(), 1u);
  EXPECT_TRUE(merged.hand_overs[0].car_ids.empty());
  EXPECT_TRUE(merged.hand_overs[0].ped_ids.empty());
  EXPECT_TRUE(world.bubble_map.at(receiver).held.empty());
  for (auto& job : roads) job();
}

// Where the cars and pedestrians a bubble gave stood, in world metres, by their old ids, with the
// world point where each segment of a car's route begins.
struct GivenCar {
  Vec3 at;
  std::vector<Vec3> route;
};
struct Given {
  std::map<std::uint32_t, GivenCar> cars;
  std::map<std::uint32_t, Vec3> peds;
};

Vec3 route_start(const Bubble& bubble, game::traffic::SegmentId segment) {
  return bubble_to_world(game::traffic::segment_at(*bubble.region->road_graph, segment).points.front(),
                         bubble_origin(bubble));
}

GivenCar given_car(const Bubble& bubble, const game::traffic::TrafficCar& car) {
  GivenCar given{bubble_to_world(game::traffic::car_origin(car), bubble_origin(bubble)), {}};
  for (const game::traffic::SegmentId segment : car.route) given.route.push_back(route_start(bubble, segment));
  return given;
}

void expect_near(const Vec3& a, const Vec3& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Each car of `given` held by `bubble` once, where it stood in the world.
void expect_held(const Bubble& bubble, const Given& given) {
  std::map<std::uint32_t, int> cars, peds;
  for (const HeldArrival& batch : bubble.held) {
    for (const game::traffic::CarHandOver& held : batch.cars) {
      ++cars[held.car.id.value];
      ASSERT_TRUE(given.cars.contains(held.car.id.value));
      expect_near(bubble_to_world(game::traffic::car_origin(held.car), bubble_origin(bubble)),
                  given.cars.at(held.car.id.value).at, 0.05f);
    }
    for (const sim::PedHandOver& held : batch.peds) {
      ASSERT_TRUE(held.ped);
      ++peds[held.ped->ped.id.value];
      ASSERT_TRUE(given.peds.contains(held.ped->ped.id.value));
      expect_near(bubble_to_world(held.ped->ped.pos, bubble_origin(bubble)), given.peds.at(held.ped->ped.id.value),
                  0.05f);
    }
  }
  EXPECT_EQ(cars.size(), given.cars.size());
  EXPECT_EQ(peds.size(), given.peds.size());
  for (const auto& [id, count] : cars) EXPECT_EQ(count, 1) << "car " << id;
  for (const auto& [id, count] : peds) EXPECT_EQ(count, 1) << "pedestrian " << id;
}

// The hand-overs arrived from `giver`: every car and pedestrian of `given` once, in the bubble it
// was handed to, within `tolerance` of where it stood in the world, each car on a route of that
// bubble's region along the roads it had (cut where the region lacks the rest; a car that drove
// on since is further along them).
void expect_arrived(const MultisimWorld& world, const std::vector<BubbleHandOver>& arrived, std::uint32_t giver,
                    const Given& given, float tolerance = 0.05f) {
  std::map<std::uint32_t, int> cars, peds;
  for (const BubbleHandOver& made : arrived) {
    EXPECT_EQ(made.from, giver);
    ASSERT_TRUE(world.bubble_map.contains(made.to));
    const Bubble& bubble = world.bubble_map.at(made.to);
    ASSERT_TRUE(bubble.traffic && bubble.peds && bubble.region);
    for (const auto& [old_id, new_id] : made.car_ids) {
      ++cars[old_id];
      ASSERT_TRUE(given.cars.contains(old_id));
      const auto& all = bubble.traffic->traffic.cars;
      const auto car = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.id.value == new_id; });
      ASSERT_NE(car, all.end());
      const GivenCar& was = given.cars.at(old_id);
      expect_near(bubble_to_world(game::traffic::car_origin(*car), bubble_origin(bubble)), was.at, tolerance);
      ASSERT_FALSE(car->route.empty());
      for (const game::traffic::SegmentId segment : car->route)
        ASSERT_LT(segment, bubble.region->road_graph->segments.size());
      const Vec3 first = route_start(bubble, car->route.front());
      const auto along = std::find_if(was.route.begin(), was.route.end(), [&](const Vec3& start) {
        return std::abs(start.x - first.x) < 0.05f && std::abs(start.z - first.z) < 0.05f;
      });
      ASSERT_NE(along, was.route.end()) << "car " << old_id << " is off the roads it had";
      const std::size_t skipped = static_cast<std::size_t>(along - was.route.begin());
      for (std::size_t i = 0; i < car->route.size() && skipped + i < was.route.size(); ++i)
        expect_near(route_start(bubble, car->route[i]), was.route[skipped + i], 0.05f);
    }
    for (const auto& [old_id, new_id] : made.ped_ids) {
      ++peds[old_id];
      ASSERT_TRUE(given.peds.contains(old_id));
      const auto& all = bubble.peds->peds.peds;
      const auto ped = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.id.value == new_id; });
      ASSERT_NE(ped, all.end());
      expect_near(bubble_to_world(ped->pos, bubble_origin(bubble)), given.peds.at(old_id), tolerance);
    }
  }
  EXPECT_EQ(cars.size(), given.cars.size());
  EXPECT_EQ(peds.size(), given.peds.size());
  for (const auto& [id, count] : cars) EXPECT_EQ(count, 1) << "car " << id;
  for (const auto& [id, count] : peds) EXPECT_EQ(count, 1) << "pedestrian " << id;
}

// The hand-overs from `giver` among `made` that carry cars or pedestrians.
std::vector<BubbleHandOver> arrivals_from(const std::vector<BubbleHandOver>& made, std::uint32_t giver) {
  std::vector<BubbleHandOver> from;
  for (const BubbleHandOver& one : made)
    if (one.from == giver && (!one.car_ids.empty() || !one.ped_ids.empty())) from.push_back(one);
  return from;
}

// Players 2 and 3 make a bubble at origin (2048, 0) whose set-up the test holds; player 1's
// bubble at (0, 0) is set up, given three walkers, and merged into theirs, which holds what may
// leave it.
struct HeldMerge {
  std::uint32_t receiver = 0, giver = 0;
  std::function<void()> receiver_setup;
  Given given;
};

HeldMerge merge_into_held(MultisimWorld& world, HeldThreads& held) {
  HeldMerge made;
  world.floating->build_at_once = true;
  put(world, 2, 1400, 451);
  put(world, 3, 1420, 451);
  step_multisim_world(world, dt);
  made.receiver = world.grouping.previous.at(2);
  EXPECT_EQ(held.count("bubble-setup"), 1u);
  made.receiver_setup = std::move(held.jobs.back());
  held.jobs.pop_back();

  put(world, 1, 600, 451);
  step_multisim_world(world, dt);
  made.giver = world.grouping.previous.at(1);
  held.run_all();
  for (int i = 0; i < 30; ++i) step_multisim_world(world, dt);
  Bubble& from = world.bubble_map.at(made.giver);
  EXPECT_TRUE(from.traffic && from.peds);
  if (!from.traffic || !from.peds) return made;
  for (const float dx : {-30.0f, 0.0f, 30.0f})
    test::add_ped(*from.peds, {600 + dx - float(from.origin_x), 0, 451 - float(from.origin_z)});
  for (const auto& car : from.traffic->traffic.cars)
    if (car_may_leave(car)) made.given.cars[car.id.value] = given_car(from, car);
  for (const auto& ped : from.peds->peds.peds)
    if (!ped_kept_back(ped)) made.given.peds[ped.id.value] = bubble_to_world(ped.pos, bubble_origin(from));

  put(world, 1, 1380, 451);
  step_multisim_world(world, dt);
  EXPECT_FALSE(world.bubble_map.contains(made.giver));
  return made;
}

TEST(OffStepThread, WhatABubbleHoldsMovesWithItsFrameAndRegion) {
  // The bubble holding player 1's cars and walkers follows its players 4800 m east: its frame
  // shifts from (2048, 0) to (6144, 0) and it moves to that frame's region. What it holds arrives
  // with its set-up where it stood in the world, on the new region's roads.
  HeldThreads held;
  MultisimWorld world = city_world(held, false);
  HeldMerge merge = merge_into_held(world, held);
  const test::RunHeldAtEnd at_end{held, &merge.receiver_setup};
  ASSERT_FALSE(merge.given.cars.empty());
  ASSERT_GE(merge.given.peds.size(), 3u);
  const std::shared_ptr<const sim::Region> before = world.bubble_map.at(merge.receiver).region;
  ASSERT_EQ(bubble_origin(world.bubble_map.at(merge.receiver)), (FrameOrigin{2048, 0}));
  expect_held(world.bubble_map.at(merge.receiver), merge.given);

  put(world, 1, 6180, 451);
  put(world, 2, 6200, 451);
  put(world, 3, 6220, 451);
  step_multisim_world(world, dt);
  Bubble& moved = world.bubble_map.at(merge.receiver);
  ASSERT_EQ(bubble_origin(moved), (FrameOrigin{6144, 0}));
  ASSERT_TRUE(moved.region && moved.region != before);
  ASSERT_FALSE(moved.traffic);
  expect_held(moved, merge.given);

  // The set-up made for the frame it left is dropped; the one for the new frame installs what it holds.
  std::exchange(merge.receiver_setup, nullptr)();
  held.run_all();
  setup_bubble(world);
  const Bubble& to = world.bubble_map.at(merge.receiver);
  EXPECT_TRUE(to.held.empty());
  expect_arrived(world, world.late_hand_overs, merge.giver, merge.given);
}

TEST(OffStepThread, WhatAHeldBubbleHoldsPassesOnOnceWhenItIsMergedBeforeItsSetUp) {
  // The bubble holding player 1's cars and walkers, at (2048, 0), is merged into a bigger bubble
  // at (4096, 0) whose set-up is held too: all it holds passes on and arrives once with that
  // bubble's set-up; its own set-up, run later, brings nothing.
  HeldThreads held;
  MultisimWorld world = city_world(held, false);
  HeldMerge merge = merge_into_held(world, held);
  const test::RunHeldAtEnd at_end{held, &merge.receiver_setup};
  ASSERT_FALSE(merge.given.cars.empty());
  ASSERT_GE(merge.given.peds.size(), 3u);
  for (std::uint32_t id = 4; id <= 7; ++id) put(world, id, 3300 + 20.0f * float(id), 451);
  step_multisim_world(world, dt);
  const std::uint32_t bigger = world.grouping.previous.at(4);
  ASSERT_NE(bigger, merge.receiver);
  ASSERT_EQ(bubble_origin(world.bubble_map.at(bigger)), (FrameOrigin{4096, 0}));
  ASSERT_EQ(held.names.back(), "bubble-setup");
  std::function<void()> bigger_setup = std::move(held.jobs.back());
  held.jobs.pop_back();
  const test::RunHeldAtEnd also_at_end{held, &bigger_setup};

  put(world, 1, 3280, 451);
  put(world, 2, 3290, 451);
  put(world, 3, 3300, 451);
  const WorldStepOutcome merged = step_multisim_world(world, dt);
  ASSERT_FALSE(world.bubble_map.contains(merge.receiver));
  EXPECT_EQ(world.grouping.previous.at(1), bigger);
  EXPECT_TRUE(arrivals_from(merged.hand_overs, merge.giver).empty());
  ASSERT_FALSE(world.bubble_map.at(bigger).traffic);
  expect_held(world.bubble_map.at(bigger), merge.given);

  std::exchange(bigger_setup, nullptr)();
  setup_bubble(world);
  EXPECT_TRUE(world.bubble_map.at(bigger).held.empty());
  const std::vector<BubbleHandOver> arrived = world.late_hand_overs;
  expect_arrived(world, arrived, merge.giver, merge.given);
  // Reported once, by the next step; the absorbed bubble's own set-up adds nothing.
  std::exchange(merge.receiver_setup, nullptr)();
  std::vector<BubbleHandOver> reported;
  for (int i = 0; i < 3; ++i) {
    held.run_all();
    for (const BubbleHandOver& made : arrivals_from(step_multisim_world(world, dt).hand_overs, merge.giver))
      reported.push_back(made);
  }
  EXPECT_EQ(reported, arrived);
}

TEST(OffStepThread, WhatAHeldBubbleHoldsIsSharedOnceWhenItSplitsBeforeItsSetUp) {
  // Player 1 walks back west from the bubble still waiting for its set-up: the bubble split off
  // for him is set up in its step and takes at once what it holds nearer to him; the
  // rest arrives with the parent's set-up. Nothing arrives twice and nothing is lost.
  HeldThreads held;
  MultisimWorld world = city_world(held, false);
  HeldMerge merge = merge_into_held(world, held);
  const test::RunHeldAtEnd at_end{held, &merge.receiver_setup};
  ASSERT_FALSE(merge.given.cars.empty());
  ASSERT_GE(merge.given.peds.size(), 3u);

  put(world, 1, 600, 451);
  const WorldStepOutcome split = step_multisim_world(world, dt);
  const std::uint32_t child = world.grouping.previous.at(1);
  ASSERT_NE(child, merge.receiver);
  ASSERT_FALSE(world.bubble_map.at(merge.receiver).traffic);
  std::vector<BubbleHandOver> arrived = arrivals_from(split.hand_overs, merge.giver);
  ASSERT_EQ(arrived.size(), 1u);  // the walkers about player 1, at least, went with him
  EXPECT_EQ(arrived[0].to, child);
  EXPECT_FALSE(arrived[0].ped_ids.empty());
  EXPECT_TRUE(world.bubble_map.at(child).held.empty());

  std::exchange(merge.receiver_setup, nullptr)();
  setup_bubble(world);
  EXPECT_TRUE(world.bubble_map.at(merge.receiver).held.empty());
  for (const BubbleHandOver& made : world.late_hand_overs) {
    EXPECT_EQ(made.to, merge.receiver);
    arrived.push_back(made);
  }
  // The child's cars have driven one tick since they arrived.
  expect_arrived(world, arrived, merge.giver, merge.given, 1.0f);
}

TEST(OffStepThread, ASetUpMadeForAFrameTheBubbleLeftIsDroppedAndMadeAgain) {
  HeldThreads held;
  MultisimWorld world = city_world(held, false);
  world.floating->build_at_once = true;
  put(world, 1, 900, 100);
  step_multisim_world(world, dt);
  const std::uint32_t id = world.grouping.previous.at(1);
  ASSERT_EQ(held.count("bubble-setup"), 1u);
  put(world, 1, 4900, 100);  // the frame shifts to (4096, 0) before the set-up ends
  step_multisim_world(world, dt);
  ASSERT_EQ(bubble_origin(world.bubble_map.at(id)), (FrameOrigin{4096, 0}));
  // The step dropped the set-up made for (0, 0) and asked for one in the new frame at once.
  EXPECT_EQ(held.count("bubble-setup"), 2u);
  ASSERT_EQ(world.setups->pending.size(), 1u);
  EXPECT_EQ(world.setups->pending.at(id).origin, (FrameOrigin{4096, 0}));
  held.run_all();
  step_multisim_world(world, dt);
  const Bubble& bubble = world.bubble_map.at(id);
  ASSERT_TRUE(bubble.traffic);
  EXPECT_EQ(bubble.traffic->traffic.road_graph, bubble.region->road_graph);
  EXPECT_EQ(held.count("bubble-setup"), 2u);
  held.run_all();
}

// Real threads that wait at a gate before they run their jobs.
struct GatedThreads {
  std::atomic<bool> open{false};
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  ThreadStart start() {
    return [this](std::string_view name, std::function<void()> job) -> core::Result<void> {
      names.emplace_back(name);
      threads.emplace_back([this, job = std::move(job)]() mutable {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        job();
        job = nullptr;
      });
      return {};
    };
  }
  ~GatedThreads() {
    open = true;
    for (std::thread& thread : threads) thread.join();
  }
};

TEST(OffStepThread, TheWorldWaitsForItsSetUpsAndReleasesBeforeItIsGone) {
  std::unique_ptr<MultisimWorld> world;  // gone after the gate opens, should a check end the test early
  GatedThreads gated;
  HeldThreads unused;
  world = std::make_unique<MultisimWorld>(city_world(unused, false));
  world->floating->build_at_once = true;
  world->start_thread = gated.start();
  put(*world, 1, 900, 100);
  put(*world, 3, 3500, 3500);
  step_multisim_world(*world, dt);
  const std::weak_ptr<const sim::Region> region = world->bubble_map.at(world->grouping.previous.at(3)).region;
  remove_player(*world, 3);  // its bubble, region and set-up go to the release
  step_multisim_world(*world, dt);
  ASSERT_EQ(std::count(gated.names.begin(), gated.names.end(), "bubble-setup"), 2);
  ASSERT_EQ(std::count(gated.names.begin(), gated.names.end(), "region-release"), 1);
  ASSERT_FALSE(region.expired());

  std::atomic<bool> destroyed{false};
  bool region_freed = false;
  std::thread destroyer([&] {
    world.reset();
    region_freed = region.expired();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed) << "the world went while its threads still ran";
  gated.open = true;
  destroyer.join();
  // Everything the threads held was freed before the world was gone.
  EXPECT_TRUE(region_freed);
}

// What a job of the world's own threads sees: how many ended, and how many after the world went.
struct JobEnds {
  std::atomic<bool> world_gone{false};
  std::atomic<int> ended{0};
  std::atomic<int> ended_after{0};
};

// The start `own` with each job's end counted in `ends`.
template <class Start>
Start counting(Start own, std::shared_ptr<JobEnds> ends, bool named) {
  if constexpr (std::is_same_v<Start, ThreadStart>) {
    (void)named;
    return [own, ends](std::string_view name, std::function<void()> job) {
      return own(name, [job = std::move(job), ends] {
        job();
        ++ends->ended;
        if (ends->world_gone) ++ends->ended_after;
      });
    };
  } else {
    return [own, ends](std::function<void()> job) {
      return own([job = std::move(job), ends] {
        job();
        ++ends->ended;
        if (ends->world_gone) ++ends->ended_after;
      });
    };
  }
}

TEST(OffStepThread, TheWorldJoinsTheThreadsItStartedBeforeItIsGone) {
  // A whole city's roads on a region worker, and a bubble's set-up on a set-up thread, both still
  // running when the world goes: it waits for them, and no job of its threads ends after it.
  for (const bool regions_at_once : {false, true}) {
    SCOPED_TRACE(regions_at_once ? "a set-up running" : "a region being built");
    WorldOptions options;
    options.police_on = false;
    auto built = build_multisim_world(test::generated_city_disc(), options);
    ASSERT_TRUE(built) << built.error().full();
    auto world = std::make_unique<MultisimWorld>(std::move(*built));
    world->executor = &serial;
    world->floating->build_at_once = regions_at_once;
    const auto ends = std::make_shared<JobEnds>();
    world->start_thread = counting(world->start_thread, ends, true);
    world->floating->workers.start = counting(world->floating->workers.start, ends, false);
    put(*world, 1, 900, 100);
    step_multisim_world(*world, dt);
    if (regions_at_once) {
      ASSERT_EQ(world->setups->pending.size(), 1u);
    } else {
      ASSERT_EQ(world->floating->pending_regions.size(), 1u);
    }
    world.reset();
    ends->world_gone = true;
    EXPECT_EQ(ends->ended, 1);
    EXPECT_EQ(ends->ended_after, 0);
  }
}

TEST(OffStepThread, ABubbleWhoseSetUpThreadCannotStartIsSetUpInTheStep) {
  HeldThreads unused;
  MultisimWorld world = city_world(unused, false);
  world.floating->build_at_once = true;
  std::size_t tried = 0;
  world.start_thread = [&](std::string_view name, std::function<void()>) -> core::Result<void> {
    if (name == "bubble-setup") ++tried;
    return core::fail("no thread in this test");
  };
  put(world, 1, 900, 100);
  step_multisim_world(world, dt);
  const Bubble& bubble = world.bubble_map.at(world.grouping.previous.at(1));
  EXPECT_EQ(tried, 1u);
  EXPECT_TRUE(bubble.traffic);
  EXPECT_TRUE(bubble.peds);
  EXPECT_TRUE(world.setups->pending.empty());
  step_multisim_world(world, dt);
  EXPECT_EQ(tried, 1u);  // set up: not asked again
}

}  // namespace
}  // namespace brenvik::multisim
