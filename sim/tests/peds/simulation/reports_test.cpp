// The pedestrian reports on a manual clock: none without a switch, the timing line every 5 s,
// the state counts and the lines of the pedestrians within 40 m.
#include <gtest/gtest.h>

#include <regex>

#include "peds/simulation/peds_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace act = game::activity;

class PedReports : public ::testing::Test {
 protected:
  PedReports() {
    game::PedPopulation population;
    population.models = {game::ped_model_entry("cast/ped_male_01.bnt")};
    sim_.peds = game::new_peds_state({}, std::make_shared<const game::FootwayGraph>(), std::move(population), 1);
    // The interval counts from the last report, so it starts at the clock's present time and the
    // first line is due five seconds later.
    sim_.last_report = clock_.now();
  }
  game::Ped& add(Vec3 at, game::PedActivity state, bool real = true) {
    game::Ped p = game::new_ped(sim_.peds, game::take_ped_id(sim_.peds), 0, at, 0);
    p.real = real ? 1 : 0;
    p.state = state;
    sim_.peds.peds.push_back(p);
    // The reference points into the vector, and the next add may reallocate it, so callers must
    // finish with it before adding another pedestrian.
    return sim_.peds.peds[sim_.peds.peds.size() - 1];
  }
  std::vector<std::string> report_after(double seconds) {
    // Clearing first means only the lines of this one call are returned. The clock is not reset,
    // so the seconds of successive calls add up.
    sink_.clear();
    clock_.advance(seconds);
    write_peds_reports(sim_, {0, 0, 0}, clock_);
    return sink_.texts();
  }

  core::log::CaptureSink sink_;
  testkit::sim::ManualClock clock_;
  PedSim sim_;
};

TEST_F(PedReports, WithoutASwitchNothingIsWrittenAndTheTimerStays) {
  const MonotonicInstant start = sim_.last_report;
  EXPECT_TRUE(report_after(6).empty());
  EXPECT_TRUE(report_after(60).empty());
  EXPECT_EQ(sim_.last_report, start);
}

TEST_F(PedReports, TheProfileAloneGivesTheTimingLineEveryFiveSeconds) {
  sim_.profile = true;
  add({1, 0, 0}, act::Walk{});
  // The line is built from these figures and not from the list, which holds one pedestrian: 0.002
  // s over 4 steps gives 500.0 µs.
  sim_.peds.stats = {4, 0.002, 0, 0, 0, 0, 7, 3, 12};
  sim_.model_ready = {{0, 1}};
  sim_.pose_cache.posed = 2;
  // 42.6 µs, which the line rounds to 43.
  sim_.anim_seconds = 0.0000426;
  // A call that comes too early must not restart the interval: 4.9 s and then 0.1 s make the five.
  EXPECT_TRUE(report_after(4.9).empty());
  const auto lines = report_after(0.1);
  EXPECT_EQ(lines, (std::vector<std::string>{"peds: 7 records (3 real) on 12 lanes, 1 models, 500.0 µs per update, 2 "
                                             "posed this frame (43 µs animation), 0 drawn (0 draws)"}));
  EXPECT_EQ(sim_.last_report, clock_.now());
  // After a line the interval starts afresh, so again nothing comes until 4.99 + 0.01 s have
  // passed.
  EXPECT_TRUE(report_after(4.99).empty());
  EXPECT_EQ(report_after(0.01).size(), 1u);
  // No step yet: the mean divides by one.
  sim_.peds.stats = {};
  const auto none = report_after(5);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_NE(none[0].find("0.0 µs per update"), std::string::npos);
}

TEST_F(PedReports, TheDebugReportCountsStatesAndListsPedestriansWithin40Metres) {
  sim_.debug = true;
  // Exactly 40 m away is still listed, while the next two at 40.01 m are only counted.
  game::Ped& near = add({40, 0, 0}, act::Walk{});
  near.lane = 3;
  // 1.25 is exact in binary and prints as 1.2, the tie going to the even digit; 0.254 and 2.06
  // below print as 0.25 and 2.1.
  near.s = 1.25f;
  near.dir = -1;
  near.lat = 0.254f;
  near.fear = 2.06f;
  add({40.01f, 0, 0}, act::Idle{});
  add({0, 0, 40.01f}, act::Walk{});
  add({0, 3, 0}, act::Flee{{1, 2, 3}});
  add({0, 0, 1}, act::Walk{}, false);  // only a record
  const auto lines = report_after(5);
  // One line of states, two pedestrians and the timing line, which the debug switch brings without
  // the profile. The unreal pedestrian is neither counted nor listed, though it stands 1 m away.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "peds: states {\"Flee\": 1, \"Idle\": 1, \"Walk\": 2}");
  const std::regex counts(R"(peds: states \{("[A-Za-z]+": \d+)(, "[A-Za-z]+": \d+)*\})");
  EXPECT_TRUE(std::regex_match(lines[0], counts));
  EXPECT_EQ(lines[1], "ped PedId(1) " + game::debug_text(game::PedActivity(act::Walk{})) +
                          " at [40.0, 0.0, 0.0] lane Some(3) s 1.2 dir -1 lat 0.25 fear 2.1");
  // Ids were handed out in order from 1, so the fleeing one, added fourth, is 4.
  EXPECT_EQ(lines[2], "ped PedId(4) " + game::debug_text(game::PedActivity(act::Flee{{1, 2, 3}})) +
                          " at [0.0, 3.0, 0.0] lane None s 0.0 dir 1 lat " +
                          fmt::format("{:.2f}", sim_.peds.peds[3].lat) + " fear 0.0");
  // All zero because the stats were never filled here, whatever the list holds.
  EXPECT_TRUE(lines[3].starts_with("peds: 0 records (0 real) on 0 lanes, 0 models"));
  EXPECT_TRUE(report_after(1).empty());
}

}  // namespace
}  // namespace brenvik::sim
