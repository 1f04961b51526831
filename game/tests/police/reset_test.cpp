/*
 * Checks what police_reset clears and what it leaves alone. The first test fills the police state,
 * the player's arrest flag, five units and an officer with values unlike the reset ones, resets
 * once and compares field by field. The second checks that the mark which keeps an arrest from
 * being reported twice is lifted, so that the next arrest is reported again.
 */
#include "brenvik/game/police/reset.hpp"

#include <gtest/gtest.h>

#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

using test::PoliceScene;

TEST(PoliceReset, EndsHeatAndArrestKeepsTuningAndUnitsAndSendsTheChasersAway) {
  PoliceScene s;
  s.police.low_heat = 20;
  s.police.pursuit_heat = 45;
  s.police.heat = 70;
  s.police.peak_heat = 90;
  s.police.pursuit = true;
  s.police.cooldowns[12] = 3;
  s.police.police_pool = {{4.0f}, 3, 2, 4};
  s.police.arrest = Arrest{ActorId{3}, {1, 2, 3}, 0.5f, true};
  s.police.busted_raised = s.police.pursuit_reported = s.police.met_in_pursuit = true;
  s.police.unobserved_time = s.police.search_time = 5;
  s.police.radio_queue.push_back({1000, 1});
  s.police.radio_cooldowns[4] = 7;
  s.combat.player.flags[player_arrested_flag] = 1;
  s.police.player_pos = {100, 0, -1.5f};
  // One unit for each way the reset can treat a tactic: Chase and Trail become Leave, while
  // Patrol, Stopped and Blocking keep theirs, down to the values inside Stopped. The returned
  // indices stay good because the reset removes no unit.
  const std::size_t chase = s.unit_at({60, 0, -1.5f}, 1.57f, tactic::Chase{});
  const std::size_t trail = s.unit_at({50, 0, -1.5f}, 1.57f, tactic::Trail{3, 40});
  const std::size_t patrol = s.unit_at({40, 0, -1.5f}, 1.57f, tactic::Patrol{});
  const std::size_t stopped = s.unit_at({30, 0, -1.5f}, 1.57f, tactic::Stopped{1, true, false});
  const std::size_t blocking = s.unit_at({20, 0, -1.5f}, 1.57f, tactic::Blocking{});
  for (PoliceUnit& u : s.police.units) u.alerted = true;
  const std::size_t o = s.officer_at({90, 0, 0});
  s.police.officers[o].mode = 2;
  s.police.officers[o].alert = 2;
  s.police.officers[o].alert_time = 20;
  s.police.officers[o].noticed = true;

  police_reset(s.police, s.traffic, s.combat);

  EXPECT_EQ(s.police.low_heat, 20.0f);
  EXPECT_EQ(s.police.pursuit_heat, 45.0f);
  EXPECT_EQ(s.police.heat, 0.0f);
  EXPECT_EQ(s.police.peak_heat, 0.0f);
  EXPECT_FALSE(s.police.pursuit);
  EXPECT_EQ(s.police.cooldowns[12], 0.0f);
  EXPECT_EQ(s.police.police_pool, ReinforcementPool{});
  EXPECT_FALSE(s.police.arrest);
  EXPECT_FALSE(s.police.busted_raised || s.police.pursuit_reported || s.police.met_in_pursuit);
  EXPECT_EQ(s.police.unobserved_time, 0.0f);
  EXPECT_EQ(s.police.search_time, 0.0f);
  EXPECT_TRUE(s.police.radio_queue.empty());
  EXPECT_EQ(s.police.radio_cooldowns[4], 7.0f);  // left as it was
  EXPECT_EQ(s.combat.player.flags[player_arrested_flag], 0u);

  ASSERT_EQ(s.police.units.size(), 5u);
  EXPECT_EQ(s.police.units[chase].tactic, PoliceTactic(tactic::Leave{}));
  EXPECT_EQ(s.police.units[trail].tactic, PoliceTactic(tactic::Leave{}));
  EXPECT_EQ(s.police.units[patrol].tactic, PoliceTactic(tactic::Patrol{}));
  EXPECT_EQ(s.police.units[stopped].tactic, PoliceTactic(tactic::Stopped{1, true, false}));
  EXPECT_EQ(s.police.units[blocking].tactic, PoliceTactic(tactic::Blocking{}));
  EXPECT_TRUE(std::holds_alternative<traffic::order::None>(s.car(chase).order));  // no pursuit order left
  for (const PoliceUnit& u : s.police.units) EXPECT_FALSE(u.alerted);
  const OfficerOnFoot& officer = s.police.officers[o];
  EXPECT_EQ(officer.mode, 0u);
  // The resting alert level is 1, not 0, unlike the other officer fields.
  EXPECT_EQ(officer.alert, 1u);
  EXPECT_EQ(officer.alert_time, 0.0f);
  EXPECT_FALSE(officer.noticed);

  // The pool counts from 0 although the units exist; removals do not make it negative.
  remove_unit(s.police, 0);
  // Index 0 is valid both times, since five units were there. The count was already 0 before the
  // first removal and has to stay there, although three units remain.
  remove_unit(s.police, 0);
  EXPECT_EQ(s.police.police_pool.active, 0u);
}

TEST(PoliceReset, ABustedIsRaisedAgainAfterTheReset) {
  PoliceScene s;
  s.police.arrest = Arrest{};
  police_raise_busted(s.police);
  police_raise_busted(s.police);
  police_reset(s.police, s.traffic, s.combat);
  // The reset dropped the arrest, so a new one is set before raising again.
  s.police.arrest = Arrest{};
  police_raise_busted(s.police);
  const auto busted = std::count_if(s.police.events.begin(), s.police.events.end(), [](const PoliceEvent& e) {
    return std::holds_alternative<police_event::Busted>(e);
  });
  // The two raises before the reset give one event and the raise after it gives the second. A
  // total of 2 also shows that the reset leaves events already queued in place.
  EXPECT_EQ(busted, 2);
}

}  // namespace
}  // namespace brenvik::game
