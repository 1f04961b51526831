// The records follow the bubble's players: seeds of a new record, leavers disbanded with their
// cars released, joiners made, and hits by players on police characters with the offence a kill
// by another player makes for him.
#include <gtest/gtest.h>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/police/heat/heat.hpp"
#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

TEST(PlayerPolice, PlayerSevensSeedsAreComputedInSixtyFourBits) {
  const std::uint64_t seed = (std::uint64_t{7} * 0x9E3779B9u) ^ 0xC0Bu;
  EXPECT_EQ(seed, 0x453845804u);  // the product does not fit in 32 bits
  EXPECT_EQ(game::police_seed(7), seed);
  const PlayerPolice record =
      new_player_police(true, false, game::police_seed(7), {2048, -4096}, test::sample_car_clips());
  EXPECT_EQ(record.state.rng.state, core::XorShift64Star::seeded(seed).state);
  EXPECT_EQ(record.combat.rng.state, core::XorShift64Star::seeded(seed ^ 0x5EED).state);
  EXPECT_TRUE(record.state.enabled);
  EXPECT_FALSE(record.state.witnesses);
  EXPECT_EQ(record.state.origin, (Vec3{2048, 0, -4096}));
  EXPECT_EQ(record.combat.config.second, 22.0f);
  EXPECT_EQ(record.combat.config.third, 45.0f);
  EXPECT_EQ(record.last_in_car, in_car_unknown);
  EXPECT_EQ(record.last_heat, 0);
  EXPECT_FALSE(record.arrest_notice_sent);
  // The combat state holds its own copy of the officers' car clips.
  EXPECT_EQ(record.combat.clip_map.size(), test::sample_car_clips().tracks.size());
  EXPECT_TRUE(record.combat.clip_map.contains(2075));
  EXPECT_TRUE(record.combat.clip_map.contains(2076));
  // Two players never share a seed.
  EXPECT_NE(game::police_seed(7), game::police_seed(8));
}

TEST(PoliceUpdate, AJoinerGetsARecordSeededByItsId) {
  test::PoliceBubble bubble;
  bubble.police_on = false;  // nothing draws from the generators
  bubble.players = {test::walker(7, {0, 0, 0})};
  bubble.update();
  ASSERT_TRUE(bubble.police.contains(7));
  const PlayerPolice& record = bubble.record(7);
  EXPECT_FALSE(record.state.enabled);
  EXPECT_EQ(record.state.rng.state, core::XorShift64Star::seeded(0x453845804u).state);
  EXPECT_EQ(record.last_in_car, 0);
}

TEST(PoliceUpdate, LeaversAreDisbandedWithTheirCarsReleasedAndJoinersMade) {
  test::PoliceBubble bubble;
  bubble.police_on = false;
  bubble.join(test::walker(1, {0, 0, 0}));
  bubble.join(test::walker(2, {10, 0, 0}));
  bubble.unit(2, 901, game::tactic::Chase{});
  bubble.traffic.traffic.reserved_ids.insert(game::CarId{901});
  bubble.traffic.traffic.restricted_ok.insert(game::CarId{901});
  bubble.officer(2, {12, 0, 0}, 0);
  bubble.record(1).state.heat = 42;  // a stayer (or a record handed over) carries on unchanged

  bubble.players = {test::walker(3, {0, 0, 5}), test::walker(1, {0, 0, 0})};
  bubble.update();
  EXPECT_EQ(bubble.record(1).state.heat, 42.0f);
  EXPECT_FALSE(bubble.police.contains(2));
  EXPECT_TRUE(bubble.police.contains(1));
  EXPECT_TRUE(bubble.police.contains(3));
  EXPECT_FALSE(bubble.traffic.traffic.reserved_ids.contains(game::CarId{901}));
  EXPECT_FALSE(bubble.traffic.traffic.restricted_ok.contains(game::CarId{901}));

  // A bubble whose players all left loses every record in one update.
  bubble.unit(3, 902, game::tactic::Chase{});
  bubble.traffic.traffic.reserved_ids.insert(game::CarId{902});
  bubble.players.clear();
  bubble.update();
  EXPECT_TRUE(bubble.police.empty());
  EXPECT_FALSE(bubble.traffic.traffic.reserved_ids.contains(game::CarId{902}));
}

// Player A (1) has an officer; player B (2) stands by. Hits by A, by B and by a shooter who has
// no record in the bubble.
struct HitCase {
  const char* name;
  std::uint32_t shooter;
  float damage;
  float a_heat_before, b_heat_before;
  float a_peak, b_peak;  // after the update
  bool officer_alive;
};

TEST(PoliceUpdate, HitsOnPoliceCharactersAndTheKillersOffence) {
  const HitCase cases[] = {
      // B kills A's officer: applied as another player's hit, so A's police count no killing;
      // B is reported an offence of kind 15 (20 heat) at the shot's origin in the same update.
      {"B kills", 2, 1000, 0, 0, 0, 20, false},
      {"B kills at heat 95", 2, 1000, 0, 95, 0, 100, false},
      // A kills his own officer: the kill stays with A's police, as a killing of an officer.
      {"A kills", 1, 1000, 0, 0, 20, 0, false},
      // A hit that does not kill makes no offence for anyone.
      {"B wounds", 2, 1, 0, 0, 0, 0, true},
      // A shooter without a record in the bubble gets nothing, and A's police count nothing.
      {"a stranger kills", 9, 1000, 0, 0, 0, 0, false},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PoliceBubble bubble;
    PlayerPolice& a = bubble.join(test::walker(1, {0, 0, 0}));
    PlayerPolice& b = bubble.join(test::walker(2, {40, 0, 0}));
    bubble.summaries[1].present = 0;  // A's officer neither sees nor shoots at him
    bubble.summaries[2].present = 0;
    const game::ActorId npc = bubble.officer(1, {60, 0, 60}, 0);
    a.state.heat = c.a_heat_before;
    b.state.heat = c.b_heat_before;
    b.state.peak_heat = c.b_heat_before;
    a.npc_hits.push_back({npc.value, c.shooter, c.damage, {40, 1.5f, 0}, {0, 0, 1}, 1});
    bubble.update();
    EXPECT_TRUE(a.npc_hits.empty());
    EXPECT_EQ(game::character_alive(game::find_character(a.combat, npc)), c.officer_alive);
    EXPECT_FLOAT_EQ(a.state.peak_heat, c.a_peak);
    EXPECT_FLOAT_EQ(b.state.peak_heat, c.b_peak);
    EXPECT_LE(b.state.heat, 100.0f);
    EXPECT_TRUE(b.reports.empty());  // handled in the same update
  }
}

TEST(PoliceHits, AnotherPlayersKillIsAppliedAsHisAndReportedToHimAtTheShotsOrigin) {
  PoliceRecords police;
  police.emplace(1, new_player_police(true, true, 1, {}, test::sample_car_clips()));
  police.emplace(2, new_player_police(true, true, 2, {}, test::sample_car_clips()));
  PlayerPolice& a = police.at(1);
  const game::ActorId npc = game::spawn_police_officer(a.combat, "cast/cop1.bnt", {5, 0, 5}, 0);
  const game::ActorId other = game::spawn_police_officer(a.combat, "cast/cop2.bnt", {9, 0, 5}, 0);
  a.npc_hits = {{npc.value, 2, 1000, {40, 1.5f, -2}, {0, 0, 1}, 3},
                {npc.value, 2, 1000, {41, 1.5f, -2}, {0, 0, 1}, 3},  // already dead: no second kill
                {other.value, 1, 1000, {6, 1.5f, 5}, {1, 0, 0}, 0}};  // his own player's
  apply_police_hits(police);
  EXPECT_TRUE(a.npc_hits.empty());
  EXPECT_EQ(police.at(2).reports, (std::vector<PlayerReport>{player_report::Offence{15, {40, 1.5f, -2}}}));
  EXPECT_TRUE(a.reports.empty());
  std::vector<std::uint32_t> attackers;
  for (const game::CombatEvent& e : a.combat.events)
    if (const auto* hit = std::get_if<game::HitEvent>(&e.payload); hit && e.kind == game::combat_event::hit) {
      attackers.push_back(hit->attacker);
      EXPECT_EQ(hit->part, hit->attacker == 0 ? 0 : 3);
    }
  EXPECT_EQ(attackers, (std::vector<std::uint32_t>{0xEFFFFFFE, 0}));
}

TEST(PoliceUpdate, AHitOnAnUnknownCharacterIsNoKill) {
  test::PoliceBubble bubble;
  PlayerPolice& a = bubble.join(test::walker(1, {0, 0, 0}));
  PlayerPolice& b = bubble.join(test::walker(2, {40, 0, 0}));
  a.npc_hits.push_back({4242, 2, 1000, {40, 1.5f, 0}, {0, 0, 1}, 1});
  bubble.update();
  EXPECT_EQ(b.state.peak_heat, 0.0f);
  EXPECT_EQ(a.state.peak_heat, 0.0f);
}

}  // namespace
}  // namespace brenvik::multisim
