/*
 * Checks how a clip's per-frame root movement and heading become a track of running samples, how
 * that track is read at a given time, and how named events become sorted markers. Clips are built
 * in memory by clip_of and event, passed through clip_root_track, and the result is inspected
 * directly or through sample_root_track. Several cases feed damaged, missing or huge entries,
 * because one non-finite sum would spoil the samples after it.
 */
#include "brenvik/game/player/car_clips/car_clip_track.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

// The key count is independent of the number of floats, so a test can declare more keys than the
// payload holds, or a negative count. The name is copied without its terminator or a length check,
// so it must fit the record's array.
assets::ClipEvent event(const char* name, std::vector<float> floats, std::int16_t key_count) {
  assets::ClipEvent e;
  e.record.key_count = key_count;
  e.record.payload_size = static_cast<std::int32_t>(4 * floats.size());
  std::memcpy(e.record.name.data(), name, std::strlen(name));
  e.payload.resize(4 * floats.size());
  std::memcpy(e.payload.data(), floats.data(), e.payload.size());
  return e;
}

// Movement is given in centimetres, while the track is in metres. The frame count is read before
// root_cm is moved from; the heading may be shorter than that count.
assets::Clip clip_of(std::vector<glm::vec3> root_cm, std::vector<float> heading, std::uint32_t fps = 30) {
  assets::Clip clip;
  clip.frames = static_cast<std::uint32_t>(root_cm.size());
  clip.fps = fps;
  clip.root_translation = std::move(root_cm);
  clip.root_extra = std::move(heading);
  return clip;
}

TEST(CarClipTrack, AccumulatesMovementTurnedByTheHeadingSoFar) {
  const float quarter = 1.5707964f;
  // Frame 0 moves 1 m along +z and turns a quarter left; frame 1's 1 m along +z is then turned
  // by -quarter about +y, to -x.
  const auto track = clip_root_track(7, clip_of({{0, 0, 100}, {0, 0, 100}, {0, 50, 0}}, {quarter, 0, 0}));
  ASSERT_EQ(track.samples.size(), 3u);
  EXPECT_EQ(track.clip_id, 7u);
  EXPECT_FLOAT_EQ(track.rate, 30.0f);
  // Three samples span two intervals, hence 2 / 30 s and not 3 / 30.
  EXPECT_FLOAT_EQ(track.duration, 2.0f / 30.0f);
  EXPECT_FLOAT_EQ(track.samples[0].z, 1.0f);
  // Sample 0 already includes frame 0's own movement, and w holds the summed heading with its sign
  // reversed.
  EXPECT_FLOAT_EQ(track.samples[0].w, -quarter);
  EXPECT_NEAR(track.samples[1].x, -1.0f, 1e-6f);
  EXPECT_NEAR(track.samples[1].z, 1.0f, 1e-6f);
  EXPECT_NEAR(track.samples[2].y, 0.5f, 1e-6f);
}

TEST(CarClipTrack, TheHeightIsTakenAsStoredAndNotSummed) {
  // A root dropping 10 cm, then 30 cm under its rest while moving 20 cm a frame along +x.
  const auto track = clip_root_track(2, clip_of({{20, -10, 0}, {20, -30, 0}, {20, -30, 0}}, {0, 0, 0}));
  ASSERT_EQ(track.samples.size(), 3u);
  EXPECT_FLOAT_EQ(track.samples[0].y, -0.1f);
  EXPECT_FLOAT_EQ(track.samples[1].y, -0.3f);
  EXPECT_FLOAT_EQ(track.samples[2].y, -0.3f);
  EXPECT_FLOAT_EQ(track.samples[2].x, 0.6f);
  // Half a frame in, the height is midway between -0.1 and -0.3.
  EXPECT_FLOAT_EQ(sample_root_track(track, 0.5f / 30.0f).y, -0.2f);
}

TEST(CarClipTrack, EntriesNearTheFloatLimitKeepEverySampleFinite) {
  // Finite in centimetres, but two such entries summed before scaling to metres would overflow. As
  // metres the 40 moves of about 3e36 fit; the heading sum does not: it goes 3e38, 0, 3e38, then
  // would reach 6e38.
  const float big = 3.0e38f;
  std::vector<glm::vec3> root(40, glm::vec3(big, big, -big));
  std::vector<float> heading(40, big);
  heading[1] = -big;
  for (const std::uint32_t fps : {30u, 1u}) {
    const auto track = clip_root_track(5, clip_of(root, heading, fps));
    ASSERT_EQ(track.samples.size(), 40u);
    for (const auto& s : track.samples)
      EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && std::isfinite(s.w));
    // Steps of 0.37 frame land between samples too, so the blend is tested as well as the stored
    // values.
    for (float t = 0; t <= track.duration; t += 0.37f / static_cast<float>(fps)) {
      const glm::vec4 v = sample_root_track(track, t);
      EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w)) << t;
    }
  }
}

TEST(CarClipTrack, MovementThatWouldPassTheFloatLimitStopsAtTheLastFiniteSum) {
  // 300 frames of 3e36 m each: the sums of x and z leave the float range after about 113
  // frames; from there on the track stays where the last finite sum put it.
  const float big = 3.0e38f;
  const auto track = clip_root_track(6, clip_of(std::vector<glm::vec3>(300, glm::vec3(big, big, -big)),
                                                std::vector<float>(300, 0.0f)));
  ASSERT_EQ(track.samples.size(), 300u);
  for (std::size_t i = 0; i < 300; ++i) {
    const glm::vec4& s = track.samples[i];
    ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.z)) << i;
    EXPECT_FLOAT_EQ(s.y, big * 0.01f) << i;
    EXPECT_EQ(s.w, 0.0f) << i;
    if (i > 0) {
      EXPECT_GE(s.x, track.samples[i - 1].x) << i;
    }
  }
  // The sum stops less than one step short of the limit, so no move that still fitted was dropped.
  EXPECT_GT(track.samples[299].x, std::numeric_limits<float>::max() - big * 0.01f);
  EXPECT_EQ(track.samples[299].z, -track.samples[299].x);
  EXPECT_EQ(track.samples[299], track.samples[150]);
  // At 30 frames a second, 3.7 s is about frame 111, just before the sums stop; 9.95 s lies
  // between the last two samples and 100 s is past the end.
  for (const float t : {0.0f, 3.7f, 9.95f, 100.0f}) {
    const glm::vec4 v = sample_root_track(track, t);
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.z)) << t;
  }
}

TEST(CarClipTrack, SamplesBetweenTwoSamplesAtTheFloatLimitAreFiniteAndBetweenThem) {
  // Blending a·(1 - f) + b·f never rounds past the float limit when a and b are within it; the
  // blend of the two limits of opposite sign passes through 0.
  const float max = std::numeric_limits<float>::max();
  CarClipTrack track;
  track.rate = 1.0f;
  for (const glm::vec2 ends : {glm::vec2(max, max), glm::vec2(-max, -max), glm::vec2(-max, max), glm::vec2(max, -max)}) {
    track.samples = {glm::vec4(ends.x, ends.x, ends.x, ends.x), glm::vec4(ends.y, ends.y, ends.y, ends.y)};
    // With a rate of 1 and two samples, the time is itself the blend weight f. Blending as a + (b
    // - a)·f would overflow for opposite limits, since b - a is twice the float maximum.
    for (const float f : {0.0f, 1.0f / 1024, 0.1f, 0.25f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f - 1.0f / 1024}) {
      const glm::vec4 v = sample_root_track(track, f);
      // Worked in double, where neither product nor sum can overflow. The tolerance scales with
      // max because neighbouring floats near the limit are about 2e31 apart.
      const double expected = double{ends.x} * (1.0 - f) + double{ends.y} * f;
      for (int c = 0; c < 4; ++c) {
        ASSERT_TRUE(std::isfinite(v[c])) << ends.x << " " << ends.y << " " << f;
        EXPECT_NEAR(v[c], expected, max * 1e-6) << ends.x << " " << ends.y << " " << f;
      }
    }
  }
}

TEST(CarClipTrack, ShortTracksAndDamagedEntriesMoveNothing) {
  assets::Clip clip = clip_of({{100, 0, 0}}, {});
  clip.frames = 3;  // the root and heading tracks are shorter than the clip
  auto track = clip_root_track(1, clip);
  ASSERT_EQ(track.samples.size(), 3u);
  EXPECT_EQ(track.samples[2], glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both the position and the heading of frame 0 are damaged. A NaN heading let into the sum would
  // also spoil the turned x and z of frame 1.
  track = clip_root_track(1, clip_of({{nan, 0, 0}, {100, 0, 0}}, {nan, 0}));
  EXPECT_EQ(track.samples[1], glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
}

TEST(CarClipTrack, AClipWithoutFramesHasOneSample) {
  const auto track = clip_root_track(3, clip_of({}, {}, 0));
  ASSERT_EQ(track.samples.size(), 1u);
  EXPECT_EQ(track.samples[0], glm::vec4(0.0f));
  EXPECT_EQ(track.duration, 0.0f);
  // A frame rate of 0 gives a rate of 1, and one zero sample is kept so that sampling has
  // something to return.
  EXPECT_EQ(track.rate, 1.0f);
  EXPECT_EQ(sample_root_track(track, 5.0f), glm::vec4(0.0f));
}

TEST(CarClipTrack, SamplingIsLinearAndClamped) {
  const auto one = clip_root_track(1, clip_of({{100, 0, 0}}, {0}));
  EXPECT_EQ(one.duration, 0.0f);
  for (float t : {-1.0f, 0.0f, 0.5f, 100.0f}) EXPECT_EQ(sample_root_track(one, t), one.samples[0]) << t;

  // The last frame's metre is turned by the heading of -0.3 that frame 1 left.
  const auto track = clip_root_track(1, clip_of({{100, 0, 0}, {100, 0, 0}, {100, 0, 0}}, {0, 0.3f, 0}, 10));
  const float end = 2.0f + std::cos(0.3f);
  struct Case {
    float time;
    float x;
    float heading;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // At 10 frames a second, 0.05 s is half a frame: x is midway between 1 and 2, the heading
  // between 0 and -0.3. NaN reads the first sample and infinity the last.
  for (const auto& c : std::vector<Case>{{-0.5f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.05f, 1.5f, -0.15f},
                                         {0.1f, 2.0f, -0.3f}, {0.2f, end, -0.3f}, {9.0f, end, -0.3f},
                                         {nan, 1.0f, 0.0f}, {inf, end, -0.3f}}) {
    const glm::vec4 s = sample_root_track(track, c.time);
    EXPECT_NEAR(s.x, c.x, 1e-5f) << c.time;
    EXPECT_NEAR(s.w, c.heading, 1e-6f) << c.time;
  }
}

TEST(CarClipMarkers, NamedEventsGiveOneMarkerPerKeyTime) {
  assets::Clip clip = clip_of({{0, 0, 0}}, {0});
  // Only the first key_count floats are key times: OpenLeftDoor has two keys, so its trailing 1.0
  // values give no marker. A count above the payload is cut to what is there, and zero or negative
  // counts give none. LeftFootFall is not among the recognised names.
  clip.events = {event("InCar", {0.5f, 1.0f}, 1),
                 event("LeftFootFall", {0.1f, 1.0f}, 1),
                 event("OpenLeftDoor", {0.2f, 0.4f, 1.0f, 1.0f}, 2),
                 event("CloseRightDoor", {0.7f}, 4),  // the payload holds one time only
                 event("OutCar", {0.9f}, 0),          // no keys
                 event("OpenRightDoor", {0.3f}, -1)};
  // Fields are time, action, side. The doors show action 0 for open and 1 for close, side 0 for
  // right and 1 for left; InCar has 2 for both.
  const std::vector<CarClipMarker> in_order = {{0.5f, 2, 2}, {0.2f, 0, 1}, {0.4f, 0, 1}, {0.7f, 1, 0}};
  EXPECT_EQ(car_clip_markers(clip), in_order);
  // Sorted by side first, then action, then time.
  const std::vector<CarClipMarker> sorted = {{0.7f, 1, 0}, {0.2f, 0, 1}, {0.4f, 0, 1}, {0.5f, 2, 2}};
  EXPECT_EQ(clip_root_track(1, clip).markers, sorted);
  // Side 3 sits above action 2, with the bits of 1.0f (0x3F800000) in the low 32. For non-negative
  // times, float bits compare as integers in the same order as the values, so one integer
  // comparison sorts all three fields.
  EXPECT_EQ(marker_sort_key({1.0f, 2, 3}), 0x0000'0302'3F80'0000ull);
}

}  // namespace
}  // namespace brenvik::game
