/*
 * Checks poses, the lists of joint rotations and translations relative to the parent, mostly
 * against a 21-joint humanoid: building model and local matrices, blending, turning a joint about
 * model axes, and copying. Matrices are computed from a pose at the time of the call, so a test
 * that edits the pose builds them again before comparing. Joints are addressed by fixed index,
 * which ties the expected numbers to the fixture's joint order.
 */
#include "brenvik/anim/lib/pose.hpp"

#include <gtest/gtest.h>

#include "anim_fixtures.hpp"
#include "brenvik/testkit/anim/short_pose.hpp"

namespace brenvik::anim {
namespace {

using test::expect_quat_near;
using test::expect_vec_near;

TEST(Pose, RestPoseModelMatricesAddUpTheHierarchy) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  ASSERT_EQ(s.joints.size(), 21u);
  std::vector<Mat4> m;
  model_space_matrices(rest_pose(s), s, Mat4(1.0f), m);
  // lankle: pelvis (0, 95, 0) + lhip (9, -5, 0) + lknee (0, -42, 1) + lankle (0, -40, -2).
  expect_vec_near(Vec3(m[15][3]), Vec3(9, 8, -1));
  std::vector<Mat4> local;
  local_matrices(rest_pose(s), s, local);
  expect_vec_near(Vec3(local[15][3]), Vec3(0, -40, -2));
}

TEST(Pose, APoseShorterThanItsSkeletonIsNotRead) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const Mat4 root = compose(Vec3(5, 6, 7), rotation_y(0.3f), Vec3(1.0f));
  // One short list is enough to refuse the whole pose: 10 of 21 rotations or 20 of 21 translations
  // gives the same result as an empty pose.
  for (const auto& [rotations, translations] : {std::pair{10u, 21u}, std::pair{21u, 20u}, std::pair{0u, 0u}}) {
    SCOPED_TRACE(rotations);
    const Pose pose = testkit::anim::short_pose(rest_pose(s), rotations, translations);
    EXPECT_FALSE(pose_fits(pose, s));
    // Each output starts with one stale matrix, so the checks below show that it grows to 21
    // entries and that entry 0 is overwritten too.
    std::vector<Mat4> model{Mat4(2.0f)}, local{Mat4(2.0f)};
    model_space_matrices(pose, s, root, model);
    local_matrices(pose, s, local);
    ASSERT_EQ(model.size(), 21u);
    ASSERT_EQ(local.size(), 21u);
    for (std::size_t j = 0; j < 21; ++j) {
      EXPECT_EQ(model[j], root) << j;
      EXPECT_EQ(local[j], Mat4(1.0f)) << j;
    }
  }
  EXPECT_TRUE(pose_fits(rest_pose(s), s));
}

TEST(Pose, BlendMovesByTheClampedWeight) {
  Pose a, b;
  a.rotations = {identity_quat(), identity_quat()};
  a.translations = {Vec3(0), Vec3(0)};
  // The dot product of the identity and -rotation_x(1) is -cos(0.5), about -0.88, so the blend has
  // to flip one side before mixing to take the short way.
  b.rotations = {rotation_x(1.0f), -rotation_x(1.0f)};  // the sign does not matter
  b.translations = {Vec3(2, 4, 6), Vec3(2, 4, 6)};
  struct Case {
    float weight, expected;
  };
  for (const auto c : {Case{0.5f, 0.5f}, Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}}) {
    Pose p = a;
    blend_poses(p, b, c.weight);
    for (int i = 0; i < 2; ++i) {
      expect_quat_near(p.rotations[i], nlerp(identity_quat(), rotation_x(1.0f), c.expected));
      expect_vec_near(p.translations[i], Vec3(2, 4, 6) * c.expected);
    }
  }
  // Only the indices both poses hold are blended.
  Pose longer = a;
  longer.rotations.push_back(rotation_z(0.3f));
  blend_poses(longer, b, 1.0f);
  expect_quat_near(longer.rotations[2], rotation_z(0.3f));
}

TEST(Pose, ModelRotationTurnsAboutModelAxes) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  Pose pose = rest_pose(s);
  pose.rotations[13] = rotation_z(0.6f);  // lhip turned
  std::vector<Mat4> m;
  model_space_matrices(pose, s, Mat4(1.0f), m);
  const Quat parent = matrix_rotation(m[13]);
  const Quat before = matrix_rotation(m[14]);
  // With the hip turned, the knee's parent axes differ from the model axes. For the knee to end at
  // turn * before, its local rotation must become inverse(parent) * turn * parent * local.
  apply_model_rotation(pose, 14, parent, rotation_x(0.4f));
  model_space_matrices(pose, s, Mat4(1.0f), m);
  expect_quat_near(matrix_rotation(m[14]), rotation_x(0.4f) * before);
  expect_quat_near(matrix_rotation(m[13]), parent);
}

TEST(Pose, CloneAndResetCopyBothLists) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  Pose pose;
  reset_to_rest_pose(s, pose);
  EXPECT_EQ(pose.rotations.size(), 21u);
  pose.translations[3] = Vec3(1, 2, 3);
  Pose copy;
  clone_pose(copy, pose);
  EXPECT_EQ(copy.translations, pose.translations);
  EXPECT_EQ(copy.rotations.size(), 21u);
  reset_to_rest_pose(s, copy);
  expect_vec_near(copy.translations[3], Vec3(0, 12, 2));
}

}  // namespace
}  // namespace brenvik::anim
