/*
 * Checks the way back from physics bodies to an animation pose, which takes two steps.
 * ragdoll_pose_from_bodies gives each joint a rotation from its bound body or from the joint above
 * it, and apply_ragdoll_pose then writes the result into an anim::Pose relative to a place and a
 * heading. The first test runs both steps on bodies read from a real physics world and expects the
 * starting pose again. The other two feed one step each with values made by hand.
 */
#include "brenvik/sim/ragdolls/ragdoll_pose.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "brenvik/sim/ragdolls/ragdoll_build.hpp"
#include "ragdoll_fixtures.hpp"
#include "ragdolls/quat_math.hpp"

namespace brenvik::sim {
namespace {

using test::expect_near;
using test::expect_same_rotation;

constexpr float half_turn = std::numbers::pi_v<float>;

TEST(RagdollPose, BodiesAsCreatedGiveBackThePoseOfTheKnock) {
  const anim::Skeleton skeleton = test::humanoid();
  anim::Pose knock = anim::rest_pose(skeleton);
  knock.rotations[*anim::joint_index_by_name(skeleton, "chest")] = anim::rotation_x(0.4f);
  knock.rotations[*anim::joint_index_by_name(skeleton, "lelbow")] = anim::rotation_y(-1.2f);
  knock.rotations[*anim::joint_index_by_name(skeleton, "neck")] = anim::rotation_z(0.3f);
  knock.rotations[*anim::joint_index_by_name(skeleton, "rknee")] = anim::rotation_x(0.7f);
  // The heading belongs to the place and not to the pose, so the same joint rotations must come
  // back for each of the three.
  for (const float heading : {0.0f, 2.1f, -half_turn}) {
    SCOPED_TRACE(heading);
    PhysicsWorld world = new_physics_world();
    game::PedsState peds = test::peds_state();
    test::add_ped(peds, 1, game::activity::Knocked{});
    const Vec3 at{-4, 1, 6};
    ASSERT_TRUE(build_ragdoll_skeleton(world, peds, PedId{1}, skeleton, knock, at, heading, knock::Impact{}));
    const ActiveRagdoll& entry = world.active_ragdolls.at(PedId{1});
    // Read back from the engine, the bodies still stand where they were made.
    std::vector<game::RagdollBonePose> bodies;
    game::ragdoll_pose(world.world, entry.row, bodies);
    ASSERT_EQ(bodies.size(), 12u);
    const RagdollPose ragdoll = ragdoll_pose_from_bodies(entry.binding, skeleton, bodies);
    // Starts from the rest pose and not from the knock, so the four turned joints match only if
    // apply_ragdoll_pose writes them.
    anim::Pose out = anim::rest_pose(skeleton);
    apply_ragdoll_pose(ragdoll, skeleton, at, heading, out);
    ASSERT_EQ(out.rotations.size(), knock.rotations.size());
    for (std::size_t j = 0; j < knock.rotations.size(); ++j) {
      SCOPED_TRACE(skeleton.joints[j].name);
      expect_same_rotation(out.rotations[j], knock.rotations[j], 1e-4f);
      expect_near(from_glm(out.translations[j]), from_glm(knock.translations[j]), 1e-3f);
    }
  }
}

TEST(RagdollPose, TheRootTakesTheRootBodysPlaceInTheHeadingsFrame) {
  const anim::Skeleton skeleton = test::humanoid();
  const std::size_t n = skeleton.joints.size();
  // The root body stands 1 m towards -z from the place given below: z is 1 against 2.
  RagdollPose ragdoll{std::vector<Quat>(n, Quat{}), std::vector<Vec3>(n, Vec3{1, 2, 3}), {5, 0, 2 - 1}};
  anim::Pose out;  // empty lists are filled
  apply_ragdoll_pose(ragdoll, skeleton, {5, 0, 2}, half_turn, out);
  ASSERT_EQ(out.translations.size(), n);
  // The offset (0, 0, -1) turned back by the half turn is (0, 0, 1), and pose translations are in
  // centimetres, hence 100.
  expect_near(from_glm(out.translations[0]), {0, 0, 100}, 1e-4f);  // 1 m in front, facing -z
  expect_near(from_glm(out.translations[1]), {1, 2, 3});
  // The root's rotation undoes the heading; its children are relative to it.
  expect_same_rotation(out.rotations[0], anim::rotation_y(-half_turn));
  expect_same_rotation(out.rotations[1], anim::identity_quat());
}

TEST(RagdollPose, AJointWithoutABoneFollowsTheBoneAboveIt) {
  const anim::Skeleton skeleton = test::humanoid();
  const std::size_t n = skeleton.joints.size();
  RagdollBinding binding;
  binding.joint_bones.assign(n, std::nullopt);
  binding.knock_rotations.assign(n, Quat{});
  binding.knock_translations.assign(n, Vec3{});
  const auto lowerneck = *anim::joint_index_by_name(skeleton, "lowerneck");
  const auto neck = *anim::joint_index_by_name(skeleton, "neck");
  const auto head = *anim::joint_index_by_name(skeleton, "head");
  // The value is an index into the bodies: the root joint reads body 0 and the lowerneck body 3.
  binding.joint_bones[0] = 0;
  binding.joint_bones[lowerneck] = 3;
  binding.knock_rotations[head] = from_glm(anim::rotation_x(0.5f));  // the head nodded at the knock
  std::vector<game::RagdollBonePose> bodies(12);
  bodies[0].translation = {1, 1, 1};
  const Quat turned = from_glm(anim::rotation_z(1.1f));
  bodies[3].rotation = turned;
  const RagdollPose pose = ragdoll_pose_from_bodies(binding, skeleton, bodies);
  expect_same_rotation(to_glm(pose.rotations[lowerneck]), to_glm(turned));
  expect_same_rotation(to_glm(pose.rotations[neck]), to_glm(turned));
  // The bone's rotation comes first and the joint's own knock rotation after it. The neck between
  // them has an identity knock rotation and adds nothing.
  expect_same_rotation(to_glm(pose.rotations[head]), anim::rotation_z(1.1f) * anim::rotation_x(0.5f));
  // The spine joints between the root and the lowerneck follow the root body.
  expect_same_rotation(to_glm(pose.rotations[*anim::joint_index_by_name(skeleton, "chest")]), anim::identity_quat());
  EXPECT_EQ(pose.position, (Vec3{1, 1, 1}));
}

}  // namespace
}  // namespace brenvik::sim
