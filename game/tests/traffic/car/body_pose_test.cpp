#include "brenvik/game/traffic/car/body_pose.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game {
namespace {

TEST(InterpolateBodyPose, TheModelOriginBetweenTheTwoSteps) {
  VehicleState body;
  body.params.centre_x = 0;
  body.params.cog_height = 0.5f;
  body.params.cog_z = 0.2f;
  const float h = std::sqrt(0.5f);
  body.prev_orientation = {};
  body.orientation = {0, h, 0, h};  // a quarter turn about y
  body.prev_position = {0, 0.5f, 0.2f};
  body.position = {10, 0.5f, 0};

  const Mat4f start = interpolate_body_pose(body, 0);
  EXPECT_NEAR(start[0], 1, 1e-6f);
  EXPECT_NEAR(start[12], 0, 1e-6f);
  EXPECT_NEAR(start[13], 0, 1e-6f);
  EXPECT_NEAR(start[14], 0, 1e-6f);
  EXPECT_EQ(start[15], 1);

  const Mat4f end = interpolate_body_pose(body, 1);
  // Forward (the third column) is now +x; the origin lies 0.2 m behind the centre of mass.
  EXPECT_NEAR(end[8], 1, 1e-6f);
  EXPECT_NEAR(end[12], 10 - 0.2f, 1e-5f);
  EXPECT_NEAR(end[13], 0, 1e-6f);

  const Mat4f mid = interpolate_body_pose(body, 0.5f);
  EXPECT_NEAR(mid[8], std::sin(3.14159265f / 4), 1e-5f);
  EXPECT_NEAR(mid[12], 5 - 0.2f * std::sin(3.14159265f / 4), 1e-5f);

  // The opposite sign of the same rotation takes no half turn.
  body.orientation = {0, -h, 0, -h};
  EXPECT_NEAR(interpolate_body_pose(body, 0.5f)[8], std::sin(3.14159265f / 4), 1e-5f);
}

}  // namespace
}  // namespace brenvik::game
