// The arrest's timeline to Busted, timed by the officers' arrest clips (2075 from behind, 2076
// from the front, 7 s without them), and the heat notices, queued only on a change.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/police/player_suspect.hpp"
#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

// An empty clip length means that the officer has no such clip, which is when the 7 s apply.
struct ArrestCase {
  const char* name;
  bool from_behind;
  std::optional<float> clip_2075, clip_2076;
  float seconds;  // until Busted
};

// Leaves out the track altogether when there is no length, since a track with duration 0 would be
// a different case from a missing one.
sim::CarClips arrest_clips(std::optional<float> from_behind, std::optional<float> from_front) {
  sim::CarClips clips;
  if (from_behind) clips.tracks[2075].duration = *from_behind;
  if (from_front) clips.tracks[2076].duration = *from_front;
  return clips;
}

// Steps an arrest update by update and checks that Busted comes on the expected one, neither
// sooner nor later.
TEST(PoliceArrest, TheArrestEndsInBustedAfterItsClip) {
  const ArrestCase cases[] = {
      {"from behind: clip 2075", true, 1.0f, 2.0f, 1.0f},
      {"from the front: clip 2076", false, 1.0f, 2.0f, 2.0f},
      {"from behind without clips", true, std::nullopt, std::nullopt, 7.0f},
      {"from the front without clip 2076", false, 1.0f, std::nullopt, 7.0f},
  };
  for (const ArrestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the updates run, so that it catches the log line looked for at the end.
    core::log::CaptureSink sink;
    test::PoliceBubble bubble;
    bubble.dt = 0.25f;  // exact in binary: the timer meets the duration on the dot
    bubble.clips = arrest_clips(c.clip_2075, c.clip_2076);
    PlayerPolice& record = bubble.join(test::walker(7, {0, 0, 0}));
    // Any heat above 0 will do: it lets the check after Busted show that the heat was reset.
    record.state.heat = 40;
    record.state.arrest = game::Arrest{game::ActorId{3}, {0, 0, 0}, 0.5f, c.from_behind};

    // At 0.25 s a step, 1 s takes 4 updates, 2 s takes 8 and 7 s takes 28.
    const int updates = static_cast<int>(c.seconds / bubble.dt);
    for (int i = 1; i <= updates; ++i) {
      bubble.update();
      const auto arresting = bubble.notices_of<police_notice::Arresting>(7);
      // The Arresting notice must come with the first update, so that the player hears of the
      // arrest as it begins.
      if (i == 1) {
        ASSERT_EQ(arresting.size(), 1u);
        EXPECT_EQ(arresting[0].from_behind, c.from_behind);
      }
      const bool busted = !bubble.notices_of<police_notice::Busted>(7).empty();
      EXPECT_EQ(busted, i == updates) << "update " << i;
      // The last update has already reset the record, so the running state can only be checked
      // before it.
      if (i < updates) {
        EXPECT_TRUE(record.arrest_notice_sent);
        // The first update already counts: after it the timer stands at one step, not at 0.
        EXPECT_FLOAT_EQ(record.arrest_timer, i * bubble.dt);
        EXPECT_TRUE(record.state.arrest.has_value());
      }
      // Without this, notices from earlier updates would still be found in the next round.
      record.notices.clear();
    }
    // Busted resets the police: no arrest, no heat, the notice memory cleared.
    EXPECT_FALSE(record.state.arrest.has_value());
    EXPECT_FALSE(record.arrest_notice_sent);
    EXPECT_EQ(record.state.heat, 0.0f);
    EXPECT_TRUE(sink.contains("multisim: player 7 busted"));
    // One more update shows that the reset holds and the finished arrest raises nothing further.
    bubble.update();
    EXPECT_TRUE(bubble.notices_of<police_notice::Busted>(7).empty());
    EXPECT_TRUE(bubble.notices_of<police_notice::Arresting>(7).empty());
  }
}

// Uses the durations read from the sample disc, which need not be a whole number of steps, so the
// end is checked as a range.
TEST(PoliceArrest, TheSampleDiscsArrestClipsTimeIt) {
  const sim::CarClips& clips = test::sample_car_clips();
  ASSERT_TRUE(clips.tracks.contains(2075));
  ASSERT_TRUE(clips.tracks.contains(2076));
  for (const bool from_behind : {false, true}) {
    SCOPED_TRACE(from_behind);
    const float duration = clips.tracks.at(from_behind ? 2075 : 2076).duration;
    test::PoliceBubble bubble;
    PlayerPolice& record = bubble.join(test::walker(7, {0, 0, 0}));
    record.state.arrest = game::Arrest{game::ActorId{3}, {0, 0, 0}, 0, from_behind};
    int updates = 0;
    // The cap ends the loop if Busted does not come; the checks below then judge the count
    // reached.
    while (bubble.notices_of<police_notice::Busted>(7).empty() && updates < 1000) {
      bubble.update();
      ++updates;
    }
    // The update whose timer first reaches the clip's duration raises Busted.
    EXPECT_GE(updates * bubble.dt, duration - 1e-4f);
    // One update fewer must still fall short of the duration. The small margin allows for rounding
    // in the summed timer.
    EXPECT_LT((updates - 1) * bubble.dt, duration + 1e-4f);
  }
}

TEST(PoliceArrest, ADroppedArrestClearsTheNoticeAndALaterOneStartsAgain) {
  test::PoliceBubble bubble;
  bubble.dt = 0.25f;
  bubble.clips = arrest_clips(1.0f, 1.0f);
  PlayerPolice& record = bubble.join(test::walker(7, {0, 0, 0}));
  record.state.arrest = game::Arrest{game::ActorId{3}, {}, 0, false};
  // Two steps make 0.5 s, half of the 1 s clip, so the arrest is still running when it is dropped.
  bubble.update(2);
  EXPECT_EQ(record.arrest_timer, 0.5f);
  record.state.arrest.reset();
  bubble.update();
  EXPECT_FALSE(record.arrest_notice_sent);
  // Removes the first arrest's Arresting notice, so that the one counted below can only come from
  // the second.
  record.notices.clear();
  // From behind this time, unlike the first, so the notice also shows which arrest it belongs to.
  record.state.arrest = game::Arrest{game::ActorId{3}, {}, 0, true};
  bubble.update();
  ASSERT_EQ(bubble.notices_of<police_notice::Arresting>(7).size(), 1u);
  EXPECT_TRUE(bubble.notices_of<police_notice::Arresting>(7)[0].from_behind);
  // A timer carried over from the dropped arrest would stand at 0.75 s here.
  EXPECT_EQ(record.arrest_timer, 0.25f);
}

TEST(PoliceHeatNotice, TheHeatIsRoundedAndClamped) {
  struct Case {
    float heat;
    std::uint8_t notice;
  };
  // Halves round up, so 49.5 gives 50 and 0.5 gives 1. 255 would fit the byte but is still cut to
  // 100, and NaN needs its own answer, 0, because converting it to an integer is undefined in C++.
  for (const Case& c : {Case{49.5f, 50}, Case{0.4f, 0}, Case{0.5f, 1}, Case{99.6f, 100}, Case{100.0f, 100},
                        Case{255.0f, 100}, Case{-3.0f, 0}, Case{std::nanf(""), 0}}) {
    SCOPED_TRACE(c.heat);
    EXPECT_EQ(notice_heat(c.heat), c.notice);
  }
}

// What counts as a change is judged on the rounded heat, not on the exact one.
TEST(PoliceHeatNotice, NoticesAreQueuedOnlyWhenTheHeatOrPursuitChanges) {
  test::PoliceBubble bubble;
  bubble.police_on = false;  // the heat stays as the test sets it
  PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
  PlayerPolice& quiet = bubble.join(test::walker(2, {5, 0, 0}));
  record.state.heat = 49.5f;
  quiet.state.heat = 0.4f;  // rounds to the new record's 0: never reported
  bubble.update();
  EXPECT_EQ(bubble.notices_of<police_notice::HeatChanged>(1), (std::vector<police_notice::HeatChanged>{{50, 0}}));
  EXPECT_TRUE(quiet.notices.empty());
  record.notices.clear();
  record.state.heat = 50.2f;  // still 50
  bubble.update();
  EXPECT_TRUE(record.notices.empty());
  // The pursuit alone is enough for a notice, which repeats the unchanged heat of 50.
  record.state.pursuit = true;
  bubble.update();
  EXPECT_EQ(bubble.notices_of<police_notice::HeatChanged>(1), (std::vector<police_notice::HeatChanged>{{50, 1}}));
  // The record remembers the rounded value it reported, not the 50.2 in the state, and the next
  // update compares with that.
  EXPECT_EQ(record.last_heat, 50);
  EXPECT_EQ(record.last_pursuit, 1);
}

}  // namespace
}  // namespace brenvik::multisim
