/*
 * Checks how provoke_npc changes one NPC, which is built by plain and then adjusted field by
 * field. Plain NPCs take a branch that depends on state, side, order and engagement and may draw a
 * random number. NPCs with a script take another that touches only their attitude and alert
 * fields. Generators seeded alike run beside the real one, so both the drawn values and the number
 * of draws can be compared.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/decide.hpp"

namespace brenvik::game {
namespace {

// The side is written after creation, so nothing that new_armed_npc derives from the request can
// depend on it.
ArmedNpc plain(NpcOrder order, std::uint8_t side, bool engage) {
  NpcSpawnRequest r;
  r.order = std::move(order);
  r.engage = engage;
  ArmedNpc npc = new_armed_npc(1, r);
  npc.side = side;
  return npc;
}

TEST(ProvokeNpc, APlainIdleNpcAlertsFleesOrStaysBySideOrderAndEngagement) {
  enum Outcome { stays, alerted, flees };
  struct Case {
    NpcOrder order;
    std::uint8_t side;
    bool engage;
    Outcome outcome;
  };
  const Case cases[] = {
      {npc_order::Default{}, 1, false, alerted},
      {npc_order::Aggressive{}, 1, true, stays},  // spawns Alerted, not Idle
      {npc_order::Patrol{{{1, 0, 0}}}, 1, false, alerted},
      {npc_order::Passive{}, 2, false, flees},
      {npc_order::Passive{}, 2, true, stays},
      {npc_order::Approach{5}, 1, false, stays},
      {npc_order::GoTo{{1, 0, 1}, true}, 2, false, stays},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = plain(c.order, c.side, c.engage);
    const NpcState before = npc.state;
    core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
    // This copy is taken before the call, so its first number is the one provoke_npc must draw.
    core::XorShift64Star expected = rng;
    const float u = expected.uniform();
    provoke_npc(npc, rng);
    switch (c.outcome) {
      case stays:
        EXPECT_TRUE(npc_state_eq(npc.state, before)) << debug_text(npc.state);
        EXPECT_EQ(rng.state, core::XorShift64Star::seeded(28282).state);
        break;
      case alerted:
        // A draw of u = 0.5 would give 0.35 + 0.5 * 0.45 = 0.575.
        EXPECT_TRUE(npc_state_eq(npc.state, npc_state::Alerted{0.35f + u * (0.8f - 0.35f)})) << debug_text(npc.state);
        EXPECT_EQ(rng.state, expected.state);
        break;
      case flees:
        EXPECT_TRUE(npc_state_eq(npc.state, npc_state::Flee{4.0f + 4.0f * u})) << debug_text(npc.state);
        break;
    }
  }
}

TEST(ProvokeNpc, OnlyAnIdleLivingPlainNpcReacts) {
  for (NpcState s : {NpcState{npc_state::Attack{}}, NpcState{npc_state::HitReact{0.4f}}, NpcState{npc_state::Dead{}}}) {
    ArmedNpc npc = plain(npc_order::Default{}, 1, false);
    npc.state = s;
    core::XorShift64Star rng = core::XorShift64Star::seeded(3);
    provoke_npc(npc, rng);
    EXPECT_TRUE(npc_state_eq(npc.state, s)) << debug_text(npc.state);
  }
  // Health 0 alone blocks the reaction, even though the state still reads Idle.
  ArmedNpc down = plain(npc_order::Default{}, 1, false);
  down.vitals.health = 0;
  core::XorShift64Star rng = core::XorShift64Star::seeded(3);
  provoke_npc(down, rng);
  EXPECT_TRUE(std::holds_alternative<npc_state::Idle>(down.state));
}

TEST(ProvokeNpc, AScriptedNpcIsAlertedForAtLeastThirtySecondsTimesItsGain) {
  struct Case {
    float alert_time, gain, expected;
  };
  // With gain 0.5 the floor is 30 * 0.5 = 15, which lifts 5 to 15 but leaves 20. A NaN gain leaves
  // the old time, 7.
  const Case cases[] = {{5.0f, 0.5f, 15.0f}, {20.0f, 0.5f, 20.0f}, {7.0f, std::numeric_limits<float>::quiet_NaN(), 7.0f}};
  for (const Case& c : cases) {
    ArmedNpc npc = plain(npc_order::Default{}, 1, false);
    Route route;
    route.points = {{0, 0, 0}};
    npc.script = route;
    npc.att = Attitude::Calm;
    npc.held = true;
    npc.alert_time = c.alert_time;
    npc.alert_gain = c.gain;
    // Attack would stop a plain NPC from reacting; the scripted branch ignores it and leaves it in
    // place.
    npc.state = npc_state::Attack{};
    core::XorShift64Star rng = core::XorShift64Star::seeded(3);
    provoke_npc(npc, rng);
    EXPECT_EQ(npc.att, Attitude::Alerted);
    EXPECT_EQ(npc.alert_time, c.expected);
    EXPECT_FALSE(npc.held);
    EXPECT_TRUE(std::holds_alternative<npc_state::Attack>(npc.state));
    EXPECT_EQ(rng.state, core::XorShift64Star::seeded(3).state);
  }
  ArmedNpc dead = plain(npc_order::Default{}, 1, false);
  dead.script = Route{};
  dead.att = Attitude::Calm;
  dead.state = npc_state::Dead{};
  core::XorShift64Star rng = core::XorShift64Star::seeded(3);
  provoke_npc(dead, rng);
  EXPECT_EQ(dead.att, Attitude::Calm);
}

}  // namespace
}  // namespace brenvik::game
