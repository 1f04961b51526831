/*
 * Follows a player's heat from the offences that raise it to the police response it calls for.
 * `report_offence` adds heat, marks the reason and may start a pursuit, while `heat_step` lets
 * time pass: it lowers heat and cooldowns, escalates, and sets how many cars are wanted. The tests
 * hand the same police state to both, so an offence's cooldown ends only through steps, and a step
 * reacts to heat added since the one before. The last tests take the car pools and the police's
 * sight on their own.
 */
#include "brenvik/game/police/heat/heat.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/combat_state.hpp"

namespace brenvik::game {
namespace {

// A player's police whose offences are witnessed (another player's police sees him).
struct Witnessed {
  PoliceState police = new_police_state(true, true, 1);
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  Witnessed() { police.seen_by_others = true; }
};

// Runs `seconds` of heat steps of dt with nothing else happening, pursuit held as it is.
void run(Heat& heat, float seconds, float dt = 0.25f, std::uint8_t presence = 2) {
  // The small margin absorbs the rounding of the summed time. Without it, 0.4 s in steps of 0.1
  // could come out as five steps instead of four.
  for (float t = 0; t < seconds - 1e-4f; t += dt) heat_step(heat, dt, Suspect{}, false, presence, 2, true, 1);
}

TEST(ReportOffence, PursuitStartsFromTheHeatBeforeTheOffence) {
  Witnessed w;
  // The limit of 50 is compared with the heat from before the offence. The first one finds 49.9
  // and only raises it to 59.9; the second finds 59.9 and starts the pursuit.
  w.police.heat = 49.9f;
  EXPECT_TRUE(report_offence(w.police, 14, w.combat));
  EXPECT_FLOAT_EQ(w.police.heat, 59.9f);
  EXPECT_FALSE(w.police.pursuit);
  EXPECT_EQ(w.police.reasons, 1u << 14);
  EXPECT_TRUE(report_offence(w.police, 12, w.combat));
  EXPECT_TRUE(w.police.pursuit);
  EXPECT_FLOAT_EQ(w.police.heat, 62.4f);
  EXPECT_FLOAT_EQ(w.police.peak_heat, 62.4f);
}

TEST(ReportOffence, AWitnessedOffenceAtExactlyThePursuitHeatStartsThePursuit) {
  Witnessed w;
  w.police.heat = 50.0f;
  EXPECT_TRUE(report_offence(w.police, 12, w.combat));
  EXPECT_TRUE(w.police.pursuit);
}

TEST(ReportOffence, CooldownsHoldAKindOff) {
  Witnessed w;
  EXPECT_TRUE(report_offence(w.police, 10, w.combat));
  // Kind 10 has a cooldown of 0.5 s, so 0.4 s is still too early and the 0.6 s below is enough.
  run(w.police, 0.4f, 0.1f);
  EXPECT_FALSE(report_offence(w.police, 10, w.combat));
  EXPECT_FLOAT_EQ(w.police.heat, 10.0f - 0.4f * 1.0f);  // decayed, no second 10
  Witnessed v;
  EXPECT_TRUE(report_offence(v.police, 10, v.combat));
  run(v.police, 0.6f, 0.1f);
  EXPECT_TRUE(report_offence(v.police, 10, v.combat));
  EXPECT_NEAR(v.police.heat, 20.0f - 0.6f, 1e-4f);
}

TEST(ReportOffence, AWitnessedOffenceInItsCooldownStillMarksItsReason) {
  Witnessed w;
  w.police.cooldowns[12] = 0.3f;
  w.police.heat = 55;
  // The result says only whether heat was added. A false here still comes with a marked reason and
  // a pursuit, so callers must not take it to mean that nothing happened.
  EXPECT_FALSE(report_offence(w.police, 12, w.combat));
  EXPECT_EQ(w.police.reasons, 1u << 12);
  EXPECT_TRUE(w.police.pursuit);
  EXPECT_EQ(w.police.heat, 55.0f);
  // Unwitnessed: heat, but no reason and no pursuit.
  PoliceState quiet = new_police_state(true, true, 1);
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  quiet.heat = 55;
  // The reverse case: true, because the heat was taken, but nobody saw it.
  EXPECT_TRUE(report_offence(quiet, 12, combat));
  EXPECT_EQ(quiet.reasons, 0u);
  EXPECT_FALSE(quiet.pursuit);
}

TEST(ReportOffence, KindsZeroToSevenAndADisabledPoliceAreRefused) {
  // These kinds are refused whatever the table says: kind 7 is worth 2 heat there, yet nothing is
  // added and no reason is marked.
  for (OffenceKind kind = 0; kind < 8; ++kind) {
    Witnessed w;
    EXPECT_FALSE(report_offence(w.police, kind, w.combat)) << int(kind);
    EXPECT_EQ(w.police.heat, 0.0f);
    EXPECT_EQ(w.police.reasons, 0u);
  }
  Witnessed off;
  off.police.enabled = false;
  EXPECT_FALSE(report_offence(off.police, 15, off.combat));
  EXPECT_EQ(off.police.heat, 0.0f);
  Witnessed full;
  full.police.heat = 95;
  EXPECT_TRUE(report_offence(full.police, 15, full.combat));
  // 95 + 20 would be 115; heat stops at 100.
  EXPECT_EQ(full.police.heat, 100.0f);
}

TEST(OffenceRules, TheTable) {
  // The index is the offence kind, and each pair holds its heat and then its cooldown in seconds.
  // The other tests rely on these numbers, such as 2.5 heat and no cooldown for kind 12.
  const std::pair<float, float> want[16] = {{0, 1}, {0, 1}, {0, 1},  {0, 1},   {0, 1}, {1, 1},  {0, 1},  {2, 1},
                                            {3, 1}, {2.5f, 0}, {10, 0.5f}, {1, 1.5f}, {2.5f, 0}, {5, 1.5f}, {10, 0}, {20, 0}};
  for (OffenceKind k = 0; k < 16; ++k) {
    EXPECT_EQ(offence_rule(k).heat, want[k].first) << int(k);
    EXPECT_EQ(offence_rule(k).cooldown, want[k].second) << int(k);
  }
}

TEST(HeatStep, DecaysToAQuarterOfThePeakSlowerInAPursuit) {
  Heat heat;
  heat.heat = heat.peak_heat = 80;
  heat_step(heat, 0.25f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_FLOAT_EQ(heat.heat, 79.75f);
  // Heat falls by 1 a second, so 100 s would use up all of it. It stops at 80 / 4 = 20, a floor
  // that comes from the peak and not from the present heat.
  run(heat, 100);
  EXPECT_EQ(heat.heat, 20.0f);
  Heat pursued;
  pursued.heat = pursued.peak_heat = 80;
  pursued.pursuit = true;
  heat_step(pursued, 0.25f, Suspect{}, false, 2, 2, true, 1);
  // In a pursuit heat falls at a quarter of the rate: 0.25 s x 0.25 = 0.0625.
  EXPECT_FLOAT_EQ(pursued.heat, 80 - 0.0625f);
  Heat chased;
  chased.heat = chased.peak_heat = 80;
  // This flag alone also gives the slower rate, without any pursuit.
  chased.chased_seen = true;
  heat_step(chased, 0.25f, Suspect{}, false, 0, 2, true, 1);  // presence 0 ends the pursuit
  EXPECT_FLOAT_EQ(chased.heat, 80 - 0.0625f);
  EXPECT_FALSE(chased.pursuit);
}

TEST(HeatStep, EscalatesEveryTwentySecondsAboveThePursuitHeat) {
  Heat heat;
  heat.heat = heat.peak_heat = 90;
  // Without decay the heat stays at 90, so time alone decides.
  heat.decay = 0;
  struct Mark {
    float at;
    std::uint32_t escalation;
  };
  float t = 0;
  // The time must be more than 20 s, not equal to it, and then starts again from zero. In steps of
  // 0.25 s each level takes 20.25 s, so the levels come at 20.25, 40.5 and 60.75.
  for (const Mark& m : {Mark{20.0f, 0}, Mark{20.25f, 1}, Mark{40.25f, 1}, Mark{40.5f, 2}, Mark{60.75f, 3}, Mark{61.0f, 3}}) {
    while (t < m.at - 1e-4f) {
      heat_step(heat, 0.25f, Suspect{}, false, 2, 2, true, 1);
      t += 0.25f;
    }
    EXPECT_EQ(heat.escalation, m.escalation) << m.at;
  }
  while (t < 85.0f - 1e-4f) {
    heat_step(heat, 0.25f, Suspect{}, false, 2, 2, true, 1);
    t += 0.25f;
  }
  EXPECT_EQ(heat.escalation, 3u);  // it stays at 3
  EXPECT_GT(heat.escalate_time, 20.0f);  // and the time grows on
  // Exactly 50 is not enough to escalate, although a witnessed offence at exactly 50 does start a
  // pursuit.
  Heat at_50;
  at_50.heat = at_50.peak_heat = 50;
  at_50.decay = 0;
  run(at_50, 61);
  EXPECT_EQ(at_50.escalation, 0u);
  EXPECT_EQ(at_50.escalate_time, 0.0f);
}

TEST(HeatStep, CarTierFromTheTimeAtLowHeat) {
  struct Case {
    float heat_time;
    bool hidden;
    std::uint32_t before, after;
  };
  // A heat of 30 lets the time grow, so 59.8 becomes 59.9 and still sets the tier, while 60 goes
  // past the minute and leaves the tier as it was. Earlier than that, 10 s gives tier 0, and 45 s
  // gives tier 2, or 1 for a hidden suspect.
  for (const Case& c : {Case{10, false, 2, 0}, Case{45, false, 0, 2}, Case{45, true, 0, 1}, Case{59.8f, false, 0, 2},
                        Case{60, false, 0, 0}, Case{60, false, 1, 1}, Case{100, false, 2, 2}}) {
    Heat heat;
    heat.heat = heat.peak_heat = 30;
    heat.heat_time = c.heat_time;
    heat.car_tier = c.before;
    Suspect s;
    s.hidden = c.hidden;
    heat_step(heat, 0.1f, s, false, 2, 2, true, 1);
    EXPECT_EQ(heat.car_tier, c.after) << c.heat_time << " hidden " << c.hidden;
  }
  // The time is held between 0 and 120: it grows at a heat of 30 and runs back down without heat.
  Heat full;
  full.heat = full.peak_heat = 30;
  full.heat_time = 119.95f;
  heat_step(full, 0.1f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_EQ(full.heat_time, 120.0f);
  Heat cold;
  cold.heat_time = 0.05f;
  heat_step(cold, 0.1f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_EQ(cold.heat_time, 0.0f);
}

TEST(HeatStep, WantedCarsByHeatZoneAndAPoliceCar) {
  struct Case {
    float heat;
    std::uint8_t zone;
    bool allowed, police_car;
    std::uint32_t wanted;
  };
  // More heat and a higher zone both ask for more cars: at heat 60, zone 1 wants two and zone 3
  // four. Where police are not allowed, the answer is one, even with high heat and a police car.
  for (const Case& c : {Case{30, 2, true, true, 3}, Case{30, 0, true, true, 1}, Case{30, 1, true, false, 1},
                        Case{10, 1, true, false, 1}, Case{60, 1, true, false, 2}, Case{60, 3, true, false, 4},
                        Case{10, 2, true, false, 1}, Case{60, 2, false, true, 1}, Case{10, 3, true, false, 2}}) {
    Heat heat;
    heat.heat = heat.peak_heat = c.heat;
    Suspect s;
    s.police_car = c.police_car;
    heat_step(heat, 0.01f, s, false, 2, c.zone, c.allowed, 5);
    EXPECT_EQ(heat.police_pool.wanted, c.wanted) << c.heat << " zone " << int(c.zone);
    // The gang pool takes its number straight from the last argument, whatever the heat.
    EXPECT_EQ(heat.gang_pool.wanted, 5u);
  }
}

TEST(HeatStep, SmallRules) {
  Heat delayed;
  delayed.spawn_delay = -1.0f;
  heat_step(delayed, 0.25f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_EQ(delayed.spawn_delay, -1.0f);  // once below 0 it stays
  delayed.spawn_delay = 0.1f;
  heat_step(delayed, 0.25f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_FLOAT_EQ(delayed.spawn_delay, -0.15f);
  Heat gang;
  heat_step(gang, 0.25f, Suspect{}, false, 2, 2, true, 3);
  EXPECT_EQ(gang.gang_pool.pending.size(), 2u);  // wanted 3, one ready
  Heat low;
  low.heat = low.peak_heat = 25.0f;  // exactly the low heat
  low.decay = 0;
  heat_step(low, 0.25f, Suspect{}, false, 2, 2, true, 1);
  // The limit of 25 is inclusive, so the time grows by the full step.
  EXPECT_FLOAT_EQ(low.heat_time, 0.25f);
}

TEST(HeatStep, CrossingEightyIsMarkedForOneStep) {
  Witnessed w;
  // The last heat is set too, or the jump from 0 to 79 would be in the comparison. Crossing is
  // judged between two steps, so the offence shows up in the next step and is gone in the one
  // after.
  w.police.heat = w.police.last_heat = 79;
  heat_step(w.police, 0.01f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_FALSE(w.police.crossed_80);
  ASSERT_TRUE(report_offence(w.police, 15, w.combat));
  EXPECT_NEAR(w.police.heat, 99.0f, 0.02f);
  heat_step(w.police, 0.01f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_TRUE(w.police.crossed_80);
  heat_step(w.police, 0.01f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_FALSE(w.police.crossed_80);
}

TEST(HeatStep, AThreatOnFootAddsHeatOnItsOwnCooldown) {
  Heat heat;
  heat.heat = 55;
  Suspect s;
  s.threat = true;
  heat_step(heat, 0.25f, s, true, 2, 2, true, 1);
  EXPECT_EQ(heat.reasons, 1u << 11);
  EXPECT_TRUE(heat.pursuit);
  // The offence counts before the decay. It adds 1 heat and starts the pursuit, so the same step
  // already decays at the slower rate.
  EXPECT_FLOAT_EQ(heat.heat, 56.0f - 0.25f * 0.25f);
  EXPECT_FLOAT_EQ(heat.cooldowns[11], 1.25f);  // set and already lowered in the same step
  const float before = heat.heat;
  heat_step(heat, 0.25f, s, false, 2, 2, true, 1);
  EXPECT_FLOAT_EQ(heat.heat, before - 0.0625f);  // cooling down: no heat
  s.in_car = true;
  Heat in_car;
  heat_step(in_car, 0.25f, s, true, 2, 2, true, 1);
  EXPECT_EQ(in_car.reasons, 0u);
}

TEST(HeatStep, AlarmsRunDownAndMakePressure) {
  Heat heat;
  heat.heat = heat.peak_heat = 50;
  heat.decay = 0;
  heat.alarms[1] = 2.0f;
  float pressure = 0;
  for (int i = 0; i < 40; ++i) pressure = heat_step(heat, 0.25f, Suspect{}, false, 2, 2, true, 1);
  // Each step takes at most 0.2 s off an alarm: 2 s last ten steps of 0.25 s.
  EXPECT_EQ(heat.alarm_time, 0.0f);
  EXPECT_LT(heat.alarms[1], 0.0f);
  // With no alarm time left, the pressure comes from the heat alone, 150 at heat 50.
  EXPECT_FLOAT_EQ(pressure, 150.0f);
  Heat alarmed;
  alarmed.heat = alarmed.peak_heat = 50;
  alarmed.decay = 0;
  alarmed.alarms[1] = 100.0f;
  for (int i = 0; i < 4; ++i) pressure = heat_step(alarmed, 0.25f, Suspect{}, false, 2, 2, true, 1);
  EXPECT_FLOAT_EQ(alarmed.alarm_time, 1.0f);
  // The alarm time grows by the full step, four times 0.25 s, although the alarm itself loses at
  // most 0.2 s each time. It adds 1 / 40 x 300 = 7.5 to the 150.
  EXPECT_FLOAT_EQ(pressure, 1.0f / 40.0f * 300.0f + 150.0f);
}

TEST(PoolStep, RefillsOneCarPerDelayForEveryMissingCar) {
  ReinforcementPool pool;
  pool.wanted = 3;
  pool.ready = 1;
  // Three wanted and one ready leave two missing, and each gets its own delay. Cars already on
  // their way count as well, so later steps do not order them again.
  pool_step(pool, 0.0f, 30.0f);
  EXPECT_EQ(pool.pending, (std::vector<float>{30.0f, 30.0f}));
  pool_step(pool, 30.0f, 30.0f);  // exactly 0: still pending
  EXPECT_EQ(pool.pending, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(pool.ready, 1u);
  pool_step(pool, 0.1f, 30.0f);
  EXPECT_TRUE(pool.pending.empty());
  EXPECT_EQ(pool.ready, 3u);
  pool.wanted = 9;
  pool.active = 0;
  pool_step(pool, 0.0f, 30.0f);
  EXPECT_EQ(pool.pending.size(), 1u);  // wanted counts as four
  // Two cars are overdue with four already ready. Their arrival must not take the count past four.
  pool.ready = 4;
  pool.pending = {-1, -1};
  pool_step(pool, 0.0f, 30.0f);
  EXPECT_EQ(pool.ready, 4u);
}

TEST(PoliceSees, OfficersWithinTwentyMetresFacingThePlayer) {
  struct Case {
    float distance;
    float heading;
    bool busy, dead;
    bool sees;
  };
  // The limit of 20 m is exclusive. Heading 0 looks along +z, where the player stands, and pi
  // looks the other way. An officer playing a clip or without health sees nothing.
  for (const Case& c : {Case{19.9f, 0, false, false, true}, Case{20.0f, 0, false, false, false},
                        Case{19.9f, 3.1415927f, false, false, false}, Case{19.9f, 0, true, false, false},
                        Case{10, 0, false, true, false}}) {
    PoliceState police = new_police_state(true, true, 1);
    CombatState combat = new_combat_state(CombatConfig{}, 1);
    NpcSpawnRequest r;
    r.order = npc_order::Passive{};
    r.heading = c.heading;
    const std::uint32_t id = spawn_armed_npc(combat, r);
    if (c.busy) combat.npcs[0].clip_motion = ClipMotion{2060};
    if (c.dead) combat.npcs[0].vitals.health = 0;
    OfficerOnFoot officer;
    officer.npc = ActorId{id};
    // An officer whose id matches no character must be skipped without ending the search, so the
    // second one still counts.
    police.officers = {OfficerOnFoot{}, officer};  // the first has no character
    police.officers[0].npc = ActorId{999};
    // The player is 5 m up, which would make a straight line of 19.9 m across about 20.5 m long.
    // He is still seen, so height is left out of the distance.
    police.player_pos = {0, 5, c.distance};
    EXPECT_EQ(police_sees(police, combat.npcs), c.sees) << c.distance << " " << c.heading;
    EXPECT_EQ(police.officers[1].noticed, c.sees);
  }
}

TEST(PoliceSees, OtherPoliceAndUnits) {
  PoliceState police = new_police_state(true, true, 1);
  police.seen_by_others = true;
  EXPECT_TRUE(police_sees(police, {}));
  police.seen_by_others = false;
  police.units.resize(3);
  // A unit that sees is alerted, and at heat 50 the pursuit starts, but only a unit that also
  // perceives makes the result true. Gang units count for neither.
  police.units[0].sees = true;  // sees without perceiving
  police.units[1].sees = true;
  police.units[1].gang = true;
  police.units[1].perceives = true;
  police.heat = 50;
  EXPECT_FALSE(police_sees(police, {}));
  EXPECT_TRUE(police.units[0].alerted);
  EXPECT_FALSE(police.units[1].alerted);
  EXPECT_FALSE(police.units[2].alerted);
  EXPECT_TRUE(police.pursuit);
  police.units[0].perceives = true;
  EXPECT_TRUE(police_sees(police, {}));
  // A hidden player is checked before the units: the one that both sees and perceives no longer
  // counts and is not alerted again.
  police.player_hidden = true;
  police.units[0].alerted = false;
  EXPECT_FALSE(police_sees(police, {}));
  EXPECT_FALSE(police.units[0].alerted);
}

}  // namespace
}  // namespace brenvik::game
