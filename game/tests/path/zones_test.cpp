#include "brenvik/game/path/zones.hpp"

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

TEST(ProgressZones, TheTableHas34Rows) {
  ASSERT_EQ(progress_zones.size(), 34u);
  EXPECT_EQ(progress_zones[0].flags, 0x141);
  EXPECT_EQ(progress_zones[11].x, 3625.0f);
  EXPECT_EQ(progress_zones[32].radius, 200.0f);
  EXPECT_EQ(progress_zones[33].flags, 0x601);
  EXPECT_EQ(progress_zones[33].progress, 27);
}

TEST(ProgressZones, ModeAtAPoint) {
  struct Case {
    float x, z;
    std::optional<std::uint32_t> progress;
    bool selector;
    std::uint8_t mode;
  };
  const Case table[] = {
      {-2080, -350, std::nullopt, true, 0},  // row 0: from 29 on, with the selector
      {-2080, -350, std::nullopt, false, 2},  // row 1 needs at most 28, rows 0 and 2 the selector
      {-2080, -350, 20, false, 3},            // row 1
      {-2080, -350, 20, true, 2},             // rows 0 and 2 not yet open
      {-2080, -350, 30, true, 0},
      {-2080 + 150, -350, std::nullopt, true, 2},    // on the rim: outside
      {-2080 + 149.9f, -350, std::nullopt, true, 0},
      {1407, -2078, 41, true, 0},           // row 32: only at exactly 41
      {1407, -2078, 42, false, 3},          // row 26: from 27, without the selector
      {1407 + 195, -2078, 41, true, 0},     // inside row 32's 200 m only
      {1407 + 195, -2078, 40, true, 2},     // row 32 needs exactly 41
      {-1433, 234, 27, false, 3},           // row 24 holds all of row 33's circle and comes first
      {-1433, 234, 27, true, 2},            // row 25 needs 52, row 33 the selector clear
      {3625, -1155, 27, false, 0},          // row 11: up to 27, without selector, mode 0
      {3625, -1155, 28, true, 0},           // row 12: up to 40 with the selector
      {3625, -1155, 41, true, 3},           // row 13
      {0, 3000, std::nullopt, false, 2},
  };
  for (const auto& c : table)
    EXPECT_EQ(zone_mode_at(c.x, c.z, c.progress, c.selector), c.mode)
        << c.x << " " << c.z << " " << c.progress.value_or(999) << " " << c.selector;
}

}  // namespace
}  // namespace brenvik::game
