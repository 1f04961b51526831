// The police records and cars of a hand-over between two bubbles of the generated city: which
// cars may leave, a split's tie, a chased player whose units travel with their cars under new
// ids (and one whose car cannot be re-linked and is gone), a receiver without traffic, a record
// that replaces one, and the giver forgetting every car that left without reporting it removed.
#include "world/police_hand_over.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/region/region.hpp"
#include "city_bubble.hpp"

namespace brenvik::multisim {
namespace {

using game::CarId;
using game::traffic::TrafficCar;
using hand_over_selection::TakeAll;
using hand_over_selection::TakeNearest;

const TrafficCar* car_in(const Bubble& bubble, CarId id) {
  const auto index = game::traffic::find_car(bubble.traffic->traffic, id);
  return index ? &bubble.traffic->traffic.cars[*index] : nullptr;
}
Vec3 place_of(const Bubble& bubble, CarId id) { return game::traffic::car_origin(*car_in(bubble, id)); }

// A car that may leave: one the traffic itself drives, not kept.
CarId free_car(Bubble& bubble, Vec3 at) {
  const CarId id = test::add_car(*bubble.traffic, at);
  bubble.traffic->traffic.cars[*game::traffic::find_car(bubble.traffic->traffic, id)].kept = 0;
  return id;
}

std::map<std::uint32_t, std::uint32_t> as_map(const std::vector<IdPair>& pairs) {
  std::map<std::uint32_t, std::uint32_t> map;
  for (const auto& [from, to] : pairs) EXPECT_TRUE(map.emplace(from, to).second) << from;
  return map;
}

bool removed_reported(const Bubble& bubble, CarId id) {
  return std::ranges::any_of(bubble.traffic->traffic.events, [&](const game::traffic::TrafficEvent& e) {
    return e.id == id.value && std::holds_alternative<game::traffic::event::Removed>(e.payload);
  });
}

// A player's police record at the bubble's origin with heat, and a unit of it whose car (kept
// and reserved, as the police hold their cars) stands at `at` in the bubble's traffic.
PlayerPolice wanted_record(std::uint32_t player, const Bubble& bubble, float heat) {
  PlayerPolice record =
      new_player_police(true, true, game::police_seed(player), bubble_origin(bubble), sim::CarClips{});
  record.state.heat = heat;
  return record;
}
CarId police_car(Bubble& bubble, PlayerPolice& record, Vec3 at) {
  const CarId car = test::add_car(*bubble.traffic, at);
  bubble.traffic->traffic.reserved_ids.insert(car);
  game::add_unit(record.state, car, "cfiesta", game::tactic::Chase{});
  return car;
}

TEST(PoliceCarHandOver, AMergeInOneFrameAndRegionMovesTheMovableCarsUnderNewIdsUnshifted) {
  const auto region = test::generated_city_region(0, 0, 1500);
  Bubble giver = test::city_bubble(region), receiver = test::city_bubble(region);
  const CarId loose = free_car(giver, {1275, 0, 300});
  const CarId kept = test::add_car(*giver.traffic, {975, 0, 300});  // kept, not the server's
  const CarId registered = test::add_car(*giver.traffic, {675, 0, 300});
  giver.registry_cars.insert(registered.value);
  const CarId parked = free_car(giver, {375, 0, 300});
  giver.traffic->traffic.cars[*game::traffic::find_car(giver.traffic->traffic, parked)].mode =
      game::traffic::mode_placed;
  const CarId own = free_car(receiver, {1275, 0, 600});
  const Vec3 loose_at = place_of(giver, loose), registered_at = place_of(giver, registered);
  giver.traffic->traffic.events.clear();

  const auto pairs = as_map(hand_over_police_and_cars(giver, receiver, TakeAll{}, {}, false, nullptr));

  ASSERT_EQ(pairs.size(), 2u);
  ASSERT_TRUE(pairs.contains(loose.value) && pairs.contains(registered.value));
  std::set<std::uint32_t> new_ids;
  for (const auto& [from, to] : pairs) {
    EXPECT_NE(to, own.value);
    EXPECT_TRUE(new_ids.insert(to).second);
    EXPECT_FALSE(car_in(giver, CarId{from})) << from;
    EXPECT_FALSE(removed_reported(giver, CarId{from})) << from;  // it moved, it was not removed
  }
  EXPECT_EQ(place_of(receiver, CarId{pairs.at(loose.value)}), loose_at);
  EXPECT_EQ(place_of(receiver, CarId{pairs.at(registered.value)}), registered_at);
  EXPECT_TRUE(car_in(receiver, own));
  EXPECT_TRUE(car_in(giver, kept));
  EXPECT_TRUE(car_in(giver, parked));
}

TEST(PoliceCarHandOver, ASplitLeavesACarAsFarFromBothPlayersInTheGiver) {
  const auto region = test::generated_city_region(0, 0, 1500);
  Bubble giver = test::city_bubble(region), receiver = test::city_bubble(region);
  const CarId tie = free_car(giver, {975, 0, 300});
  const CarId nearer = free_car(giver, {1275, 0, 600});
  const Vec3 t = place_of(giver, tie), n = place_of(giver, nearer);
  TakeNearest split;
  split.receiver_members = {2};
  split.receiver_points = {{t.x + 10, t.y, t.z}, {n.x + 1, n.y, n.z}};
  split.giver_points = {{t.x - 10, t.y, t.z}};

  const auto pairs = as_map(hand_over_police_and_cars(giver, receiver, split, {}, false, nullptr));
  EXPECT_EQ(pairs.size(), 1u);
  EXPECT_TRUE(pairs.contains(nearer.value));
  EXPECT_TRUE(car_in(giver, tie));

  // Without receiving players nothing moves.
  EXPECT_TRUE(hand_over_police_and_cars(giver, receiver, TakeNearest{}, {}, false, nullptr).empty());
  EXPECT_TRUE(car_in(giver, tie));
  // With no player staying, every car that may leave goes to the receiver's players.
  split.giver_points.clear();
  const auto rest = as_map(hand_over_police_and_cars(giver, receiver, split, {}, false, nullptr));
  EXPECT_EQ(rest.size(), 1u);
  EXPECT_TRUE(rest.contains(tie.value));
  EXPECT_FALSE(car_in(giver, tie));
}

// Player 5 is chased out of the frame at (0, 0) into the one at (2048, 0), each on its own
// region: the streets east of 548 m lie in both, those west of it only in the giver's.
TEST(PoliceCarHandOver, AChasedPlayersUnitsArriveWithTheirCarsUnderNewIdsAndAnUnlinkableOneIsGone) {
  const auto west = test::generated_city_region(0, 0, 1500);
  const auto east = test::generated_city_region(2048, 0, 1500);
  Bubble giver = test::city_bubble(west), receiver = test::city_bubble(east, {2048, 0});
  PlayerPolice record = wanted_record(5, giver, 60);
  const CarId chasing = police_car(giver, record, {1275, 0, 300});
  const CarId west_car = police_car(giver, record, {75, 0, 300});  // no counterpart in the east
  const CarId block_car = police_car(giver, record, {975, 0, 600});
  record.state.units.back().site = 7;  // a road block's unit stays behind
  const game::ActorId officer = game::spawn_police_officer(record.combat, "cast/cop1.bnt", {1270, 0, 305}, 0);
  record.state.officers.push_back({});
  record.state.officers.back().npc = officer;
  record.reports = {player_report::Shot{{1200, 1.5f, 300}, {1, 0, 0}}, player_report::Offence{9, {1250, 0, 310}}};
  record.npc_hits = {{officer.value, 3, 10, {1260, 1.5f, 320}, {0, 0, 1}, 2}};
  giver.police.emplace(5, std::move(record));
  giver.police.emplace(6, wanted_record(6, giver, 10));  // stays
  const Vec3 chasing_at = place_of(giver, chasing);
  const sim::RegionRemap remap = sim::remap_region(*west, *east);
  giver.traffic->traffic.events.clear();

  TakeNearest split;
  split.receiver_members = {5};
  split.receiver_points = {{1300, 0, 300}};
  split.giver_points = {{200, 0, 900}};
  const Vec3 offset{2048, 0, 0};
  const auto pairs = as_map(hand_over_police_and_cars(giver, receiver, split, offset, true, &remap));

  // The surviving unit's car arrived under a new id, shifted into the receiver's frame; the
  // record's unit names the new id.
  ASSERT_TRUE(pairs.contains(chasing.value));
  const CarId arrived{pairs.at(chasing.value)};
  ASSERT_TRUE(car_in(receiver, arrived));
  EXPECT_NEAR(place_of(receiver, arrived).x, chasing_at.x - 2048, 1e-3);
  EXPECT_NEAR(place_of(receiver, arrived).z, chasing_at.z, 1e-3);
  ASSERT_TRUE(receiver.police.contains(5));
  const PlayerPolice& moved = receiver.police.at(5);
  ASSERT_EQ(moved.state.units.size(), 1u);
  EXPECT_EQ(moved.state.units[0].car, arrived);
  EXPECT_FLOAT_EQ(moved.state.heat, 60);
  EXPECT_EQ(moved.state.origin, (Vec3{2048, 0, 0}));
  // The unit whose route had no counterpart is gone with its car, in neither bubble.
  EXPECT_FALSE(pairs.contains(west_car.value));
  EXPECT_FALSE(car_in(giver, west_car));
  for (const auto& [from, to] : pairs) EXPECT_NE(from, west_car.value);
  // Every car that left is forgotten by the giver, without a removal reported.
  for (const CarId id : {chasing, west_car}) {
    EXPECT_FALSE(giver.traffic->traffic.reserved_ids.contains(id)) << id.value;
    EXPECT_FALSE(removed_reported(giver, id)) << id.value;
  }
  // The road block's car stays in the giver.
  EXPECT_TRUE(car_in(giver, block_car));
  // The officer and the queues moved with the record; directions stay.
  const game::ArmedNpc* npc = game::find_character(moved.combat, officer);
  ASSERT_TRUE(npc);
  EXPECT_NEAR(npc->pos.x, 1270 - 2048, 1e-3);
  ASSERT_EQ(moved.reports.size(), 2u);
  EXPECT_EQ(moved.reports[0], PlayerReport(player_report::Shot{{1200 - 2048, 1.5f, 300}, {1, 0, 0}}));
  EXPECT_EQ(moved.reports[1], PlayerReport(player_report::Offence{9, {1250 - 2048, 0, 310}}));
  ASSERT_EQ(moved.npc_hits.size(), 1u);
  EXPECT_EQ(moved.npc_hits[0].from, (Vec3{1260 - 2048, 1.5f, 320}));
  EXPECT_EQ(moved.npc_hits[0].direction, (Vec3{0, 0, 1}));
  // The player who stays keeps his record in the giver.
  EXPECT_TRUE(giver.police.contains(6));
  EXPECT_FALSE(receiver.police.contains(6));
}

TEST(PoliceCarHandOver, AReceiverWithoutTrafficTakesTheRecordWithItsHeatAndNoUnits) {
  const auto region = test::generated_city_region(0, 0, 1500);
  Bubble giver = test::city_bubble(region), receiver = test::city_bubble(region, {2048, 0});
  receiver.traffic.reset();
  PlayerPolice record = wanted_record(5, giver, 70);
  const CarId car = police_car(giver, record, {1275, 0, 300});
  giver.police.emplace(5, std::move(record));

  EXPECT_TRUE(hand_over_police_and_cars(giver, receiver, TakeAll{}, {2048, 0, 0}, true, nullptr).empty());

  ASSERT_TRUE(receiver.police.contains(5));
  const PlayerPolice& moved = receiver.police.at(5);
  EXPECT_FLOAT_EQ(moved.state.heat, 70);
  EXPECT_TRUE(moved.state.units.empty());
  EXPECT_EQ(moved.state.origin, (Vec3{2048, 0, 0}));
  EXPECT_TRUE(giver.police.empty());
  // The unit's car stays in the giver, let go to drive on as traffic.
  const TrafficCar* left = car_in(giver, car);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->kept, 0);
  EXPECT_FALSE(giver.traffic->traffic.reserved_ids.contains(car));
}

TEST(PoliceCarHandOver, AGiverWithoutTrafficHandsTheRecordsOverRebased) {
  Bubble giver = test::city_bubble(nullptr), receiver = test::city_bubble(nullptr, {0, 4096});
  giver.traffic.reset();
  giver.police.emplace(5, wanted_record(5, giver, 30));
  giver.police.at(5).reports = {player_report::Offence{10, {10, 0, 20}}};
  EXPECT_TRUE(hand_over_police_and_cars(giver, receiver, TakeAll{}, {0, 0, 4096}, true, nullptr).empty());
  ASSERT_TRUE(receiver.police.contains(5));
  EXPECT_FLOAT_EQ(receiver.police.at(5).state.heat, 30);
  EXPECT_EQ(receiver.police.at(5).state.origin, (Vec3{0, 0, 4096}));
  EXPECT_EQ(receiver.police.at(5).reports[0], PlayerReport(player_report::Offence{10, {10, 0, 20 - 4096}}));
}

TEST(PoliceCarHandOver, ARecordAlreadyUnderThePlayerInTheReceiverIsDisbandedFirst) {
  const auto region = test::generated_city_region(0, 0, 1500);
  Bubble giver = test::city_bubble(region), receiver = test::city_bubble(region);
  giver.police.emplace(5, wanted_record(5, giver, 40));
  PlayerPolice stale = wanted_record(5, receiver, 90);
  const CarId stale_car = police_car(receiver, stale, {1275, 0, 600});
  receiver.police.emplace(5, std::move(stale));

  hand_over_police_and_cars(giver, receiver, TakeAll{}, {}, false, nullptr);

  EXPECT_FLOAT_EQ(receiver.police.at(5).state.heat, 40);
  const TrafficCar* released = car_in(receiver, stale_car);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->kept, 0);
  EXPECT_FALSE(receiver.traffic->traffic.reserved_ids.contains(stale_car));
}

}  // namespace
}  // namespace brenvik::multisim
