// Posing the rider on a bicycle read through the glTF import: the anchors of the imported model
// (metres) scaled to the skeleton's centimetres.
#include <gtest/gtest.h>

#include "anim_fixtures.hpp"
#include "brenvik/anim/riding/rider.hpp"
#include "brenvik/assets/bicycle/bicycle_model.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"

namespace brenvik::anim {
namespace {

using test::expect_vec_near;

RiderAnchors anchors_in_cm(const assets::RiderAnchors& a) {
  RiderAnchors out;
  out.left_grip = a.grip_left * 100.0f;
  out.right_grip = a.grip_right * 100.0f;
  out.left_pedal = a.pedal_left * 100.0f;
  out.right_pedal = a.pedal_right * 100.0f;
  out.saddle = a.saddle * 100.0f;
  return out;
}

TEST(RiderOnImportedBicycle, SitsOnItsSaddleWithFeetOnItsPedalsAndArmsAtItsGrips) {
  const auto bicycle = assets::import_gltf_bicycle(testkit::gltf_test_bicycle().glb());
  ASSERT_TRUE(bicycle) << bicycle.error().full();
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const RiderRig rig = *rider_rig(s);
  for (const float crank : {0.0f, 1.2f}) {
    const RiderAnchors a = anchors_in_cm(assets::bicycle_rider_anchors(*bicycle, {0.0f, crank, 0.0f, 0.0f}));
    Pose out;
    pose_rider(s, rig, rest_pose(s), a, RiderParams{}, out);
    ModelPose m;
    model_space_pose(s, out, m);
    const Vec3 hips = (joint_position(m, 13) + joint_position(m, 17)) * 0.5f;
    expect_vec_near(hips, a.saddle + Vec3(0, 9, 2), 1e-3f);
    // This bicycle's grips lie beyond the humanoid's reach: each arm stretches straight at its grip.
    for (const auto& [arm, grip] : {std::pair{rig.arms[0], a.left_grip}, std::pair{rig.arms[1], a.right_grip}}) {
      const Vec3 shoulder = joint_position(m, arm.shoulder);
      Vec3 reach, aim;
      ASSERT_TRUE(try_normalise(joint_position(m, arm.wrist) - shoulder, reach));
      ASSERT_TRUE(try_normalise(grip + Vec3(0, 3, -7) - shoulder, aim));
      EXPECT_GT(glm::dot(reach, aim), 0.999f);
    }
    expect_vec_near(joint_position(m, 15), a.left_pedal + Vec3(0, 8, -9), 0.5f);
    expect_vec_near(joint_position(m, 19), a.right_pedal + Vec3(0, 8, -9), 0.5f);
  }
}

}  // namespace
}  // namespace brenvik::anim
