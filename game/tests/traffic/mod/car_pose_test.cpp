/*
 * Checks how origin, forward direction and velocity are read from a lane car and from a rigid
 * body, and how a snapshot blends the last two steps. A lane car stores its origin directly, while
 * a body stores its centre of mass, from which the turned offset must be subtracted.
 */
#include "brenvik/game/traffic/mod/car_pose.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

// A turn about the y axis, with the quaternion in x, y, z, w order. Heading 0 faces +z and a
// quarter turn faces +x.
Quat yaw(float a) { return {0, std::sin(a / 2), 0, std::cos(a / 2)}; }

TrafficCar kinematic_car(CarId id, Vec3 at, float heading, float v) {
  TrafficCar car;
  car.id = id;
  car.route = {0};
  car.v = v;
  KinematicPose pose;
  pose.rotation = pose.prev_rotation = yaw(heading);
  pose.position = at;
  // One metre back along world z whatever the heading, so a blend of the two steps shows in z
  // alone.
  pose.prev_position = at - Vec3{0, 0, 1};
  car.motion = LanePoint{pose};
  return car;
}

TrafficCar body_car(CarId id, Vec3 centre, float heading, Vec3 velocity) {
  TrafficCar car;
  car.id = id;
  car.route = {0};
  VehicleState body;
  body.params.centre_x = 0.1f;
  body.params.cog_height = 0.5f;
  body.params.cog_z = 0.2f;
  body.orientation = body.prev_orientation = yaw(heading);
  body.position = body.prev_position = centre;
  body.velocity = velocity;
  car.motion = Body{std::make_unique<VehicleState>(body)};
  return car;
}

void expect_near(const Vec3& a, const Vec3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST(CarPoseById, ReadsKinematicAndBodyCarsAndNothingForAnUnknownId) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, 24301);
  const float quarter = 1.5707964f;
  s.cars.push_back(kinematic_car(CarId{4}, {10, 1, 20}, quarter, 8));
  // Heading 0 leaves the offset (0.1, 0.5, 0.2) unturned, so the origin is (5 - 0.1, 2 - 0.5, 5 -
  // 0.2).
  s.cars.push_back(body_car(CarId{9}, {5, 2, 5}, 0, {1, 0, 3}));
  const auto lane = car_pose_by_id(s, CarId{4});
  ASSERT_TRUE(lane);
  expect_near(lane->position, {10, 1, 20}, "kinematic position");
  expect_near(lane->forward, {1, 0, 0}, "kinematic forward");
  expect_near(lane->velocity, {8, 0, 0}, "kinematic velocity is forward times v");
  const auto body = car_pose_by_id(s, CarId{9});
  ASSERT_TRUE(body);
  // The origin is the centre of mass less the offset turned by the rotation.
  expect_near(body->position, {4.9f, 1.5f, 4.8f}, "body origin");
  expect_near(body->velocity, {1, 0, 3}, "body velocity");
  expect_near(body->forward, {0, 0, 1}, "body forward");
  EXPECT_FALSE(car_pose_by_id(s, CarId{5}));
}

TEST(CarOrigin, TurnsTheCentreOfMassOffsetWithTheBody) {
  const TrafficCar car = body_car(CarId{1}, {0, 0, 0}, 3.1415927f, {});
  // Half a turn makes the offset (-0.1, 0.5, -0.2); subtracting it from a centre at zero flips all
  // the signs.
  expect_near(car_origin(car), {0.1f, -0.5f, 0.2f}, "half a turn flips x and z");
}

TEST(CarSnapshot, InterpolatesBetweenTheTwoStepsAndPointsAtTheModel) {
  std::vector<TrafficModel> models(2);
  models[1].name = "saloon";
  TrafficCar car = kinematic_car(CarId{1}, {0, 0, 10}, 0, 0);
  car.model = 1;
  const TrafficCarSnapshot half = car_snapshot(models, car, 0.5f);
  // The snapshot points into the vector, so the models must outlive it and must not be reallocated
  // meanwhile.
  EXPECT_EQ(half.model, &models[1]);
  EXPECT_NEAR(half.transform[12], 0, 1e-6f);
  // Element 14 is the z translation: halfway from 9 to 10 is 9.5.
  EXPECT_NEAR(half.transform[14], 9.5f, 1e-5f);
  EXPECT_NEAR(car_snapshot(models, car, 0).transform[14], 9, 1e-5f);
  EXPECT_NEAR(car_snapshot(models, car, 1).transform[14], 10, 1e-5f);
}

TEST(CarSnapshotDeath, AModelIndexOutOfRangeStops) {
  std::vector<TrafficModel> models(1);
  TrafficCar car = kinematic_car(CarId{1}, {}, 0, 0);
  car.model = 3;
  // The call runs in a child process, so the abort does not end the test program.
  EXPECT_DEATH(car_snapshot(models, car, 0.5f), "index out of bounds");
}

}  // namespace
}  // namespace brenvik::game::traffic
