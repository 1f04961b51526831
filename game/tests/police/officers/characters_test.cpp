/*
 * Checks how police characters enter the combat state and how a car clip takes hold of them.
 * spawn_character appends an ArmedNpc with the next id, a wrapped heading and, when a weapon is
 * given, loaded magazines. start_car_clip later finds the character by that id and places it
 * relative to a car seat, provided combat.clip_map holds the clip. Weapons are found by index in a
 * registry that outlives a single test, so the fixture resets it on both sides of each one.
 */
#include "brenvik/game/police/officers/characters.hpp"

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

class PoliceCharacters : public ::testing::Test {
 protected:
  void SetUp() override { reset_weapon_registry_for_tests(); }
  void TearDown() override { reset_weapon_registry_for_tests(); }

  // A mod weapon of the given magazine and reserve, and its pair when `pair` is set; answers
  // the index of the one asked for.
  WeaponIndex add_mod_weapon(std::uint8_t magazine, std::uint32_t max_reserve, bool pair) {
    // Drops the weapons of an earlier call, because the loop over cases adds the same names again.
    // An index answered by that earlier call must not be used after this point.
    reset_weapon_registry_for_tests();
    WeaponIndex single = 0, twin = 0;
    const auto merged = merge_weapons([&](WeaponMerge& m) -> core::Result<void> {
      m.clear();
      WeaponDef def = builtin_weapons()[weapon::smg];
      def.name = intern_name("service_gun");
      def.magazine = magazine;
      def.max_reserve = max_reserve;
      // The copy starts as the built-in smg, so its links to other weapons are cleared. The twin
      // gets its own link below.
      def.single.reset();
      def.pairs.reset();
      single = BRENVIK_TRY(m.append(def));
      WeaponDef pair_def = def;
      pair_def.name = intern_name("twin_service_gun");
      // The single has to be appended first, since the twin refers to it by the index that append
      // answered.
      pair_def.single = single;
      twin = BRENVIK_TRY(m.append(pair_def));
      return {};
    });
    // The message is evaluated only when the check fails, so error() is not asked of a merge that
    // succeeded. An ASSERT would not compile here, as it needs a function returning void.
    EXPECT_TRUE(merged) << merged.error().full();
    return pair ? twin : single;
  }

  NpcSpawnRequest request(float heading = 0) {
    NpcSpawnRequest r;
    r.model = "cast/cop1.bnt";
    r.position = {3, 0, 4};
    r.heading = heading;
    r.order = npc_order::Passive{};
    return r;
  }
  CombatState combat = new_combat_state(CombatConfig{}, 1);
};

TEST_F(PoliceCharacters, MagazinesFromTheRoundsAndTheWeapon) {
  struct Case {
    std::uint8_t magazine;
    std::uint32_t max_reserve;
    bool pair;
    std::uint32_t rounds, rounds2, reserve;
  };
  // Each character is given 60 rounds. The magazines are always filled, and the reserve is what
  // remains, down to 0 and up to max_reserve. A magazine of 80 leaves 0; a pair of 15 leaves 60 -
  // 30 = 30, capped to 20; a single 15 leaves 45, or 10 where the cap is 10.
  for (const Case& c : {Case{80, 500, false, 80, 0, 0}, Case{15, 20, true, 15, 15, 20}, Case{15, 100, false, 15, 0, 45},
                        Case{15, 10, false, 15, 0, 10}}) {
    const WeaponIndex index = add_mod_weapon(c.magazine, c.max_reserve, c.pair);
    CombatState s = new_combat_state(CombatConfig{}, 1);
    const ActorId id = spawn_character(s, request(), CharacterWeapon{index, 60});
    ASSERT_EQ(s.npcs.size(), 1u);
    ASSERT_TRUE(s.npcs[0].weapon);
    EXPECT_EQ(s.npcs[0].id, id.value);
    EXPECT_EQ(s.npcs[0].weapon->weapon, index);
    EXPECT_EQ(s.npcs[0].weapon->rounds, c.rounds) << int(c.magazine);
    EXPECT_EQ(s.npcs[0].weapon->rounds2, c.rounds2) << int(c.magazine);
    EXPECT_EQ(s.npcs[0].weapon->reserve, c.reserve) << int(c.magazine);
  }
}

TEST_F(PoliceCharacters, AnIndexPastTheRegistryUsesTheFallbackWeapon) {
  // The fallback is the built-in pistol: a magazine of 19 and a reserve of up to 114.
  ASSERT_EQ(weapon_def(60000).name, "pistol");
  const ActorId id = spawn_character(combat, request(), CharacterWeapon{60000, 60});
  const WeaponState& w = *combat.npcs[0].weapon;
  EXPECT_EQ(id, ActorId{1});
  // The state keeps the index it was given; the fallback supplies the magazine and reserve sizes,
  // not a new index.
  EXPECT_EQ(w.weapon, 60000);
  EXPECT_EQ(w.rounds, 19u);
  EXPECT_EQ(w.rounds2, 0u);
  // 60 - 19 = 41, below the cap of 114.
  EXPECT_EQ(w.reserve, 41u);
}

TEST_F(PoliceCharacters, IdsCountUpTheHeadingWrapsAndTheModelIsKept) {
  const ActorId a = spawn_character(combat, request(4.0f), std::nullopt);
  const ActorId b = spawn_character(combat, request(-3.1415927f), std::nullopt);
  const ActorId c = spawn_character(combat, request(1.0f), std::nullopt);
  EXPECT_EQ(a, ActorId{1});
  EXPECT_EQ(b, ActorId{2});
  EXPECT_EQ(c, ActorId{3});
  EXPECT_EQ(combat.next_npc_id, 4u);
  EXPECT_FALSE(combat.npcs[0].weapon);
  EXPECT_EQ(combat.npcs[0].model, "cast/cop1.bnt");
  EXPECT_EQ(combat.npcs[0].side, 2);  // a police character
  // A heading beyond half a turn is moved by one full turn: 4.0 becomes about -2.28. The lower end
  // is not part of the range, so minus pi comes out as plus pi, and 1.0 stays untouched.
  EXPECT_EQ(combat.npcs[0].body.yaw, 4.0f - 6.2831855f);
  EXPECT_EQ(combat.npcs[1].body.yaw, -3.1415927f + 6.2831855f);
  EXPECT_EQ(combat.npcs[2].body.yaw, 1.0f);
  EXPECT_EQ(combat.npcs[0].pos, (Vec3{3, 0, 4}));
}

TEST_F(PoliceCharacters, CarClipWithoutTheClipOnlyWarns) {
  // Has to exist before the calls whose warnings it collects. clip_map is empty here, hence the 0
  // car clips in both texts.
  core::log::CaptureSink sink;
  const ActorId id = spawn_character(combat, request(), std::nullopt);
  start_car_clip(combat, id, std::nullopt, {1, 2, 3}, 0.5f, 1986, 0, 0);
  start_car_clip(combat, id, CarId{7}, {1, 2, 3}, 0.5f, 1986, 0, 0);
  EXPECT_TRUE(sink.contains("combat: ActorId(1) out of None without clip 1986 (0 car clips)"));
  EXPECT_TRUE(sink.contains("combat: ActorId(1) out of Some(CarId(7)) without clip 1986 (0 car clips)"));
  EXPECT_EQ(combat.npcs[0].pos, (Vec3{3, 0, 4}));
  EXPECT_FALSE(combat.npcs[0].clip_motion);
}

TEST_F(PoliceCharacters, CarClipPlacesTheCharacterBelowTheSeat) {
  CarClipTrack track;
  track.samples = {glm::vec4(0), glm::vec4(0)};
  track.clip_id = 1986;
  track.duration = 2.0f;
  combat.clip_map[1986] = track;
  const ActorId id = spawn_character(combat, request(), std::nullopt);
  // A walking order, so that the check for Passive below shows that starting the clip replaces it.
  combat.npcs[0].order = npc_order::GoTo{{9, 0, 9}, true};
  start_car_clip(combat, id, CarId{7}, {1, 2, 3}, 0.5f, 1986, 0.25f, 1);
  const ArmedNpc& npc = combat.npcs[0];
  // The height is the seat's less 1.03, so a seat at 2 puts the character at 0.97; x and z are the
  // seat's own.
  EXPECT_EQ(npc.pos, (Vec3{1, 2 - 1.03f, 3}));
  EXPECT_EQ(npc.body.yaw, 0.5f);
  EXPECT_TRUE(std::holds_alternative<npc_order::Passive>(npc.order));
  ASSERT_TRUE(npc.clip_motion);
  EXPECT_EQ(*npc.clip_motion, (ClipMotion{1986, 0.0f, 0.25f, true, CarId{7}, false}));
  // An unknown character changes nothing.
  start_car_clip(combat, ActorId{99}, CarId{7}, {5, 5, 5}, 0, 1986, 0, 0);
  EXPECT_EQ(combat.npcs.size(), 1u);
  EXPECT_EQ(combat.npcs[0].pos, (Vec3{1, 2 - 1.03f, 3}));
}

TEST_F(PoliceCharacters, ASeatedOfficerStaysWhereTheCombatStepFindsIt) {
  CarClipTrack track;
  // Unlike the track of the test above, these samples differ, by 1 in z, so a character that
  // followed the clip would leave its place.
  track.samples = {glm::vec4(0, 0, 0, 0), glm::vec4(0, 0, 1, 0)};
  track.clip_id = 1986;
  track.duration = 1.0f;
  combat.clip_map[1986] = track;
  NpcSpawnRequest r = request();
  r.ally_slot = 1;  // the seated mark
  const ActorId id = spawn_character(combat, r, std::nullopt);
  start_car_clip(combat, id, CarId{7}, {1, 1.5f, 3}, 0, 1986, 0, 0);
  const Vec3 placed = combat.npcs[0].pos;
  const auto floor = testkit::sim::flat_floor();
  // Ten steps make a third of a second, well inside the clip's one second, so the clip is still
  // running when the position is compared.
  for (int i = 0; i < 10; ++i) combat_step(combat, floor, 1.0f / 30.0f);
  EXPECT_EQ(combat.npcs[0].pos, placed);
}

}  // namespace
}  // namespace brenvik::game
