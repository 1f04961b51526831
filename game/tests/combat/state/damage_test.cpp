/*
 * Checks how a hit passed to damage_npc changes a CombatState: the target's vitals and state, the
 * shared random state, the pickups and the event queue. Each test builds a fresh state with one
 * NPC, adjusts its fields directly, applies one or more hits and then reads the queue, whose order
 * matters as much as its contents. Target 0 is the player view, an id returned by spawning is an
 * NPC, and an id in the bodies list belongs to some other owner. No test advances time, so a
 * second hit on the same target falls inside any recover delay unless the clock field is set by
 * hand.
 */
#include "brenvik/game/combat/state/damage.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {
namespace {

// A fixed seed makes the random draws the same in each run, so tests can compare the generator's
// state before and after a hit.
constexpr std::uint64_t seed = 28282;
// About 0.7071, the x and z parts of a unit vector at 45 degrees to the axes, so directions built
// from it have length 1.
constexpr float r2 = std::numbers::sqrt2_v<float> / 2;

// Reduces the queue to its event kinds in the order they were pushed, so one comparison checks
// which events came, how many and in what order. Tests assert on this before they index into
// events or call std::get on a payload.
std::vector<std::uint32_t> kinds(const CombatState& s) {
  std::vector<std::uint32_t> k;
  for (const CombatEvent& e : s.events) k.push_back(e.kind);
  return k;
}

// Holds the state by value, so each fixture is independent of the others. The id stays 0, which is
// the player's target id, until an NPC has been spawned and its id stored.
struct Fixture {
  CombatState state = new_combat_state(CombatConfig{}, seed);
  std::uint32_t id = 0;
  // Needs at least one spawned NPC, since front() on an empty container is undefined. It looks the
  // NPC up again on each call, so it stays right after further spawns.
  ArmedNpc& npc() { return state.npcs.front(); }
};

// One plain NPC at (3, 0, 4) facing +z with a pistol.
Fixture with_npc(std::optional<WeaponIndex> gun = weapon::pistol, std::optional<WeaponIndex> blow = std::nullopt) {
  // An empty gun leaves the request's weapon unset, which gives an unarmed NPC, or one with only a
  // blow weapon if that is passed. The heading of 0 faces +z, so a shot travelling along -z
  // arrives from straight in front and is not scaled.
  Fixture f;
  NpcSpawnRequest r;
  r.position = {3, 0, 4};
  r.heading = 0;
  r.order = npc_order::Default{};
  if (gun) r.weapon = WeaponState{.rounds = 5, .reserve = 24, .weapon = *gun};
  r.blow_weapon = blow;
  f.id = spawn_armed_npc(f.state, r);
  return f;
}

// At the NPC's x and z, 1.2 m above its base. One test below derives an attacker's position from
// this point, so moving it changes the expected value there.
const Vec3 point{3, 1.2f, 4};

TEST(DamageNpc, AmountsThatAreNotFinitePositiveNumbersChangeNothing) {
  // Infinity and NaN need their own cases: infinity passes a plain "greater than zero" check, and
  // NaN makes every ordered comparison false.
  for (float amount : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    Fixture f = with_npc();
    f.state.bodies.push_back(OtherBody{0x40000001, {}});
    const std::uint64_t rng = f.state.rng.state;
    // One target of each sort: the player view, the NPC and a body of another owner. The generator
    // must be untouched too, so a rejected hit cannot shift later draws.
    for (std::uint32_t target : {0u, f.id, 0x40000001u}) damage_npc(f.state, target, 0, 4, amount, point, {1, 0, 0});
    EXPECT_TRUE(f.state.events.empty()) << amount;
    EXPECT_EQ(f.npc().vitals.health, 6.0f);
    EXPECT_EQ(f.state.player.vitals.health, 6.0f);
    EXPECT_EQ(f.state.rng.state, rng);
  }
}

TEST(DamageNpc, SideHitsBetween45And135DegreesAreScaled) {
  struct Case {
    Vec3 direction;
    bool self;
    float amount;
  };
  // Directions are the way the shot travels, so the side it comes from is the reverse. For {-r2,
  // 0, -r2} the reverse is (r2, 0, r2), and atan2(r2, r2) is 45 degrees off the +z facing, which
  // already counts as a side hit: both limits are inclusive. A vertical shot has no horizontal
  // angle and keeps its full amount.
  const Case cases[] = {
      {{0, 0, -1}, false, 1.0f},     // from straight in front
      {{0, 0, 1}, false, 1.0f},      // from behind
      {{1, 0, 0}, false, 0.75f},     // from the left side
      {{-1, 0, 0}, false, 0.75f},    // from the right side
      {{-r2, 0, -r2}, false, 0.75f}, // 45 degrees
      {{-r2, 0, r2}, false, 0.75f},  // 135 degrees
      {{-0.5f, 0, -0.866f}, false, 1.0f},  // 30 degrees
      {{0, -1, 0}, false, 1.0f},     // no horizontal part: from the front
      {{1, 0, 0}, true, 1.0f},       // the attacker hits itself
  };
  for (const Case& c : cases) {
    Fixture f = with_npc();
    // The attacker matters only in the self-hit row: the same sideways direction that gives 0.75
    // from someone else gives the full 1.0.
    damage_npc(f.state, f.id, c.self ? f.id : 99, 1, 1.0f, point, c.direction);
    ASSERT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit})) << debug_text(c.direction);
    EXPECT_FLOAT_EQ(std::get<HitEvent>(f.state.events[0].payload).amount, c.amount) << debug_text(c.direction);
    EXPECT_FLOAT_EQ(f.npc().vitals.health, 6.0f - c.amount) << debug_text(c.direction);
  }
  // The player view's own heading decides for target 0.
  Fixture f = with_npc();
  f.state.player.heading = std::numbers::pi_v<float> / 2;  // faces +x
  damage_npc(f.state, 0, f.id, 1, 1.0f, point, {0, 0, 1});
  EXPECT_FLOAT_EQ(std::get<HitEvent>(f.state.events[0].payload).amount, 0.75f);
}

TEST(DamageNpc, SideHitsFollowTheTargetsHeading) {
  // The shot's travel direction and whether it arrives from the target's side, worked out from
  // where the target faces: (sin h, 0, cos h).
  struct Case {
    float heading;
    Vec3 direction;
    float amount;
  };
  constexpr float pi = std::numbers::pi_v<float>;
  // Worked example for heading pi/4 and direction (-0.965926, 0, 0.258819): the reverse is
  // (0.965926, 0, -0.258819), whose angle atan2(x, z) is 105 degrees. Less the heading of 45 that
  // leaves 60, so the hit is scaled. These rows fail if the angle is taken in world axes or the
  // heading is applied with the wrong sign.
  const Case cases[] = {
      {pi / 2, {-1, 0, 0}, 1.0f},       // faces +x, shot from in front
      {pi / 2, {1, 0, 0}, 1.0f},        // from behind
      {pi / 2, {0, 0, 1}, 0.75f},       // from its right
      {pi / 2, {0, 0, -1}, 0.75f},      // from its left
      {pi / 4, {-r2, 0, -r2}, 1.0f},    // faces (+x, +z), shot from in front
      {pi / 4, {r2, 0, r2}, 1.0f},      // from behind
      {pi / 4, {r2, 0, -r2}, 0.75f},    // from a side
      {pi / 4, {-0.965926f, 0, 0.258819f}, 0.75f},  // arriving 60 degrees off its facing
      {pi / 4, {-0.258819f, 0, -0.965926f}, 1.0f},  // 30 degrees off
      {pi / 4, {0.965926f, 0, -0.258819f}, 0.75f},  // 120 degrees off, the other way
      {pi / 4, {0.965926f, 0, 0.258819f}, 1.0f},    // 150 degrees off
      {-2.0f, {0.909297f, 0, 0.416147f}, 1.0f},  // faces (-0.909, 0, -0.416), shot from in front
      {-2.0f, {-0.416147f, 0, 0.909297f}, 0.75f}, // from a side
      {pi, {0, 0, 1}, 1.0f},            // faces -z, shot from in front
      {pi, {1, 0, 0}, 0.75f},
  };
  for (const Case& c : cases) {
    // Spawned by hand because with_npc fixes the heading at 0.
    Fixture f;
    NpcSpawnRequest r;
    r.position = {3, 0, 4};
    r.heading = c.heading;
    r.order = npc_order::Default{};
    f.id = spawn_armed_npc(f.state, r);
    damage_npc(f.state, f.id, 99, 1, 1.0f, point, c.direction);
    ASSERT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit}));
    EXPECT_FLOAT_EQ(std::get<HitEvent>(f.state.events[0].payload).amount, c.amount)
        << c.heading << " " << debug_text(c.direction);
  }
  // The player view at other headings.
  for (const auto& [heading, direction, amount] :
       {std::tuple{pi / 4, Vec3{r2, 0, -r2}, 0.75f}, std::tuple{pi / 4, Vec3{-r2, 0, -r2}, 1.0f},
        std::tuple{pi, Vec3{0, 0, 1}, 1.0f}, std::tuple{-pi / 2, Vec3{0, 0, 1}, 0.75f}}) {
    Fixture f = with_npc();
    f.state.player.heading = heading;
    damage_npc(f.state, 0, f.id, 1, 1.0f, point, direction);
    ASSERT_FALSE(f.state.events.empty());
    EXPECT_FLOAT_EQ(std::get<HitEvent>(f.state.events[0].payload).amount, amount) << heading;
  }
}

TEST(DamageNpc, UnknownDownInvulnerableAndRecoveringTargetsGetNoEvent) {
  Fixture f = with_npc();
  damage_npc(f.state, 77, 0, 1, 1.0f, point, {1, 0, 0});
  EXPECT_TRUE(f.state.events.empty());

  // The first hit lands from the side and costs 0.75, giving 5.25. The second comes at the same
  // moment, inside the 1 s delay, and must leave both the queue and the health as they are.
  f.npc().vitals.recover_delay = 1.0f;
  damage_npc(f.state, f.id, 0, 1, 1.0f, point, {1, 0, 0});
  EXPECT_EQ(f.state.events.size(), 1u);
  damage_npc(f.state, f.id, 0, 1, 1.0f, point, {1, 0, 0});  // within the recover delay
  EXPECT_EQ(f.state.events.size(), 1u);
  EXPECT_FLOAT_EQ(f.npc().vitals.health, 5.25f);

  Fixture g = with_npc();
  g.npc().vitals.invulnerable = true;
  damage_npc(g.state, g.id, 0, 1, 1.0f, point, {0, 0, -1});
  g.npc().vitals.invulnerable = false;
  // The state is set directly, so health is still 6 and the final check can show that the hit on a
  // dead NPC took nothing.
  g.npc().state = npc_state::Dead{};
  damage_npc(g.state, g.id, 0, 1, 1.0f, point, {0, 0, -1});
  EXPECT_TRUE(g.state.events.empty());
  EXPECT_EQ(g.npc().vitals.health, 6.0f);
}

TEST(DamageNpc, AFrozenNpcGetsTheHitEventAndItsMarkButKeepsItsHealth) {
  Fixture f = with_npc();
  f.npc().frozen = true;
  // Each hit equals the full health of 6, so a single one would kill if freezing did not protect
  // the health.
  for (int i = 0; i < 3; ++i) damage_npc(f.state, f.id, 0, 2, 6.0f, point, {0, 0, -1});
  EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>(3, combat_event::hit)));
  EXPECT_EQ(f.npc().vitals.health, 6.0f);
  EXPECT_EQ(f.npc().hit_mark.part, 2);
  EXPECT_EQ(f.npc().hit_mark.direction, (Vec3{0, 0, -1}));
  // Comparing variant indices checks only which state is held, not the values inside it.
  EXPECT_EQ(f.npc().state.index(), NpcState(npc_state::Idle{}).index());
}

TEST(DamageNpc, AKillDropsTheWeaponAsAPickupLast) {
  using K = std::vector<std::uint32_t>;
  struct Case {
    std::optional<WeaponIndex> gun, blow;
    bool focus;
    K events;
    std::uint32_t ammo;
  };
  // The numbers are event kinds: 10 is hit, 11 is killed, 17 is pickup_appeared, and 19 is
  // expected only where the victim was the focus NPC. An ammo of 0 is not an expected count but
  // means the magazine size from weapon_def, as for the shotgun.
  const Case cases[] = {
      {weapon::pistol, std::nullopt, false, K{10, 11, 17}, 19},
      {weapon::pistol, std::nullopt, true, K{10, 11, 19, 17}, 19},
      {weapon::shotgun, weapon::truncheon, false, K{10, 11, 17}, 0},
      {std::nullopt, weapon::truncheon, false, K{10, 11, 17}, 1},
      {std::nullopt, std::nullopt, true, K{10, 11, 19}, 0},
  };
  for (const Case& c : cases) {
    Fixture f = with_npc(c.gun, c.blow);
    if (c.focus) f.state.focus_npc = f.id;
    // Both crouch flags are set, on the NPC and on its body, since death has to clear the two of
    // them.
    f.npc().crouch = true;
    f.npc().body.crouched = true;
    damage_npc(f.state, f.id, 0, 1, 6.0f, point, {0, 0, -1});
    EXPECT_EQ(kinds(f.state), c.events);
    EXPECT_TRUE(std::holds_alternative<npc_state::Dead>(f.npc().state));
    EXPECT_FALSE(f.npc().crouch || f.npc().body.crouched);
    EXPECT_FALSE(f.npc().weapon);
    EXPECT_FALSE(f.state.focus_npc);
    const auto& killed = std::get<KilledEvent>(f.state.events[1].payload);
    EXPECT_EQ(killed.target, f.id);
    EXPECT_EQ(killed.attacker, 0u);
    EXPECT_EQ(killed.part, 1);
    // Only the row with neither gun nor blow weapon ends without a pickup event, and then the
    // pickup list must be empty as well.
    if (c.events.back() != combat_event::pickup_appeared) {
      EXPECT_TRUE(f.state.pickups.empty());
      continue;
    }
    const WeaponIndex dropped = c.gun ? *c.gun : *c.blow;
    ASSERT_EQ(f.state.pickups.size(), 1u);
    const Pickup& p = f.state.pickups[0];
    EXPECT_EQ(p.weapon, dropped);
    EXPECT_EQ(p.ammo, c.ammo ? c.ammo : weapon_def(dropped).magazine);
    EXPECT_EQ(p.position, (Vec3{3, 0, 4}));
    const auto& appeared = std::get<PickupAppearedEvent>(f.state.events.back().payload);
    EXPECT_EQ(appeared.npc, f.id);
    EXPECT_EQ(appeared.pickup, p.id);
    EXPECT_EQ(appeared.weapon, dropped);
    // A blow weapon goes with the gun only when there is no gun.
    EXPECT_EQ(f.npc().blow_weapon.has_value(), c.gun && c.blow);
  }
}

TEST(DamageNpc, AHurtNpcBarksBelowAFifthThenReactsToTheHit) {
  Fixture f = with_npc();
  // With a maximum of 6 a fifth is 1.2, so falling from 2 to 1 crosses it. The bark is queued
  // before the hit that caused it.
  f.npc().vitals.health = 2.0f;
  f.npc().action = ScriptAction{};
  const std::uint64_t rng = f.state.rng.state;
  damage_npc(f.state, f.id, 99, 1, 1.0f, point, {0, 0, -1});
  EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::bark, combat_event::hit}));
  EXPECT_EQ(std::get<BarkEvent>(f.state.events[0].payload).code, 5);
  EXPECT_TRUE(npc_state_eq(f.npc().state, npc_state::HitReact{0.45f}));
  EXPECT_FALSE(f.npc().action);
  EXPECT_EQ(f.state.rng.state, rng);  // a chest hit draws nothing

  // Staying above a fifth, or starting below it, does not bark.
  for (float h0 : {6.0f, 1.1f}) {
    // 6.0 falls to 5.9, still above 1.2, while 1.1 falls to 1.0 and was below 1.2 already. Only
    // the crossing barks.
    Fixture g = with_npc();
    g.npc().vitals.health = h0;
    damage_npc(g.state, g.id, 99, 1, 0.1f, point, {0, 0, -1});
    EXPECT_EQ(kinds(g.state), (std::vector<std::uint32_t>{combat_event::hit})) << h0;
  }
  // Hostages and the arrested keep their state.
  Fixture h = with_npc();
  h.npc().state = npc_state::Hostage{};
  damage_npc(h.state, h.id, 99, 1, 1.0f, point, {0, 0, -1});
  EXPECT_TRUE(std::holds_alternative<npc_state::Hostage>(h.npc().state));
}

TEST(DamageNpc, TheBarkBoundaryIsAFifthExactly) {
  // With a maximum of 5 a health of 1 is a fifth exactly: from it, falling below barks; falling
  // onto it does not.
  struct Case {
    float before, amount;
    bool barks;
  };
  const Case cases[] = {{1.0f, 0.1f, true}, {2.0f, 1.0f, false}, {2.0f, 1.5f, true}, {1.5f, 0.25f, false}};
  for (const Case& c : cases) {
    Fixture f = with_npc();
    // A fifth of 5 is 1, which a float holds exactly, unlike 1.2, so the boundary can be tested
    // without rounding.
    f.npc().vitals.max_health = 5.0f;
    f.npc().vitals.health = c.before;
    damage_npc(f.state, f.id, 99, 1, c.amount, point, {0, 0, -1});
    ASSERT_FLOAT_EQ(f.npc().vitals.health, c.before - c.amount);
    const std::vector<std::uint32_t> expected =
        c.barks ? std::vector<std::uint32_t>{combat_event::bark, combat_event::hit}
                : std::vector<std::uint32_t>{combat_event::hit};
    EXPECT_EQ(kinds(f.state), expected) << c.before << " - " << c.amount;
  }
}

TEST(DamageNpc, AnArmHitKnocksTheGunAwayByTheDropChance) {
  for (float chance : {1.0f, 0.0f}) {
    Fixture f = with_npc();
    // Chances of 1 and 0 settle the result whatever number is drawn, so the test does not depend
    // on the seed.
    f.npc().tuning.drop_chance = chance;
    f.npc().body.yaw = std::numbers::pi_v<float> / 2;
    const std::uint64_t rng = f.state.rng.state;
    damage_npc(f.state, f.id, 99, 4, 1.0f, point, {0, 0, -1});
    EXPECT_NE(f.state.rng.state, rng);  // the draw is made and kept
    if (chance == 0.0f) {
      EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit}));
      EXPECT_TRUE(f.npc().weapon);
      EXPECT_TRUE(std::holds_alternative<npc_state::HitReact>(f.npc().state));
      continue;
    }
    EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit, combat_event::weapon_let_go,
                                                          combat_event::pickup_appeared}));
    EXPECT_EQ(std::get<NpcWeaponEvent>(f.state.events[1].payload).weapon, weapon::pistol);
    EXPECT_FALSE(f.npc().weapon);
    EXPECT_TRUE(std::holds_alternative<npc_state::Surrender>(f.npc().state));
    ASSERT_EQ(f.state.pickups.size(), 1u);
    // The gun lands 0.6 m in front of the body: a yaw of pi/2 faces +x, so x goes from 3 to 3.6
    // and z stays 4.
    EXPECT_NEAR(f.state.pickups[0].position.x, 3.6f, 1e-5f);
    EXPECT_NEAR(f.state.pickups[0].position.z, 4.0f, 1e-5f);
    EXPECT_EQ(f.state.pickups[0].ammo, 19u);
  }
}

TEST(DamageNpc, APlayerHitOnAScriptedNpcTurnsItsFactionHostileAndAlertsIt) {
  Fixture f = with_npc();
  Route route;
  route.points = {{0, 0, 0}, {1, 0, 0}};
  route.hit_holds = 1;
  for (int i = 0; i < 3; ++i) {
    NpcSpawnRequest r;
    r.position = {float(i), 0, 0};
    spawn_armed_npc(f.state, r);
  }
  // Bound only after the last spawn, because adding NPCs can move the elements and leave an
  // earlier reference dangling.
  ArmedNpc& hit = f.state.npcs[1];
  f.state.npcs[1].script = route;
  f.state.npcs[2].script = route;
  f.state.npcs[3].script = route;
  f.state.npcs[3].faction = 7;
  hit.att = Attitude::Calm;
  hit.held = true;
  // Away from the hit point and from the NPCs, so heard_at can match only if it was taken from the
  // attacker's position.
  f.state.player.position = {9, 0, 9};
  damage_npc(f.state, hit.id, 0, 1, 1.0f, point, {0, 0, -1});
  EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit}));
  EXPECT_FALSE(f.state.npcs[0].hostile);  // no route
  EXPECT_TRUE(f.state.npcs[1].hostile && f.state.npcs[2].hostile);
  EXPECT_FALSE(f.state.npcs[3].hostile);  // another faction
  EXPECT_EQ(hit.att, Attitude::Alerted);
  EXPECT_EQ(hit.alert_time, 30.0f);
  EXPECT_EQ(hit.heard_at, (Vec3{9, 0, 9}));
  EXPECT_FALSE(hit.held);
  EXPECT_EQ(hit.hit_clock, 2.0f);
  EXPECT_EQ(hit.target_kind, 0u);
  EXPECT_EQ(hit.target_id, 0u);
  EXPECT_TRUE(std::holds_alternative<npc_state::HitReact>(hit.state));

  // An NPC's shot makes that NPC the target; an unknown attacker is placed behind the point.
  ArmedNpc& other = f.state.npcs[2];
  other.fires_moving = true;
  damage_npc(f.state, other.id, f.id, 1, 1.0f, point, {0, 0, -1});
  EXPECT_EQ(other.heard_at, (Vec3{3, 0, 4}));
  EXPECT_EQ(other.target_kind, 1u);
  EXPECT_EQ(other.target_id, f.id);
  EXPECT_EQ(other.hit_clock, 0.0f);
  // No NPC has id 500, so the position is taken 10 m back along the shot: z is 4 - 10 * (-1) = 14,
  // with x and y those of the point.
  damage_npc(f.state, f.state.npcs[3].id, 500, 1, 1.0f, point, {0, 0, -1});
  EXPECT_EQ(f.state.npcs[3].heard_at, (Vec3{3, 1.2f, 14}));
  // Hostility spreads even when the hit itself is dropped.
  f.state.npcs[3].vitals.invulnerable = true;
  damage_npc(f.state, f.state.npcs[3].id, 0, 1, 1.0f, point, {0, 0, -1});
  EXPECT_TRUE(f.state.npcs[3].hostile);
}

TEST(DamageNpc, ThePlayerViewTakesHitsReportsHealthAndDies) {
  Fixture f = with_npc();
  f.state.focus_npc = f.id;
  damage_npc(f.state, 0, f.id, 2, 2.0f, {0, 1.0f, 0}, {0, 0, -1});
  EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit, combat_event::player_health}));
  EXPECT_FLOAT_EQ(std::get<PlayerHealthEvent>(f.state.events[1].payload).health, 4.0f);
  EXPECT_EQ(f.state.player.last_hit.part, 2);
  EXPECT_EQ(f.state.player.last_hit.clock, 0.0f);
  EXPECT_TRUE(f.state.player.flinch.playing);
  EXPECT_EQ(f.state.focus_npc, f.id);

  // Within its 2 s recover delay nothing more happens.
  damage_npc(f.state, 0, f.id, 2, 2.0f, {0, 1.0f, 0}, {0, 0, -1});
  EXPECT_EQ(f.state.events.size(), 2u);

  f.state.events.clear();
  // Moves the player past the 2 s recover delay without running the simulation; otherwise the next
  // hit would be dropped.
  f.state.player.vitals.since_hit = 5.0f;
  f.state.player.flinch = {};
  f.state.player.flags[6] = 1;  // evasive: no flinch
  // The first hit left 4 of 6 health, so this amount brings it to exactly 0, which counts as
  // death. The health event comes before the two death events, and dying clears the focus that the
  // earlier hit had left alone.
  damage_npc(f.state, 0, f.id, 1, 4.0f, {0, 1.0f, 0}, {0, 0, -1});
  EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit, combat_event::player_health,
                                                        combat_event::killed, combat_event::player_killed_by}));
  EXPECT_EQ(std::get<PlayerHealthEvent>(f.state.events[1].payload).health, 0.0f);
  EXPECT_EQ(std::get<KilledEvent>(f.state.events[2].payload).target, 0u);
  EXPECT_EQ(std::get<PlayerKilledEvent>(f.state.events[3].payload).attacker, f.id);
  EXPECT_FALSE(f.state.player.flinch.playing);
  EXPECT_FALSE(f.state.focus_npc);
}

TEST(DamageNpc, ABodyOfAnotherOwnerOnlyGetsTheEvent) {
  Fixture f = with_npc();
  f.state.bodies.push_back(OtherBody{0x40000005, {}});
  // The body names itself as attacker, and the event passes on the amount, part and point as
  // given.
  damage_npc(f.state, 0x40000005, 0x40000005, 4, 3.0f, point, {1, 0, 0});
  ASSERT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit}));
  const auto& e = std::get<HitEvent>(f.state.events[0].payload);
  EXPECT_EQ(e.target, 0x40000005u);
  EXPECT_EQ(e.attacker, 0x40000005u);
  EXPECT_EQ(e.amount, 3.0f);
  EXPECT_EQ(e.part, 4);
  EXPECT_EQ(e.point, point);
}

TEST(DamageNpc, ADropThatFindsNoRoomQueuesNoPickupEvent) {
  Fixture f = with_npc();
  for (std::size_t i = 0; i < max_pickups; ++i) {
    add_pickup(f.state, 0, weapon::pistol, 1, {0, 0, 0});
    // With the list full and every entry pinned, the new drop finds no place. The kill itself
    // still goes through, and only the pickup event is left out.
    f.state.pickups.back().pinned = true;
  }
  damage_npc(f.state, f.id, 0, 1, 6.0f, point, {0, 0, -1});
  EXPECT_EQ(kinds(f.state), (std::vector<std::uint32_t>{combat_event::hit, combat_event::killed}));
  EXPECT_EQ(f.state.pickups.size(), max_pickups);
}

}  // namespace
}  // namespace brenvik::game
