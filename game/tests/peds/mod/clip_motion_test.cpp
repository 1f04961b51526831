/*
 * Plays a small synthetic clip through clip_advance and checks how the root's samples move a
 * position and heading. A ClipMotion cursor carries the clip time, floor height and mirror flag
 * from call to call, so the tests split one clip into several steps. The call returns true once
 * the clip has ended, which also puts the position on the floor.
 */
#include "brenvik/game/peds/mod/clip_motion.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

// 11 frames at 10 per second: the root walks 1 m along +z and turns by 0.5 rad over 1 s.
ClipTable linear_clip(std::vector<CarClipMarker> markers = {}) {
  CarClipTrack track;
  // Sample i lies at i / 10 s, so half a second in the root is at z 0.5 with a yaw of 0.25.
  for (int i = 0; i <= 10; ++i) track.samples.push_back({0, 0, 0.1f * i, 0.05f * i});
  track.markers = std::move(markers);
  track.clip_id = 7;
  track.rate = 10;
  track.duration = 1;
  return {{7, track}};
}

ClipMotion cursor(std::uint32_t clip, float time = 0, float floor = 0, bool mirror = false) {
  ClipMotion m;
  m.clip = clip;
  m.time = time;
  m.floor = floor;
  m.mirror = mirror;
  return m;
}

TEST(ClipMotion, LookupAnswersOnlyPresentKeys) {
  const ClipTable table = linear_clip();
  ASSERT_NE(lookup_by_u32(table, 7), nullptr);
  EXPECT_EQ(lookup_by_u32(table, 7)->clip_id, 7u);
  EXPECT_EQ(lookup_by_u32(table, 8), nullptr);
}

TEST(ClipMotion, MissingClipEndsAtOnceOnTheFloor) {
  ClipMotion motion = cursor(99, 0, 2.5f);
  Vec3 position{1, 4, 1};
  float heading = 0.3f;
  EXPECT_TRUE(clip_advance(motion, linear_clip(), 0.1f, position, heading));
  EXPECT_EQ(position, (Vec3{1, 2.5f, 1}));
  EXPECT_EQ(heading, 0.3f);
}

TEST(ClipMotion, RootStepTurnsWithTheHeading) {
  struct Case {
    float heading;
    bool mirror;
    Vec3 first_step;
    float first_heading;
  };
  // Heading 0 keeps the clip's +z, and pi / 2 turns it to +x. Mirroring negates the yaw. In the
  // last case pi - 0.1 + 0.25 passes pi and must come back as about -pi + 0.15.
  const Case cases[] = {
      {0, false, {0, 0, 0.5f}, 0.25f},
      {pi / 2, false, {0.5f, 0, 0}, pi / 2 + 0.25f},
      {0, true, {0, 0, 0.5f}, -0.25f},
      {pi - 0.1f, false, {0.5f * std::sin(pi - 0.1f), 0, 0.5f * std::cos(pi - 0.1f)}, wrap_heading(pi + 0.15f)},
  };
  const ClipTable clips = linear_clip();
  for (const Case& c : cases) {
    ClipMotion motion = cursor(7, 0, 0, c.mirror);
    Vec3 position{};
    float heading = c.heading;
    EXPECT_FALSE(clip_advance(motion, clips, 0.5f, position, heading));
    EXPECT_NEAR(position.x, c.first_step.x, 1e-5f) << c.heading;
    EXPECT_NEAR(position.z, c.first_step.z, 1e-5f) << c.heading;
    EXPECT_NEAR(heading, c.first_heading, 1e-5f) << c.heading;
    // The second half is taken in the turned frame: old heading minus the clip's yaw so far.
    const Vec3 before = position;
    const float h_before = heading;
    EXPECT_TRUE(clip_advance(motion, clips, 0.5f, position, heading));
    // Root positions are in the clip's own frame, so the yaw already added has to come off again.
    // From heading 0 this gives 0.25 - 0.25 = 0, and the second half metre also runs along +z;
    // using the new heading directly would bend the path.
    const float turn = h_before - (c.mirror ? -0.25f : 0.25f);
    EXPECT_NEAR(position.x - before.x, 0.5f * std::sin(turn), 1e-5f);
    EXPECT_NEAR(position.z - before.z, 0.5f * std::cos(turn), 1e-5f);
    EXPECT_EQ(position.y, 0);
  }
}

TEST(ClipMotion, HeadingWrapsIntoHalfOpenRange) {
  EXPECT_NEAR(wrap_heading(pi + 0.5f), -pi + 0.5f, 1e-6f);
  EXPECT_NEAR(wrap_heading(-pi - 0.5f), pi - 0.5f, 1e-6f);
  EXPECT_EQ(wrap_heading(0.5f), 0.5f);
  // The range leaves out -pi, which comes back as +pi.
  EXPECT_GT(wrap_heading(-pi), 0);
}

TEST(ClipMotion, OutCarMarkerEasesOntoTheFloor) {
  const ClipTable clips = linear_clip({{0.3f, 1, 0}, {0.6f, clip_event_out_car, 3}});
  ClipMotion motion = cursor(7);
  Vec3 position{0, 1, 0};
  float heading = 0;
  clip_advance(motion, clips, 0.5f, position, heading);
  EXPECT_FALSE(motion.eased);  // only an open-door marker so far
  EXPECT_EQ(position.y, 1);
  clip_advance(motion, clips, 0.25f, position, heading);
  EXPECT_TRUE(motion.eased);
  // Height above the floor keeps a factor of 0.75 per 1/60 s, and 0.25 s is 15 of those. The whole
  // step counts, not just the part after the marker at 0.6.
  const float kept = std::pow(0.75f, 15.0f);
  EXPECT_NEAR(position.y, kept, 1e-6f);
  clip_advance(motion, clips, 0.125f, position, heading);
  EXPECT_TRUE(motion.eased);  // stays eased after the marker
  EXPECT_NEAR(position.y, kept * std::pow(0.75f, 7.5f), 1e-6f);
  // The steps 0.5, 0.25, 0.125 and 0.125 add up to exactly 1 in binary, so this one reaches the
  // end and the height becomes exactly 0.
  EXPECT_TRUE(clip_advance(motion, clips, 0.125f, position, heading));
  EXPECT_EQ(position.y, 0);
}

TEST(ClipMotion, MarkerAtTimeZeroCountsFromTheStartOnly) {
  const ClipTable clips = linear_clip({{0, clip_event_out_car, 3}});
  ClipMotion fresh = cursor(7);
  Vec3 position{0, 1, 0};
  float heading = 0;
  clip_advance(fresh, clips, 0.1f, position, heading);
  EXPECT_TRUE(fresh.eased);
  // Needs a new cursor, because eased stays set once a marker has set it. Starting at 0.2, this
  // step has the marker behind it.
  ClipMotion later = cursor(7, 0.2f);
  clip_advance(later, clips, 0.1f, position, heading);
  EXPECT_FALSE(later.eased);
}

}  // namespace
}  // namespace brenvik::game
