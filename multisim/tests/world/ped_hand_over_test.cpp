/*
 * Checks how pedestrians pass from one bubble's simulation to another's, first by the rules that
 * pick who leaves, then by whole hand-overs on generated city regions. A hand-over takes
 * pedestrians out of the giver, shifts them and re-links their lanes when the frames or regions
 * differ, and adds them to the receiver under fresh ids. The returned pairs hold old id and new id
 * in order of arrival, and the tests use them to find the arrivals. A pedestrian that cannot be
 * re-linked or is refused has still left the giver but has no pair.
 */
#include "world/ped_hand_over.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/multisim/frames.hpp"
#include "brenvik/sim/peds/simulation/ped_handover.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "city_bubble.hpp"

namespace brenvik::multisim {
namespace {

namespace act = game::activity;
using test::add_ped;
using test::find_ped;
using test::lane_near;
using test::walker_model;
using SharedRegion = std::shared_ptr<const sim::Region>;

// A pedestrian here is at infinite distance from both sides, and infinity is not less than
// infinity, so the strict comparison leaves it where it is.
constexpr float far_away = std::numeric_limits<float>::infinity();

// The ids come in storage order, which changes when a removal moves the last pedestrian into the
// freed place. Tests that only care who is present sort the result first.
std::vector<std::uint32_t> ids_of(const sim::PedSim& sim) {
  std::vector<std::uint32_t> ids;
  for (const game::Ped& p : sim.peds.peds) ids.push_back(p.id.value);
  return ids;
}

// The first id of a pair is the one the giver used. The order is kept, so a test can also check
// the sequence in which pedestrians were taken.
std::vector<std::uint32_t> old_ids(const std::vector<IdPair>& pairs) {
  std::vector<std::uint32_t> ids;
  for (const auto& [from, to] : pairs) ids.push_back(from);
  return ids;
}

// One receiver closer than the nearest stayer is enough. The pedestrian at (-20, 0, 90) is 150 m
// from the first receiver and about 120 m from the stayer, but only about 22 m from the second
// receiver, so it leaves.
TEST(PedHandOverNearest, StrictlyNearerToAReceiverPlayerThanToEveryStayer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Vec3> receivers = {{100, 0, 0}, {0, 0, 100}};
  const std::vector<Vec3> stayers = {{-100, 0, 0}};
  const std::vector<Vec3> none;
  const std::vector<Vec3> nan_player = {{nan, 0, 0}};
  const std::vector<Vec3> ground = {{0, 0, 0}}, above = {{0, 20, 0}};
  // The spans only view the vectors declared above, so those must outlive the loop over the cases.
  struct Case {
    const char* what;
    Vec3 ped;
    std::span<const Vec3> receiver, giver;
    bool leaves;
  };
  // The empty and NaN rows fit one strict less-than in which an empty side counts as infinitely
  // far. With no stayers a finite distance is below infinity and the pedestrian leaves; with no
  // receivers infinity is below nothing and it stays. A comparison with NaN is false, so a NaN
  // pedestrian stays even when there are no stayers.
  const std::vector<Case> cases = {
      {"nearer to a receiver", {60, 0, 0}, receivers, stayers, true},
      {"nearer to the second receiver", {-20, 0, 90}, receivers, stayers, true},
      {"nearer to the stayer", {-60, 0, 0}, receivers, stayers, false},
      {"a tie stays", {0, 0, 0}, std::span(receivers).first(1), stayers, false},
      {"height counts", {0, 30, 0}, ground, above, false},
      {"no stayers: every one leaves", {-1e6f, 0, 0}, receivers, none, true},
      {"no receivers: nobody leaves", {100, 0, 0}, none, stayers, false},
      {"neither: nobody leaves", {0, 0, 0}, none, none, false},
      {"a pedestrian at NaN stays", {nan, 0, 0}, receivers, stayers, false},
      {"a pedestrian at NaN with no stayers stays", {nan, 0, 0}, receivers, none, false},
      {"a receiver at NaN is never nearer", {-60, 0, 0}, nan_player, stayers, false},
      {"a stayer at NaN is never nearer", {60, 0, 0}, receivers, nan_player, true},
      {"infinitely far from both stays", {far_away, 0, 0}, receivers, stayers, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nearer_to_receiver(c.ped, {c.receiver, c.giver}), c.leaves);
  }
}

TEST(PedHandOverKeptBack, TheDownGroupAndKeptOrScriptedPedestriansStay) {
  struct Case {
    const char* what;
    game::PedActivity activity;
    std::uint8_t keep, scripted;
    bool kept_back;
  };
  // The keep and scripted rows use a walking pedestrian, whose activity alone would let it leave,
  // so each flag is shown to hold it back by itself. Diving is not part of the down group and may
  // still travel.
  const std::vector<Case> cases = {
      {"walking", act::Walk{}, 0, 0, false},   {"idle", act::Idle{}, 0, 0, false},
      {"fleeing", act::Flee{}, 0, 0, false},   {"knocked", act::Knocked{}, 0, 0, true},
      {"down", act::Down{}, 0, 0, true},       {"getting up", act::GetUp{}, 0, 0, true},
      {"dead", act::Dead{}, 0, 0, true},       {"kept", act::Walk{}, 1, 0, true},
      {"scripted", act::Walk{}, 0, 1, true},   {"diving", act::Dive{}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game::Ped ped;
    ped.state = c.activity;
    ped.keep = c.keep;
    ped.scripted = c.scripted;
    EXPECT_EQ(ped_kept_back(ped), c.kept_back);
  }
}

// Two bubbles on one region of the generated city around (0, 0).
class PedHandOverCity : public testing::Test {
 protected:
  // Both simulations are built on the footways of one region, so a lane number means the same lane
  // in each and the tests can pass no remap.
  PedHandOverCity() : region_(test::generated_city_region(0, 0, 1500)), giver_(test::city_peds(region_->footways)),
                      receiver_(test::city_peds(region_->footways)) {}
  // Members are initialised in the order of declaration, and both simulations read
  // region_->footways, so region_ has to stay ahead of them.
  SharedRegion region_;
  sim::PedSim giver_, receiver_;
};

TEST_F(PedHandOverCity, AMergeTakesEveryoneButTheDownGroupAndTheKeptOrScripted) {
  // The second walker follows a pedestrian that stays and the third comes right after the first:
  // the swap-removal must look at the pedestrian that took the freed place.
  const std::uint32_t first = add_ped(giver_, {450, 0, 451}).id.value;
  // Those that stay are placed between those that leave, so the scan has to step over some and
  // take others from the middle of the list.
  const std::uint32_t knocked = add_ped(giver_, {460, 0, 451}, act::Knocked{}).id.value;
  const std::uint32_t second = add_ped(giver_, {470, 0, 451}).id.value;
  const std::uint32_t down = add_ped(giver_, {480, 0, 451}, act::Down{}).id.value;
  const std::uint32_t getting_up = add_ped(giver_, {490, 0, 451}, act::GetUp{}).id.value;
  const std::uint32_t dead = add_ped(giver_, {500, 0, 451}, act::Dead{}).id.value;
  game::Ped& kept = add_ped(giver_, {510, 0, 451});
  kept.keep = 1;
  game::Ped& scripted = add_ped(giver_, {520, 0, 451}, act::Idle{});
  scripted.scripted = 1;
  const std::uint32_t kept_id = kept.id.value, scripted_id = scripted.id.value;
  const std::uint32_t third = add_ped(giver_, {530, 0, 451}, act::Flee{}).id.value;
  // This is a copy because the original is removed from the giver; it is compared with the arrival
  // at the end.
  const game::Ped before = *find_ped(giver_, second);
  // A known starting number makes the new ids predictable: 700, 701 and 702 in the order of
  // arrival.
  receiver_.peds.next_id = 700;
  // The sets that name pedestrians by id forget those that leave, and only those.
  giver_.peds.held_ids = {first, knocked};
  // Each set names one pedestrian that leaves and one that stays. Afterwards held_ids must hold
  // only the knocked one and rider_ids only the kept one.
  giver_.peds.rider_ids = {second, kept_id};

  // The two bubbles share their origin and region: no shift, no re-linking, yet new ids.
  const std::vector<IdPair> pairs = hand_over_sim_peds(giver_, receiver_, nullptr, {}, false, nullptr);

  // The first leaves; the last (third) takes its place and leaves next; then the second.
  EXPECT_EQ(old_ids(pairs), (std::vector<std::uint32_t>{first, third, second}));
  // Stops the test here if the count is wrong, since the lines below index the pairs.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].second, 700u);
  EXPECT_EQ(pairs[1].second, 701u);
  EXPECT_EQ(pairs[2].second, 702u);
  EXPECT_EQ(ids_of(receiver_), (std::vector<std::uint32_t>{700, 701, 702}));
  // The swap-removals reorder the giver: the scripted one ends up in the first place and the kept
  // one in the place of the second walker. Both lists are therefore sorted before they are
  // compared.
  std::vector<std::uint32_t> stayed = ids_of(giver_);
  std::ranges::sort(stayed);
  std::vector<std::uint32_t> kept_back = {knocked, down, getting_up, dead, kept_id, scripted_id};
  std::ranges::sort(kept_back);
  EXPECT_EQ(stayed, kept_back);
  EXPECT_EQ(giver_.peds.held_ids, (std::unordered_set<std::uint32_t>{knocked}));
  EXPECT_EQ(giver_.peds.rider_ids, (std::unordered_set<std::uint32_t>{kept_id}));
  // The second walker was taken last and so became 702. With a zero offset and no remap its
  // position, lane and distance along the lane must arrive unchanged.
  const game::Ped* arrived = find_ped(receiver_, 702);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->pos, before.pos);
  EXPECT_EQ(arrived->lane, before.lane);
  EXPECT_EQ(arrived->s, before.s);
}

// The receiver's player is at x = 600 and the stayer at 300. The pedestrian at 560 is 40 m from
// one and 260 m from the other and leaves, the one at 340 is the reverse, and the one at 450 is
// 150 m from both.
TEST_F(PedHandOverCity, ASplitTakesThoseNearerToTheReceiversPlayersAndATieStays) {
  const std::vector<Vec3> receivers = {{600, 0, 451}};
  const std::vector<Vec3> stayers = {{300, 0, 451}};
  const std::uint32_t near_receiver = add_ped(giver_, {560, 0, 451}).id.value;
  const std::uint32_t near_stayer = add_ped(giver_, {340, 0, 451}).id.value;
  const std::uint32_t tie_id = add_ped(giver_, {450, 0, 451}).id.value;  // exactly between the two
  // At 10 m from the receiver's player this one would leave by distance alone; lying down holds it
  // back.
  const std::uint32_t lying = add_ped(giver_, {590, 0, 451}, act::Down{}).id.value;
  const NearestPlayers players{receivers, stayers};

  // Passing players selects by distance, while a null pointer, as in the merge test, takes
  // everyone who is not kept back.
  const std::vector<IdPair> pairs = hand_over_sim_peds(giver_, receiver_, &players, {}, false, nullptr);
  EXPECT_EQ(old_ids(pairs), (std::vector<std::uint32_t>{near_receiver}));
  std::vector<std::uint32_t> stayed = ids_of(giver_);
  std::ranges::sort(stayed);
  // The expected ids are listed in order of creation and not sorted, so this relies on add_ped
  // giving out rising ids.
  EXPECT_EQ(stayed, (std::vector<std::uint32_t>{near_stayer, tie_id, lying}));

  // Nobody stays behind in the group: every pedestrian that may move goes to the receiver.
  const NearestPlayers no_stayers{receivers, {}};
  // The same two pedestrians that stayed before now leave, as no stayer is left to be nearer or
  // equally near. The one lying down still stays.
  const std::vector<IdPair> all = hand_over_sim_peds(giver_, receiver_, &no_stayers, {}, false, nullptr);
  std::vector<std::uint32_t> moved = old_ids(all);
  std::ranges::sort(moved);
  EXPECT_EQ(moved, (std::vector<std::uint32_t>{near_stayer, tie_id}));
  EXPECT_EQ(ids_of(giver_), (std::vector<std::uint32_t>{lying}));
}

// A model number is an index into one simulation's own population, so the hand-over has to look
// the model up by name in the receiver and take its parts and ready flag along.
TEST_F(PedHandOverCity, AModelTravelsByNameWithTheGiversPartsAndFlag) {
  const char* woman = "cast/ped_female_02.bnt";
  // The receiver knows a model the giver does not, so that the indexes differ.
  add_ped(receiver_, {300, 0, 451}, act::Walk{}, "cast/ped_male_07.bnt");
  game::Ped& walker = add_ped(giver_, {450, 0, 451}, act::Walk{}, woman);
  const std::uint64_t model = walker.model;
  game::BodyPart part;
  part.bone = 11;
  // One part with bone 11 and a flag of 3 are values the receiver would not have by itself; a
  // model without entries arrives with no parts and a flag of 1.
  giver_.model_parts[model] = {part};
  giver_.model_ready[model] = 3;
  const std::uint32_t plain = add_ped(giver_, {460, 0, 451}, act::Walk{}, walker_model).id.value;
  giver_.pose_cache.poses.try_emplace(walker.id, sim::PedPose{});
  const game::PedId walker_id = walker.id;

  const std::vector<IdPair> pairs = hand_over_sim_peds(giver_, receiver_, nullptr, {}, false, nullptr);
  ASSERT_EQ(pairs.size(), 2u);
  // The giver must drop the cached pose together with the pedestrian.
  EXPECT_FALSE(giver_.pose_cache.poses.contains(walker_id));
  const auto there = game::ped_model_find(receiver_.peds.population, woman);
  ASSERT_TRUE(there);
  // Makes sure the two indexes really differ; if they were equal, a hand-over that merely copied
  // the number would pass as well.
  EXPECT_NE(*there, model);
  EXPECT_EQ(find_ped(receiver_, pairs[0].second)->model, *there);
  EXPECT_EQ(receiver_.peds.population.models[*there], giver_.peds.population.models[model]);
  EXPECT_EQ(receiver_.model_ready.at(*there), 3);
  ASSERT_EQ(receiver_.model_parts.at(*there).size(), 1u);
  EXPECT_EQ(receiver_.model_parts.at(*there)[0].bone, 11u);
  // The giver has no parts or flag for the other model: none and 1 arrive.
  const auto male = game::ped_model_find(receiver_.peds.population, walker_model);
  ASSERT_TRUE(male);
  EXPECT_EQ(pairs[1].first, plain);
  EXPECT_EQ(receiver_.model_ready.at(*male), 1);
  EXPECT_TRUE(receiver_.model_parts.at(*male).empty());
}

TEST_F(PedHandOverCity, WithoutPlayersOnEitherSideAndWithoutPedestriansNothingMoves) {
  add_ped(giver_, {450, 0, 451});
  // A selection with no players on either side is not the same as a null pointer: here nobody
  // leaves, there everyone who may move does.
  const NearestPlayers nobody{};
  EXPECT_TRUE(hand_over_sim_peds(giver_, receiver_, &nobody, {}, false, nullptr).empty());
  EXPECT_EQ(giver_.peds.peds.size(), 1u);
  sim::PedSim empty = test::city_peds(region_->footways);
  EXPECT_TRUE(hand_over_sim_peds(empty, receiver_, nullptr, {}, false, nullptr).empty());
  EXPECT_TRUE(receiver_.peds.peds.empty());
}

TEST_F(PedHandOverCity, BubblesHandOverOnlyWhenBothHavePedestriansAndASplitByItsPlayers) {
  Bubble giver, receiver;
  // The fixture's simulation is moved into the bubble, so from here on pedestrians are added
  // through giver.peds and not giver_.
  giver.peds = std::make_unique<sim::PedSim>(std::move(giver_));
  const std::uint32_t near_receiver = add_ped(*giver.peds, {560, 0, 451}).id.value;
  const std::uint32_t near_stayer = add_ped(*giver.peds, {340, 0, 451}).id.value;
  // Tries a bubble without a simulation first as the receiver and then as the giver. Both calls
  // must return no pairs, and the two pedestrians must still be in place afterwards.
  EXPECT_TRUE(hand_over_peds(giver, receiver, hand_over_selection::TakeAll{}, {}, false, nullptr).empty());
  EXPECT_TRUE(hand_over_peds(receiver, giver, hand_over_selection::TakeAll{}, {}, false, nullptr).empty());
  EXPECT_EQ(giver.peds->peds.peds.size(), 2u);

  receiver.peds = std::make_unique<sim::PedSim>(std::move(receiver_));
  receiver.peds->peds.next_id = 50;
  const hand_over_selection::TakeNearest split{{7}, {{600, 0, 451}}, {{300, 0, 451}}};
  // The pedestrian at 560 is 40 m from the receiver's player at 600 and becomes 50. The one at 340
  // is nearer to the stayer at 300, so it waits for the take-all below and gets the next number,
  // 51.
  EXPECT_EQ(hand_over_peds(giver, receiver, split, {}, false, nullptr), (std::vector<IdPair>{{near_receiver, 50}}));
  EXPECT_EQ(hand_over_peds(giver, receiver, hand_over_selection::TakeAll{}, {}, false, nullptr),
            (std::vector<IdPair>{{near_stayer, 51}}));
  EXPECT_TRUE(giver.peds->peds.peds.empty());
}

// A giver whose frame is at (0, 0) and a receiver at (2048, 0), each with its own region: the
// streets from x = 548 to 1500 m lie in both, those west of 548 m only in the giver's.
TEST(PedHandOverFrames, ShiftedIntoTheReceiversFrameAndReLinkedOrDropped) {
  // The overlap follows from the numbers: the eastern region starts at 2048 - 1500 = 548 m and the
  // western one ends at 1500 m.
  const SharedRegion west = test::generated_city_region(0, 0, 1500);
  const SharedRegion east = test::generated_city_region(2048, 0, 1500);
  sim::PedSim giver = test::city_peds(west->footways);
  sim::PedSim receiver = test::city_peds(east->footways);
  const game::FootwayGraph& old_lanes = game::footways_of(giver.peds);
  const game::FootwayGraph& new_lanes = game::footways_of(receiver.peds);

  // Copied, because the checks below need its old position and lane after the giver has let it go.
  const game::Ped shared = add_ped(giver, {1275, 0, 451});
  const std::uint32_t gone = add_ped(giver, {75, 0, 451}).id.value;
  // Its own lane lies in both regions, the lane it walks back to only in the giver's.
  const std::uint32_t west_lane = lane_near(giver, {75, 0, 601});
  // It stands at x = 1290, inside the overlap, so only the lane stored in its activity can cause
  // the drop. A re-link that looked at the pedestrian's own lane alone would let it through with a
  // lane number from the wrong region.
  const std::uint32_t heading_west =
      add_ped(giver, {1290, 0, 451}, act::ToPavement{.lane = west_lane, .s = 3, .dir = 1, .to = {75, 0, 601}, .waypoint = {}, .timer = 0, .brisk = false})
          .id.value;
  const std::uint32_t east_lane = lane_near(giver, {1200, 0, 601});
  const game::Ped walking_before =
      add_ped(giver, {1310, 0, 451}, act::ToPavement{.lane = east_lane, .s = 5, .dir = -1, .to = {1200, 0, 601}, .waypoint = {}, .timer = 0, .brisk = false});

  const sim::RegionRemap remap = sim::remap_region(*west, *east);
  // Confirms the setup before the hand-over: footway_nodes is indexed by the giver's lane and is
  // empty where the receiver's region has no such lane.
  ASSERT_FALSE(remap.footway_nodes.at(west_lane));
  ASSERT_TRUE(remap.footway_nodes.at(east_lane));
  // The offset is the receiver's origin minus the giver's and is subtracted from positions, so x =
  // 1275 becomes -773 in the new frame.
  const Vec3 offset = frame_offset({0, 0}, {2048, 0});
  ASSERT_EQ(offset, (Vec3{2048, 0, 0}));
  const std::vector<IdPair> pairs = hand_over_sim_peds(giver, receiver, nullptr, offset, true, &remap);

  // Taken in the order shared, walking (it took the freed place), heading west, gone; the two
  // that cannot be re-linked are dropped and never arrive.
  EXPECT_EQ(old_ids(pairs), (std::vector<std::uint32_t>{shared.id.value, walking_before.id.value}));
  // The dropped pedestrians are gone from the giver as well; they are not put back when re-linking
  // fails.
  EXPECT_TRUE(giver.peds.peds.empty());
  ASSERT_EQ(receiver.peds.peds.size(), 2u);
  for (const std::uint32_t dropped : {gone, heading_west})
    EXPECT_EQ(std::ranges::count(old_ids(pairs), dropped), 0);

  const game::Ped& moved = *find_ped(receiver, pairs[0].second);
  EXPECT_EQ(moved.pos, (Vec3{shared.pos.x - 2048, shared.pos.y, shared.pos.z}));
  ASSERT_TRUE(moved.lane && shared.lane);
  ASSERT_LT(*moved.lane, new_lanes.lanes.size());
  // The new lane is the same piece of footway, in the new frame.
  const Vec3 old_point = game::lane_point_at(game::lane_at(old_lanes, *shared.lane), shared.s).point;
  // Compares points on the footway and not lane numbers, since each region numbers its own lanes.
  // The point is worked out from another lane in another frame, hence the tolerance of 0.01 where
  // the plain shift of the position is compared exactly.
  const Vec3 new_point = game::lane_point_at(game::lane_at(new_lanes, *moved.lane), moved.s).point;
  EXPECT_NEAR(new_point.x, old_point.x - 2048, 1e-2);
  EXPECT_NEAR(new_point.z, old_point.z, 1e-2);
  // The lane the other walks to is re-linked too, and the place it walks to shifted.
  const game::Ped& walking = *find_ped(receiver, pairs[1].second);
  const auto* to = std::get_if<act::ToPavement>(&walking.state);
  ASSERT_TRUE(to);
  EXPECT_EQ(to->lane, *remap.footway_nodes.at(east_lane));
  // The target inside the activity is in frame coordinates too: 1200 - 2048 = -848. Left
  // unshifted, it would send the pedestrian 2048 m too far east.
  EXPECT_EQ(to->to, (Vec3{1200 - 2048, 0, 601}));
}

// Two bubbles in one frame on regions of different radii (their keys differ only by it): the
// pedestrians are re-linked without a shift, and one on a street beyond the smaller region is
// dropped.
TEST(PedHandOverFrames, ASharedFrameWithAnotherRegionReLinksWithoutShifting) {
  // Around the same origin, x = 450 lies within both radii, while 1275 is inside 1500 but beyond
  // 1000.
  const SharedRegion wide = test::generated_city_region(0, 0, 1500);
  const SharedRegion narrow = test::generated_city_region(0, 0, 1000);
  sim::PedSim giver = test::city_peds(wide->footways);
  sim::PedSim receiver = test::city_peds(narrow->footways);
  const game::Ped inside = add_ped(giver, {450, 0, 451});
  const std::uint32_t beyond = add_ped(giver, {1275, 0, 451}).id.value;
  const sim::RegionRemap remap = sim::remap_region(*wide, *narrow);
  ASSERT_TRUE(inside.lane);
  ASSERT_TRUE(remap.footway_nodes.at(*inside.lane));
  ASSERT_FALSE(remap.footway_nodes.at(lane_near(giver, {1275, 0, 451})));

  // No offset and no moved frame, yet a remap is given: the lane numbers of the two regions need
  // not agree even where the streets coincide.
  const std::vector<IdPair> pairs = hand_over_sim_peds(giver, receiver, nullptr, {}, false, &remap);
  EXPECT_EQ(old_ids(pairs), (std::vector<std::uint32_t>{inside.id.value}));
  EXPECT_EQ(std::ranges::count(old_ids(pairs), beyond), 0);
  EXPECT_TRUE(giver.peds.peds.empty());
  ASSERT_EQ(receiver.peds.peds.size(), 1u);
  const game::Ped& moved = receiver.peds.peds[0];
  EXPECT_EQ(moved.pos, inside.pos);
  EXPECT_EQ(moved.lane, remap.footway_nodes.at(*inside.lane));
}

// A record the receiving simulation refuses (its place along the lane is not a number) has left
// the giver and is missing from the pairs; those after it still arrive.
TEST(PedHandOverFrames, ARecordTheReceiverRefusesIsLeftOutOfThePairs) {
  const SharedRegion region = test::generated_city_region(0, 0, 1500);
  sim::PedSim giver = test::city_peds(region->footways);
  sim::PedSim receiver = test::city_peds(region->footways);
  game::Ped& broken = add_ped(giver, {450, 0, 451});
  // The NaN is set after placing, so the pedestrian enters the giver normally and only its record
  // is bad when the receiver gets it.
  broken.s = std::numeric_limits<float>::quiet_NaN();
  const std::uint32_t broken_id = broken.id.value;
  // Added after the broken one, so it is taken later and shows that a refusal does not end the
  // hand-over.
  const std::uint32_t sound = add_ped(giver, {600, 0, 451}).id.value;

  const std::vector<IdPair> pairs = hand_over_sim_peds(giver, receiver, nullptr, {}, false, nullptr);
  EXPECT_EQ(old_ids(pairs), (std::vector<std::uint32_t>{sound}));
  EXPECT_EQ(std::ranges::count(old_ids(pairs), broken_id), 0);
  EXPECT_TRUE(giver.peds.peds.empty());
  // The receiver holds just the one arrival, under the id the pair reports. With at(), an empty
  // list of pairs would throw instead of being read past its end.
  EXPECT_EQ(ids_of(receiver), (std::vector<std::uint32_t>{pairs.at(0).second}));
}

TEST(PedHandOverFrames, AMovedFrameWithoutARemapOnlyShifts) {
  const SharedRegion region = test::generated_city_region(0, 0, 1500);
  sim::PedSim giver = test::city_peds(region->footways);
  sim::PedSim receiver = test::city_peds(region->footways);
  const game::Ped walker = add_ped(giver, {1275, 0, 451});
  // The offset is subtracted on each axis, so -2048 moves x from 1275 to 3323 and 4096 moves z
  // from 451 to -3645.
  const std::vector<IdPair> pairs = hand_over_sim_peds(giver, receiver, nullptr, {-2048, 0, 4096}, true, nullptr);
  ASSERT_EQ(pairs.size(), 1u);
  const game::Ped& moved = *find_ped(receiver, pairs[0].second);
  EXPECT_EQ(moved.pos, (Vec3{walker.pos.x + 2048, walker.pos.y, walker.pos.z - 4096}));
  // Without a remap the lane number is carried over as it is, which is right here because both
  // simulations use the same region.
  EXPECT_EQ(moved.lane, walker.lane);
}

}  // namespace
}  // namespace brenvik::multisim
