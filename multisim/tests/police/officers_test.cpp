// The characters of a player's police: their hits on the player become notices, their shots
// count (wrapping at 256) and the counters of characters gone are dropped; other players' hits
// and characters' kills never reach the police step; released officers walk on as pedestrians.
#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

TEST(PoliceCharacters, HitsOnThePlayerAreNoticesAndShotsAreCounted) {
  test::PoliceBubble bubble;
  bubble.police_on = false;
  PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
  bubble.summaries[1].present = 0;  // nobody fires at him during the step
  const game::ActorId npc = bubble.officer(1, {0, 0, 40}, 0);
  record.shots_fired[npc.value] = 255;
  record.shots_fired[4242] = 9;  // a character that is gone
  using game::CombatEvent;
  namespace kind = game::combat_event;
  record.combat.events = {
      CombatEvent{kind::hit, game::HitEvent{0, npc.value, 4.5f, {}, {}, 1}},
      CombatEvent{kind::hit, game::HitEvent{0, 0, 9.0f, {}, {}, 1}},  // by the player himself: no notice
      CombatEvent{kind::shot, game::ShotEvent{npc.value, {}, {0, 0, 1}, 0}},
      CombatEvent{kind::shot, game::ShotEvent{npc.value, {}, {0, 0, 1}, 0}},
      CombatEvent{kind::shot, game::ShotEvent{0, {}, {0, 0, 1}, 0}},  // the player's
  };
  bubble.update();
  EXPECT_EQ(bubble.notices_of<police_notice::PlayerHit>(1), (std::vector<police_notice::PlayerHit>{{4.5f}}));
  EXPECT_EQ(record.shots_fired, (std::unordered_map<std::uint32_t, std::uint8_t>{{npc.value, 1}}));
  EXPECT_TRUE(record.combat.events.empty());
}

TEST(PoliceCharacters, AHitPlayerIsATargetAgainOnceHisRecoveryDelayHasPassed) {
  test::PoliceBubble bubble;
  bubble.police_on = false;
  PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
  bubble.update();
  game::Vitals& vitals = record.combat.player.vitals;
  ASSERT_EQ(vitals.recover_delay, 2.0f);
  vitals.since_hit = 0;  // just hit
  const int ticks = static_cast<int>(std::ceil(vitals.recover_delay / bubble.dt));
  bubble.update(ticks - 1);
  EXPECT_FALSE(game::player_target_view(record.combat).vulnerable);
  bubble.update(2);
  EXPECT_TRUE(game::player_target_view(record.combat).vulnerable);
  EXPECT_NEAR(vitals.since_hit, (ticks + 1) * bubble.dt, 1e-4f);
}

// A killing by someone else, or another player's hit, left in the combat state would count as
// the player's own offence in his police step.
TEST(PoliceCharacters, KillsByOthersNeverCountForThePlayer) {
  using game::CombatEvent;
  namespace kind = game::combat_event;
  struct Case {
    const char* name;
    CombatEvent event;
    float peak;
  };
  const Case cases[] = {
      {"a character's kill", CombatEvent{kind::killed, game::KilledEvent{5, 9, 0}}, 0},
      {"another player's kill", CombatEvent{kind::killed, game::KilledEvent{5, 0xEFFFFFFE, 0}}, 0},
      {"the player's kill", CombatEvent{kind::killed, game::KilledEvent{5, 0, 0}}, 10.0f},  // a killing, kind 14
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PoliceBubble bubble;
    PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
    bubble.summaries[1].present = 0;
    record.combat.events = {c.event};
    bubble.update();
    EXPECT_FLOAT_EQ(record.state.peak_heat, c.peak);
  }
}

// A calm officer with a model goes back to the crowd: a pedestrian of his model at his place,
// wandering; his character and its shot counter are gone.
TEST(PoliceCharacters, AReleasedOfficerWalksOnAsAPedestrian) {
  for (const bool with_peds : {true, false}) {
    SCOPED_TRACE(with_peds);
    test::PoliceBubble bubble;
    if (with_peds) bubble.with_pedestrians();
    PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
    const game::ActorId npc = bubble.officer(1, {6, 0, 20}, 1.0f, "cast/cop1.bnt");
    record.shots_fired[npc.value] = 3;
    const std::size_t peds_before = with_peds ? bubble.peds->peds.peds.size() : 0;
    const std::size_t requests_before = with_peds ? bubble.peds->peds.spawn_requests.size() : 0;
    bubble.update();
    EXPECT_TRUE(record.state.officers.empty());
    EXPECT_EQ(game::find_character(record.combat, npc), nullptr);
    EXPECT_FALSE(record.shots_fired.contains(npc.value));
    EXPECT_TRUE(record.state.released.empty());
    if (!with_peds) continue;
    // Queued until the model is loaded, or placed at once when it is.
    const auto& requests = bubble.peds->peds.spawn_requests;
    ASSERT_EQ(requests.size() + bubble.peds->peds.peds.size(), requests_before + peds_before + 1);
    if (requests.size() > requests_before) {
      const game::PedSpawnRequest& request = requests.back();
      EXPECT_EQ(request.model, std::optional<std::string>("cast/cop1.bnt"));
      EXPECT_TRUE(std::holds_alternative<game::ped_commands::Wander>(request.command));
      EXPECT_NEAR(request.position.x, 6.0f, 0.5f);
      EXPECT_NEAR(request.position.z, 20.0f, 0.5f);
      EXPECT_EQ(request.keep, 0);
      EXPECT_EQ(request.scripted, 0);
    }
  }
}

}  // namespace
}  // namespace brenvik::multisim
