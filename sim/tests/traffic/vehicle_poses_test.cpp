/*
 * Checks how the two gather functions turn a traffic state into a list of flat boxes (CarBox) and
 * a list of full poses (VehiclePose). Each test starts from a simulation without cars, adds a
 * spawned car or a placed model, gathers, and compares the lists with the state they came from. A
 * heading of 0 faces +z and pi / 2 faces +x, so the quarter turn used here swaps length and width
 * in world axes.
 */
#include "brenvik/sim/traffic/vehicle_poses.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "traffic_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;
constexpr float half_pi = std::numbers::pi_v<float> / 2;

// The tolerance is absolute and applies to each component on its own, not to the distance.
void expect_near(const Vec3& a, const Vec3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A traffic on the sample city's graph without cars; tests add what they need.
TrafficSim empty_sim() {
  TrafficSim sim;
  sim.traffic = traffic::new_traffic_state({}, *traffic::memo_road_graph(test::sample_fs()), std::nullopt, 600, 1);
  // Turning this setting off does not stop place_car or articulated_add, which is how the tests
  // put in their vehicles.
  sim.traffic.settings.on = 0;
  return sim;
}

// The lists start with stale entries, so an empty result proves that the gather clears them, both
// for a null simulation and for one without vehicles.
TEST(VehiclePoses, WithoutTrafficBothListsEndUpEmpty) {
  std::vector<CarBox> boxes(3);
  std::vector<VehiclePose> poses(2);
  gather_traffic_car_poses(nullptr, boxes);
  gather_vehicle_poses(nullptr, poses);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(poses.empty());
  const TrafficSim sim = empty_sim();
  boxes.resize(4);
  gather_traffic_car_poses(&sim, boxes);
  EXPECT_TRUE(boxes.empty());
}

TEST(VehiclePoses, AnOffCentreModelBoxTurnsWithTheCar) {
  TrafficSim sim = empty_sim();
  auto model = test::disc_models(test::sample_fs())("hatch01");
  ASSERT_TRUE(model);
  // A box reaching 3 m ahead of the reference point and 1 m behind it.
  model->min_x = -1, model->max_x = 1, model->min_y = 0, model->max_y = 1.5f, model->min_z = -1, model->max_z = 3;
  // The box is changed before the model is registered, because place_car finds the model by name.
  traffic::add_traffic_model(sim.traffic, *model);
  const CarId id = test::place_car(sim.traffic, "hatch01", {10, 0, 20}, half_pi);
  // Fatal, because the pose is dereferenced below.
  ASSERT_TRUE(traffic::car_pose_by_id(sim.traffic, id));
  std::vector<CarBox> boxes;
  gather_traffic_car_poses(&sim, boxes);
  ASSERT_EQ(boxes.size(), 1u);
  const CarBox& box = boxes[0];
  const traffic::CarPose pose = *traffic::car_pose_by_id(sim.traffic, id);
  expect_near(box.forward, {1, 0, 0}, 1e-3f);
  // The box's middle, (0, 0.75, 1) in the car, lies 1 m along +x of the reference point.
  expect_near(box.centre, {pose.position.x + 1, pose.position.y + 0.75f, pose.position.z}, 1e-2f);
  EXPECT_NEAR(pose.position.x, 10, 1e-3);
  EXPECT_NEAR(pose.position.z, 20, 1e-3);
  // Half of each extent: (3 + 1) / 2 = 2 along z and (1 + 1) / 2 = 1 along x. The offset of the
  // middle must not leak into the sizes.
  EXPECT_EQ(box.half_length, 2.0f);
  EXPECT_EQ(box.half_width, 1.0f);
  EXPECT_EQ(box.player_car, 0);
  EXPECT_EQ(box.physics, traffic::is_body(sim.traffic.cars[0]) ? 1 : 0);
  expect_near(box.velocity, pose.velocity);

  std::vector<VehiclePose> poses;
  gather_vehicle_poses(&sim, poses);
  ASSERT_EQ(poses.size(), 1u);
  const VehiclePose& v = poses[0];
  const game::Quat expected{0, std::sin(half_pi / 2), 0, std::cos(half_pi / 2)};
  // A quaternion and its negation are the same rotation, so the dot product may be 1 or -1 and
  // only its size counts.
  EXPECT_NEAR(std::fabs(v.rotation.x * expected.x + v.rotation.y * expected.y + v.rotation.z * expected.z +
                        v.rotation.w * expected.w),
              1.0f, 1e-3f);
  expect_near(v.position, pose.position, 1e-3f);
  // The pose keeps the box in the car's own axes, relative to the reference point; only position
  // and rotation carry the world placement.
  EXPECT_EQ(v.box_min, (Vec3{-1, 0, -1}));
  EXPECT_EQ(v.box_max, (Vec3{1, 1.5f, 3}));
  EXPECT_EQ(v.spin, (Vec3{}));
  EXPECT_EQ(v.kind, 0);
}

// One attached placed model of one part, from (1, 0, 0) to (5, 0, 0): heading pi / 2.
TrafficSim with_placed_model(float speed) {
  TrafficSim sim = empty_sim();
  game::articulated_add(sim.traffic.articulated, 7, {1000, 1e6f, 1e6f}, {{{5, 0.2f, 0}, {1, 0.4f, 0}, 1.2f, 2.5f}},
                        speed);
  return sim;
}

TEST(VehiclePoses, APlacedModelMovesAlongItsHeadingAtTheModelsSpeed) {
  const TrafficSim sim = with_placed_model(2.0f);
  const game::ArticulatedPart& part = sim.traffic.articulated.bodies.at(7).parts.at(0);
  // The expected velocity and forward vectors below hold only for this heading, so a wrong one
  // stops the test here.
  ASSERT_NEAR(part.yaw, half_pi, 1e-5f);
  std::vector<CarBox> boxes;
  gather_traffic_car_poses(&sim, boxes);
  ASSERT_EQ(boxes.size(), 1u);
  expect_near(boxes[0].velocity, {2, 0, 0});
  expect_near(boxes[0].forward, {1, 0, 0});
  EXPECT_EQ(boxes[0].half_length, part.half_length);
  EXPECT_EQ(boxes[0].half_width, part.half_width);
  // The box's middle sits 0.6 above the lower end of the part, and the pose's position 0.1 above
  // it.
  const float low = std::fmin(part.front_height, part.back_height);
  expect_near(boxes[0].centre, {part.centre.x, low + 0.6f, part.centre.z});
  EXPECT_EQ(boxes[0].physics, 0);

  std::vector<VehiclePose> poses;
  gather_vehicle_poses(&sim, poses);
  ASSERT_EQ(poses.size(), 1u);
  const VehiclePose& v = poses[0];
  EXPECT_NEAR(v.rotation.y, std::sin(half_pi / 2), 1e-5f);
  EXPECT_NEAR(v.rotation.w, std::cos(half_pi / 2), 1e-5f);
  expect_near(v.velocity, {2, 0, 0});
  expect_near(v.position, {part.centre.x, low + 0.1f, part.centre.z});
  // The top is measured from the higher end, so a sloping part fits inside. box_max.y is relative
  // to the pose's position, hence the subtraction of low + 0.1.
  const float top = std::fmax(part.front_height, part.back_height) + part.height;
  expect_near(v.box_min, {-part.half_width, 0, -part.half_length});
  expect_near(v.box_max, {part.half_width, top - (low + 0.1f), part.half_length});
}

// While attached, a part moves at the model's speed along its heading, (2, 0, 0) here. Once
// detached, its stored velocity is passed on unchanged, though the model's speed is still 2.
TEST(VehiclePoses, ADetachedModelsPartsKeepTheirOwnVelocity) {
  TrafficSim sim = with_placed_model(2.0f);
  game::ArticulatedBody& body = sim.traffic.articulated.bodies.at(7);
  body.detached = 1;
  body.parts[0].velocity = {0.5f, 0, -1};
  std::vector<CarBox> boxes;
  gather_traffic_car_poses(&sim, boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].velocity, (Vec3{0.5f, 0, -1}));
}

// fmin and fmax return the other operand when one is NaN, so 3.0 serves as both lower and higher
// end: the middle is at 3.0 + 0.6 = 3.6 and the position at 3.0 + 0.1 = 3.1.
TEST(VehiclePoses, AHeightThatIsNotANumberLeavesTheOther) {
  TrafficSim sim = with_placed_model(0);
  game::ArticulatedPart& part = sim.traffic.articulated.bodies.at(7).parts.at(0);
  part.front_height = 3.0f;
  part.back_height = NAN;
  std::vector<CarBox> boxes;
  gather_traffic_car_poses(&sim, boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].centre.y, 3.6f);
  std::vector<VehiclePose> poses;
  gather_vehicle_poses(&sim, poses);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_FLOAT_EQ(poses[0].position.y, 3.1f);
  EXPECT_FLOAT_EQ(poses[0].box_max.y, 3.0f + part.height - 3.1f);
}

// The first gather may allocate; later ones must clear and refill the same vector, which keeps its
// capacity. A size of 1 after six gathers shows that entries are replaced, not appended.
TEST(VehiclePoses, RefillingKeepsTheListsStorage) {
  const TrafficSim sim = with_placed_model(1.0f);
  std::vector<CarBox> boxes;
  gather_traffic_car_poses(&sim, boxes);
  const CarBox* storage = boxes.data();
  for (int i = 0; i < 5; ++i) gather_traffic_car_poses(&sim, boxes);
  EXPECT_EQ(boxes.data(), storage);
  EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace
}  // namespace brenvik::sim
