/*
 * These tests build a small CombatState by hand, give its NPCs scripted routes and run real combat
 * steps over a flat floor, with a fake character step standing in for body movement. Results are
 * read back from the state itself: the script commands and events a step left, and the NPCs'
 * target, attitude and position. NPCs are mostly reached by index into s.npcs, which follows spawn
 * order until one is removed. The perception turn, the script context and the stuck glide are also
 * called directly, to pin down details a whole step would hide.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "../step/fake_body.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/scripted/step_turn.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "fixture.hpp"

namespace brenvik::game {
namespace {

using namespace scripted_fixture;
namespace ss = script_step;

constexpr float pi = 3.14159265f;
const auto floor0 = testkit::sim::flat_floor();

// A new state keeps the player's capsules at the origin, so they are rebuilt for the chosen
// position; otherwise position and capsules would disagree. The default puts the player at z 40,
// well away from NPCs placed near the origin.
CombatState make_state(Vec3 player = {0, 0, 40}) {
  CombatState s = new_combat_state(CombatConfig{}, 28282);
  s.player.position = player;
  s.player.capsules = hit_capsules(player, pi, false, false, 1);
  return s;
}

// Spawning appends to s.npcs, so back() is the NPC just made, and its route and attitude are set
// there afterwards. An NPC's facing is pi minus its heading, so pi / 2 stays pi / 2 and it looks
// down +x.
std::uint32_t add_scripted(CombatState& s, Route route, Vec3 at, Attitude att = Attitude::Calm) {
  NpcSpawnRequest r;
  r.position = at;
  r.heading = pi / 2;
  r.weapon = WeaponState{.rounds = 19, .reserve = 38, .weapon = weapon::pistol};
  const std::uint32_t id = spawn_armed_npc(s, r);
  s.npcs.back().script = std::move(route);
  s.npcs.back().att = att;
  return id;
}

void step(CombatState& s, float dt = 0.1f) { combat_step(s, floor0, dt, &testing::fake_character_step); }

// Keeps the order in which the barks were raised and skips events with other payloads, so tests
// can index the result.
std::vector<BarkEvent> barks(const CombatState& s) {
  std::vector<BarkEvent> out;
  for (const CombatEvent& e : s.events)
    if (const auto* b = std::get_if<BarkEvent>(&e.payload)) out.push_back(*b);
  return out;
}

// The Handover at 0.05 is reached in the same step as the Trigger at 0, so one step yields three
// commands.
TEST(ScriptedCombatStep, AnExitRemovesTheNpcAndEveryCommandIsListed) {
  CombatState s = make_state();
  const std::uint32_t leaving = add_scripted(s, straight_route(1, 10, {{ss::Exit{}, 0.0f}}), {0, 0, 0});
  const std::uint32_t trigger = add_scripted(s, straight_route(2, 10, {{ss::Trigger{77}, 0.0f}, {ss::Handover{}, 0.05f}}), {0, 0, 5});
  s.focus_npc = leaving;
  step(s);
  // Commands come in NPC order, then in order along the route. The exit stays listed although its
  // NPC is already gone from s.npcs.
  ASSERT_EQ(s.script_commands.size(), 3u);
  EXPECT_EQ(s.script_commands[0].npc, leaving);
  EXPECT_EQ(s.script_commands[0].kind, 1u);
  EXPECT_EQ(s.script_commands[1].npc, trigger);
  EXPECT_EQ(s.script_commands[1].kind, 0u);
  EXPECT_EQ(s.script_commands[1].value, 77u);
  EXPECT_EQ(s.script_commands[2].kind, 2u);
  ASSERT_EQ(s.npcs.size(), 1u);
  EXPECT_EQ(s.npcs[0].id, trigger);
  // Focus was on the NPC that left, so the removal has to clear it or it would hold an id that no
  // NPC has.
  EXPECT_FALSE(s.focus_npc);
  step(s);
  EXPECT_TRUE(s.script_commands.empty()) << "the trigger stays within reach and does not fire again";
}

// Target kind 1 with an id names another NPC, and kind 0 is the player. The first step removes the
// target; the fallback is checked after the second. The remaining NPC is index 1 before the
// removal and index 0 after it.
TEST(ScriptedCombatStep, AnNpcWhoseTargetLeftTurnsBackToThePlayer) {
  CombatState s = make_state();
  const std::uint32_t leaving = add_scripted(s, straight_route(1, 10, {{ss::Exit{}, 0.0f}}), {0, 0, 0});
  add_scripted(s, straight_route(2, 10), {0, 0, 5});
  s.npcs[1].target = true;
  s.npcs[1].target_kind = 1;
  s.npcs[1].target_id = leaving;
  step(s);
  ASSERT_EQ(s.npcs.size(), 1u);
  step(s);
  EXPECT_EQ(s.npcs[0].target_kind, 0u) << "the id of an NPC that left names no one";
  EXPECT_FALSE(s.npcs[0].target);
}

TEST(ScriptedCombatStep, TheGeneralBarkWhenTheShoutClockCrossesEightSeconds) {
  CombatState s = make_state();
  const std::uint32_t a = add_scripted(s, straight_route(1, 10), {0, 0, 0});
  const std::uint32_t b = add_scripted(s, straight_route(2, 10), {0, 0, 5});
  add_scripted(s, straight_route(3, 10), {0, 0, 9});
  s.npcs[2].vitals.health = 0;  // not alive: no bark
  // This one is alive but has no script, and it must stay silent too: of the four NPCs only a and
  // b bark.
  NpcSpawnRequest plain;
  spawn_armed_npc(s, plain);
  // From 8.05, a step of 0.1 s makes the bark due in the first step and not in the second.
  s.shout_clock = 8.05f;
  step(s);
  const auto first = barks(s);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].npc, a);
  EXPECT_EQ(first[1].npc, b);
  EXPECT_EQ(first[0].code, 4);
  // Cleared so that the next check can only find barks raised by the second step.
  s.events.clear();
  step(s);
  EXPECT_TRUE(barks(s).empty()) << "once per crossing";
}

TEST(ScriptedCombatStep, AHostileNpcSeesThePlayerBarksAndRaisesItsMates) {
  CombatState s = make_state({8, 0, 0});
  // The row is the observer's faction and the column the other's: 6 is what a spawned NPC gets by
  // default, 4 is the player's. In a new state this pair reads as -1, so the hostility the test
  // needs has to be set here.
  s.relations[6][4] = 2;
  Route route = straight_route(1, 20);
  route.calms = 1;
  const std::uint32_t watcher = add_scripted(s, route, {0, 0, 0}, Attitude::Alert);
  add_scripted(s, straight_route(2, 20), {0, 0, 6}, Attitude::Calm);
  // Perception goes to one NPC at a time, so two NPCs need several short steps rather than one.
  for (int i = 0; i < 3; ++i) step(s, 0.05f);
  const ArmedNpc& w = s.npcs[0];
  EXPECT_EQ(w.side, 1);
  EXPECT_TRUE(w.target);
  EXPECT_EQ(w.att, Attitude::Alerted);
  const auto b = barks(s);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0].npc, watcher);
  EXPECT_EQ(b[0].code, 8);
  EXPECT_NE(s.npcs[1].att, Attitude::Calm) << "the sighting's noise raised the mate";
}

// A dead NPC is still in s.npcs, so finding its id is not enough: its health has to count as well.
// One step is enough here for the target to fall back to the player.
TEST(ScriptedCombatStep, ATargetNpcThatDiedGivesThePlayersView) {
  CombatState s = make_state();
  add_scripted(s, straight_route(1, 10), {0, 0, 0});
  const std::uint32_t other = add_scripted(s, straight_route(2, 10), {0, 0, 5});
  s.npcs[0].target = true;
  s.npcs[0].target_kind = 1;
  s.npcs[0].target_id = other;
  s.npcs[1].vitals.health = 0;
  step(s);
  EXPECT_EQ(s.npcs[0].target_kind, 0u);
  EXPECT_FALSE(s.npcs[0].target);
}

// Ally at the origin, hostile at z 10. In the second pass the player stands at {0.3, 0, 5},
// halfway along the line of fire; in the first it is far off to the side, so only the player's
// place differs between the passes.
TEST(ScriptedCombatStep, AnAllyTargetsTheHostileAndStepsAsideFromThePlayerInItsLine) {
  for (bool player_between : {false, true}) {
    CombatState s = make_state(player_between ? Vec3{0.3f, 0, 5} : Vec3{20, 0, 0});
    NpcSpawnRequest r;
    r.weapon = WeaponState{.rounds = 30, .reserve = 30, .weapon = weapon::smg};
    r.ally_slot = 0;
    const std::uint32_t ally = spawn_armed_npc(s, r);
    s.npcs[0].side = 2;
    NpcSpawnRequest h;
    h.position = {0, 0, 10};
    h.heading = 0;  // facing away from the player, who stays unseen
    const std::uint32_t hostile = spawn_armed_npc(s, h);
    step(s);
    const ArmedNpc& a = s.npcs[0];
    EXPECT_EQ(a.target_kind, 1u);
    EXPECT_EQ(a.target_id, hostile);
    EXPECT_EQ(a.friend_in_line, player_between);
    EXPECT_EQ(a.dodge, player_between ? 1 : 0) << "a friend in the way makes it step aside";
    bool fired = false;
    // Allows up to 2 s for a shot and stops at the first one. The shooter is compared because the
    // hostile's shots must not count.
    for (int i = 0; i < 20 && !fired; ++i) {
      step(s);
      for (const CombatEvent& e : s.events)
        if (const auto* shot = std::get_if<ShotEvent>(&e.payload); shot && shot->shooter == ally) fired = true;
      s.events.clear();
    }
    EXPECT_TRUE(fired);
    if (player_between) {
      // The player stands slightly to +x of the line, so the way clear is to -x, and the shot must
      // come after the ally has moved there.
      EXPECT_LT(s.npcs[0].pos.x, -0.5f) << "it fired from its side-step";
    }
  }
}

TEST(ScriptContext, SnapshotsBeforeAnyNpcMoves) {
  CombatState s = make_state({0, 0, 0});
  Route ranked = straight_route(1, 10, {{ss::Cover{}, 0.2f}, {ss::Cover{}, 0.6f}});
  ranked.flags = 0x10;
  ranked.t = 0.5f;
  // The state and both NPCs hold separate copies of the same route, so script_context has to match
  // them by route and not by object.
  s.routes = {ranked};
  const std::uint32_t a = add_scripted(s, ranked, {1, 0, 0});
  const std::uint32_t b = add_scripted(s, ranked, {2, 0, 0});
  // Goal step 1 is the second cover, the one at 0.6, so this NPC holds it for as long as that is
  // its goal.
  s.npcs[1].goal = RouteGoal{route_node::Cover{1}, 0.6f};
  s.npcs[1].gait = 2;
  s.npcs[1].squad = 3;
  NpcSpawnRequest plain;
  plain.position = {7, 0, 7};
  spawn_armed_npc(s, plain);
  s.npcs[2].vitals.health = 0;
  Route broken = ranked;
  // One point gives no segment to walk along.
  broken.points.resize(1);
  add_scripted(s, broken, {3, 0, 0});
  const ScriptContext c = script_context(s);
  // script_context also writes to the state: it ranks the routes, so it can't be treated as a
  // plain read.
  EXPECT_EQ(s.routes[0].level, 0) << "ranked from the player";
  ASSERT_EQ(c.occupancy.size(), 1u);
  EXPECT_EQ(c.occupancy[0].count, 2u) << "a route that cannot be walked follows nothing";
  ASSERT_EQ(c.taken_covers.size(), 1u);
  EXPECT_EQ(c.taken_covers[0].npc, b);
  EXPECT_EQ(c.taken_covers[0].step, 1u);
  ASSERT_EQ(c.mates.size(), 2u);
  EXPECT_EQ(c.mates[0].id, a);
  // The cursor at 0.5 lies between the covers at 0.2 and 0.6, so one step is behind it.
  EXPECT_EQ(c.mates[0].progress, 1u);
  EXPECT_FALSE(c.mates[0].moving);
  EXPECT_TRUE(c.mates[1].moving);
  EXPECT_EQ(c.mates[1].squad, 3);
  // The three living NPCs, the one with the broken route included; the dead one is listed under
  // corpses instead.
  EXPECT_EQ(c.others.size(), 3u);
  ASSERT_EQ(c.corpses.size(), 1u);
  EXPECT_EQ(c.corpses[0], (Vec3{7, 0, 7}));
  EXPECT_TRUE(cover_taken(c, a, 1, 1));
  EXPECT_FALSE(cover_taken(c, b, 1, 1)) << "its own entry is left out";
}

TEST(ScriptedCombatStep, AnNpcWithABrokenRouteNeverTakesThePerceptionTurn) {
  CombatState s = make_state();
  Route broken = straight_route(1, 10);
  broken.points.resize(1);
  add_scripted(s, broken, {0, 0, 0});
  const std::uint32_t walker = add_scripted(s, straight_route(2, 10), {0, 0, 5});
  // Both start at look_turn 0: the smaller id would win every tie, and the broken one never
  // counts its turns up, so it would keep the turn from the walker for good.
  for (int i = 0; i < 3; ++i) {
    step(s, 0.04f);
    // A count above 0 would mean the walker had waited while another NPC took the turn.
    EXPECT_EQ(s.npcs[1].look_turn, 0u) << "the walker had the turn in step " << i;
  }
  // The steps above may have moved substep on, so it is set back before the direct call.
  s.substep = 0;
  EXPECT_EQ(perception_turn(s, 0.04f), std::optional<std::uint32_t>(walker));
}

// Calls without movement add dt to the stuck clock: three calls of 0.1 s give 0.3, which is not
// yet enough, and the fourth starts the glide. The NPC at x 3 on a route of length 10 is at t 0.3,
// and the cursor at 0.5 is where the glide leads.
TEST(StuckGlide, AStuckNpcNearItsRouteGlidesToTheCursor) {
  Route route = straight_route(9, 10);
  route.t = 0.5f;
  ArmedNpc npc = scripted_npc(1, route, {3, 0, 0.1f});
  NpcControls controls;
  controls.move_z = 1;
  core::log::CaptureSink sink;
  // The glide line is logged at debug level, so the filter must be open before the fourth call.
  // The filter is global and is put back afterwards so that other tests don't inherit it.
  core::log::set_filter(core::log::parse_filter("info,brenvik_game::combat::scripted=debug", core::log::Level::info));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(stuck_glide(npc, npc.pos, controls, 0.1f));
  EXPECT_NEAR(npc.stuck_clock, 0.3f, 1e-6f);
  const Vec3 before = npc.pos;
  // 0.01 in 0.1 s is far below walking speed, so it still counts as stuck.
  npc.pos.x += 0.01f;  // barely moved
  EXPECT_TRUE(stuck_glide(npc, before, controls, 0.1f));
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
  ASSERT_TRUE(npc.glide);
  EXPECT_EQ(*npc.glide, 0.5f);
  EXPECT_GT(npc.pos.x, 3.1f) << "put back, then walked along the route";
  EXPECT_TRUE(sink.contains("DBGNPC ActorId(1) path 0x9 glide starts at (3.00, 0.00, 0.10) t 0.300 -> 0.500"));
  // Moving as fast as expected resets the clock.
  ArmedNpc walker = scripted_npc(1, route, {3, 0, 0});
  // Starts at the same 0.3 that led to a glide above, so only the distance covered, 0.2 in 0.1 s,
  // decides the outcome.
  walker.stuck_clock = 0.3f;
  const Vec3 start = walker.pos;
  walker.pos.x += 0.2f;
  EXPECT_FALSE(stuck_glide(walker, start, controls, 0.1f));
  EXPECT_EQ(walker.stuck_clock, 0);
}

}  // namespace
}  // namespace brenvik::game
