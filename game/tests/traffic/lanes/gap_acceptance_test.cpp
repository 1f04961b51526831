#include "brenvik/game/traffic/lanes/gap_acceptance.hpp"

#include <gtest/gtest.h>

namespace brenvik::game::traffic {
namespace {

// A 4.5 m car at 10 m/s wanting 15 m/s, accelerating at up to 2 m/s².
GapContext own(float brake_limit) { return {2.25f, 10, 15, 2, brake_limit, std::nullopt}; }

TEST(GapAcceptable, TestsTheGapThenTheAccelerations) {
  struct Case {
    const char* name;
    float brake_limit, along, half_length, speed;
    bool acceptable;
  };
  const std::vector<Case> cases = {
      // 3 m ahead at 10 m/s: under 0.3 * 10 + 2 = 5 m of gap.
      {"close ahead", 9, 3 + 4.5f, 2.25f, 10, false},
      // 10 m ahead at the same speed: the gap (5.5 m) passes; braking of about 7.9 m/s² decides.
      {"ahead, soft limit", 4, 10, 2.25f, 10, false},
      {"ahead, hard limit", 9, 10, 2.25f, 10, true},
      {"far ahead", 4, 60, 2.25f, 10, true},
      // 20 m behind at our speed: the follower eases off by about 1.2 m/s².
      {"behind", 4, -20, 2.25f, 10, true},
      // 8 m behind at 20 m/s: under 0.3 * 20 + 2 m.
      {"closing fast behind", 9, -8, 2.25f, 20, false},
      // Behind and much faster, with room: it would have to brake too hard.
      {"fast behind", 3, -25, 2.25f, 25, false},
  };
  for (const auto& c : cases) {
    GapContext context = own(c.brake_limit);
    EXPECT_EQ(gap_acceptable(context, c.along, c.half_length, c.speed), c.acceptable) << c.name;
  }
}

TEST(GapAcceptable, RecordsTheNearestSafeLeader) {
  GapContext context = own(9);
  ASSERT_TRUE(gap_acceptable(context, 60, 2.25f, 12));
  ASSERT_TRUE(context.leader);
  EXPECT_FLOAT_EQ(context.leader->gap, 60 - 4.5f);
  EXPECT_FLOAT_EQ(context.leader->speed, 12);
  ASSERT_TRUE(gap_acceptable(context, 30, 2.25f, 11));
  EXPECT_FLOAT_EQ(context.leader->gap, 30 - 4.5f);
  ASSERT_TRUE(gap_acceptable(context, 40, 2.25f, 13));
  EXPECT_FLOAT_EQ(context.leader->speed, 11);
  // Cars behind and refused cars leave it alone.
  ASSERT_TRUE(gap_acceptable(context, -30, 2.25f, 10));
  ASSERT_FALSE(gap_acceptable(context, 5, 2.25f, 10));
  EXPECT_EQ(context.leader, (GapLeader{30 - 4.5f, 11}));
}

}  // namespace
}  // namespace brenvik::game::traffic
