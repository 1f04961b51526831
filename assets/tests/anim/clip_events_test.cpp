#include "brenvik/assets/anim/clip_events.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/testkit/anim/clip_writer.hpp"

namespace brenvik::assets {
namespace {

using testkit::ClipEventSpec;

// A one-joint packed clip of 30 frames at 30 fps with the given events.
Clip clip_with(std::vector<ClipEventSpec> events, std::uint16_t flags = 0) {
  testkit::ClipSpec spec;
  spec.fps = 30;
  spec.frames = 30;
  spec.flags = flags;
  spec.joints = {{}};
  spec.events = std::move(events);
  auto clip = parse_clip(testkit::write_clip(spec), false);
  EXPECT_TRUE(clip) << clip.error().full();
  return *clip;
}

TEST(ClipEventName, TakesTheNameFieldUpToItsFirstNul) {
  ClipEvent event;
  std::memcpy(event.record.name.data(), "InCar\0junk", 10);
  EXPECT_EQ(clip_event_name(event), "InCar");
  event.record.name.fill('A');
  EXPECT_EQ(clip_event_name(event), std::string(24, 'A'));
  event.record.name.fill(0);
  event.record.name[0] = 'O';
  event.record.name[1] = static_cast<std::uint8_t>(0xFF);
  EXPECT_EQ(clip_event_name(event), "O\xEF\xBF\xBD");
}

TEST(ClipEventPhase, ChoosesTheKeyClosestBeforeTheTimeOnTheCycle) {
  // 30 frames at 30 fps without the loop bit: the cycle is 29/30 s.
  const Clip clip = clip_with({{"Step", {0.1f, 0.5f}, {1, 0}}});
  struct Case {
    float time;
    bool on;
  };
  const Case cases[] = {
      {0.3f, true},               // distances 0.2 and d - 0.2
      {0.05f, false},             // distances d - 0.05 and d - 0.45
      {0.3f + 29.0f / 30, true},  // one cycle later
      {-0.1f, false},             // d - 0.1 is nearer 0.5
      {0.55f, false},
      {0.1f, true},               // at a key its distance is 0
  };
  for (const Case& c : cases) EXPECT_EQ(clip_event_phase(clip, "Step", c.time), c.on) << c.time;
}

TEST(ClipEventPhase, TheLoopBitLengthensTheCycleByAFrame) {
  // At 0.98 s: without the loop bit t' = 0.98 - 29/30 = 0.013 (after the key at 0, on); with it
  // the cycle is 1 s, t' = 0.98 and the key at 0.5 is nearer.
  const std::vector<ClipEventSpec> events = {{"Step", {0.0f, 0.5f}, {1, 0}}};
  EXPECT_EQ(clip_event_phase(clip_with(events), "Step", 0.98f), true);
  EXPECT_EQ(clip_event_phase(clip_with(events, 1), "Step", 0.98f), false);
  // Time 1.0 without the loop bit is 1/30 s into the cycle: nearer the key at 0 than at 0.5.
  EXPECT_EQ(clip_event_phase(clip_with(events), "Step", 1.0f), true);
}

TEST(ClipEventPhase, EqualDistancesKeepTheEarlierKey) {
  const Clip clip = clip_with({{"Step", {0.2f, 0.2f}, {0, 1}}});
  EXPECT_EQ(clip_event_phase(clip, "Step", 0.4f), false);
}

TEST(ClipEventPhase, TakesTheFirstEventOfTheName) {
  const Clip clip = clip_with({{"Step", {0.0f}, {1}}, {"Step", {0.0f}, {0}}});
  EXPECT_EQ(clip_event_phase(clip, "Step", 0.5f), true);
  EXPECT_EQ(clip_event_phase(clip, "step", 0.5f), std::nullopt);  // names compare exactly
}

TEST(ClipEventPhase, EventsWithoutKeysOrValuesHaveNoPhase) {
  Clip clip = clip_with({{"Step", {0.1f, 0.2f}, {1, 1}}});
  ASSERT_EQ(clip_event_phase(clip, "Step", 0.0f), true);
  EXPECT_EQ(clip_event_phase(clip, "Missing", 0.0f), std::nullopt);

  ClipEvent& event = clip.events[0];
  const auto with = [&](std::int16_t count, std::size_t floats) {
    event.record.key_count = count;
    event.payload.resize(4 * floats);
    return clip_event_phase(clip, "Step", 0.15f);
  };
  EXPECT_EQ(with(0, 4), std::nullopt);
  EXPECT_EQ(with(-1, 4), std::nullopt);
  EXPECT_EQ(with(2, 2), std::nullopt);  // times only
  // More keys than payload floats: no values; the count of values does not wrap around.
  EXPECT_EQ(with(4, 2), std::nullopt);
  EXPECT_EQ(with(3, 0), std::nullopt);
  // Three keys in five floats: three times, two values (floats 3 and 4); only the first two
  // pairs are walked.
  event.payload.assign(20, 0);
  const float floats[5] = {0.0f, 0.1f, 0.12f, 0.0f, 1.0f};
  std::memcpy(event.payload.data(), floats, sizeof floats);
  event.record.key_count = 3;
  EXPECT_EQ(clip_event_phase(clip, "Step", 0.15f), true);  // key 1 at 0.1 (key 2 is not walked)
  EXPECT_EQ(clip_event_phase(clip, "Step", 0.05f), false);
}

TEST(ClipFootPhase, NeedsBothFeet) {
  const Clip both = clip_with({{"LeftFootFall", {0.0f, 0.5f}, {1, 0}}, {"RightFootFall", {0.0f, 0.5f}, {0, 1}}});
  EXPECT_EQ(clip_foot_phase(both, 0.25f), (FootPhase{true, false}));
  EXPECT_EQ(clip_foot_phase(both, 0.75f), (FootPhase{false, true}));
  const Clip left_only = clip_with({{"LeftFootFall", {0.0f}, {1}}});
  EXPECT_EQ(clip_foot_phase(left_only, 0.25f), std::nullopt);
}

}  // namespace
}  // namespace brenvik::assets
