/*
 * Checks the arithmetic that keeps bubble origins on a 2048 m grid held in 32-bit integers. Table
 * cases feed group bounds and centres through rounding and clamping to get a new origin or a
 * shift. Later tests add origins, take the offset between two of them and carry positions from a
 * player's frame through a bubble's to the world's. Expected values are compared exactly, so a
 * change in rounding direction or clamping shows up as a failure.
 */
#include "brenvik/multisim/frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brenvik/multisim/bubbles/grouping.hpp"

namespace brenvik::multisim {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// The next grid point up, 2^31, does not fit in 32 bits, so the range ends one cell short at the
// top but reaches the very end at the bottom.
constexpr std::int32_t top = std::int32_t(frame_quotient_max * frame_grid);      // 2^31 - 2048
constexpr std::int32_t bottom = std::int32_t(frame_quotient_min * frame_grid);   // -2^31

// Bounds are stored as given, unordered or NaN included, so a case can pass a minimum above its
// maximum.
BubbleGroup spanning(float min_x, float max_x, float min_z, float max_z) {
  BubbleGroup g;
  g.min_x = min_x;
  g.max_x = max_x;
  g.min_z = min_z;
  g.max_z = max_z;
  return g;
}

TEST(Frames, NewBubbleOriginsAreTheCentreSnappedToTheGrid) {
  struct Case {
    std::string name;
    BubbleGroup group;
    FrameOrigin origin;
  };
  const float big = std::numeric_limits<float>::max();
  // The centre is divided by 2048 and rounded: 3000 to 3100 has centre 3050, or 1.49 cells, which
  // gives one cell, 2048.
  const std::vector<Case> cases = {
      {"x from 3000 to 3100", spanning(3000, 3100, 0, 0), {2048, 0}},
      {"x from -3100 to -3000", spanning(-3100, -3000, 0, 0), {-2048, 0}},
      {"a centre of exactly 1024 rounds away from zero", spanning(1000, 1048, -1048, -1000), {2048, -2048}},
      {"just below half a cell", spanning(1023, 1024, 0, 0), {0, 0}},
      {"3 and a half cells", spanning(7168, 7168, 5000, 5000), {8192, 4096}},
      {"a group without finite x keeps the empty bounds' centre", spanning(big, -big, 0, 0), {0, 0}},
      {"NaN gives 0", spanning(nan, nan, 0, nan), {0, 0}},
      {"a far player clamps to the top of the range", spanning(big, big, -big, -big), {top, bottom}},
      {"a centre beyond 2^31 m clamps too", spanning(1e10f, 1e10f, -1e10f, -1e10f), {top, bottom}},
      {"the last grid point in range stays", spanning(float(top), float(top), float(bottom), float(bottom)),
       {top, bottom}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(new_bubble_origin(c.group), c.origin);
  }
}

TEST(Frames, ShiftsBeyondTheThresholdToTheNearestGridPoint) {
  struct Case {
    float cx, cz, threshold;
    FrameOrigin shift;
  };
  // Each axis is judged alone, and a centre exactly on the threshold stays: 4096 gives no shift,
  // while 4097 moves two cells.
  const std::vector<Case> cases = {
      {4100, 100, frame_shift_threshold, {4096, 0}},
      {-6200, 5000, frame_shift_threshold, {-6144, 4096}},
      {4096, -4096, frame_shift_threshold, {0, 0}},
      {4097, 0, frame_shift_threshold, {4096, 0}},
      {5120, -5120, frame_shift_threshold, {6144, -6144}},  // 2.5 rounds away from zero
      {3600, 10, frame_shift_threshold, {0, 0}},
      {3600, 10, frame_prefetch_threshold, {4096, 0}},
      {3584, -3585, frame_prefetch_threshold, {0, -4096}},
      {nan, inf, frame_shift_threshold, {0, top}},
      {-inf, 1e30f, frame_shift_threshold, {bottom, top}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << ", " << c.cz << " beyond " << c.threshold);
    EXPECT_EQ(frame_shift(c.cx, c.cz, c.threshold), c.shift);
  }
}

TEST(Frames, OriginSumsSaturateOnTheGridAndOffsetsAreExact) {
  EXPECT_EQ(add_origins({2048, -4096}, {4096, 0}), (FrameOrigin{6144, -4096}));
  EXPECT_EQ(add_origins({top, bottom}, {2048, -2048}), (FrameOrigin{top, bottom}));
  EXPECT_EQ(add_origins({top, bottom}, {bottom, top}), (FrameOrigin{-2048, -2048}));
  // Saturated sums must still be multiples of the grid; clamping to 2^31 - 1 would break that.
  for (const FrameOrigin o : {add_origins({top, top}, {top, top}), add_origins({bottom, 0}, {bottom, 0})}) {
    EXPECT_EQ(o.x % frame_grid, 0);
    EXPECT_EQ(o.z % frame_grid, 0);
  }

  EXPECT_EQ(frame_offset({0, 0}, {2048, -4096}), (Vec3{2048, 0, -4096}));
  EXPECT_EQ(frame_offset({4096, 2048}, {0, 0}), (Vec3{-4096, 0, -2048}));
  // The offset between the ends of the range is formed in 64 bits, not wrapped in 32.
  EXPECT_EQ(frame_offset({bottom, 0}, {top, 0}).x, 4294965248.0f);
  // Wrapped in 32 bits, this difference would come out as -2048.
  EXPECT_GT(frame_offset({bottom, 0}, {top, 0}).x, 0);
}

TEST(Frames, PositionsPassBetweenPlayerBubbleAndWorldFrames) {
  // A player who sent (100, 5, -50) in frame (2048, 0), seen from a bubble at (4096, -2048).
  const Vec3 in_bubble = player_to_bubble_frame({100, 5, -50}, {2048, 0}, {4096, -2048});
  // The player's origin is added and the bubble's subtracted: x is 100 + 2048 - 4096 = -1948.
  EXPECT_EQ(in_bubble, (Vec3{100 - 2048, 5, -50 + 2048}));
  EXPECT_EQ(bubble_to_world(in_bubble, {4096, -2048}), (Vec3{2148, 5, -50}));
  EXPECT_EQ(player_to_bubble_frame({1, 2, 3}, {6144, 8192}, {6144, 8192}), (Vec3{1, 2, 3}));
  // World metres far out round to the float grid there (2 m steps beyond 2^24 m).
  EXPECT_EQ(bubble_to_world({100.5f, 0, -3}, {16777216, bottom}), (Vec3{16777316.0f, 0, -2147483648.0f}));
}

}  // namespace
}  // namespace brenvik::multisim
