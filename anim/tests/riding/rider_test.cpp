/*
 * Poses a rider on a bicycle and checks where the joints land. The tests build the humanoid
 * skeleton, resolve its joints by name with rider_rig, and hand that rig, a pose and the anchors
 * to pose_rider. Where positions matter, model_space_pose turns the joint-local result into model
 * space first, and joints are then read by their index in the humanoid list. Expected values are
 * the anchors plus fixed offsets, so changing an anchor, an offset or the joint order changes the
 * numbers here.
 */
#include "brenvik/anim/riding/rider.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/anim/short_pose.hpp"

#include <limits>

#include "anim_fixtures.hpp"

namespace brenvik::anim {
namespace {

using test::expect_vec_near;

// A bicycle's anchors under the humanoid (centimetres, facing +z).
RiderAnchors bicycle() {
  // Left is +x, and the two sides mirror each other about x = 0, so the rider's hips are expected
  // on that plane.
  RiderAnchors a;
  a.left_grip = Vec3(25, 120, 35);
  a.right_grip = Vec3(-25, 120, 35);
  a.left_pedal = Vec3(12, 40, 10);
  a.right_pedal = Vec3(-12, 40, 10);
  a.saddle = Vec3(0, 90, 0);
  return a;
}

TEST(Rider, RigNeedsEveryJoint) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const auto rig = rider_rig(s);
  // ASSERT ends the test here when there is no rig, before the lines below dereference it.
  ASSERT_TRUE(rig);
  EXPECT_EQ(rig->root, 0u);
  EXPECT_EQ(rig->arms[1].wrist, 12u);
  EXPECT_EQ(rig->hips[0], 13u);
  auto list = test::humanoid_joint_list();
  // One missing name out of the whole list is enough for rider_rig to give no rig.
  list.joints[4].name = "neck2";  // no "lowerneck"
  EXPECT_FALSE(rider_rig(skeleton_from_matrices(list)));
  EXPECT_FALSE(rider_rig(Skeleton{}));
}

TEST(Rider, SitsOnTheSaddleWithHandsOnGripsAndFeetOnPedals) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const RiderRig rig = *rider_rig(s);
  const RiderAnchors a = bicycle();
  Pose out;
  pose_rider(s, rig, rest_pose(s), a, RiderParams{}, out);
  ModelPose m;
  model_space_pose(s, out, m);
  // Joints 13 and 17 are the two hip joints; their midpoint stands for the seat, here (0, 90, 0) +
  // (0, 9, 2) = (0, 99, 2).
  const Vec3 hips = (joint_position(m, 13) + joint_position(m, 17)) * 0.5f;
  expect_vec_near(hips, a.saddle + Vec3(0, 9, 2), 1e-3f);
  // The wrist, not the hand, is compared, so it sits 3 above and 7 behind the grip: (25, 123, 28)
  // on the left.
  expect_vec_near(joint_position(m, 9), a.left_grip + Vec3(0, 3, -7), 2e-2f);
  expect_vec_near(joint_position(m, 12), a.right_grip + Vec3(0, 3, -7), 2e-2f);
  expect_vec_near(joint_position(m, 15), a.left_pedal + Vec3(0, 8, -9), 2e-2f);
  expect_vec_near(joint_position(m, 19), a.right_pedal + Vec3(0, 8, -9), 2e-2f);
  // The feet point forward and slightly down.
  Vec3 foot;
  ASSERT_TRUE(try_normalise(joint_position(m, 16) - joint_position(m, 15), foot));
  // This is (0, -1, 4) divided by the square root of 17: one down for every four forward, about 14
  // degrees.
  expect_vec_near(foot, Vec3(0, -0.24253564f, 0.97014254f), 1e-4f);
}

TEST(Rider, AnAnchorOrParameterThatIsNotFiniteKeepsTheInputPose) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const RiderRig rig = *rider_rig(s);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Pose input = rest_pose(s);
  // Compares exactly, without a tolerance, because a rejected input must come back as a plain
  // copy. The size check comes first so that the loop cannot index past a shorter output.
  const auto check = [&](const RiderAnchors& a, const RiderParams& p) {
    Pose out;
    pose_rider(s, rig, input, a, p, out);
    ASSERT_EQ(out.rotations.size(), input.rotations.size());
    for (std::size_t j = 0; j < input.rotations.size(); ++j) {
      EXPECT_EQ(out.rotations[j], input.rotations[j]) << j;
      EXPECT_EQ(out.translations[j], input.translations[j]) << j;
    }
  };
  RiderAnchors a = bicycle();
  a.saddle.y = nan;
  check(a, {});
  // Starting again from fresh anchors leaves just one bad component per case, so each check stands
  // on its own.
  a = bicycle();
  a.left_grip.x = inf;
  check(a, {});
  a = bicycle();
  a.right_pedal.z = -inf;
  check(a, {});
  // The three cases put the bad value in a different parameter each time.
  check(bicycle(), RiderParams{nan, 0, 0});
  check(bicycle(), RiderParams{0, nan, 1});
  check(bicycle(), RiderParams{0, 0.5f, inf});
  // A pose shorter than the skeleton is copied and not written past its end.
  const Pose short_pose = testkit::anim::short_pose(input, 8, input.translations.size());
  Pose copied;
  pose_rider(s, rig, short_pose, bicycle(), RiderParams{}, copied);
  EXPECT_EQ(copied.rotations, short_pose.rotations);
  EXPECT_EQ(copied.translations, short_pose.translations);
  // Finite inputs are posed (the hips move onto the saddle).
  Pose out;
  pose_rider(s, rig, input, bicycle(), RiderParams{0.2f, 0.5f, 1}, out);
  // Without this case, a pose_rider that only copied its input would pass every check above.
  EXPECT_NE(out.translations[rig.root], input.translations[rig.root]);
}

TEST(Rider, GripsWithinReachKeepTheSpineNearlyStraight) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const RiderRig rig = *rider_rig(s);
  Pose out;
  // The expected stomach turn is about 0.0000586 radians, so its quaternion x is near 0.0000293.
  // That is well above the 1e-6 tolerance, so a spine with no lean at all would fail.
  pose_rider(s, rig, rest_pose(s), bicycle(), RiderParams{}, out);
  // The stomach took 0.4 of a lean of 1.2 / 2^13 about x, on top of its rest rotation.
  test::expect_quat_near(out.rotations[rig.stomach], rotation_x(0.4f * 1.2f / 8192.0f), 1e-6f);
}

TEST(Rider, FarGripsBendTheSpine) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const RiderRig rig = *rider_rig(s);
  RiderAnchors a = bicycle();
  // These grips are 40 further forward and 20 lower than the bicycle's, which the arms reach only
  // with a lean.
  a.left_grip = Vec3(25, 100, 75);
  a.right_grip = Vec3(-25, 100, 75);
  Pose out;
  pose_rider(s, rig, rest_pose(s), a, RiderParams{}, out);
  // For a turn about x the quaternion's x is sin(angle / 2), so twice the arcsine gives back the
  // angle. With the stomach's share of 0.4, the bound asks for a total lean above 0.2 radians.
  EXPECT_GT(2.0f * std::asin(out.rotations[rig.stomach].x), 0.4f * 0.2f);
}

TEST(Rider, RollTurnsTheRiderAboutTheOrigin) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const RiderRig rig = *rider_rig(s);
  Pose upright, rolled;
  pose_rider(s, rig, rest_pose(s), bicycle(), RiderParams{}, upright);
  pose_rider(s, rig, rest_pose(s), bicycle(), RiderParams{0.3f, 0.0f, 0.0f}, rolled);
  ModelPose mu, mr;
  model_space_pose(s, upright, mu);
  model_space_pose(s, rolled, mr);
  // Joints 9 and 15 are a wrist and an ankle, so this also shows that the grips and pedals turn
  // with the body instead of staying upright.
  for (const std::uint32_t j : {6u, 9u, 15u})
    expect_vec_near(joint_position(mr, j), rotation_z(-0.3f) * joint_position(mu, j), 1e-2f);
}

TEST(Rider, StanceMovesOneFootTowardTheSidePoint) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const RiderRig rig = *rider_rig(s);
  Pose out;
  // A full stance of 1 with side -1 picks the right foot, the one on the -x side.
  pose_rider(s, rig, rest_pose(s), bicycle(), RiderParams{0.0f, 1.0f, -1.0f}, out);
  ModelPose m;
  model_space_pose(s, out, m);
  const Vec3 hips = (joint_position(m, 13) + joint_position(m, 17)) * 0.5f;
  // Saddle height 90 plus the seat offset 9, less 10 for the stance, gives 89; the seat's 2
  // forward plus the stance's 15 gives 17.
  expect_vec_near(hips, Vec3(0, 90 + 9 - 10, 0 + 2 + 15), 1e-3f);
  expect_vec_near(joint_position(m, 19), Vec3(-28, 12, 8), 2e-2f);           // the right foot
  expect_vec_near(joint_position(m, 15), Vec3(12, 48, 1), 2e-2f);           // the left stays on its pedal
}

}  // namespace
}  // namespace brenvik::anim
