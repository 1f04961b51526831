/*
 * Checks the rules that work directly on combat data without running a whole step: hearing,
 * relations between NPCs, player aim, pickups, player flinches and the snapshot one NPC takes of
 * another. Small builders make plain or scripted NPCs, and each test then overwrites just the
 * fields its rule reads. Where a rule draws random numbers, a second generator with the same seed
 * repeats the draws in the same order. Cases sit on both sides of a limit, so a changed threshold
 * shows up as a failed pair.
 */
#include "brenvik/game/combat/state/state_rules.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint64_t seed = 28282;
// Radians per degree; 8.1 degrees becomes about 0.1414.
constexpr float deg = std::numbers::pi_v<float> / 180.0f;

// No script is set, so rules meant for routed NPCs skip the result. The faction is written after
// creation, as the spawn request is not given one here.
ArmedNpc armed(std::uint32_t id, Vec3 position, std::uint8_t faction = 6) {
  NpcSpawnRequest r;
  r.position = position;
  r.order = npc_order::Default{};
  r.weapon = WeaponState{.rounds = 12, .reserve = 24, .weapon = weapon::pistol};
  ArmedNpc npc = new_armed_npc(id, r);
  npc.faction = faction;
  return npc;
}

// Having a route is what makes the NPC scripted. Its alert_gain stays as new_armed_npc set it, so
// expected alert times must be worked out from that field and not from a fixed number.
ArmedNpc scripted(std::uint32_t id, Vec3 position, Attitude att, float alert_time = 0) {
  ArmedNpc npc = armed(id, position);
  Route route;
  route.points = {{0, 0, 0}, {1, 0, 0}};
  npc.script = route;
  npc.att = att;
  npc.alert_time = alert_time;
  return npc;
}

TEST(HearNoise, RadiusFollowsLoudness) {
  // At loudness 0.36 the edge of hearing lies between 17.9 and 18.1 m. The third NPC is straight
  // above the noise, so a distance measured on the ground would be 0 and could not show that
  // height counts.
  std::vector<ArmedNpc> npcs{scripted(1, {17.9f, 0, 0}, Attitude::Calm), scripted(2, {18.1f, 0, 0}, Attitude::Calm),
                             scripted(3, {0, 17.9f, 0}, Attitude::Calm)};
  hear_noise(npcs, {0, 0, 0}, 0.36f, 0);
  EXPECT_EQ(npcs[0].att, Attitude::Alert);
  EXPECT_EQ(npcs[1].att, Attitude::Calm);
  EXPECT_EQ(npcs[2].att, Attitude::Alert);  // the distance is in three dimensions
}

TEST(HearNoise, AttitudesRiseAndAlertTimesGrow) {
  const Vec3 noise{1, 0, 1};
  // The four cover both attitudes with short and long times. Alerted with 31 left ignores the
  // noise entirely, so not even heard_at is set. Alerted with 10 left is raised to 30 times its
  // gain. Alert with 0 rises to Alerted and gets the same time. Alert with 100 records the place
  // but keeps its longer time.
  std::vector<ArmedNpc> npcs{scripted(1, {}, Attitude::Alerted, 31), scripted(2, {}, Attitude::Alerted, 10),
                             scripted(3, {}, Attitude::Alert, 0), scripted(4, {}, Attitude::Alert, 100)};
  hear_noise(npcs, noise, 1.0f, 0);
  EXPECT_EQ(npcs[0].alert_time, 31.0f);
  EXPECT_FALSE(npcs[0].heard_at.has_value());
  EXPECT_EQ(npcs[1].att, Attitude::Alerted);
  EXPECT_FLOAT_EQ(npcs[1].alert_time, 30 * npcs[1].alert_gain);
  EXPECT_EQ(npcs[1].heard_at, noise);
  EXPECT_EQ(npcs[2].att, Attitude::Alerted);
  EXPECT_FLOAT_EQ(npcs[2].alert_time, 30 * npcs[2].alert_gain);
  EXPECT_EQ(npcs[3].alert_time, 100.0f);  // never lowered
  EXPECT_EQ(npcs[3].heard_at, noise);
}

TEST(HearNoise, OnlyArmedAliveScriptedNpcsNotExcludedOrHeldHear) {
  std::vector<ArmedNpc> npcs;
  npcs.push_back(armed(1, {}));  // no route
  npcs.back().att = Attitude::Calm;
  npcs.push_back(scripted(2, {}, Attitude::Calm));  // excluded
  npcs.push_back(scripted(3, {}, Attitude::Calm));
  npcs.back().weapon.reset();  // unarmed, faction 6
  npcs.push_back(scripted(4, {}, Attitude::Calm));
  npcs.back().weapon.reset();
  npcs.back().faction = 1;  // unarmed but faction 1: hears
  npcs.push_back(scripted(5, {}, Attitude::Calm));
  npcs.back().state = npc_state::Surrender{};
  npcs.push_back(scripted(6, {}, Attitude::Calm));
  npcs.back().vitals.health = 0;
  npcs.push_back(scripted(7, {}, Attitude::Calm));
  npcs.back().state = npc_state::Hostage{};
  // The last argument is the id left out, here 2, whose NPC would otherwise hear. Every NPC stands
  // at the noise itself, so distance cannot be the reason for silence.
  hear_noise(npcs, {}, 1.0f, 2);
  // Index 3 alone changes: it has no weapon, but faction 1 makes up for that.
  const std::vector<Attitude> expected{Attitude::Calm, Attitude::Calm, Attitude::Calm, Attitude::Alert,
                                       Attitude::Calm, Attitude::Calm, Attitude::Calm};
  for (std::size_t i = 0; i < npcs.size(); ++i) EXPECT_EQ(npcs[i].att, expected[i]) << i;
}

TEST(Relation, TableTargetsAndEngagement) {
  CombatState s = new_combat_state({}, seed);
  // Ids 1 and 2 matter further down, where relation_npc and target_id refer to them.
  ArmedNpc a = armed(1, {}, 0), b = armed(2, {}, 0);
  EXPECT_EQ(relation_between(s, a, b), -1);
  a.faction = 2;
  EXPECT_EQ(relation_between(s, a, b), 0);
  // Conditional (faction 2 towards 3): calm observer, idle other.
  a.att = Attitude::Calm;
  b.faction = 3;
  EXPECT_EQ(relation_between(s, a, b), 1);
  // Being out of Idle counts as engaged only with a weapon: removing it two lines later brings the
  // conditional entry back from 2 to 1.
  b.state = npc_state::Attack{};  // a plain armed NPC out of Idle is engaged
  EXPECT_EQ(relation_between(s, a, b), 2);
  b.weapon.reset();
  EXPECT_EQ(relation_between(s, a, b), 1);
  b.state = npc_state::Idle{};
  // An alerted observer of a faction other than 0 is hostile to a conditional other.
  a.att = Attitude::Alerted;
  EXPECT_EQ(relation_between(s, a, b), 2);
  a.att = Attitude::Calm;
  // The state's chosen NPC is hostile while the first flag is set.
  s.relation_flags[0] = true;
  // Id 2 is b, which is otherwise idle, unarmed and only conditional towards a calm observer, so
  // the result 2 must come from this choice.
  s.relation_npc = 2;
  EXPECT_EQ(relation_between(s, a, b), 2);
  s.relation_flags[0] = false;
  // A scripted other targeting the observer adds 3 even to an indifferent entry.
  ArmedNpc c = scripted(3, {}, Attitude::Calm);
  c.faction = 0;
  a.faction = 2;
  c.target = true;
  // Kind 1 means that target_id names an NPC, here a. With kind 0 the same id is ignored and the
  // pair falls back to 0, which shows that the whole rise comes from the targeting.
  c.target_kind = 1;
  c.target_id = 1;
  EXPECT_EQ(relation_between(s, a, c), 2);
  c.target_kind = 0;  // it targets the player instead
  EXPECT_EQ(relation_between(s, a, c), 0);
  // Factions above 8 read as 8.
  a.faction = 200;
  b.faction = 5;
  EXPECT_EQ(relation_between(s, a, b), -1);
}

// Builds a player at the origin who aims past an NPC on the -z side, off by the given angle. The
// distance must not be 0: the direction is divided by the length on the ground.
CombatState aiming_state(float off_degrees, float distance) {
  CombatState s = new_combat_state({}, seed);
  s.npcs.push_back(armed(1, {0, 0, -distance}));
  // Capsule 1 is the chest, and its middle is the point the aim is measured from.
  const Capsule& chest = s.npcs[0].capsules.capsules[1];
  const Vec3 centre{(chest.a.x + chest.b.x) / 2, (chest.a.y + chest.b.y) / 2, (chest.a.z + chest.b.z) / 2};
  s.player.aiming = true;
  s.player.weapon = WeaponState{.rounds = 6, .weapon = weapon::pistol};
  // The origin is as high as the chest, so the angle lies purely in the horizontal plane and
  // off_degrees is the whole error.
  s.player.aim_origin = {0, centre.y, 0};
  const float a = off_degrees * deg;
  const Vec3 to{centre.x, 0, centre.z};
  const float l = std::hypot(to.x, to.z);
  // The straight direction turned by the angle about +y.
  const Vec3 d{to.x / l, 0, to.z / l};
  // For a chest straight ahead, d is (0, 0, -1). Turned by 8.1 degrees it becomes about (-0.141,
  // 0, -0.990), still of length 1.
  s.player.aim_direction = {d.x * std::cos(a) + d.z * std::sin(a), 0, -d.x * std::sin(a) + d.z * std::cos(a)};
  return s;
}

TEST(PlayerAimsAt, WithinEightDegreesAndTheWeaponsRange) {
  const float range = weapon_def(weapon::pistol).range;
  // Both calls build equal states, so the NPC passed matches the one in the state.
  EXPECT_TRUE(player_aims_at(aiming_state(7.9f, 10), aiming_state(7.9f, 10).npcs[0]));
  EXPECT_FALSE(player_aims_at(aiming_state(8.1f, 10), aiming_state(8.1f, 10).npcs[0]));
  // With no angle error, one metre either side of the weapon's range decides the result.
  EXPECT_TRUE(player_aims_at(aiming_state(0, range - 1), aiming_state(0, range - 1).npcs[0]));
  EXPECT_FALSE(player_aims_at(aiming_state(0, range + 1), aiming_state(0, range + 1).npcs[0]));
  CombatState s = aiming_state(0, 10);
  // Each of the following cases starts from a state that passes and breaks one condition, so the
  // state is rebuilt in between.
  s.player.aiming = false;
  EXPECT_FALSE(player_aims_at(s, s.npcs[0]));
  s = aiming_state(0, 10);
  s.player.weapon.reset();
  EXPECT_FALSE(player_aims_at(s, s.npcs[0]));
  s = aiming_state(0, 10);
  s.npcs[0].vitals.health = 0;
  EXPECT_FALSE(player_aims_at(s, s.npcs[0]));
  s = aiming_state(180, 10);
  EXPECT_FALSE(player_aims_at(s, s.npcs[0]));
}

TEST(Pickups, WeaponAmmoComesFromTheRecord) {
  CombatState s = new_combat_state({}, seed);
  // For kind 0, ammo 0 means a full magazine from the weapon's record. A bat ends with 1 whatever
  // was asked (40 here), and a pistol keeps an explicit 5. Kind 2 stores the given 0 unchanged,
  // even for a bat.
  EXPECT_EQ(add_pickup(s, 0, weapon::shotgun, 0, {1, 0, 1}), 1u);
  EXPECT_EQ(s.pickups[0].ammo, weapon_def(weapon::shotgun).magazine);
  EXPECT_EQ(add_pickup(s, 0, weapon::bat, 40, {}), 2u);
  EXPECT_EQ(s.pickups[1].ammo, 1u);
  EXPECT_EQ(add_pickup(s, 0, weapon::pistol, 5, {}), 3u);
  EXPECT_EQ(s.pickups[2].ammo, 5u);
  EXPECT_EQ(add_pickup(s, 2, weapon::bat, 0, {}), 4u);
  EXPECT_EQ(s.pickups[3].ammo, 0u);
  EXPECT_EQ(s.pickups[3].kind, 2);
  EXPECT_EQ(s.next_pickup_id, 5u);
  EXPECT_EQ(s.pickups[0].position, (Vec3{1, 0, 1}));
  EXPECT_FALSE(s.pickups[0].pinned);
}

TEST(Pickups, AtMost32TheOldestFreeOneGoes) {
  CombatState s = new_combat_state({}, seed);
  // This fills the list with ids 1 to 32 in order of age.
  for (int i = 0; i < 32; ++i) add_pickup(s, 0, weapon::pistol, 1, {});
  s.pickups[0].pinned = true;                  // id 1 stays
  s.player.pickup_in_hand = PickupInHand{2};   // id 2 is being taken
  // Ids 1 and 2 are protected, so id 3 is the oldest that can go. The rest keep their order, which
  // puts id 4 at index 2 and the new id 33 last.
  EXPECT_EQ(add_pickup(s, 0, weapon::pistol, 1, {}), 33u);
  ASSERT_EQ(s.pickups.size(), 32u);
  EXPECT_EQ(s.pickups[0].id, 1u);
  EXPECT_EQ(s.pickups[1].id, 2u);
  EXPECT_EQ(s.pickups[2].id, 4u);
  EXPECT_EQ(s.pickups.back().id, 33u);
  // Nothing can go: nothing is added and no id is used.
  for (Pickup& p : s.pickups) p.pinned = true;
  // The result 0 stands for a refusal; ids start at 1, so it cannot be mistaken for a pickup.
  // next_pickup_id stays at 34, as the 33rd pickup left it.
  EXPECT_EQ(add_pickup(s, 0, weapon::pistol, 1, {}), 0u);
  EXPECT_EQ(s.pickups.size(), 32u);
  EXPECT_EQ(s.next_pickup_id, 34u);
}

TEST(PlayerFlinch, SideHitsAlternateWhileFresh) {
  struct Case {
    float dx;  // hit direction along x, the player facing +z
    std::uint8_t first, second;
    std::uint32_t clip_first;
  };
  // A blow along -x gives kind 2, then 3, then 2 again; one along +x gives 3, then 1, then 3.
  for (const Case& c : {Case{-1, 2, 3, 720}, Case{1, 3, 1, 726}}) {
    CombatState s = new_combat_state({}, seed);
    player_hit_reaction(s, 1.5f, c.dx, 0);
    EXPECT_EQ(s.player.flinch_kind, c.first);
    EXPECT_TRUE(s.player.flinch.playing);
    EXPECT_EQ(s.player.flinch.time, 0.0f);
    // Each side kind has two clips that lie 4 apart, such as 720 and 724, and a random draw picks
    // one, so either is accepted.
    EXPECT_TRUE(s.player.flinch.clip == c.clip_first || s.player.flinch.clip == c.clip_first + 4);
    // A flinch 0.3 s old is still fresh and the next hit switches kind. At 0.6 s it is not, so the
    // limit lies between the two.
    s.player.flinch.time = 0.3f;
    player_hit_reaction(s, 1.5f, c.dx, 0);
    EXPECT_EQ(s.player.flinch_kind, c.second);
    // Not fresh any more: the first kind again.
    s.player.flinch.time = 0.6f;
    player_hit_reaction(s, 1.5f, c.dx, 0);
    EXPECT_EQ(s.player.flinch_kind, c.first);
  }
  CombatState low = new_combat_state({}, seed);
  // The second argument is the height of the hit. At 0.5 the kind is 4 with clip 722, where the
  // same direction at 1.5 gave kind 2.
  player_hit_reaction(low, 0.5f, -1, 0);
  EXPECT_EQ(low.player.flinch_kind, 4);
  EXPECT_EQ(low.player.flinch.clip, 722u);
}

TEST(PlayerFlinch, FrontAndBackDrawTheKindThenTheClipPair) {
  CombatState s = new_combat_state({}, seed);
  core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
  static constexpr std::uint8_t high_kinds[4] = {2, 3, 1, 6};
  // A hit from the front (the blow travels along -z towards a player facing +z).
  player_hit_reaction(s, 1.5f, 0, -1);
  // The kind is drawn first and the clip pair second. Swapping the draws, or leaving one out,
  // would change the expected clip or the generator state compared below.
  const std::uint8_t kind = high_kinds[rng.below(4)];
  const bool second = rng.below(2) == 1;
  EXPECT_EQ(s.player.flinch_kind, kind);
  // Indexed by kind. Kinds 2 and 3 depend on the second draw; kind 6 does not, yet the draw is
  // still counted here.
  const std::uint32_t clips[7] = {712, 712, second ? 724u : 720u, second ? 730u : 726u, 722, 728, 732};
  EXPECT_EQ(s.player.flinch.clip, clips[kind]);
  EXPECT_EQ(s.rng.state, rng.state);
  // From behind: clip 710; with the first player flag: 735.
  player_hit_reaction(s, 1.5f, 0, 1);
  // A hit from behind has one fixed clip, so no expected draw is needed. The player flag then
  // overrides the choice by side as well.
  EXPECT_EQ(s.player.flinch.clip, 710u);
  s.player.flags[0] = 1;
  player_hit_reaction(s, 1.5f, -1, 0);
  EXPECT_EQ(s.player.flinch.clip, 735u);
  // No usable direction: the player's own facing, so from the front.
  CombatState t = new_combat_state({}, seed);
  player_hit_reaction(t, 1.5f, 0, 0);
  EXPECT_NE(t.player.flinch.clip, 710u);
}

TEST(PlayerFlinch, CancelsThePickupBeingTaken) {
  CombatState s = new_combat_state({}, seed);
  const std::uint32_t a = add_pickup(s, 0, weapon::pistol, 1, {});
  add_pickup(s, 0, weapon::pistol, 1, {});
  // The last number is the phase. In phase 0 the flinch removes the pickup from the world along
  // with the hand's hold on it; in phase 1 only the hold goes.
  s.player.pickup_in_hand = PickupInHand{a, 0, 0};
  player_hit_reaction(s, 1.5f, -1, 0);
  ASSERT_EQ(s.pickups.size(), 1u);
  EXPECT_NE(s.pickups[0].id, a);
  EXPECT_FALSE(s.player.pickup_in_hand.has_value());
  // In phase 1, or pinned, the pickup stays; the hand empties all the same.
  const std::uint32_t b = s.pickups[0].id;
  s.player.pickup_in_hand = PickupInHand{b, 0, 1};
  player_hit_reaction(s, 1.5f, -1, 0);
  EXPECT_EQ(s.pickups.size(), 1u);
  EXPECT_FALSE(s.player.pickup_in_hand.has_value());
  s.pickups[0].pinned = true;
  s.player.pickup_in_hand = PickupInHand{b, 0, 0};
  player_hit_reaction(s, 1.5f, -1, 0);
  EXPECT_EQ(s.pickups.size(), 1u);
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

TEST(NpcSnapshot, PostureFollowsSpeedCrouchCoverAndActions) {
  const CombatState s = new_combat_state({}, seed);
  const ArmedNpc a = armed(1, {});
  struct Case {
    float speed;
    bool crouch;
    std::uint8_t stance;
    float blend;
    bool hiding;
    int action_mode;  // -1 none
    std::uint8_t dodge;
    std::uint8_t posture;
  };
  // Without crouch, cover or action the speed decides: 0.1 gives 0, 1.9 gives 1, 4.4 gives 2 and
  // 4.6 gives 3. Crouching forces 1, unless stance 5 is blended in past a point between 0.4 and
  // 0.6. Action mode 2 gives 1, mode 1 gives 3 with a dodge and 2 without, and mode 0 leaves the
  // choice to speed.
  for (const Case& c : {Case{0.1f, false, 0, 0, false, -1, 0, 0}, Case{1.9f, false, 0, 0, false, -1, 0, 1},
                        Case{4.4f, false, 0, 0, false, -1, 0, 2}, Case{4.6f, false, 0, 0, false, -1, 0, 3},
                        Case{4.6f, true, 0, 0, false, -1, 0, 1}, Case{4.6f, true, 5, 0.6f, false, -1, 0, 3},
                        Case{4.6f, true, 5, 0.4f, false, -1, 0, 1}, Case{0, false, 0, 0, true, -1, 0, 1},
                        Case{0, false, 0, 0, false, 2, 0, 1}, Case{0, false, 0, 0, false, 1, 2, 3},
                        Case{0, false, 0, 0, false, 1, 0, 2}, Case{4.6f, false, 0, 0, false, 0, 0, 3}}) {
    ArmedNpc b = armed(2, {});
    // The fall of 3 m/s must not count: with it, the first case would move at about 3 and no
    // longer read as posture 0.
    b.body.velocity = {0, -3, c.speed};
    b.crouch = c.crouch;
    b.stance = c.stance;
    b.stance_blend = c.blend;
    if (c.hiding) b.state = npc_state::InCover{{}, false, 1};
    if (c.action_mode >= 0) {
      b.action = ScriptAction{};
      b.action->mode = static_cast<std::uint8_t>(c.action_mode);
    }
    b.dodge = c.dodge;
    EXPECT_EQ(npc_snapshot(s, a, b, false).view.posture, c.posture) << c.speed << " " << c.action_mode;
  }
}

TEST(NpcSnapshot, FieldsDescribeTheObservedNpc) {
  CombatState s = new_combat_state({}, seed);
  ArmedNpc a = armed(1, {}, 2);
  a.att = Attitude::Calm;
  ArmedNpc b = scripted(2, {3, 0, 4}, Attitude::Alerted, 5);
  b.faction = 1;
  b.vitals.health = 2;
  b.raised = true;
  // The time spent alerted decides whether a scripted NPC counts as engaged. At 1 it does, and
  // together with raised and the target that gives aimed_at and weapon_threat; at 0 both vanish.
  b.alerted_time = 1;
  b.target = true;
  b.target_kind = 1;
  b.target_id = 1;
  b.script->flags = 1;
  const NpcSnapshot snap = npc_snapshot(s, a, b, true);
  EXPECT_EQ(snap.view.position, (Vec3{3, 0, 4}));
  const Capsule& head = b.capsules.capsules[0];
  EXPECT_EQ(snap.view.sight_point.y, (head.a.y + head.b.y) / 2);
  EXPECT_TRUE(snap.view.present);
  EXPECT_TRUE(snap.view.vulnerable);
  EXPECT_FALSE(snap.view.no_fire || snap.view.evasive || snap.view.facing_known);
  // The player_ fields carry the observed NPC's data here: a health of 2 out of 6 is 33 percent,
  // and its faction is 1.
  EXPECT_EQ(snap.sense.player_health_pct, 33u);
  EXPECT_EQ(snap.sense.player_faction, 1);
  EXPECT_TRUE(snap.sense.hostile);  // it targets the observer
  EXPECT_TRUE(snap.sense.aimed_at);
  EXPECT_TRUE(snap.sense.weapon_threat);
  EXPECT_TRUE(snap.sense.loud && snap.sense.look_turn_now && snap.sense.player_faction_one && snap.sense.alarm);
  // Not past its patience: not engaged, so not aiming at the observer either.
  b.alerted_time = 0;
  const NpcSnapshot calm = npc_snapshot(s, a, b, false);
  EXPECT_FALSE(calm.sense.aimed_at);
  EXPECT_FALSE(calm.sense.weapon_threat);
  b.vitals.health = 0;
  EXPECT_FALSE(npc_snapshot(s, a, b, false).view.present);
}

TEST(NpcSnapshot, HealthPercent) {
  struct Case {
    float health, max;
    std::uint32_t pct;
  };
  // Results stay within 0 and 100: 12 of 6 gives 100 and -1 gives 0. NaN health counts as 0, and a
  // maximum of 0 gives 100 instead of a division by zero. The float 0.7 lies slightly below 0.7,
  // so cutting off the exact product would give 69; 70 is required.
  for (const Case& c : {Case{6, 6, 100}, Case{3, 6, 50}, Case{12, 6, 100}, Case{-1, 6, 0}, Case{0.7f, 1, 70},
                        Case{std::nanf(""), 6, 0}, Case{1, 0, 100}}) {
    Vitals v;
    v.health = c.health;
    v.max_health = c.max;
    EXPECT_EQ(health_percent(v), c.pct) << c.health << " " << c.max;
  }
}

}  // namespace
}  // namespace brenvik::game
