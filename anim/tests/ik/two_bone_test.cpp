/*
 * Checks the two-bone solver on a bare three-point arm, then on the humanoid's arm. solve_two_bone
 * gives no result for a bone without length; otherwise it returns a rotation for the upper bone
 * and the end point that could be reached. apply_two_bone_ik changes a pose together with its
 * model pose, so the model pose must be built from that same pose first. model_space_pose is also
 * tested alone, on poses with too few joints.
 */
#include "brenvik/anim/ik/two_bone.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/anim/short_pose.hpp"

#include "anim_fixtures.hpp"

namespace brenvik::anim {
namespace {

using test::expect_vec_near;

// An arm along +x: shoulder at the origin, elbow 30 out, wrist 20 further.
const Vec3 A(0, 0, 0), B(30, 0, 0), C(50, 0, 0);

TEST(TwoBone, ReachableTargetIsReachedInThePolePlane) {
  const Vec3 target(20, 0, 30);
  const auto s = solve_two_bone(A, B, C, target, Vec3(0, 1, 0));
  ASSERT_TRUE(s);
  expect_vec_near(s->reachable_end, target);
  // upper_rotation turns the present bone B - A; it is not an absolute orientation. The target is
  // 36.06 away, so the elbow lies 24.96 along that line and 16.64 off it, toward +y.
  const Vec3 mid = s->upper_rotation * (B - A) + A;
  EXPECT_NEAR(glm::length(mid - A), 30.0f, 1e-3f);
  EXPECT_NEAR(glm::length(target - mid), 20.0f, 1e-3f);
  EXPECT_GT(mid.y, 0.0f);  // bent toward the pole
}

TEST(TwoBone, OutOfReachStretchesOrFolds) {
  struct Case {
    Vec3 target, end;
  };
  const Case cases[] = {
      {Vec3(0, 0, 100), Vec3(0, 0, 49.99f)},   // l1 + l2 - 0.01 along the line
      {Vec3(0, 0, 1), Vec3(0, 0, 10.01f)},     // |l1 - l2| + 0.01
      {A, Vec3(0, -10.01f, 0)},                // at the root: straight down
  };
  for (const auto& c : cases) {
    const auto s = solve_two_bone(A, B, C, c.target, Vec3(0, 1, 0));
    ASSERT_TRUE(s);
    expect_vec_near(s->reachable_end, c.end, 1e-3f);
  }
}

TEST(TwoBone, PoleAlongTheTargetLineFallsBackToAPerpendicular) {
  const Vec3 target(0, 0, 30);
  // Pole and target line are parallel, so they span no plane to bend in. With the fallback the
  // elbow sits 18.86 off the line.
  const auto s = solve_two_bone(A, B, C, target, Vec3(0, 0, 5));
  ASSERT_TRUE(s);
  const Vec3 mid = s->upper_rotation * (B - A);
  // perpendicular((0, 0, 1)) is (0, 1, 0): the chain bends up.
  EXPECT_GT(mid.y, 1.0f);
  EXPECT_TRUE(is_finite(mid));
}

TEST(TwoBone, ShortBonesFailAndEmptyIntervalsDoNotAbort) {
  EXPECT_FALSE(solve_two_bone(A, A, C, C, Vec3(0, 1, 0)));
  EXPECT_FALSE(solve_two_bone(A, B, B, C, Vec3(0, 1, 0)));
  // A lower bone of 0.005 makes the limits cross: the least reach is 29.995 + 0.01 = 30.005 and
  // the greatest 30.005 - 0.01 = 29.995. std::clamp is undefined for such a pair.
  const auto s = solve_two_bone(A, B, B + Vec3(0.005f, 0, 0), Vec3(0, 40, 0), Vec3(0, 1, 0));
  ASSERT_TRUE(s);
  EXPECT_TRUE(is_finite(s->reachable_end));
}

TEST(TwoBone, AppliedToAnArmPutsTheWristOnTheTarget) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  Pose pose = rest_pose(s);
  ModelPose model;
  model_space_pose(s, pose, model);
  const Vec3 shoulder = joint_position(model, 7);
  struct Case {
    Vec3 target, end;
  };
  // The first target is 33.5 from the shoulder and within reach. The second is 200 away, and the
  // arm stops at 52.99, its full 53 less the margin of 0.01.
  const Case cases[] = {
      {shoulder + Vec3(10, -20, 25), shoulder + Vec3(10, -20, 25)},
      {shoulder + Vec3(0, 0, 200), shoulder + Vec3(0, 0, 52.99f)},
  };
  for (const auto& c : cases) {
    Pose p = pose;
    // The case before left model bent, so it is rebuilt from the fresh copy.
    model_space_pose(s, p, model);
    apply_two_bone_ik(s, p, model, {7, 8, 9}, c.target, Vec3(0, -1, 0));
    expect_vec_near(joint_position(model, 9), c.end, 2e-2f);
    ModelPose fresh;
    model_space_pose(s, p, fresh);  // the kept model pose is in step with the pose
    expect_vec_near(joint_position(fresh, 9), joint_position(model, 9));
    expect_vec_near(joint_position(fresh, 7), shoulder);
  }
}

TEST(ModelSpacePose, APoseShorterThanItsSkeletonGivesIdentities) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  Pose turned = rest_pose(s);
  // The humanoid's rest rotations are identities and could not show whether rotations were
  // ignored; a different turn on each joint can.
  for (std::size_t j = 0; j < turned.rotations.size(); ++j) turned.rotations[j] = rotation_y(0.1f * static_cast<float>(j + 1));
  struct Case {
    std::size_t rotations, translations;
  };
  for (const Case& c : {Case{21, 12}, Case{12, 21}, Case{0, 21}, Case{21, 0}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.rotations << " rotations, " << c.translations << " translations");
    Pose pose = turned;
    pose = testkit::anim::short_pose(std::move(pose), c.rotations, c.translations);
    ModelPose model;
    // With 21 rotations and 12 translations, even joints 0 to 11, which have both, must come out
    // as identities: the sizes are judged for the whole pose.
    model_space_pose(s, pose, model);
    ASSERT_EQ(model.matrices.size(), 21u);
    ASSERT_EQ(model.model_rotations.size(), 21u);
    for (std::size_t j = 0; j < 21; ++j) {
      EXPECT_EQ(model.matrices[j], Mat4(1.0f)) << j;
      EXPECT_EQ(model.model_rotations[j], identity_quat()) << j;
    }
  }
}

}  // namespace
}  // namespace brenvik::anim
