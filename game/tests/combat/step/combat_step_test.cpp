#include "brenvik/game/combat/step/combat_step.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "fake_body.hpp"

namespace brenvik::game {
namespace {

using testing::fake_character_step;

constexpr float pi = std::numbers::pi_v<float>;
const auto floor0 = testkit::sim::flat_floor();

// Keeps the order in which events were added, so a comparison also checks their sequence.
std::vector<std::uint32_t> kinds(const CombatState& s) {
  std::vector<std::uint32_t> k;
  for (const CombatEvent& e : s.events) k.push_back(e.kind);
  return k;
}

bool has_kind(const CombatState& s, std::uint32_t kind) {
  for (const CombatEvent& e : s.events)
    if (e.kind == kind) return true;
  return false;
}

void place_player(CombatState& s, Vec3 at, float heading = 0) {
  s.player.position = at;
  s.player.heading = heading;
  // The capsules are stored apart from the position and must be rebuilt with it. Otherwise sight
  // and hits would still use the player's old place.
  s.player.capsules = hit_capsules(at, heading, false, false, 1);
}

// A state with the player at (0, 0, 20) facing -z.
CombatState make_state() {
  CombatState s = new_combat_state(CombatConfig{}, 28282);
  // Heading 0 faces +z, so half a turn faces -z, towards NPCs placed around the origin.
  place_player(s, {0, 0, 20}, pi);
  return s;
}

// Without other arguments the NPC faces +z and carries a shotgun with 4 rounds and 8 in reserve;
// passing no gun leaves it unarmed. The result is the NPC's id, not its index in the list.
std::uint32_t add_npc(CombatState& s, Vec3 at, NpcOrder order = npc_order::Default{},
                      std::optional<WeaponIndex> gun = weapon::shotgun, float heading = 0) {
  NpcSpawnRequest r;
  r.position = at;
  r.heading = heading;
  r.order = std::move(order);
  if (gun) r.weapon = WeaponState{.rounds = 4, .reserve = 8, .weapon = *gun};
  return spawn_armed_npc(s, r);
}

// A route of one point (the NPC is scripted; no rule here walks it).
// The shortest route that counts as walkable: two points, one metre apart.
Route route_at(const Vec3& point) {
  Route r;
  r.points = {point, {point.x, point.y, point.z + 1.0f}};
  return r;
}

void step(CombatState& s, float dt) { combat_step(s, floor0, dt, &fake_character_step); }

TEST(CombatStep, TimeIsClampedToAQuarterSecondAndBadValuesCountAsZero) {
  EXPECT_EQ(combat_dt(0.5f), 0.25f);
  EXPECT_EQ(combat_dt(0.1f), 0.1f);
  EXPECT_EQ(combat_dt(-1), 0);
  EXPECT_EQ(combat_dt(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(combat_dt(std::numeric_limits<float>::infinity()), 0);
  // Through the step: the clocks of an NPC and a pickup age by the clamped time.
  for (float dt : {0.5f, 0.25f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    CombatState s = make_state();
    add_npc(s, {0, 0, -50}, npc_order::Passive{});
    s.npcs[0].state_clock = 0;
    s.npcs[0].vitals.since_hit = 0;
    add_pickup(s, 0, weapon::pistol, 0, {1, 0, 1});
    step(s, dt);
    // Both 0.5 and 0.25 come out as 0.25, while -1 and NaN give 0. The comparison is false for
    // NaN, so that case needs no branch of its own.
    const float want = dt > 0 ? 0.25f : 0.0f;
    EXPECT_EQ(*s.npcs[0].state_clock, want) << dt;
    EXPECT_EQ(s.npcs[0].vitals.since_hit, want);
    EXPECT_EQ(s.pickups[0].age, want);
  }
}

TEST(CombatStep, AStepWithoutTimeStillDecides) {
  // Each of these counts as 0 seconds. The decision still runs and alerts the NPC, while movement
  // over no time leaves it exactly where it was.
  for (float dt : {std::numeric_limits<float>::quiet_NaN(), -0.1f, 0.0f}) {
    CombatState s = make_state();
    add_npc(s, {0, 0, 0});  // facing +z, the player 20 m ahead
    step(s, dt);
    EXPECT_TRUE(std::holds_alternative<npc_state::Alerted>(s.npcs[0].state)) << dt;
    EXPECT_EQ(s.npcs[0].pos, (Vec3{0, 0, 0}));
  }
}

TEST(CombatStep, OnePerceptionTurnPerThirtiethOfASecond) {
  CombatState s = make_state();
  // The NPCs get ids 1, 2 and 3. The lowest look_turn goes first, so ids 2 and 3 tie and id 1
  // waits.
  for (std::uint32_t turn : {5u, 2u, 2u}) {
    add_npc(s, {0, 0, -30});
    s.npcs.back().script = route_at({0, 0, -30});
    s.npcs.back().look_turn = turn;
  }
  // 0.02 s is less than 1/30 s (about 0.033), so no turn is given, but the time is banked in
  // substep for the next call.
  EXPECT_FALSE(perception_turn(s, 0.02f).has_value());
  EXPECT_NEAR(s.substep, 0.02f, 1e-7f);
  s.substep = 0;
  EXPECT_EQ(perception_turn(s, 0.04f), std::optional<std::uint32_t>(2));  // the smaller id of the tie
  // One turn costs 1/30 s, which leaves 0.04 - 0.0333 = 0.0067 s banked.
  EXPECT_NEAR(s.substep, 0.04f - 1.0f / 30, 1e-6f);
  // At most 1/15 s is banked: two turns, then none.
  s.substep = 0;
  // 0.25 s would pay for seven turns. The bank is cut to 1/15 s, exactly two, so a long frame
  // cannot cause a burst of perception.
  EXPECT_TRUE(perception_turn(s, 0.25f).has_value());
  EXPECT_TRUE(perception_turn(s, 0).has_value());
  EXPECT_FALSE(perception_turn(s, 0).has_value());
  // Dead and plain NPCs never have the turn.
  s.npcs[1].vitals.health = 0;
  s.npcs[2].script.reset();
  s.substep = 0;
  // Id 1 has the highest look_turn but is the only one left that is both alive and scripted.
  EXPECT_EQ(perception_turn(s, 0.04f), std::optional<std::uint32_t>(1));
}

TEST(CombatStep, TheScriptCommandListIsClearedAndPickupsExpireOnlyWithALifetime) {
  CombatState s = make_state();
  s.script_commands.push_back({1, 1, 0});
  add_pickup(s, 0, weapon::pistol, 0, {1, 0, 1});
  s.pickups[0].age = 1e30f;
  // A quarter second is more than the 0.1 left, so the timer must stop at 0 and not go negative.
  s.pickups[0].timer = 0.1f;
  step(s, 0.25f);
  EXPECT_TRUE(s.script_commands.empty());
  ASSERT_EQ(s.pickups.size(), 1u);  // the default lifetime is endless
  EXPECT_EQ(s.pickups[0].timer, 0);
  s.combat_tuning.pickup_lifetime = 10;
  add_pickup(s, 0, weapon::pistol, 0, {2, 0, 2});
  add_pickup(s, 0, weapon::shotgun, 0, {3, 0, 3});
  // With a lifetime of 10, the pinned pickup reaches 10.05 but stays, and the shotgun reaches 9.25
  // and is still young enough. The first one, with its huge age, goes, which shifts the others
  // down by one index.
  s.pickups[1].age = 9.8f;
  s.pickups[1].pinned = true;
  s.pickups[2].age = 9.0f;
  step(s, 0.25f);
  ASSERT_EQ(s.pickups.size(), 2u);
  EXPECT_TRUE(s.pickups[0].pinned);
  EXPECT_EQ(s.pickups[1].weapon, weapon::shotgun);
}

TEST(CombatStep, APlainNpcSeesAttacksAndFires) {
  CombatState s = make_state();
  place_player(s, {0, 0, 10}, pi);
  add_npc(s, {0, 0, 0}, npc_order::Default{}, weapon::shotgun);
  bool fired = false;
  // At most 60 steps, or 2 s, for the NPC to notice the player, raise its gun and fire. Clearing
  // the events each time makes the shot the first event of the step that ends the loop.
  for (int i = 0; i < 60 && !fired; ++i) {
    s.events.clear();
    step(s, 1.0f / 30);
    fired = has_kind(s, combat_event::shot);
  }
  ASSERT_TRUE(fired);
  EXPECT_TRUE(std::holds_alternative<npc_state::Attack>(s.npcs[0].state)) << debug_text(s.npcs[0].state);
  EXPECT_EQ(s.npcs[0].recoil, 1.0f);
  EXPECT_GT(s.npcs[0].bloom, 0.7f);
  EXPECT_NEAR(s.action_cooldown, 1.0f / 30, 1e-6f);
  // The shot leaves the muzzle toward the player and the pellets hurt it.
  const auto& shot = std::get<ShotEvent>(s.events[0].payload);
  EXPECT_GT(shot.direction.z, 0.9f);
  EXPECT_NEAR(shot.origin.y, 1.38f, 1e-5f);
  EXPECT_LT(s.player.vitals.health, 6.0f);
}

TEST(CombatStep, TheMuzzleIsTheHandOrBesideTheEye) {
  struct Case {
    std::optional<Vec3> hand;
    bool crouch;
    std::uint8_t stance;
    Vec3 muzzle;
  };
  // Facing +z (h = 0): the muzzle is 0.5 m ahead and 0.12 m to the -x side.
  const Case cases[] = {
      {std::nullopt, false, 0, {-0.12f, 1.38f, 0.5f}},
      {std::nullopt, true, 0, {-0.12f, 0.95f, 0.5f}},
      {std::nullopt, true, 5, {-0.12f, 1.38f, 0.5f}},
      {Vec3{0.3f, 1.1f, 0.4f}, false, 0, {0.3f, 1.1f, 0.4f}},
  };
  for (const Case& c : cases) {
    CombatState s = make_state();
    place_player(s, {0, 0, 10}, pi);
    add_npc(s, {0, 0, 0}, npc_order::Default{}, weapon::pistol, 0);
    ArmedNpc& npc = s.npcs[0];
    // Attacking, gun raised, fire timer run out and the player seen for long enough: together
    // these let the shot leave in the very first step.
    npc.state = npc_state::Attack{};
    npc.raised = true;
    npc.fire_timer = 0;
    npc.seen_time = 5;
    npc.hand_point = c.hand;
    npc.crouch = c.crouch;
    npc.stance = c.stance;
    npc.stance_blend = 1;
    // The body does nothing, so the NPC stays at the origin and the muzzle offsets can be compared
    // as world positions.
    combat_step(s, floor0, 1.0f / 30, [](CharacterState&, const CharacterControls&, const FrameCollision&, float) {});
    ASSERT_FALSE(s.events.empty());
    ASSERT_EQ(s.events[0].kind, combat_event::shot);
    const Vec3 origin = std::get<ShotEvent>(s.events[0].payload).origin;
    EXPECT_NEAR(origin.x, c.muzzle.x, 1e-5f);
    EXPECT_NEAR(origin.y, c.muzzle.y, 1e-5f);
    EXPECT_NEAR(origin.z, c.muzzle.z, 1e-5f);
  }
}

TEST(CombatStep, BlowsLandInFrontWithinReach) {
  struct Case {
    Vec3 player;
    bool lands;
  };
  // The reach ends between 1.19 and 1.21 m. The last player is only 1 m away but behind the NPC,
  // so being close is not enough.
  const Case cases[] = {{{0, 0, 1.19f}, true}, {{0, 0, 1.21f}, false}, {{0, 0, -1.0f}, false}};
  for (const Case& c : cases) {
    CombatState s = make_state();
    place_player(s, c.player, pi);
    add_npc(s, {0, 0, 0}, npc_order::Default{}, std::nullopt, 0);
    s.npcs[0].blow_weapon = weapon::bat;
    s.npcs[0].state = npc_state::Attack{};
    // A blow is under way with 0.01 s to go, so a step of 0.02 s reaches the moment of impact. It
    // is used up whether or not it hits.
    s.npcs[0].melee = {true, 0.01f};
    s.npcs[0].melee_countdown = 1;
    // A body that stays where it is, so that only the blow is tested.
    combat_step(s, floor0, 0.02f, [](CharacterState&, const CharacterControls&, const FrameCollision&, float) {});
    EXPECT_FALSE(s.npcs[0].melee.pending);
    EXPECT_EQ(has_kind(s, combat_event::player_blow), c.lands) << c.player.z;
    if (c.lands) {
      EXPECT_LT(s.player.vitals.health, 6.0f);
      const auto& blow = std::get<PlayerBlowEvent>(s.events[0].payload);
      EXPECT_EQ(blow.blow_weapon, std::optional<WeaponIndex>(weapon::bat));
      EXPECT_EQ(blow.npc, s.npcs[0].id);
      EXPECT_EQ(blow.damage, weapon_def(weapon::bat).melee_damage);
    }
  }
}

TEST(CombatStep, AStrikingNpcStandsStillAndHoldsItsFire) {
  CombatState s = make_state();
  place_player(s, {0, 0, 1.0f}, pi);
  add_npc(s, {0, 0, 0}, npc_order::Default{}, weapon::shotgun, 0);
  // Everything needed to fire is in place, as in the muzzle test, so the missing shot is due to
  // the strike that starts because the player is within reach.
  s.npcs[0].state = npc_state::Attack{};
  s.npcs[0].raised = true;
  s.npcs[0].fire_timer = 0;
  s.npcs[0].seen_time = 5;
  step(s, 1.0f / 30);
  EXPECT_TRUE(s.npcs[0].melee.pending);
  EXPECT_EQ(s.npcs[0].melee_countdown, 1.0f);
  EXPECT_FALSE(has_kind(s, combat_event::shot));
  EXPECT_EQ(s.npcs[0].pos.x, 0);
  EXPECT_EQ(s.npcs[0].pos.z, 0);
  // Not when the player is protected (evasive).
  CombatState safe = make_state();
  place_player(safe, {0, 0, 1.0f}, pi);
  safe.player.flags[6] = 1;
  add_npc(safe, {0, 0, 0}, npc_order::Default{}, weapon::shotgun, 0);
  safe.npcs[0].state = npc_state::Attack{};
  step(safe, 1.0f / 30);
  EXPECT_FALSE(safe.npcs[0].melee.pending);
}

TEST(CombatStep, NpcsKilledInAStepStayAndOnlyTheirClocksRun) {
  CombatState s = make_state();
  add_npc(s, {0, 0, 0});
  s.npcs[0].vitals.health = 0;
  s.npcs[0].state = npc_state::Dead{};
  // The fall is active, with its ground at -1 and a speed of 2. The first step moves by the old
  // speed, 2 * 0.25 = 0.5, and only then raises the speed to 4. The second would move a full metre
  // to -1.5 and is stopped at -1.
  s.npcs[0].fall = {true, -1.0f, 2.0f};
  s.npcs[0].pos.y = s.npcs[0].body.position.y = 0;
  step(s, 0.25f);
  ASSERT_EQ(s.npcs.size(), 1u);
  EXPECT_EQ(s.npcs[0].since_death, 0.25f);
  EXPECT_EQ(s.npcs[0].vitals.down_time, 0.25f);
  EXPECT_EQ(s.npcs[0].pos.y, -0.5f);
  EXPECT_EQ(s.npcs[0].fall.speed, 4.0f);
  step(s, 0.25f);
  EXPECT_EQ(s.npcs[0].pos.y, -1.0f);  // not below its ground
  EXPECT_TRUE(s.events.empty());
}

TEST(CombatStep, FrozenCarriedAndScriptedNpcs) {
  CombatState s = make_state();
  add_npc(s, {0, 0, 0});
  add_npc(s, {5, 0, 0});
  add_npc(s, {-5, 0, 0});
  s.npcs[0].frozen = true;
  s.npcs[0].recoil = 1;
  s.npcs[0].vitals.since_hit = 0;
  s.npcs[1].ally_slot = 3;
  // Only the position is moved here; the capsules still stand at z = 0 until the step brings them
  // along.
  s.npcs[1].pos = {5, 0, 1};
  s.npcs[1].dodge = 1;
  // The step drops both the dodge and the action of an NPC with an ally slot, and it makes no
  // decision for it, so it stays Idle.
  s.npcs[1].action = ScriptAction{.mode = 1};
  s.npcs[2].script = route_at({-5, 0, 0});
  s.npcs[2].facing = 1.0f;
  step(s, 0.1f);
  // Recoil falls by 6 per second: 1 - 6 * 0.1 = 0.4. The next step would go below 0 and is held
  // there.
  EXPECT_NEAR(s.npcs[0].recoil, 0.4f, 1e-5f);
  for (int i = 0; i < 9; ++i) step(s, 0.1f);
  EXPECT_EQ(s.npcs[0].recoil, 0);
  EXPECT_EQ(s.npcs[0].vitals.since_hit, 0);  // nothing else runs for a frozen NPC
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(s.npcs[0].state));
  EXPECT_EQ(s.npcs[1].dodge, 0);
  EXPECT_FALSE(s.npcs[1].action.has_value());
  EXPECT_NEAR(s.npcs[1].capsules.centre.z, 1, 0.5f);  // the capsules follow its position
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(s.npcs[1].state));
  // The scripted NPC stands facing on.
  EXPECT_EQ(s.npcs[2].pos.x, -5);
  EXPECT_EQ(s.npcs[2].facing, 1.0f);
}

TEST(CombatStep, ARootMotionClipMovesTheNpcInPlaceOfItsDecision) {
  // 11 frames at 10 per second: the root walks 1 m along +z and turns by 0.5 rad over 1 s.
  CarClipTrack track;
  for (int i = 0; i <= 10; ++i) track.samples.push_back({0, 0, 0.1f * i, 0.05f * i});
  track.clip_id = 7;
  track.rate = 10;
  track.duration = 1;
  CombatState s = make_state();
  place_player(s, {0, 0, 10}, pi);  // in plain view ahead
  add_npc(s, {0, 0, 0}, npc_order::Default{}, weapon::shotgun, 0);
  s.clip_map.emplace(7, track);
  ArmedNpc& npc = s.npcs[0];
  npc.clip_motion = ClipMotion{};
  npc.clip_motion->clip = 7;
  npc.body.velocity = {1, 0, 1};
  npc.body.stance = 3;

  // What the clip alone does to the NPC's position and heading in a quarter second.
  ClipMotion cursor = *npc.clip_motion;
  Vec3 want = npc.pos;
  float heading = npc.body.yaw;
  ASSERT_FALSE(clip_advance(cursor, s.clip_map, 0.25f, want, heading));
  step(s, 0.25f);
  EXPECT_EQ(npc.pos, want);
  EXPECT_GT(npc.pos.z, 0.1f);
  EXPECT_EQ(npc.body.position, want);
  EXPECT_EQ(npc.body.ground_height, want.y);
  EXPECT_EQ(npc.body.yaw, heading);
  // The body's yaw and the NPC's facing run in opposite senses, half a turn apart, so a change to
  // one must be converted before it reaches the other.
  EXPECT_NEAR(npc.facing, wrap_heading(pi - heading), 1e-6f);
  EXPECT_EQ(npc.body.velocity, (Vec3{}));
  EXPECT_EQ(npc.body.stance, 2);  // the body's motion fields are reset
  ASSERT_TRUE(npc.clip_motion.has_value());
  EXPECT_EQ(npc.clip_motion->time, cursor.time);
  EXPECT_FALSE(npc.clip_ended);
  // The NPC did not decide: it saw nothing and stays idle.
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(npc.state));
  EXPECT_FALSE(npc.last_seen.has_value());

  // Three more quarter seconds complete the clip's 1 s. The fourth pass is spare, in case rounding
  // leaves the clip just short of its end.
  for (int i = 0; i < 4 && npc.clip_motion; ++i) step(s, 0.25f);
  EXPECT_FALSE(npc.clip_motion.has_value());
  EXPECT_TRUE(npc.clip_ended);
  step(s, 0.25f);  // the clip over, the NPC decides again
  EXPECT_TRUE(std::holds_alternative<npc_state::Alerted>(npc.state));
}

TEST(CombatStep, TheBodyKeepsAwayFromThePlayerAndNearNpcsAtItsTiersSpeeds) {
  struct Case {
    float health;
    float walk, run, sprint;
  };
  // Health picks the tier. At 3 of 6, running and sprinting are equally fast; at 1 all three
  // speeds are the same.
  const Case cases[] = {{6, 1.79f, 2.83f, 5.2f}, {3, 1.33f, 2.7f, 2.7f}, {1, 1.58f, 1.58f, 1.58f}};
  for (const Case& c : cases) {
    CombatState s = make_state();
    add_npc(s, {0, 0, 0}, npc_order::Passive{});
    add_npc(s, {4, 0, 0}, npc_order::Passive{});
    add_npc(s, {-7, 0, 0}, npc_order::Passive{});
    add_npc(s, {0, 0, -5}, npc_order::Passive{});
    s.npcs[3].vitals.health = 0;
    s.npcs[0].vitals.health = c.health;
    step(s, 0.05f);
    const CharacterState& body = s.npcs[0].body;
    // The player first, then the alive NPCs within 6 m (not the far one, not the dead one).
    ASSERT_EQ(body.avoid_points.size(), 2u) << c.health;
    EXPECT_EQ(body.avoid_points[0], s.player.position);
    EXPECT_EQ(body.avoid_points[1], s.npcs[1].pos);
    EXPECT_EQ(body.walk_speed, c.walk) << c.health;
    EXPECT_EQ(body.run_speed, c.run);
    EXPECT_EQ(body.sprint_speed, c.sprint);
    EXPECT_EQ(body.turn_rate, 3 * pi);
  }
  // A dead player is no longer kept away from.
  CombatState s = make_state();
  add_npc(s, {0, 0, 0}, npc_order::Passive{});
  s.player.vitals.health = 0;
  step(s, 0.05f);
  EXPECT_TRUE(s.npcs[0].body.avoid_points.empty());
}

TEST(CombatStep, ASurrenderingNpcDropsItsGun) {
  CombatState s = make_state();
  // Heading pi / 2 faces +x, so the gun lands 0.6 m ahead along x.
  const std::uint32_t id = add_npc(s, {0, 0, 0}, npc_order::Default{}, weapon::pistol, pi / 2);
  s.npcs[0].state = npc_state::Surrender{};
  s.npcs[0].yields = true;
  step(s, 0.05f);
  EXPECT_FALSE(s.npcs[0].weapon.has_value());
  EXPECT_FALSE(s.npcs[0].yields);
  // The order matters: the second event is the pickup's appearance, read below by index to link
  // the NPC with the new pickup.
  ASSERT_EQ(kinds(s), (std::vector<std::uint32_t>{14, 17}));
  ASSERT_EQ(s.pickups.size(), 1u);
  EXPECT_NEAR(s.pickups[0].position.x, 0.6f, 1e-5f);
  // The pickup holds the magazine size from the weapon's record, not the 4 rounds the NPC was
  // given.
  EXPECT_EQ(s.pickups[0].ammo, weapon_def(weapon::pistol).magazine);
  const auto& appeared = std::get<PickupAppearedEvent>(s.events[1].payload);
  EXPECT_EQ(appeared.npc, id);
  EXPECT_EQ(appeared.pickup, s.pickups[0].id);
}

TEST(CombatStep, ReloadsBeginAndFinishWithEvents) {
  CombatState s = make_state();
  place_player(s, {0, 0, 20});
  add_npc(s, {0, 0, 0}, npc_order::Default{}, weapon::shotgun);
  s.npcs[0].state = npc_state::Attack{};
  s.npcs[0].raised = true;
  // The gun is empty but still has 8 rounds in reserve, so a reload is possible.
  s.npcs[0].weapon->rounds = 0;
  step(s, 0.05f);  // empty: the decision asks to reload
  EXPECT_TRUE(s.npcs[0].weapon->reloading);
  ASSERT_TRUE(has_kind(s, combat_event::reload_begun));
  bool finished = false;
  // Up to 10 s of steps, so a reload that does not finish fails the test and cannot hang it.
  for (int i = 0; i < 200 && !finished; ++i) {
    s.events.clear();
    step(s, 0.05f);
    finished = has_kind(s, combat_event::reload_finished);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(s.npcs[0].weapon->rounds, 0u);
}

TEST(CombatStep, FriendsInTheLineOfFireAreSeen) {
  CombatState s = make_state();
  add_npc(s, {0, 0, 0});
  add_npc(s, {0, 0, 5});
  add_npc(s, {3, 0, 5}, npc_order::Passive{});
  const Vec3 target{0, 1.2f, 10};
  // The second argument is an index into the NPC list, not an id. The friend stands halfway along
  // the line to the target.
  EXPECT_TRUE(friend_in_line(s, 0, target));
  s.npcs[1].pos = {0.6f, 0, 5};  // beside the line
  EXPECT_FALSE(friend_in_line(s, 0, target));
  // Here the friend is 0.2 m short of the target, so it counts as standing at the target and not
  // in the way.
  s.npcs[1].pos = {0, 0, 9.8f};  // within 0.3 m of the target
  EXPECT_FALSE(friend_in_line(s, 0, target));
  s.npcs[1].pos = {0, 0, 5};
  // A hostage or a dead NPC on the very same spot does not block the shot.
  s.npcs[1].state = npc_state::Hostage{};
  EXPECT_FALSE(friend_in_line(s, 0, target));
  s.npcs[1].state = npc_state::Idle{};
  s.npcs[1].vitals.health = 0;
  EXPECT_FALSE(friend_in_line(s, 0, target));
  // Other sides do not count: the police NPC stands in the line of the first NPC's shot.
  s.npcs[2].pos = {0, 0, 4};
  EXPECT_FALSE(friend_in_line(s, 0, target));
}

TEST(CombatStep, PlayerViewOfTheStep) {
  CombatState s = make_state();
  PlayerView& p = s.player;
  // The view's points are taken from the capsules, so they are set here without moving the
  // player's position.
  p.capsules = hit_capsules({1, 0, 2}, 0, false, false, 1);
  p.velocity = {3, 0, 0};
  TargetView v = player_target_view(s);
  EXPECT_EQ(v.posture, 2);
  EXPECT_TRUE(v.present);
  EXPECT_TRUE(v.vulnerable);
  EXPECT_FALSE(v.no_fire);
  EXPECT_TRUE(v.facing_known);
  EXPECT_NEAR(v.sight_point.y, (p.capsules.capsules[0].a.y + p.capsules.capsules[0].b.y) / 2, 1e-6f);
  EXPECT_NEAR(v.aim_point.y, (p.capsules.capsules[1].a.y + p.capsules.capsules[1].b.y) / 2, 1e-6f);
  p.velocity = {0.1f, 0, 0};
  EXPECT_EQ(player_target_view(s).posture, 0);
  p.velocity = {5, 0, 0};
  EXPECT_EQ(player_target_view(s).posture, 3);
  // Speed 5 alone gave posture 3; either of the flags 2 and 0 overrides it with 1.
  p.flags[2] = 1;
  EXPECT_EQ(player_target_view(s).posture, 1);
  p.flags[2] = 0;
  p.flags[0] = 1;
  EXPECT_EQ(player_target_view(s).posture, 1);
  p.flags[6] = 1;
  v = player_target_view(s);
  // Flag 0 is still set and would give 1, so flag 6 takes precedence over it.
  EXPECT_EQ(v.posture, 0);
  EXPECT_TRUE(v.evasive);
  p.flags[4] = 1;
  EXPECT_FALSE(player_target_view(s).vulnerable);
  p.vitals.since_hit = 0.5f;
  // Flag 4 is cleared again so that only the recent hit, half a second ago, can make the player
  // invulnerable.
  p.flags[4] = 0;
  EXPECT_FALSE(player_target_view(s).vulnerable);  // within its recover delay
  s.focus_npc = 3;
  EXPECT_TRUE(player_target_view(s).no_fire);
  p.vitals.health = 0;
  EXPECT_FALSE(player_target_view(s).present);
}

TEST(CombatStep, AGoToNpcWalksThereWithTheRealAndTheFakeBody) {
  for (BodyStep body : {BodyStep{&character_step}, BodyStep{&fake_character_step}}) {
    CombatState s = make_state();
    place_player(s, {0, 0, 50});
    add_npc(s, {0, 0, 0}, npc_order::GoTo{{6, 0, -4}, false}, weapon::pistol);
    // 600 steps are 20 s for a path of about 7.2 m, ample even at the slowest walking speed. Both
    // bodies must end within 0.3 m of the goal on each axis.
    for (int i = 0; i < 600; ++i) combat_step(s, floor0, 1.0f / 30, body);
    EXPECT_NEAR(s.npcs[0].pos.x, 6, 0.3f);
    EXPECT_NEAR(s.npcs[0].pos.z, -4, 0.3f);
  }
}

}  // namespace
}  // namespace brenvik::game
