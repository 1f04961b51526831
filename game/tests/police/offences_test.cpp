/*
 * Checks how combat, collision and simulation events become numbered police offences. The tests
 * build short event lists with shot, killed and hit, then call event_offences or hurt_offence for
 * the mapping alone, or offences_from_events to follow the result into the heat, the reason bits
 * and the pursuit flag of a PoliceState. Kinds come out in the order their events went in.
 * event_offences also writes the damage of police cars, so the collision tests look at the unit as
 * well as at the returned kinds.
 */
#include "brenvik/game/police/offences.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/combat_state.hpp"

namespace brenvik::game {
namespace {

using Kinds = std::vector<OffenceKind>;

CombatEvent shot(std::uint32_t shooter) { return {2, ShotEvent{shooter, {}, {}, 0}}; }
CombatEvent killed(std::uint32_t target, std::uint32_t attacker = 0) { return {11, KilledEvent{target, attacker, 0}}; }

// The event carries the striker's id a second time, outside the payload. struck_kind 0 is a car; a
// test that needs another kind of body changes the payload afterwards.
traffic::TrafficEvent hit(std::uint32_t striker_kind, std::uint32_t striker, std::uint32_t struck, float speed) {
  traffic::event::Hit h;
  h.striker_kind = striker_kind;
  h.striker = striker;
  h.struck_kind = 0;
  h.struck = struck;
  h.closing_speed = speed;
  return {striker, h};
}

PoliceState police_with_unit(std::uint32_t car) {
  PoliceState p = new_police_state(true, true, 1);
  p.units.resize(1);
  p.units[0].car = CarId{car};
  return p;
}

TEST(EventOffences, CombatEvents) {
  PoliceState p = police_with_unit(5);
  OfficerOnFoot officer;
  officer.npc = ActorId{7};
  p.officers.push_back(officer);
  p.seated = {{ActorId{8}, CarId{5}}, {ActorId{9}, CarId{6}}};  // 9 sits in a car that is no unit
  // In order: the player is 0, so the first shot gives 12 and the shot by 3 nothing. The player's
  // own death gives nothing, and the death of 4 gives 14. 7 is an officer on foot and 8 sits in
  // unit car 5, so each gives 15. 9 gives 14, although its attacker is 2 and not the player. The
  // hit adds nothing.
  const CombatEvent events[] = {shot(0), shot(3), killed(0, 3), killed(4, 0), killed(7), killed(8), killed(9, 2),
                                {10, HitEvent{}}};
  EXPECT_EQ(event_offences(p, events, {}), (Kinds{12, 14, 15, 15, 14}));
}

TEST(EventOffences, CollisionsWithThePlayersCar) {
  struct Case {
    std::uint32_t struck;  // 5 is the unit's car
    float speed;
    Kinds kinds;
    float damage;
  };
  // The cases stand on both sides of each limit. Another car gives kind 7 at 13.0 but not at 12.9.
  // The unit's car gives kind 8 above 1.0, and above 3.0 it also takes the closing speed as
  // damage, so 3.1 adds 3.1 while 3.0 adds nothing.
  for (const Case& c : {Case{9, 13.0f, {7}, 0}, Case{9, 12.9f, {}, 0}, Case{5, 1.0f, {}, 0}, Case{5, 1.1f, {8}, 0},
                        Case{5, 3.0f, {8}, 0}, Case{5, 3.1f, {8}, 3.1f}}) {
    PoliceState p = police_with_unit(5);
    const traffic::TrafficEvent events[] = {hit(1, 0, c.struck, c.speed)};
    EXPECT_EQ(event_offences(p, {}, events), c.kinds) << c.struck << " at " << c.speed;
    EXPECT_FLOAT_EQ(p.units[0].damage, c.damage) << c.struck << " at " << c.speed;
  }
}

TEST(EventOffences, ACarHitOnBothSidesIsDamagedTwiceAndCarsAmongThemselvesAreNoOffence) {
  PoliceState p = police_with_unit(5);
  // Car 5 is both striker and struck in the first event, so 4 counts twice. It is struck in the
  // second for 5 and strikes in the third for 12, which makes 25.
  const traffic::TrafficEvent events[] = {hit(0, 5, 5, 4.0f), hit(0, 9, 5, 5.0f), hit(0, 5, 9, 12.0f)};
  EXPECT_EQ(event_offences(p, {}, events), Kinds{});
  EXPECT_FLOAT_EQ(p.units[0].damage, 4 + 4 + 5 + 12);
}

TEST(EventOffences, ThePlayerStrikingSomethingOtherThanACarIsNoOffence) {
  PoliceState p = police_with_unit(5);
  // A speed of 20 is well above the limits for cars, so the struck kind alone keeps both the
  // offence and the damage away.
  traffic::TrafficEvent e = hit(1, 0, 5, 20.0f);
  std::get<traffic::event::Hit>(e.payload).struck_kind = 2;  // an articulated body
  const traffic::TrafficEvent events[] = {e};
  EXPECT_EQ(event_offences(p, {}, events), Kinds{});
  EXPECT_EQ(p.units[0].damage, 0.0f);
}

TEST(EventOffences, AThreatenedEventIsKindFiveWhichTheHeatRefuses) {
  PoliceState p = new_police_state(true, true, 1);
  // Set as in ReportsReachTheHeatInOrder, where the heat does rise, so the zero heat here comes
  // from the kind and not from a lack of onlookers.
  p.seen_by_others = true;
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  const traffic::TrafficEvent events[] = {{3, traffic::event::Threatened{}}, {3, traffic::event::Honk{}}};
  EXPECT_EQ(event_offences(p, {}, events), Kinds{5});
  offences_from_events(p, combat, {}, events, {});
  EXPECT_EQ(p.heat, 0.0f);
  EXPECT_EQ(p.reasons, 0u);
}

TEST(HurtOffence, ByCause) {
  struct Case {
    HurtCause cause;
    bool killed;
    std::optional<OffenceKind> kind;
  };
  // Death by a car is 10 whoever drove it, and the other deaths are 14. Among the survivors
  // listed, the one hit by the player's car alone gives an offence.
  for (const Case& c : {Case{hurt::PlayerCar{5}, true, 10}, Case{hurt::PlayerCar{5}, false, 5},
                        Case{hurt::TrafficCar{5}, true, 10}, Case{hurt::TrafficCar{5}, false, std::nullopt},
                        Case{hurt::PlayerShot{}, true, 14}, Case{hurt::PlayerShot{}, false, std::nullopt},
                        Case{hurt::PlayerMelee{}, true, 14}, Case{hurt::Other{}, true, 14},
                        Case{hurt::Other{}, false, std::nullopt}}) {
    sim_event::Hurt h;
    h.cause = c.cause;
    h.killed = c.killed;
    EXPECT_EQ(hurt_offence(h), c.kind) << debug_text(c.cause) << " " << c.killed;
  }
}

TEST(OffencesFromEvents, WitnessesCountOnlyInTheAmbientMode) {
  for (bool witnesses : {false, true}) {
    PoliceState p = new_police_state(true, witnesses, 1);
    CombatState combat = new_combat_state(CombatConfig{}, 1);
    // With heat at 50 a counted witness starts the pursuit. The loop over crimes below runs with
    // no heat set, and there the same kind of report sets its reason bit but no pursuit. The
    // report itself leaves the heat as it was.
    p.heat = 50;
    const SimEvent events[] = {sim_event::Witness{PedId{1}, Crime::Gunfire, {}}};
    offences_from_events(p, combat, {}, {}, events);
    EXPECT_EQ(p.reasons, witnesses ? 1u << 12 : 0u);
    EXPECT_EQ(p.pursuit, witnesses);
    EXPECT_EQ(p.heat, 50.0f);
  }
  PoliceState p = new_police_state(true, true, 1);
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  struct Case {
    Crime crime;
    std::uint32_t reason;
  };
  for (const Case& c : {Case{Crime::Gunfire, 12}, Case{Crime::Assault, 14}, Case{Crime::RunOver, 10},
                        Case{Crime::RecklessDriving, 5}, Case{Crime::Carjacking, 9}, Case{Crime::PlayerBark, 0}}) {
    // Reasons are bits that gather in the state, so they are cleared for each crime. PlayerBark
    // has reason 0, which is still a set bit: the expected value is 1, not 0.
    p.reasons = 0;
    const SimEvent crimes[] = {sim_event::Witness{PedId{1}, c.crime, {}}};
    offences_from_events(p, combat, {}, {}, crimes);
    EXPECT_EQ(p.reasons, 1u << c.reason) << debug_text(c.crime);
  }
  EXPECT_FALSE(p.pursuit);
}

TEST(OffencesFromEvents, ReportsReachTheHeatInOrder) {
  PoliceState p = new_police_state(true, true, 1);
  p.seen_by_others = true;
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  const CombatEvent combat_events[] = {shot(0), killed(4)};
  sim_event::Hurt run_over;
  run_over.cause = hurt::PlayerCar{9};
  run_over.killed = true;
  sim_event::Hurt grazed;
  grazed.cause = hurt::TrafficCar{9};
  const SimEvent sim_events[] = {run_over, grazed};
  offences_from_events(p, combat, combat_events, {}, sim_events);
  // The shot, the killing and the running over add up to 22.5. The grazed pedestrian, hurt by a
  // traffic car and alive, adds neither heat nor a reason.
  EXPECT_FLOAT_EQ(p.heat, 2.5f + 10.0f + 10.0f);
  EXPECT_EQ(p.reasons, (1u << 12) | (1u << 14) | (1u << 10));
}

}  // namespace
}  // namespace brenvik::game
