#include "brenvik/game/combat/state/fire.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

std::vector<std::uint32_t> kinds(const CombatState& s) {
  std::vector<std::uint32_t> k;
  for (const CombatEvent& e : s.events) k.push_back(e.kind);
  return k;
}

template <typename T>
const T& payload(const CombatState& s, std::size_t i) {
  return std::get<T>(s.events.at(i).payload);
}

// A plain NPC standing at `at` facing +x (heading pi/2), with a pistol.
std::uint32_t add_npc(CombatState& s, Vec3 at) {
  NpcSpawnRequest r;
  r.position = at;
  r.heading = std::numbers::pi_v<float> / 2;
  r.order = npc_order::Default{};
  r.weapon = WeaponState{.rounds = 5, .reserve = 10, .weapon = weapon::pistol};
  return spawn_armed_npc(s, r);
}

// The state with the player 100 m away (out of every shot) unless a test moves it.
CombatState state_far_player() {
  CombatState s = new_combat_state(CombatConfig{}, 28282);
  s.player.position = {0, 0, 100};
  s.player.capsules = hit_capsules(s.player.position, 0, false, false, 1);
  return s;
}

// A triangle in the plane x = at with a corner at y = z = -1 and legs of 6 m along y and z.
ShapeTriangle plate(float at, std::uint8_t solid) {
  ShapeTriangle t;
  t.tag[0] = solid;
  t.tag[2] = static_cast<std::uint8_t>(at);
  t.corner = {at, -1, -1};
  t.edge1 = {0, 6, 0};
  t.edge2 = {0, 0, 6};
  return t;
}

SolidBody body_of(std::vector<ShapeTriangle> triangles, std::uint32_t kind, std::uint32_t id) {
  SolidBody b;
  b.shape = std::make_shared<const BodyShape>(make_body_shape(std::move(triangles)));
  b.kind = kind;
  b.id = id;
  return b;
}

// A route of one point (the NPC is scripted; no rule here walks it).
Route route_at(const Vec3& point) {
  Route r;
  r.points = {point};
  return r;
}

const Vec3 east{1, 0, 0};

TEST(ShowsWeapon, HandgunsAreOutOfSightWhileTheStartFlagIsSet) {
  PlayerView v;
  EXPECT_FALSE(shows_weapon(v));
  v.weapon = WeaponState{.weapon = weapon::shotgun};
  EXPECT_TRUE(shows_weapon(v));
  v.weapon = WeaponState{.weapon = weapon::pistol};
  EXPECT_FALSE(shows_weapon(v));
  v.flags[3] = 0;
  EXPECT_TRUE(shows_weapon(v));
}

TEST(NpcFire, AWallStopsTheShotWithAnImpact) {
  CombatState s = state_far_player();
  const std::uint32_t shooter = add_npc(s, {0, 0, 0});
  const auto walls = testkit::sim::wall(5, 10);
  npc_fire(s, shooter, weapon::pistol, {0, 1, 0}, east, walls);
  ASSERT_EQ(kinds(s), (std::vector<std::uint32_t>{2, 8}));
  const auto& shot = payload<ShotEvent>(s, 0);
  EXPECT_EQ(shot.shooter, shooter);
  EXPECT_EQ(shot.weapon, weapon::pistol);
  const auto& impact = payload<WorldImpactEvent>(s, 1);
  EXPECT_EQ(impact.shooter, shooter);
  EXPECT_NEAR(impact.point.x, 5, 1e-4f);
  EXPECT_NEAR(impact.normal.x, -1, 1e-4f);
  // Nothing in range: the shot alone.
  s.events.clear();
  npc_fire(s, shooter, weapon::pistol, {0, 1, 0}, {-1, 0, 0}, walls);
  EXPECT_EQ(kinds(s), (std::vector<std::uint32_t>{2}));
}

TEST(NpcFire, SpreadingWeaponsLoseDamageWithDistanceButDealAtLeastOne) {
  struct Case {
    WeaponIndex weapon;
    float target_x;
    float amount;
  };
  // The chest capsule's front is about 0.2 m before its axis: hits at about 7 m (4 x (1 - 49 / 225)
  // = 3.1) and 14 m (0.5, raised to 1).
  const Case cases[] = {{weapon::shotgun, 7.2f, 3}, {weapon::shotgun, 14.2f, 1}, {weapon::pistol, 7.2f, 1},
                        {weapon::pistol, 30, 1}};
  for (const Case& c : cases) {
    CombatState s = state_far_player();
    const std::uint32_t shooter = add_npc(s, {0, 0, 0});
    const std::uint32_t target = add_npc(s, {c.target_x, 0, 0});
    const Vec3 chest = s.npcs[1].capsules.capsules[1].a;
    npc_fire(s, shooter, c.weapon, {0, chest.y, chest.z}, east, testkit::sim::flat_floor());
    ASSERT_GE(s.events.size(), 2u);
    const auto& hit = payload<HitEvent>(s, 1);
    EXPECT_EQ(hit.target, target);
    EXPECT_EQ(hit.attacker, shooter);
    EXPECT_EQ(hit.amount, c.amount) << c.target_x;
    EXPECT_LT(s.npcs[1].vitals.health, 6);
  }
}

TEST(NpcFire, ShootersTheDeadAndThePlayerForItselfAreNotHit) {
  CombatState s = state_far_player();
  const std::uint32_t shooter = add_npc(s, {0, 0, 0});
  const std::uint32_t dead = add_npc(s, {3, 0, 0});
  const std::uint32_t behind = add_npc(s, {6, 0, 0});
  s.npcs[1].state = npc_state::Dead{};
  const Vec3 origin{0, 1.2f, 0};  // inside the shooter's own capsules
  npc_fire(s, shooter, weapon::pistol, origin, east, testkit::sim::flat_floor());
  ASSERT_GE(s.events.size(), 2u);
  EXPECT_EQ(payload<HitEvent>(s, 1).target, behind);
  // At 0 health the NPC in front is passed as well.
  s.npcs[1].state = npc_state::Idle{};
  s.npcs[1].vitals.health = 0;
  s.events.clear();
  npc_fire(s, shooter, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(s, 1).target, behind);
  // Alive, it takes the shot.
  s.npcs[1].vitals.health = 6;
  s.events.clear();
  npc_fire(s, shooter, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(s, 1).target, dead);

  // The player in the line: an NPC's shot hits it, the player's own does not.
  CombatState p = state_far_player();
  p.player.position = {4, 0, 0};
  p.player.capsules = hit_capsules(p.player.position, 0, false, false, 1);
  add_npc(p, {8, 0, 0});
  npc_fire(p, 0, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(p, 1).target, 1u);
  p.events.clear();
  npc_fire(p, 9, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(p, 1).target, 0u);
  // Other owners' bodies are targets too.
  CombatState b = state_far_player();
  b.bodies.push_back({0x40000001, hit_capsules({5, 0, 0}, 0, false, false, 1)});
  npc_fire(b, 7, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(b, 1).target, 0x40000001u);
}

TEST(NpcFire, PassThroughTrianglesAreReportedNearestFirstBeforeTheOutcome) {
  CombatState s = state_far_player();
  s.solid_bodies.push_back(body_of({plate(6, 1), plate(3, 0)}, 1, 77));
  npc_fire(s, 5, weapon::pistol, {0, 0, 0}, east, testkit::sim::flat_floor());
  ASSERT_EQ(kinds(s), (std::vector<std::uint32_t>{2, 1, 1}));
  const auto& through = payload<BodyHitEvent>(s, 1);
  const auto& stop = payload<BodyHitEvent>(s, 2);
  EXPECT_EQ(through.body, 77u);
  EXPECT_NEAR(through.point.x, 3, 1e-4f);
  EXPECT_EQ(through.tag[0], 0);
  EXPECT_NEAR(stop.point.x, 6, 1e-4f);
  EXPECT_EQ(stop.shooter, 5u);
  // A character before the solid plate: the pass-through hit, then the character's hit.
  add_npc(s, {4.5f, 0, 0});
  s.events.clear();
  npc_fire(s, 5, weapon::pistol, {0, 1.2f, 0}, east, testkit::sim::flat_floor());
  EXPECT_EQ(kinds(s), (std::vector<std::uint32_t>{2, 1, 10}));
  // Fired from within the body's bounds the body stops nothing.
  CombatState inside = state_far_player();
  inside.solid_bodies.push_back(body_of({plate(6, 1), plate(3, 0)}, 0, 78));
  npc_fire(inside, 5, weapon::pistol, {3.5f, 0, 0}, east, testkit::sim::flat_floor());
  EXPECT_EQ(kinds(inside), (std::vector<std::uint32_t>{2}));
  // A pass-through plate with nothing behind it: reported, and the shot flies on.
  CombatState open = state_far_player();
  open.solid_bodies.push_back(body_of({plate(3, 0)}, 0, 79));
  npc_fire(open, 5, weapon::pistol, {0, 0, 0}, east, testkit::sim::wall(10, 10));
  EXPECT_EQ(kinds(open), (std::vector<std::uint32_t>{2, 0, 8}));
}

TEST(NpcFire, ProvokesUnscriptedNpcsWithin45Metres) {
  CombatState s = state_far_player();
  add_npc(s, {2, 0, 0});
  add_npc(s, {44, 0, 0});
  add_npc(s, {46, 0, 0});
  add_npc(s, {10, 0, 0});
  s.npcs[3].script = route_at({10, 0, 0});
  npc_fire(s, 9, weapon::pistol, {0, 1, 0}, {0, 1, 0}, testkit::sim::flat_floor());
  EXPECT_TRUE(std::holds_alternative<npc_state::Alerted>(s.npcs[0].state));
  EXPECT_TRUE(std::holds_alternative<npc_state::Alerted>(s.npcs[1].state));
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(s.npcs[2].state));
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(s.npcs[3].state));
  // The shooter itself is not provoked by its own shot.
  CombatState own = state_far_player();
  const std::uint32_t shooter = add_npc(own, {0, 0, 0});
  npc_fire(own, shooter, weapon::pistol, {0, 1, 0}, {0, 1, 0}, testkit::sim::flat_floor());
  ASSERT_EQ(kinds(own), (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(own.npcs[0].state));
}

TEST(NpcFire, TheImpactIsHeardWhereItLands) {
  // A calm scripted NPC 40 m from the muzzle (beyond its 30 m) and 5 m from the wall's impact.
  const auto make = [] {
    CombatState s = state_far_player();
    add_npc(s, {30, 0, 40});
    s.npcs[0].script = route_at({30, 0, 40});
    s.npcs[0].att = Attitude::Calm;
    return s;
  };
  CombatState s = make();
  npc_fire(s, 9, weapon::pistol, {0, 1, 40}, {1, 0, 0}, testkit::sim::wall(25, 10));
  EXPECT_EQ(s.npcs[0].att, Attitude::Alert);
  CombatState quiet = make();
  npc_fire(quiet, 9, weapon::pistol, {0, 1, 40}, {-1, 0, 0}, testkit::sim::wall(25, 10));
  EXPECT_EQ(quiet.npcs[0].att, Attitude::Calm);
}

TEST(NpcFire, TheImpactIsHeardFor24Metres) {
  // The shot from (0, 1, 40) along +x meets the wall at (25, 1, 40); calm scripted NPCs stand
  // level with the impact, 23.9 and 24.1 m from it along +z and more than 30 m from the muzzle.
  CombatState s = state_far_player();
  for (const float dz : {23.9f, 24.1f, -23.9f}) {
    add_npc(s, {25, 1, 40 + dz});
    s.npcs.back().script = route_at(s.npcs.back().pos);
    s.npcs.back().att = Attitude::Calm;
  }
  npc_fire(s, 9, weapon::pistol, {0, 1, 40}, {1, 0, 0}, testkit::sim::wall(25, 10));
  ASSERT_EQ(kinds(s).back(), combat_event::world_impact);
  EXPECT_NEAR(payload<WorldImpactEvent>(s, s.events.size() - 1).point.x, 25.0f, 1e-4f);
  EXPECT_EQ(s.npcs[0].att, Attitude::Alert);
  EXPECT_EQ(s.npcs[1].att, Attitude::Calm);
  EXPECT_EQ(s.npcs[2].att, Attitude::Alert);
}

TEST(NpcFire, OfCharactersHitAtTheSameDistanceTheFirstConsideredIsHit) {
  // The player, then the NPCs in list order, then the other bodies: all with the same capsules.
  const HitCapsules capsules = hit_capsules({4, 0, 0}, 0, false, false, 1);
  const auto state_with = [&](bool player, int npcs, bool other) {
    CombatState s = state_far_player();
    if (player) s.player.capsules = capsules;
    for (int i = 0; i < npcs; ++i) {
      add_npc(s, {4, 0, 0});
      s.npcs.back().capsules = capsules;
    }
    if (other) s.bodies.push_back({0x40000001, capsules});
    return s;
  };
  const Vec3 origin{0, 1.2f, 0};
  CombatState s = state_with(true, 2, true);
  npc_fire(s, 9, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(s, 1).target, 0u);
  s = state_with(false, 2, true);
  npc_fire(s, 9, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(s, 1).target, s.npcs[0].id);
  s = state_with(false, 0, true);
  s.bodies.push_back({0x40000002, capsules});
  npc_fire(s, 9, weapon::pistol, origin, east, testkit::sim::flat_floor());
  EXPECT_EQ(payload<HitEvent>(s, 1).target, 0x40000001u);
}

}  // namespace
}  // namespace brenvik::game
