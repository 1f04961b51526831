// Pedestrians handed over by the world step on the generated city: two bubbles in different
// frames and regions merge and split again; the walkers travel with their players under new ids
// reported in `hand_overs`, those lying down and those kept or scripted stay behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/world.hpp"
#include "city_bubble.hpp"
#include "generated_city.hpp"

namespace brenvik::multisim {
namespace {

namespace act = game::activity;

constexpr float tick = 1.0f / 30;

// The pedestrians a test put into a bubble near one player: the walkers that may move, and the
// ones that may not (down, dead, kept, scripted).
struct PlacedPeds {
  std::set<std::uint32_t> walkers, kept_back;
};

class PedHandOverStep : public testing::Test {
 protected:
  PedHandOverStep() {
    WorldOptions options;
    options.police_on = false;
    options.traffic_on = false;
    options.load_at_once = true;  // regions are built in the step, no worker
    auto built = build_multisim_world(test::open_disc_fs(test::generated_city_image()), options);
    EXPECT_TRUE(built) << built.error().full();
    if (built) world_ = std::move(*built);
    world_.executor = &serial_;
  }

  void place(std::uint32_t player, float x) {
    PlayerMotion motion;
    motion.position = {x, 0, 451};
    set_player_state(world_, player, motion, {0, 0});
  }
  WorldStepOutcome step() { return step_multisim_world(world_, tick); }
  std::uint32_t bubble_id_of(std::uint32_t player) const { return world_.grouping.previous.at(player); }
  Bubble& bubble_of(std::uint32_t player) { return world_.bubble_map.at(bubble_id_of(player)); }

  // Three walkers and four kept back around world x, on the street at z = 451 m.
  PlacedPeds add_peds_near(Bubble& bubble, float x) {
    const float ox = float(bubble.origin_x), oz = float(bubble.origin_z);
    const auto at = [&](float dx) { return Vec3{x + dx - ox, 0, 451 - oz}; };
    PlacedPeds placed;
    for (const float dx : {-40.0f, 10.0f, 45.0f}) placed.walkers.insert(test::add_ped(*bubble.peds, at(dx)).id.value);
    placed.kept_back.insert(test::add_ped(*bubble.peds, at(-20), act::Down{}).id.value);
    placed.kept_back.insert(test::add_ped(*bubble.peds, at(-10), act::Dead{}).id.value);
    game::Ped& kept = test::add_ped(*bubble.peds, at(20));
    kept.keep = 1;
    placed.kept_back.insert(kept.id.value);
    game::Ped& scripted = test::add_ped(*bubble.peds, at(30));
    scripted.scripted = 1;
    placed.kept_back.insert(scripted.id.value);
    return placed;
  }

  game::traffic::SerialExecutor serial_;
  MultisimWorld world_;
};

const BubbleHandOver* hand_over_between(const WorldStepOutcome& outcome, std::uint32_t from, std::uint32_t to) {
  for (const BubbleHandOver& h : outcome.hand_overs)
    if (h.from == from && h.to == to) return &h;
  return nullptr;
}

std::set<std::uint32_t> giver_ids(const BubbleHandOver& h) {
  std::set<std::uint32_t> ids;
  for (const auto& [from, to] : h.ped_ids) ids.insert(from);
  return ids;
}

bool contains_all(const std::set<std::uint32_t>& ids, const std::set<std::uint32_t>& wanted) {
  return std::ranges::includes(ids, wanted);
}
bool contains_none(const std::set<std::uint32_t>& ids, const std::set<std::uint32_t>& unwanted) {
  return std::ranges::none_of(unwanted, [&](std::uint32_t id) { return ids.contains(id); });
}

TEST_F(PedHandOverStep, MergeAndSplitMoveTheWalkersUnderNewIdsAndLeaveTheRestBehind) {
  // Two bubbles 1500 m apart: frames at (0, 0) and (2048, 0), each with a region of its own.
  place(1, 1000);
  place(2, 2500);
  step();
  ASSERT_NE(bubble_id_of(1), bubble_id_of(2));
  Bubble& first = bubble_of(1);
  Bubble& second = bubble_of(2);
  ASSERT_EQ(bubble_origin(first), (FrameOrigin{0, 0}));
  ASSERT_EQ(bubble_origin(second), (FrameOrigin{2048, 0}));
  ASSERT_TRUE(first.region && second.region && first.region != second.region);
  ASSERT_TRUE(first.peds && second.peds);
  std::map<std::uint32_t, PlacedPeds> placed;
  placed[bubble_id_of(1)] = add_peds_near(first, 1000);
  placed[bubble_id_of(2)] = add_peds_near(second, 2500);

  // Player 2 walks over to player 1: the bubbles merge.
  place(2, 1300);
  const WorldStepOutcome merge = step();
  const auto merged = std::ranges::find_if(
      merge.changes, [](const BubbleChange& c) { return std::holds_alternative<bubble_change::Merged>(c); });
  ASSERT_NE(merged, merge.changes.end());
  const auto& change = std::get<bubble_change::Merged>(*merged);
  ASSERT_EQ(change.from.size(), 1u);
  const std::uint32_t survivor = change.id, absorbed = change.from[0];
  EXPECT_FALSE(world_.bubble_map.contains(absorbed));
  const BubbleHandOver* handed = hand_over_between(merge, absorbed, survivor);
  ASSERT_TRUE(handed);
  const std::set<std::uint32_t> moved = giver_ids(*handed);
  EXPECT_TRUE(contains_all(moved, placed[absorbed].walkers));
  EXPECT_TRUE(contains_none(moved, placed[absorbed].kept_back));
  // Every arrival is in the survivor under its new id, in the survivor's frame.
  const Bubble& joined = world_.bubble_map.at(survivor);
  std::set<std::uint32_t> new_ids;
  for (const auto& [from, to] : handed->ped_ids) {
    EXPECT_TRUE(new_ids.insert(to).second) << to;
    const game::Ped* arrived = test::find_ped(*joined.peds, to);
    ASSERT_TRUE(arrived) << from << " -> " << to;
    if (placed[absorbed].walkers.contains(from)) {
      const float world_x = arrived->pos.x + float(joined.origin_x);
      EXPECT_NEAR(world_x, absorbed == bubble_id_of(1) ? 1000 : 2500, 60) << from;
      EXPECT_NEAR(arrived->pos.z + float(joined.origin_z), 451, 10) << from;
    }
  }
  // The survivor's own pedestrians stay with it under their ids.
  for (const std::uint32_t id : placed[survivor].walkers) EXPECT_TRUE(test::find_ped(*joined.peds, id)) << id;

  // Player 2 walks off again: the bubble splits, and what is near player 2 goes with the group
  // that does not keep the bubble's id (in the same frame and region, under new ids).
  Bubble& whole = world_.bubble_map.at(survivor);
  const PlacedPeds near_one = add_peds_near(whole, 1000);
  const PlacedPeds near_two = add_peds_near(whole, 2500);
  place(2, 2500);
  const WorldStepOutcome split = step();
  const auto split_change = std::ranges::find_if(
      split.changes, [](const BubbleChange& c) { return std::holds_alternative<bubble_change::Split>(c); });
  ASSERT_NE(split_change, split.changes.end());
  const auto& parting = std::get<bubble_change::Split>(*split_change);
  ASSERT_EQ(parting.id, survivor);
  ASSERT_EQ(parting.into.size(), 1u);
  const std::uint32_t receiver = parting.into[0];
  const BubbleHandOver* parted = hand_over_between(split, survivor, receiver);
  ASSERT_TRUE(parted);
  const bool two_leaves = bubble_id_of(2) == receiver;
  const PlacedPeds& leaving = two_leaves ? near_two : near_one;
  const PlacedPeds& staying = two_leaves ? near_one : near_two;
  const std::set<std::uint32_t> left = giver_ids(*parted);
  EXPECT_TRUE(contains_all(left, leaving.walkers));
  EXPECT_TRUE(contains_none(left, leaving.kept_back));
  EXPECT_TRUE(contains_none(left, staying.walkers));
  const Bubble& giver = world_.bubble_map.at(survivor);
  const Bubble& taker = world_.bubble_map.at(receiver);
  EXPECT_EQ(bubble_origin(taker), bubble_origin(giver));
  for (const std::uint32_t id : leaving.kept_back) EXPECT_TRUE(test::find_ped(*giver.peds, id)) << id;
  for (const std::uint32_t id : staying.walkers) EXPECT_TRUE(test::find_ped(*giver.peds, id)) << id;
  for (const auto& [from, to] : parted->ped_ids) EXPECT_TRUE(test::find_ped(*taker.peds, to)) << from << " -> " << to;
}

}  // namespace
}  // namespace brenvik::multisim
