/*
 * Checks which centre, normal and radius steering_disc derives from a model's vertices, and which
 * models give no disc. steering_model builds the smallest usable input: one submodel with one
 * mesh, placed by one instance, with kind, points, scale and x shift left to the test. A generated
 * test car then stands in for a realistic model. The expected normals have the form (0, sin a,
 * -cos a), where a is the tilt of the wheel plane about the x axis.
 */
#include "brenvik/assets/bnt/steering_disc.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/testkit/models/car_model.hpp"

namespace brenvik::assets {
namespace {

using Point = std::array<std::int16_t, 3>;

BntModel steering_model(std::uint8_t kind, std::vector<Point> points, float scale = 1, float tx = 0) {
  BntModel model;
  BntSubmodel sub;
  sub.number = 4;
  sub.kind = kind;
  BntMesh mesh;
  for (const auto& p : points) mesh.vertices.push_back({{0, 0}, p, {0, 0, 0}});
  sub.meshes.push_back(mesh);
  model.submodels.push_back(sub);
  // The instance refers to its submodel by number (4), not by its index in the list, which is 0
  // here.
  BntInstance instance;
  // Elements 12 to 14 hold the translation, so tx = 40 moves the centre of kCircle from x = 0 to x
  // = 40.
  instance.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, 0, 0, 1};
  instance.scale = {scale, scale, scale};
  instance.submodel = 4;
  model.instance_sets = {{instance}};
  return model;
}

const std::vector<Point> kCircle = {{10, 0, 5}, {0, 10, 5}, {-10, 0, 5}, {0, -10, 5}};

TEST(SteeringDisc, CircleInAPlaneOfConstantZ) {
  auto disc = steering_disc(steering_model(13, kCircle, 1, 40));
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->centre, (std::array<float, 3>{40, 0, 5}));
  EXPECT_EQ(disc->normal, (std::array<float, 3>{0, 0, -1}));  // a = 0
  EXPECT_EQ(disc->radius, 10.0f);
}

TEST(SteeringDisc, PointsOfOneHeightKeepTheFirstAngle) {
  auto disc = steering_disc(steering_model(34, {{10, 3, 0}, {0, 3, 10}, {-10, 3, 0}, {0, 3, -10}}));
  ASSERT_TRUE(disc);
  const float r = -80.0f * 0.017453292f;
  EXPECT_EQ(disc->normal, (std::array<float, 3>{0, std::sin(r), -std::cos(r)}));
  const std::vector<std::array<float, 3>> points = {{10, 3, 0}, {0, 3, 10}, {-10, 3, 0}, {0, 3, -10}};
  // The points differ in z by 20, and the spread along the normal scales with |cos a|: about 0.17
  // at -80 and at 80, but 1 at 0. So -80 against 80 is a tie, while 80 beats 0.
  EXPECT_EQ(better_plane_angle(points, {0, 3, 0}, -80.0f, 80), -80.0f);  // equal spreads: the earlier
  EXPECT_EQ(better_plane_angle(points, {0, 3, 0}, 0.0f, 80), 80.0f);     // strictly better
}

TEST(SteeringDisc, GeneratedWheelOfTheTestCar) {
  const testkit::TestCarSpec spec;
  auto disc = steering_disc(testkit::make_test_car(spec).model);
  ASSERT_TRUE(disc);
  const float r = spec.steering_tilt_degrees * 0.017453292f;
  EXPECT_EQ(disc->normal, (std::array<float, 3>{0, std::sin(r), -std::cos(r)}));
  EXPECT_NEAR(disc->centre[0], spec.steering_x, 0.5);
  EXPECT_NEAR(disc->centre[1], spec.wheel_radius + spec.height * 0.65, 1.0);
  EXPECT_NEAR(disc->radius, spec.steering_radius, 0.8);
  // Left-hand drive moves it to the other side.
  BntModel lhd = testkit::make_test_car(spec).model;
  set_left_hand_drive(lhd, true);
  auto moved = steering_disc(lhd);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->centre[0], -disc->centre[0]);
  EXPECT_EQ(moved->radius, disc->radius);
}

TEST(SteeringDisc, NoneCases) {
  BntModel second_set = steering_model(13, kCircle);
  // The usable instance now sits in the second set behind an empty one, and it is not looked for
  // there.
  second_set.instance_sets.insert(second_set.instance_sets.begin(), std::vector<BntInstance>{});
  EXPECT_FALSE(steering_disc(second_set));
  EXPECT_FALSE(steering_disc(BntModel{}));
  EXPECT_FALSE(steering_disc(steering_model(15, kCircle)));            // not a steering kind
  EXPECT_FALSE(steering_disc(steering_model(13, {{3, 4, 5}})));        // one vertex: radius 0
  EXPECT_FALSE(steering_disc(steering_model(13, {{0, 0, 0}, {1, 0, 0}})));  // radius 0.5
  EXPECT_FALSE(steering_disc(steering_model(13, {{0, 0, 0}, {70, 0, 0}, {35, 30, 0}})));  // 70 wide
  // The limit applies to the width after scaling: 699 * 0.1 = 69.9 passes where 70 was refused.
  // The radius reaches to the farthest vertex, about 38.03 here.
  auto narrower = steering_disc(steering_model(13, {{0, 0, 0}, {699, 0, 0}, {350, 300, 0}}, 0.1f));
  ASSERT_TRUE(narrower);  // 69.9 wide
  EXPECT_NEAR(narrower->radius, std::sqrt(34.95 * 34.95 + 15.0 * 15.0), 0.01);  // from the centre (34.95, 15)
}

}  // namespace
}  // namespace brenvik::assets
