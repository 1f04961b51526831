#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "city_bubble.hpp"
#include "generated_city.hpp"
#include "world/world_phases.hpp"

namespace brenvik::multisim {
namespace {

using bubble_change::Created;
using bubble_change::Merged;
using bubble_change::Removed;
using bubble_change::Split;

constexpr float dt = 1.0f / 30.0f;
constexpr float margin = 1000;  // the default stream radius + 400 m

game::traffic::SerialExecutor serial;

// The generated city's world, its regions built on the step's thread, the police off and, unless
// asked for, no traffic or pedestrians (the frames and bubbles are what these tests watch).
MultisimWorld city_world(bool peds = false, bool at_once = true) {
  WorldOptions options;
  options.police_on = false;
  options.load_at_once = at_once;
  options.traffic_on = false;
  options.peds_on = peds;
  auto world = build_multisim_world(test::generated_city_disc(), options);
  EXPECT_TRUE(world) << world.error().full();
  EXPECT_TRUE(world && world->floating && world->floating->road_source);
  world->executor = &serial;
  return std::move(*world);
}

// A player standing at a world position, sent in the frame at (0, 0).
void put(MultisimWorld& world, std::uint32_t id, float x, float z) {
  PlayerMotion motion;
  motion.position = {x, 0, z};
  set_player_state(world, id, motion, {0, 0});
}

FrameOrigin origin_of(const MultisimWorld& world, std::uint32_t bubble) {
  return bubble_origin(world.bubble_map.at(bubble));
}

std::vector<std::uint32_t> bubble_ids(const MultisimWorld& world) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, bubble] : world.bubble_map) ids.push_back(id);
  return ids;
}

// Every bubble's id is the id of a group of the last grouping.
void expect_bubbles_are_groups(const MultisimWorld& world) {
  std::vector<std::uint32_t> groups;
  for (const BubbleGroup& g : world.grouping.groups) groups.push_back(g.id);
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(bubble_ids(world), groups);
}

class WorldStep : public testing::Test {
 protected:
  void TearDown() override { core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn)); }
};

TEST_F(WorldStep, AFirstStepMakesABubbleForEachGroupAtItsCentreSnappedToTheGrid) {
  MultisimWorld world = city_world();
  put(world, 1, 3000, 500);
  put(world, 2, 3100, 500);  // centre (3050, 500): origin (2048, 0)
  put(world, 3, -3100, -500);
  put(world, 4, -3000, -500);  // (-2048, 0)
  put(world, 5, 1000, 10000);
  put(world, 6, 1048, 10000);  // a centre of exactly 1024 rounds away from zero: (2048, 10240)
  put(world, 7, -3.3e7f, 3.3e7f);  // the farthest the motions allow: 16113 grid steps out
  const WorldStepOutcome outcome = step_multisim_world(world, dt);

  ASSERT_EQ(outcome.changes.size(), 4u);
  for (const BubbleChange& change : outcome.changes) EXPECT_TRUE(std::holds_alternative<Created>(change));
  EXPECT_TRUE(outcome.hand_overs.empty());
  expect_bubbles_are_groups(world);
  EXPECT_EQ(world.clock, double(dt));

  const std::map<std::uint32_t, FrameOrigin> expected = {
      {1, {2048, 0}}, {3, {-2048, 0}}, {5, {2048, 10240}}, {7, {-32999424, 32999424}}};
  for (const auto& [player, origin] : expected) {
    const std::uint32_t id = world.grouping.previous.at(player);
    SCOPED_TRACE(player);
    EXPECT_EQ(origin_of(world, id), origin);
    // The region is built at once around the same origin, its radius from the group's extent.
    const Bubble& bubble = world.bubble_map.at(id);
    ASSERT_TRUE(bubble.region);
    EXPECT_EQ(bubble.region->origin_x, origin.x);
    EXPECT_EQ(bubble.region->origin_z, origin.z);
    const float half = player == 7 ? 0.0f : (player == 5 ? 24.0f : 50.0f);
    EXPECT_EQ(bubble.region->radius, float(region_radius(half, margin)));
    EXPECT_TRUE(bubble.combat);
    EXPECT_FALSE(bubble.traffic);
    EXPECT_FALSE(bubble.peds);
  }
  // One stream per origin.
  EXPECT_EQ(world.streams.size(), 4u);
  EXPECT_EQ(outcome.streams.cloned, 4u);
}

TEST_F(WorldStep, ASteadyStepMakesMovesAndRemovesNothing) {
  MultisimWorld world = city_world();
  put(world, 1, 500, 500);
  put(world, 2, 3000, 3000);
  step_multisim_world(world, dt);
  std::map<std::uint32_t, const sim::CombatWorld*> combats;
  std::map<std::uint32_t, const sim::Region*> regions;
  for (const auto& [id, bubble] : world.bubble_map) {
    combats[id] = bubble.combat.get();
    regions[id] = bubble.region.get();
  }
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  EXPECT_TRUE(outcome.changes.empty());
  EXPECT_TRUE(outcome.hand_overs.empty());
  EXPECT_EQ(outcome.streams.cloned + outcome.streams.moved + outcome.streams.dropped, 0u);
  for (const auto& [id, bubble] : world.bubble_map) {
    EXPECT_EQ(bubble.combat.get(), combats.at(id));
    EXPECT_EQ(bubble.region.get(), regions.at(id));
  }
  EXPECT_EQ(bubble_ids(world).size(), 2u);
  EXPECT_EQ(world.clock, 2.0 * double(dt));
}

TEST_F(WorldStep, ABubbleWhosePlayersAllLeftIsRemovedWithItsStream) {
  MultisimWorld world = city_world();
  put(world, 1, 500, 500);
  put(world, 2, 5000, 5000);
  step_multisim_world(world, dt);
  const std::uint32_t gone = world.grouping.previous.at(2);
  ASSERT_EQ(world.streams.size(), 2u);
  remove_player(world, 2);
  // Until the next step the bubble stays.
  EXPECT_TRUE(world.bubble_map.contains(gone));
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  ASSERT_EQ(outcome.changes.size(), 1u);
  EXPECT_EQ(outcome.changes[0], BubbleChange(Removed{gone}));
  EXPECT_FALSE(world.bubble_map.contains(gone));
  EXPECT_EQ(world.streams.size(), 1u);
  EXPECT_EQ(outcome.streams.dropped, 1u);
  expect_bubbles_are_groups(world);

  remove_player(world, 1);
  step_multisim_world(world, dt);
  EXPECT_TRUE(world.bubble_map.empty());
  EXPECT_TRUE(world.streams.empty());  // no bubble: every stream goes
}

TEST_F(WorldStep, TwoBubblesWithOneOriginShareOneStream) {
  MultisimWorld world = city_world();
  put(world, 1, 100, 100);
  put(world, 2, 900, 100);  // 800 m apart: two groups, both centred near (0, 0)
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  ASSERT_EQ(world.bubble_map.size(), 2u);
  for (const auto& [id, bubble] : world.bubble_map) EXPECT_EQ(bubble_origin(bubble), (FrameOrigin{0, 0}));
  ASSERT_EQ(world.streams.size(), 1u);
  EXPECT_EQ(outcome.streams.cloned, 1u);
  EXPECT_EQ(outcome.streams.updated, 1u);
  EXPECT_FALSE(world.streams[0].world.loaded.empty());
  // Their keys coincide (one player each at the same origin): one region, built once.
  const auto first = world.bubble_map.begin();
  ASSERT_TRUE(first->second.region);
  EXPECT_EQ(first->second.region, std::next(first)->second.region);
  EXPECT_EQ(world.floating->region_cache.size(), 1u);
}

TEST_F(WorldStep, AHandOverWithoutItsGiverYieldsNothingAndWithoutItsReceiverPutsTheGiverBack) {
  MultisimWorld world = city_world();
  put(world, 1, 500, 500);
  step_multisim_world(world, dt);
  const std::uint32_t id = world.grouping.previous.at(1);
  const sim::CombatWorld* combat = world.bubble_map.at(id).combat.get();
  for (const HandOverSelection& selection :
       {HandOverSelection(hand_over_selection::TakeAll{}), HandOverSelection(hand_over_selection::TakeNearest{})}) {
    EXPECT_FALSE(hand_over(world, id + 10, id, selection));
    EXPECT_FALSE(hand_over(world, id, id + 10, selection));
    ASSERT_TRUE(world.bubble_map.contains(id));
    EXPECT_EQ(world.bubble_map.at(id).combat.get(), combat);
  }
  EXPECT_EQ(world.bubble_map.size(), 1u);
}

TEST_F(WorldStep, AFrameShiftsPast4096MetresMovingItsStreamAndFarJumpsCloneANewOne) {
  MultisimWorld world = city_world();
  put(world, 1, 2000, 100);
  step_multisim_world(world, dt);
  const std::uint32_t id = world.grouping.previous.at(1);
  ASSERT_EQ(origin_of(world, id), (FrameOrigin{2048, 0}));
  const sim::Region* first_region = world.bubble_map.at(id).region.get();

  // Exactly 4096 m from the origin: no shift (the region still holds the player by the margin).
  put(world, 1, 2048 + 4096, 100);
  WorldStepOutcome outcome = step_multisim_world(world, dt);
  EXPECT_EQ(origin_of(world, id), (FrameOrigin{2048, 0}));
  EXPECT_EQ(world.bubble_map.at(id).region.get(), first_region);

  // 4097 m: the frame moves by 4096 m and the stream of the old origin, now unused, moves along.
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
  core::log::CaptureSink sink;
  put(world, 1, 2048 + 4097, 100);
  outcome = step_multisim_world(world, dt);
  EXPECT_EQ(origin_of(world, id), (FrameOrigin{6144, 0}));
  ASSERT_TRUE(world.bubble_map.at(id).region);
  EXPECT_EQ(world.bubble_map.at(id).region->origin_x, 6144);
  EXPECT_TRUE(sink.contains(fmt::format("multisim: bubble {} moves its frame (2048, 0) → (6144, 0) m", id)));
  EXPECT_EQ(outcome.streams.moved, 1u);
  EXPECT_EQ(outcome.streams.cloned, 0u);
  ASSERT_EQ(world.streams.size(), 1u);
  EXPECT_EQ(world.streams[0].origin_x, 6144);

  // 12288 m further: no spare within 8192 m, so a clone of the template; the old stream goes.
  put(world, 1, 6144 + 12288, 100);
  outcome = step_multisim_world(world, dt);
  EXPECT_EQ(origin_of(world, id), (FrameOrigin{18432, 0}));
  EXPECT_EQ(outcome.streams.cloned, 1u);
  EXPECT_EQ(outcome.streams.moved, 0u);
  EXPECT_EQ(outcome.streams.dropped, 1u);
  ASSERT_EQ(world.streams.size(), 1u);
  EXPECT_EQ(world.streams[0].origin_x, 18432);
}

TEST_F(WorldStep, AFarJumpWaitsForARoadsWorkerKeepingItsFrameUntilTheRegionArrives) {
  MultisimWorld world = city_world(false, false);
  std::vector<std::function<void()>> held;  // the workers' jobs, run when the test says
  world.floating->workers.start = [&](std::function<void()> job) -> core::Result<void> {
    held.push_back(std::move(job));
    return {};
  };
  put(world, 1, 500, 500);
  step_multisim_world(world, dt);
  const std::uint32_t id = world.grouping.previous.at(1);
  EXPECT_FALSE(world.bubble_map.at(id).region);  // asked for, being built
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  step_multisim_world(world, dt);
  ASSERT_TRUE(world.bubble_map.at(id).region);
  EXPECT_EQ(origin_of(world, id), (FrameOrigin{0, 0}));

  // 6000 m in one step, beyond 5120 m: the bubble waits for a worker like any other.
  put(world, 1, 6500, 500);
  step_multisim_world(world, dt);
  EXPECT_EQ(origin_of(world, id), (FrameOrigin{0, 0}));
  ASSERT_EQ(held.size(), 2u);
  const sim::Region* old_region = world.bubble_map.at(id).region.get();
  step_multisim_world(world, dt);  // still building: no second worker for the key
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(world.bubble_map.at(id).region.get(), old_region);
  held[1]();
  step_multisim_world(world, dt);
  EXPECT_EQ(origin_of(world, id), (FrameOrigin{6144, 0}));
  ASSERT_TRUE(world.bubble_map.at(id).region);
  EXPECT_EQ(world.bubble_map.at(id).region->origin_x, 6144);
  EXPECT_EQ(held.size(), 2u);
}

TEST_F(WorldStep, ViewsAreTheGroupsPlayersInTheirBubblesFrame) {
  MultisimWorld world = city_world();
  put(world, 1, 5000, 100);  // a bubble at (4096, 0)
  PlayerMotion sent_elsewhere;
  sent_elsewhere.position = {5100 - 2048, 3, 150};  // sent in the frame at (2048, 0)
  sent_elsewhere.has_camera = true;
  sent_elsewhere.camera_position = {5100 - 2048, 5, 140};
  set_player_state(world, 2, sent_elsewhere, {2048, 0});
  step_multisim_world(world, dt);
  const std::uint32_t id = world.grouping.previous.at(1);
  ASSERT_EQ(world.grouping.previous.at(2), id);
  ASSERT_EQ(origin_of(world, id), (FrameOrigin{4096, 0}));

  remove_player(world, 3);  // never known: nothing
  PlayerViews views = build_player_views(world);
  ASSERT_EQ(views.size(), 1u);
  ASSERT_EQ(views.at(id).size(), 2u);
  EXPECT_EQ(views.at(id)[0].position, (Vec3{904, 0, 100}));
  EXPECT_EQ(views.at(id)[0].player_id, 1u);
  EXPECT_EQ(views.at(id)[1].position, (Vec3{1004, 3, 150}));
  EXPECT_EQ(views.at(id)[1].camera_position, (Vec3{1004, 5, 140}));
  // A member gone from the player table gives no view (its group lasts until the next step).
  remove_player(world, 1);
  views = build_player_views(world);
  ASSERT_EQ(views.at(id).size(), 1u);
  EXPECT_EQ(views.at(id)[0].player_id, 2u);
}

TEST_F(WorldStep, TwoBubblesWithDifferentOriginsMergeIntoTheLowerIdShiftedIntoItsFrame) {
  MultisimWorld world = city_world();
  put(world, 1, 900, 100);   // origin (0, 0)
  put(world, 2, 1400, 100);  // 500 m away: its own bubble, origin (2048, 0)
  step_multisim_world(world, dt);
  const std::uint32_t stays = world.grouping.previous.at(1), absorbed = world.grouping.previous.at(2);
  ASSERT_LT(stays, absorbed);
  ASSERT_EQ(origin_of(world, absorbed), (FrameOrigin{2048, 0}));

  put(world, 2, 1100, 100);
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  ASSERT_EQ(outcome.changes.size(), 1u);
  EXPECT_EQ(outcome.changes[0], BubbleChange(Merged{stays, {absorbed}}));
  ASSERT_EQ(outcome.hand_overs.size(), 1u);
  EXPECT_EQ(outcome.hand_overs[0].from, absorbed);
  EXPECT_EQ(outcome.hand_overs[0].to, stays);
  EXPECT_FALSE(world.bubble_map.contains(absorbed));
  EXPECT_EQ(origin_of(world, stays), (FrameOrigin{0, 0}));
  expect_bubbles_are_groups(world);
}

TEST_F(WorldStep, ASplitOffBubbleStartsInItsParentsFrameAndSharesItsRegion) {
  MultisimWorld world = city_world();
  put(world, 1, 300, 100);
  put(world, 2, 500, 100);
  step_multisim_world(world, dt);
  const std::uint32_t parent = world.grouping.previous.at(1);
  const sim::CombatWorld* parent_combat = world.bubble_map.at(parent).combat.get();

  put(world, 2, 1500, 100);  // 1200 m from player 1: a group of its own, centred nearer (2048, 0)
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  const std::uint32_t child = world.grouping.previous.at(2);
  ASSERT_NE(child, parent);
  ASSERT_EQ(outcome.changes.size(), 1u);
  EXPECT_EQ(outcome.changes[0], BubbleChange(Split{parent, {child}}));
  ASSERT_EQ(outcome.hand_overs.size(), 1u);
  EXPECT_EQ(outcome.hand_overs[0], (BubbleHandOver{{}, {}, parent, child}));
  EXPECT_EQ(world.bubble_map.at(parent).combat.get(), parent_combat);
  EXPECT_EQ(origin_of(world, child), origin_of(world, parent));
  EXPECT_EQ(world.bubble_map.at(child).region, world.bubble_map.at(parent).region);
  expect_bubbles_are_groups(world);
}

TEST_F(WorldStep, ABubbleWhosePlayersPartlyJoinAnotherGroupKeepsItsIdPedestriansAndRegion) {
  MultisimWorld world = city_world(true);
  put(world, 1, 300, 300);
  put(world, 2, 500, 300);   // bubble a: centre (400, 300), origin (0, 0)
  put(world, 3, 1500, 300);
  put(world, 4, 1600, 300);  // bubble b: centre (1550, 300), origin (2048, 0)
  step_multisim_world(world, dt);
  const std::uint32_t a = world.grouping.previous.at(1), b = world.grouping.previous.at(3);
  ASSERT_EQ(world.grouping.previous.at(2), a);
  ASSERT_EQ(origin_of(world, a), (FrameOrigin{0, 0}));
  ASSERT_EQ(origin_of(world, b), (FrameOrigin{2048, 0}));
  Bubble& giver = world.bubble_map.at(a);
  ASSERT_TRUE(giver.peds);
  ASSERT_TRUE(world.bubble_map.at(b).peds);
  const sim::CombatWorld* combat = giver.combat.get();
  const sim::Region* region = giver.region.get();
  const std::uint32_t stayer = test::add_ped(*giver.peds, {320, 0, 300}).id.value;
  const game::Vec3 mover_at = test::add_ped(*giver.peds, {1350, 0, 300}).pos;
  const std::uint32_t mover = giver.peds->peds.peds.back().id.value;

  put(world, 2, 1400, 300);  // player 2 joins b's players; player 1 stays alone in a's group
  const WorldStepOutcome outcome = step_multisim_world(world, dt);
  ASSERT_EQ(outcome.changes.size(), 2u);
  EXPECT_EQ(outcome.changes[0], BubbleChange(Merged{b, {a}}));
  EXPECT_EQ(outcome.changes[1], BubbleChange(Split{a, {b}}));

  // The group that keeps a's id keeps its bubble: its combat world, region and stayers.
  ASSERT_TRUE(world.bubble_map.contains(a));
  const Bubble& kept = world.bubble_map.at(a);
  EXPECT_EQ(kept.combat.get(), combat);
  EXPECT_EQ(kept.region.get(), region);
  ASSERT_TRUE(kept.peds);
  EXPECT_NE(test::find_ped(*kept.peds, stayer), nullptr);
  EXPECT_EQ(test::find_ped(*kept.peds, mover), nullptr);

  // Only the split handed over: the mover, nearer to b's players, into b's frame.
  ASSERT_EQ(outcome.hand_overs.size(), 1u);
  const BubbleHandOver& moved = outcome.hand_overs[0];
  EXPECT_EQ(moved.from, a);
  EXPECT_EQ(moved.to, b);
  std::optional<std::uint32_t> arrived;
  for (const auto& [old_id, new_id] : moved.ped_ids)
    if (old_id == mover) arrived = new_id;
  ASSERT_TRUE(arrived);
  const game::Ped* there = test::find_ped(*world.bubble_map.at(b).peds, *arrived);
  ASSERT_NE(there, nullptr);
  EXPECT_NEAR(there->pos.x, mover_at.x - 2048.0f, 5.0f);  // shifted, then walked one tick
  EXPECT_NEAR(there->pos.z, mover_at.z, 5.0f);
  expect_bubbles_are_groups(world);
}

}  // namespace
}  // namespace brenvik::multisim
