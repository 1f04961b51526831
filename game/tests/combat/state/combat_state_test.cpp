/*
 * These tests treat CombatState as data and never run a combat step. They cover its initial
 * values, spawning, faction relations, comparing and printing NPC states, moving the world origin
 * and removing an NPC. populated() supplies a state in which many of the fields that hold
 * positions are filled, so that a shift of the origin which misses one shows up. Ids and indices
 * differ: ids count up from 1 and are not reused, while indices close up after a removal.
 */
#include "brenvik/game/combat/state/combat_state.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "brenvik/game/combat/weapon/builtin.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint64_t seed = 28282;
constexpr float pi = std::numbers::pi_v<float>;

// For capsules that are compared with freshly computed ones, where rounding may differ in the last
// bits.
void expect_near(const Vec3& a, const Vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// The default heading of 0.5 matters beyond this helper: the origin shift test rebuilds an NPC's
// capsules with the same 0.5.
NpcSpawnRequest request(NpcOrder order, Vec3 position = {3, 0, 4}, float heading = 0.5f) {
  NpcSpawnRequest r;
  r.position = position;
  r.heading = heading;
  r.order = std::move(order);
  return r;
}

TEST(CombatState, NewStateHoldsTheInitialValues) {
  const CombatConfig config{0.5f, 22.0f, 45.0f, 7};
  const CombatState s = new_combat_state(config, seed);
  EXPECT_TRUE(s.npcs.empty() && s.pickups.empty() && s.events.empty() && s.routes.empty());
  EXPECT_EQ(s.config.first, 0.5f);
  EXPECT_EQ(s.config.flag, 7);
  // The product wraps modulo 2^64, and setting the lowest bit keeps the state from being 0 for any
  // seed.
  EXPECT_EQ(s.rng.state, (seed * 0x9E3779B97F4A7C15ULL) | 1);
  EXPECT_EQ(s.next_npc_id, 1u);
  EXPECT_EQ(s.next_pickup_id, 1u);
  EXPECT_EQ(s.player_faction, 4);
  EXPECT_EQ(s.player_loudness, 3.11328125f);
  EXPECT_TRUE(std::isinf(s.combat_tuning.pickup_lifetime));
  EXPECT_EQ(s.combat_tuning.side_hit_factor, 0.75f);
  EXPECT_EQ(s.combat_tuning.blow_damage, 2.0f);
  // Slot 3 starts with one zeroed block while slot 0 starts empty, so the slots can't all be set
  // up alike.
  ASSERT_EQ(s.spare_arrays[3].size(), 1u);
  EXPECT_EQ(s.spare_arrays[3][0], (std::array<std::uint8_t, 16>{}));
  EXPECT_TRUE(s.spare_arrays[0].empty());
  EXPECT_FALSE(s.focus_npc.has_value());
  EXPECT_EQ(s.reaction_clips[3].id, 15u);
  EXPECT_EQ(s.reaction_clips[3].b, 0.98f);
  EXPECT_EQ(s.combat_clips.front().id, 2079u);
  EXPECT_EQ(s.combat_clips.back().id, 787u);
  // The player view: capsules at the origin, part 255 for the last hit, flag 4 set, aim down -z.
  const HitCapsules origin = hit_capsules({}, 0, false, false, 1.0f);
  for (std::size_t i = 0; i < capsule_count; ++i) EXPECT_EQ(s.player.capsules.capsules[i].a, origin.capsules[i].a);
  EXPECT_EQ(s.player.last_hit.part, 255);
  EXPECT_EQ(s.player.flags, (std::array<std::uint8_t, 8>{0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(s.player.aim_direction, (Vec3{0, 0, -1}));
  EXPECT_EQ(s.player.aim_range, std::numeric_limits<float>::max());
  EXPECT_FALSE(s.player.weapon.has_value());
  // No arrest under way: both values 0, both blocks clear.
  EXPECT_EQ(s.arrest_values, (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(s.arrest_blocks, (std::array<bool, 2>{false, false}));
}

// Zero has to be replaced before the multiplication. The formula alone would turn seed 0 into
// state 1, whereas seed 1 gives the multiplier itself, which is already odd.
TEST(CombatState, SeedZeroIsSeedOne) {
  EXPECT_EQ(new_combat_state({}, 0).rng.state, new_combat_state({}, 1).rng.state);
  EXPECT_NE(new_combat_state({}, 2).rng.state, new_combat_state({}, 1).rng.state);
}

TEST(CombatState, RelationsReadTheTableAndClampFactions) {
  const CombatState s = new_combat_state({}, seed);
  struct Case {
    std::uint8_t observer, other;
    std::int8_t expected;
  };
  // Factions beyond the table are pulled back to its edge instead of being read past it: 200
  // against 5 gives the same -1 as 8 against 5. The order of the pair matters, since the first is
  // the one who judges.
  for (const Case& c : {Case{0, 0, -1}, {0, 2, 0}, {1, 7, -1}, {5, 4, 0}, {6, 3, 0}, {6, 4, -1}, {7, 8, -1},
                        {8, 5, -1}, {8, 1, 0}, {2, 1, 1}, {200, 5, -1}, {8, 200, 1}, {20, 20, 1}})
    EXPECT_EQ(relation(s, c.observer, c.other), c.expected) << int(c.observer) << " " << int(c.other);
}

TEST(CombatState, SpawnTakesIdsInOrderWithTheOrdersSideAndState) {
  CombatState s = new_combat_state({}, seed);
  struct Case {
    NpcOrder order;
    std::uint8_t side;
    bool alerted;
  };
  // Default, Patrol and Aggressive orders put the NPC on side 1, the others on side 2. Only
  // Aggressive starts out alerted, with 0.2 on its timer; the rest start idle.
  const std::vector<Case> cases{{npc_order::Default{}, 1, false},
                                {npc_order::Patrol{{{1, 0, 1}}}, 1, false},
                                {npc_order::Aggressive{}, 1, true},
                                {npc_order::Passive{}, 2, false},
                                {npc_order::Approach{5}, 2, false},
                                {npc_order::GoTo{{9, 0, 9}, true}, 2, false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::uint32_t id = spawn_armed_npc(s, request(cases[i].order));
    EXPECT_EQ(id, i + 1);
    const ArmedNpc& npc = s.npcs.back();
    EXPECT_EQ(npc.id, id);
    EXPECT_EQ(npc.side, cases[i].side) << i;
    // Compares only which kind of order was kept, not its points or values.
    EXPECT_EQ(npc.order.index(), cases[i].order.index());
    if (cases[i].alerted)
      EXPECT_TRUE(npc_state_eq(npc.state, npc_state::Alerted{0.2f}));
    else
      EXPECT_TRUE(npc_state_eq(npc.state, npc_state::Idle{}));
  }
  EXPECT_EQ(s.next_npc_id, 7u);
}

// Builds NPCs without a state, so the ids 17 and 20 are given by hand and no counter is involved.
TEST(CombatState, NewArmedNpcHasItsInitialValuesAndFirstCapsules) {
  NpcSpawnRequest r = request(npc_order::Passive{}, {3, 1, 4}, 0.5f);
  r.weapon = WeaponState{.rounds = 12, .reserve = 36, .weapon = weapon::pistol};
  const ArmedNpc npc = new_armed_npc(17, r);
  EXPECT_EQ(npc.pos, (Vec3{3, 1, 4}));
  EXPECT_EQ(npc.body.position, (Vec3{3, 1, 4}));
  EXPECT_FLOAT_EQ(npc.body.yaw, 0.5f);
  // Facing uses the mirrored angle, pi minus the heading, while the body keeps the heading as it
  // is.
  EXPECT_FLOAT_EQ(npc.facing, pi - 0.5f);
  // The gain varies with the last digit of the id: 17 gives 0.91 + 7 * 0.003 = 0.931, and 20 below
  // gives plain 0.91.
  EXPECT_FLOAT_EQ(npc.alert_gain, 0.91f + 7 * 0.003f);
  EXPECT_EQ(npc.faction, 6);
  // Slot 255 stands for no ally slot, so no ally data is made. The second NPC asks for slot 3 and
  // does get it.
  EXPECT_EQ(npc.ally_slot, 255);
  EXPECT_FALSE(npc.ally.has_value());
  EXPECT_EQ(npc.att, Attitude::Alerted);
  EXPECT_EQ(npc.beh, 4);
  EXPECT_EQ(npc.fire_timer, 0.5f);
  EXPECT_EQ(npc.hit_mark.part, 255);
  EXPECT_EQ(npc.pending.kind, 255);
  EXPECT_FALSE(npc.cover_cache.valid);
  EXPECT_TRUE(npc.path.points.empty() && !npc.path.has_goal);
  EXPECT_EQ(npc.tuning.cover_radius, 10.0f);
  EXPECT_EQ(npc.tuning.view_half_angle, 1.13446f);
  ASSERT_TRUE(npc.weapon.has_value());
  EXPECT_EQ(npc.weapon->rounds, 12u);
  EXPECT_EQ(npc.vitals.health, npc_vitals().health);
  const HitCapsules expected = hit_capsules({3, 1, 4}, 0.5f, false, false, 1.0f);
  for (std::size_t i = 0; i < capsule_count; ++i) {
    EXPECT_EQ(npc.capsules.capsules[i].a, expected.capsules[i].a);
    EXPECT_EQ(npc.capsules.capsules[i].b, expected.capsules[i].b);
  }
  // A heading whose mirror leaves (-pi, pi] wraps back in; own health values replace the defaults.
  r.heading = -pi;
  Vitals own;
  own.health = own.max_health = 20;
  r.vitals = own;
  r.ally_slot = 3;
  const ArmedNpc other = new_armed_npc(20, r);
  EXPECT_GT(other.facing, -pi);
  EXPECT_LE(other.facing, pi);
  // The mirror of -pi is pi + pi, a full turn, which wraps to about 0. The tolerance absorbs the
  // rounding of pi in float.
  EXPECT_NEAR(std::abs(other.facing), 0.0f, 1e-5f);
  EXPECT_EQ(other.vitals.health, 20.0f);
  EXPECT_FLOAT_EQ(other.alert_gain, 0.91f);
  EXPECT_TRUE(other.ally.has_value());
}

// Two states are equal when they are the same variant and all their fields match exactly. Alerted
// and Advance with the same 0.2 differ by variant alone, and two cover spots differ by their
// normal alone. Timers compare as plain floats, so a NaN timer makes a state unequal even to a
// copy of itself.
TEST(NpcState, EqualityComparesTagsTimersAndCoverSpots) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CoverSpot spot{{1, 0, 2}, {1.5f, 0, 2}, {0, 0, 1}};
  CoverSpot moved = spot;
  moved.normal.x = 0.5f;
  struct Case {
    NpcState a, b;
    bool equal;
  };
  const std::vector<Case> cases{
      {npc_state::Idle{}, npc_state::Idle{}, true},
      {npc_state::Dead{}, npc_state::Dead{}, true},
      {npc_state::Idle{}, npc_state::Dead{}, false},
      {npc_state::Alerted{nan}, npc_state::Alerted{nan}, false},
      {npc_state::Alerted{0.2f}, npc_state::Alerted{0.2f}, true},
      {npc_state::Alerted{0.2f}, npc_state::Advance{0.2f}, false},
      {npc_state::Flee{1}, npc_state::Flee{2}, false},
      {npc_state::HitReact{1}, npc_state::HitReact{1}, true},
      {npc_state::MoveToCover{spot, 1}, npc_state::MoveToCover{spot, 1}, true},
      {npc_state::MoveToCover{spot, 1}, npc_state::MoveToCover{moved, 1}, false},
      {npc_state::InCover{spot, true, 1}, npc_state::InCover{spot, false, 1}, false},
      {npc_state::InCover{spot, true, 1}, npc_state::InCover{spot, true, 1}, true},
      {npc_state::Surrender{}, npc_state::Surrender{}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(npc_state_eq(cases[i].a, cases[i].b), cases[i].equal) << i;
}

// The text is compared character for character, so changing the format breaks this test. Whole
// floats keep one decimal (2 prints as 2.0), variants without fields print just their name, and a
// route cover shows its number in parentheses.
TEST(NpcState, DebugTextNamesVariantsAndFields) {
  EXPECT_EQ(debug_text(NpcState{npc_state::Idle{}}), "Idle");
  EXPECT_EQ(debug_text(NpcState{npc_state::Alerted{0.5f}}), "Alerted { timer: 0.5 }");
  EXPECT_EQ(debug_text(NpcState{npc_state::InCover{{{1, 0, 2}, {1, 0, 3}, {0, 0, 1}}, true, 2}}),
            "InCover { cover: CoverSpot { hide: Vec3(1.0, 0.0, 2.0), peek: Vec3(1.0, 0.0, 3.0), normal: Vec3(0.0, 0.0, "
            "1.0) }, peeking: true, timer: 2.0 }");
  EXPECT_EQ(debug_text(Attitude::Alert), "Alert");
  EXPECT_EQ(debug_text(RouteNode{route_node::Cover{3}}), "Cover(3)");
  EXPECT_EQ(debug_text(RouteNode{route_node::Point{}}), "Point");
}

// Gives two NPCs, ids 1 and 2, with the first one carrying nearly all the optional data. A new
// field that holds a world position belongs here and in the origin shift test, or nothing will
// notice when it is left behind.
CombatState populated() {
  CombatState s = new_combat_state({}, seed);
  spawn_armed_npc(s, request(npc_order::GoTo{{20, 0, 20}, false}, {10, 0, -5}));
  spawn_armed_npc(s, request(npc_order::Patrol{{{1, 0, 1}, {2, 0, 2}}}, {12, 0, -5}));
  // Taken only after both spawns, because a growing vector may move its elements and leave an
  // earlier reference dangling.
  ArmedNpc& a = s.npcs[0];
  a.state = npc_state::InCover{{{11, 0, -5}, {11, 0, -4}, {0, 0, 1}}, false, 1};
  a.last_seen = Vec3{5, 0, 5};
  a.heard_at = Vec3{6, 0, 6};
  a.hand_point = Vec3{6, 1, 6};
  a.path.points = {{7, 0, 7}};
  a.path.has_goal = true;
  a.path.goal = {8, 0, 8};
  a.cover_cache.valid = true;
  a.clip_motion = ClipMotion{};
  a.clip_motion->floor = 2;
  Route route;
  route.points = {{0, 0, 0}, {10, 0, 0}};
  route.entered_at = Vec3{5, 0, 0};
  // A copy, as is the one pushed to s.routes, so an origin shift has to move both.
  a.script = route;
  s.routes.push_back(route);
  s.pickups.push_back({.id = 1, .position = {10, 1, -5}});
  s.player.position = {10, 0, -5};
  s.player.aim_origin = {10, 1.5f, -5};
  s.player.aim_direction = {0.6f, 0, 0.8f};
  s.events.push_back({combat_event::hit, HitEvent{1, 0, 1, {10, 1, -5}, {1, 0, 0}, 1}});
  s.events.push_back({combat_event::killed, KilledEvent{1, 0, 1}});
  SolidBody half;
  // The fourth component w is 0.5 here and 0 in the second body, to tell a scaled point from one
  // that a shift must leave alone.
  half.transform[3] = {20, 0, 10, 0.5f};
  s.solid_bodies.push_back(half);
  SolidBody free;
  free.transform[3] = {20, 0, 10, 0};
  s.solid_bodies.push_back(free);
  return s;
}

TEST(CombatState, RebaseByZeroChangesNothing) {
  CombatState s = populated();
  rebase_combat(s, {0, 0, 0});
  // The fixed seed and values make a second call give the same state, so it can serve as the
  // untouched copy. Exact comparison holds because subtracting 0 leaves a float's value unchanged.
  const CombatState fresh = populated();
  EXPECT_EQ(s.npcs[0].pos, fresh.npcs[0].pos);
  EXPECT_EQ(s.npcs[0].path.goal, fresh.npcs[0].path.goal);
  EXPECT_EQ(s.pickups[0].position, fresh.pickups[0].position);
  EXPECT_EQ(s.player.aim_origin, fresh.player.aim_origin);
  EXPECT_EQ(s.routes[0].points, fresh.routes[0].points);
}

// The offset is subtracted, so what stood at {10, 0, -5} ends at the origin and the GoTo point
// {20, 0, 20} becomes {10, 0, 25}. Directions and normals describe no place and must keep their
// values.
TEST(CombatState, RebaseMovesEveryStoredPositionButNotDirections) {
  CombatState s = populated();
  const Vec3 o{10, 0, -5};
  rebase_combat(s, o);
  EXPECT_EQ(s.pickups[0].position, (Vec3{0, 1, 0}));
  EXPECT_EQ(s.player.position, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.player.aim_origin, (Vec3{0, 1.5f, 0}));
  EXPECT_EQ(s.player.aim_direction, (Vec3{0.6f, 0, 0.8f}));
  const ArmedNpc& a = s.npcs[0];
  EXPECT_EQ(a.pos, (Vec3{0, 0, 0}));
  EXPECT_EQ(a.body.position, (Vec3{0, 0, 0}));
  EXPECT_EQ(std::get<npc_order::GoTo>(a.order).point, (Vec3{10, 0, 25}));
  const auto& cover = std::get<npc_state::InCover>(a.state).cover;
  EXPECT_EQ(cover.hide, (Vec3{1, 0, 0}));
  EXPECT_EQ(cover.peek, (Vec3{1, 0, 1}));
  EXPECT_EQ(cover.normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(*a.last_seen, (Vec3{-5, 0, 10}));
  EXPECT_EQ(*a.heard_at, (Vec3{-4, 0, 11}));
  EXPECT_EQ(*a.hand_point, (Vec3{-4, 1, 11}));
  EXPECT_EQ(a.path.points[0], (Vec3{-3, 0, 12}));
  EXPECT_EQ(a.path.goal, (Vec3{-2, 0, 13}));
  // The cached cover is dropped, not moved, so it can't be used with coordinates from before the
  // shift.
  EXPECT_FALSE(a.cover_cache.valid);
  EXPECT_EQ(a.script->points[1], (Vec3{0, 0, 5}));
  EXPECT_EQ(*a.script->entered_at, (Vec3{-5, 0, 5}));
  EXPECT_EQ(s.routes[0].points[0], (Vec3{-10, 0, 5}));
  EXPECT_EQ(std::get<npc_order::Patrol>(s.npcs[1].order).points[1], (Vec3{-8, 0, 7}));
  // The shifted capsules must match those built afresh at the new position, so hit tests stay in
  // line with the body.
  const HitCapsules expected = hit_capsules({0, 0, 0}, 0.5f, false, false, 1.0f);
  expect_near(a.capsules.capsules[0].a, expected.capsules[0].a);
  expect_near(a.capsules.centre, expected.centre);
  // The hit moves, the kill (no point) stays as it was.
  EXPECT_EQ(std::get<HitEvent>(s.events[0].payload).point, (Vec3{0, 1, 0}));
  EXPECT_EQ(std::get<HitEvent>(s.events[0].payload).direction, (Vec3{1, 0, 0}));
  EXPECT_EQ(std::get<KilledEvent>(s.events[1].payload).target, 1u);
  // A solid body's homogeneous point moves by w times the offset.
  EXPECT_EQ(s.solid_bodies[0].transform[3], (glm::vec4{15, 0, 12.5f, 0.5f}));
  EXPECT_EQ(s.solid_bodies[1].transform[3], (glm::vec4{20, 0, 10, 0}));
  // A clip's floor moves by the offset's height only.
  CombatState up = populated();
  rebase_combat(up, {3, 1.5f, 4});
  // 2 - 1.5 = 0.5; the 3 and the 4 of the offset have no effect on a height.
  EXPECT_EQ(up.npcs[0].clip_motion->floor, 0.5f);
}

// Removes the middle one of ids 1, 2 and 3 while the focus, the relation and another NPC's target
// all point at it. Each has to be cleared, while a target on the player stays.
TEST(CombatState, RemoveNpcClearsEveryReferenceToIt) {
  CombatState s = populated();
  spawn_armed_npc(s, request(npc_order::Passive{}));
  s.focus_npc = 2;
  s.relation_npc = 2;
  s.npcs[0].target = true;
  s.npcs[0].target_kind = 1;
  s.npcs[0].target_id = 2;
  s.npcs[2].target = true;  // the player: kept
  s.npcs[2].target_kind = 0;
  EXPECT_TRUE(remove_npc(s, 2));
  ASSERT_EQ(s.npcs.size(), 2u);
  EXPECT_EQ(s.npcs[0].id, 1u);
  // Id 3 has moved from index 2 to index 1, so an index kept across a removal may name a different
  // NPC.
  EXPECT_EQ(s.npcs[1].id, 3u);
  EXPECT_FALSE(s.focus_npc.has_value());
  EXPECT_FALSE(s.relation_npc.has_value());
  EXPECT_FALSE(s.npcs[0].target);
  EXPECT_TRUE(s.npcs[1].target);
  // An id that is no longer there is reported with false and is not an error.
  EXPECT_FALSE(remove_npc(s, 2));
  // The counter never gives a removed id again.
  EXPECT_EQ(spawn_armed_npc(s, request(npc_order::Passive{})), 4u);
  // Removing some other NPC must leave the focus alone.
  s.focus_npc = 1;
  EXPECT_TRUE(remove_npc(s, 3));
  EXPECT_EQ(s.focus_npc, 1u);
}

// The flag alone doesn't show whether an NPC still refers to the removed one, since kind and id
// can outlast it. If they were left, setting the flag again later would point at an NPC that is
// gone. Only entries with the removed id are reset; the third NPC keeps its own old target, id 1.
TEST(CombatState, RemoveNpcClearsATargetKeptBehindAClearFlag) {
  CombatState s = populated();
  spawn_armed_npc(s, request(npc_order::Passive{}));
  s.npcs[0].target = false;  // the kind and id stay from an earlier target
  s.npcs[0].target_kind = 1;
  s.npcs[0].target_id = 2;
  s.npcs[2].target = false;
  s.npcs[2].target_kind = 1;
  s.npcs[2].target_id = 1;  // another NPC's: kept
  EXPECT_TRUE(remove_npc(s, 2));
  EXPECT_EQ(s.npcs[0].target_kind, 0u);
  EXPECT_EQ(s.npcs[0].target_id, 0u);
  EXPECT_FALSE(s.npcs[0].target);
  EXPECT_EQ(s.npcs[1].target_kind, 1u);
  EXPECT_EQ(s.npcs[1].target_id, 1u);
}

}  // namespace
}  // namespace brenvik::game
