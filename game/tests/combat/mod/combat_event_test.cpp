/*
 * Checks which combat events follow the world when its origin moves. shift_combat_event subtracts
 * the offset from one position in the payload, and combat_event_moves_with_frame says for which
 * kinds it does so. The tests shift a sample of each payload type, then compare the moving kinds
 * with a written list. A new kind that carries a position needs an entry in both the samples and
 * that list.
 */
#include "brenvik/game/combat/mod/combat_event.hpp"

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

constexpr Vec3 p{10, 20, 30}, n{0, 1, 0}, d{1, 0, 0};
constexpr Vec3 offset{4, 5, 6};
// p minus offset: 10 - 4, 20 - 5, 30 - 6.
constexpr Vec3 moved{6, 15, 24};

// One event of every kind, each with the same point in every Vec3 field it has.
std::vector<CombatEvent> every_kind() {
  return {
      {0, BodyHitEvent{7, {1, 2, 3}, 3, p, p, p, true}},
      {1, BodyHitEvent{8, {}, 3, p, p, p, false}},
      {2, ShotEvent{3, p, p, 4}},
      {4, NpcWeaponEvent{3, 2}},
      {7, NpcWeaponEvent{3, 2}},
      {8, WorldImpactEvent{3, p, p, 17, 2}},
      {9, WorldImpactEvent{3, p, p, 17, 2}},
      {10, HitEvent{5, 0, 1.5f, p, p, 1}},
      {11, KilledEvent{5, 0, 0}},
      {12, PlayerHealthEvent{3.5f}},
      {13, PlayerKilledEvent{9}},
      {14, NpcWeaponEvent{3, 1}},
      {17, PickupAppearedEvent{3, 12, 1}},
      {19, FocusDownEvent{3, 1}},
      {20, PointEvent{p}},
      {23, PlayerBlowEvent{WeaponIndex{9}, 3, 0, 1.0f}},
      {24, BarkEvent{3, 6}},
      {25, PointEvent{p}},
      {26, PointEvent{p}},
      {27, PointEvent{p}},
  };
}

TEST(CombatEvent, RebaseMovesOnlyTheOnePointOfTheMovingKinds) {
  for (CombatEvent e : every_kind()) {
    const CombatEvent before = e;
    shift_combat_event(e, offset);
    const bool moves = combat_event_moves_with_frame(e.kind);
    EXPECT_EQ(e.kind, before.kind);
    std::visit(
        [&](const auto& after) {
          using T = std::decay_t<decltype(after)>;
          // The copy made before the shift must hold the same payload type; std::get throws if the
          // shift ever changed it.
          const T& old = std::get<T>(before.payload);
          if constexpr (std::is_same_v<T, BodyHitEvent>) {
            // Point, normal and direction all start as p, so a shift applied to the wrong field
            // shows up as a mismatch.
            EXPECT_EQ(after.point, moves ? moved : p);
            EXPECT_EQ(after.normal, old.normal);
            EXPECT_EQ(after.direction, old.direction);
            EXPECT_EQ(after.tag, old.tag);
          } else if constexpr (std::is_same_v<T, ShotEvent>) {
            EXPECT_EQ(after.origin, moved);
            EXPECT_EQ(after.direction, old.direction);  // a direction never moves
          } else if constexpr (std::is_same_v<T, WorldImpactEvent>) {
            EXPECT_EQ(after.point, moved) << e.kind;
            EXPECT_EQ(after.normal, old.normal);
            EXPECT_EQ(after.surface, 17);
          } else if constexpr (std::is_same_v<T, HitEvent>) {
            EXPECT_EQ(after.point, moved);
            EXPECT_EQ(after.direction, old.direction);
            EXPECT_EQ(after.amount, 1.5f);
          } else if constexpr (std::is_same_v<T, PointEvent>) {
            EXPECT_EQ(after.point, moved) << e.kind;
          } else if constexpr (std::is_same_v<T, BarkEvent>) {
            EXPECT_EQ(after.npc, 3u);
            EXPECT_EQ(after.code, 6);
          }
        },
        e.payload);
  }
  const std::vector<std::uint32_t> moving = {0, 1, 2, 8, 9, 10, 20, 25, 26, 27};
  // Going up to 39 also covers numbers with no sample above, such as 3 and 5, which must not move.
  for (std::uint32_t kind = 0; kind < 40; ++kind)
    EXPECT_EQ(combat_event_moves_with_frame(kind), std::find(moving.begin(), moving.end(), kind) != moving.end())
        << kind;
}

TEST(CombatEvent, AKindOutsideTheListKeepsAPointPayload) {
  // The kind decides, not the payload type: 21 is not a moving kind, so even a PointEvent stays
  // where it was.
  CombatEvent e{21, PointEvent{p}};
  shift_combat_event(e, offset);
  EXPECT_EQ(std::get<PointEvent>(e.payload).point, p);
}

}  // namespace
}  // namespace brenvik::game
