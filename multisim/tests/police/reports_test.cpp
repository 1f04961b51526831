// The player's reports: offences raise heat through the police's own rule (kinds 8 to 15, the
// cap of 100, each kind's cooldown, the pursuit only when witnessed), shots reach the police
// step as the player's own, and nothing changes while the police are off.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

using player_report::Offence;
using player_report::Shot;

struct OffenceCase {
  const char* name;
  std::vector<PlayerReport> reports;
  float heat_before;
  float peak_after;
};

TEST(PoliceReports, OffencesRaiseHeatByKindWithTheirCooldownsAndTheCap) {
  const OffenceCase cases[] = {
      {"kind 8", {Offence{8, {}}}, 0, 3.0f},
      {"kind 9 twice: no cooldown", {Offence{9, {}}, Offence{9, {}}}, 0, 5.0f},
      {"kind 10 twice: cooling down", {Offence{10, {}}, Offence{10, {}}}, 0, 10.0f},
      {"kind 11", {Offence{11, {}}}, 0, 1.0f},
      {"kind 12", {Offence{12, {}}}, 0, 2.5f},
      {"kind 13 twice: cooling down", {Offence{13, {}}, Offence{13, {}}}, 0, 5.0f},
      {"kind 14", {Offence{14, {}}}, 0, 10.0f},
      {"kind 15 at heat 95: capped", {Offence{15, {}}}, 95, 100.0f},
      {"kinds below 8 are ignored", {Offence{0, {}}, Offence{5, {}}, Offence{7, {}}}, 0, 0},
      {"a kind above 15 is refused", {Offence{16, {}}, Offence{255, {}}}, 0, 0},
      {"a shot is the player's own (kind 12)", {Shot{{0, 1.5f, 0}, {1, 0, 0}}}, 0, 2.5f},
  };
  for (const OffenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PoliceBubble bubble;
    PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
    record.state.heat = c.heat_before;
    record.state.peak_heat = c.heat_before;
    record.reports = c.reports;
    bubble.update();
    EXPECT_TRUE(record.reports.empty());
    EXPECT_FLOAT_EQ(record.state.peak_heat, c.peak_after);
    EXPECT_LE(record.state.heat, 100.0f);
  }
}

TEST(PoliceReports, WhileThePoliceAreOffNothingChanges) {
  test::PoliceBubble bubble;
  bubble.police_on = false;
  PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
  record.reports = {Offence{15, {}}, Offence{8, {}}, Shot{{0, 1.5f, 0}, {1, 0, 0}}};
  bubble.update();
  EXPECT_TRUE(record.reports.empty());
  EXPECT_EQ(record.state.heat, 0.0f);
  EXPECT_EQ(record.state.peak_heat, 0.0f);
  EXPECT_TRUE(record.notices.empty());
}

// At pursuit heat, an offence starts the pursuit only when some police see it; unseen it still
// raises the heat.
TEST(PoliceReports, AnOffenceStartsThePursuitOnlyWhenWitnessed) {
  for (const bool witnessed : {false, true}) {
    SCOPED_TRACE(witnessed);
    core::log::CaptureSink sink;
    test::PoliceBubble bubble;
    PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
    bubble.summaries[1].present = 0;  // the officer neither arrests nor chases him
    // An officer 8 m away, facing him or turned away.
    bubble.officer(1, {0, 0, -8}, witnessed ? 0.0f : 3.1415927f);
    bubble.update();  // the police learn where the player stands
    record.state.heat = 60;
    record.state.peak_heat = 60;
    ASSERT_FALSE(record.state.pursuit);
    record.reports = {Offence{9, {}}};
    bubble.update();
    EXPECT_FLOAT_EQ(record.state.peak_heat, 62.5f);
    EXPECT_EQ(record.state.pursuit, witnessed);
    // The pursuit's start is logged with the heat after the step, one decimal.
    const std::vector<std::string> lines = sink.texts();
    const auto started = std::ranges::find_if(lines, [](const std::string& t) {
      return t.starts_with("multisim: player 1: PursuitStarted (heat ");
    });
    ASSERT_EQ(started != lines.end(), witnessed);
    if (witnessed) {
      EXPECT_EQ(*started, fmt::format("multisim: player 1: PursuitStarted (heat {:.1f})", record.state.heat));
    }
  }
}

}  // namespace
}  // namespace brenvik::multisim
