#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/vehicle/sim/pose.hpp"
#include "brenvik/game/vehicle/sim/wall_contacts.hpp"

namespace brenvik::game {
namespace {

TEST(InterpolatePose, EndsAndTheTiltComposedOnTheRight) {
  const float h = std::sqrt(0.5f);
  LanePose lane{{}, {0, h, 0, h}, {}, {h, 0, 0, h}, {4, 0, 8}, {0, 0, 0}};
  const Mat4f start = interpolate_pose(lane, 0);
  EXPECT_EQ(start, (Mat4f{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  const Mat4f end = interpolate_pose(lane, 1);
  // Heading a quarter turn about y after a quarter tilt about x: body y goes to world +x... via
  // the tilt first: y -> z, then the heading: z -> x.
  EXPECT_NEAR(end[4], 1, 1e-6f);
  EXPECT_NEAR(end[12], 4, 1e-6f);
  EXPECT_NEAR(end[14], 8, 1e-6f);
  const Mat4f mid = interpolate_pose(lane, 0.25f);
  EXPECT_NEAR(mid[12], 1, 1e-6f);
  EXPECT_NEAR(mid[14], 2, 1e-6f);
  // q and -q interpolate without a half turn.
  lane.heading_to = {0, -h, 0, -h};
  EXPECT_NEAR(interpolate_pose(lane, 0.5f)[0], std::cos(3.14159265f / 4), 1e-5f);
}

TEST(InterpolatePose, ABodyIsInterpolatedFromItsState) {
  VehicleState body;
  body.params.cog_height = 0.5f;
  body.prev_position = {0, 0.5f, 0};
  body.position = {2, 0.5f, 0};
  const Mat4f m = interpolate_pose(BodyPose{&body}, 0.5f);
  EXPECT_NEAR(m[12], 1, 1e-6f);
  EXPECT_NEAR(m[13], 0, 1e-6f);
}

WallContact wall_triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 n) {
  WallContact t;
  t.kind = 2;
  t.vertices = {a, b, c};
  t.normal = n;
  return t;
}

TEST(BoxWallContacts, SteepTrianglesInTheBoxsHeightRange) {
  const CarBox box{0, 0, 0, 1, 2, 1, 0.3f, 1.5f, 0.6f};
  const std::vector<WallContact> tris = {
      wall_triangle({0.8f, 0, -5}, {0.8f, 2, 5}, {0.8f, 0, 5}, {-1, 0, 0}),    // touches
      wall_triangle({0.8f, 1.6f, -5}, {0.8f, 3, 5}, {0.8f, 1.6f, 5}, {-1, 0, 0}),  // above the roof
      wall_triangle({3, 0, -5}, {3, 2, 5}, {3, 0, 5}, {-1, 0, 0}),             // too far
      wall_triangle({-5, 0.5f, -5}, {5, 0.5f, -5}, {0, 0.5f, 5}, {0, 1, 0}),  // a floor
  };
  std::vector<BoxContact> out;
  box_wall_contacts(box, tris, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].depth, 0.2f, 1e-5f);
  EXPECT_NEAR(out[0].normal.x, -1, 1e-6f);
  EXPECT_EQ(out[0].normal.y, 0);
  EXPECT_EQ(out[0].point.y, 0.6f);
}

}  // namespace
}  // namespace brenvik::game
