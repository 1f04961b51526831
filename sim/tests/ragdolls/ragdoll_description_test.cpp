#include "brenvik/sim/ragdolls/ragdoll_description.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "brenvik/game/world/vec_math.hpp"
#include "ragdoll_fixtures.hpp"
#include "ragdolls/quat_math.hpp"

namespace brenvik::sim {
namespace {

using game::JointKind;
using test::expect_near;

constexpr float pi = std::numbers::pi_v<float>;

// The humanoid (or a variant) posed at rest, standing at `position` facing `heading`.
struct Knock {
  anim::Skeleton skeleton;
  anim::Pose pose;
  std::vector<glm::mat4> matrices;
  KnockFrame frame;

  explicit Knock(const std::vector<testkit::HumanoidJoint>& joints = testkit::humanoid_joints(), float heading = 0,
                 Vec3 position = {}, void (*change)(const anim::Skeleton&, anim::Pose&) = nullptr)
      : skeleton(test::humanoid(joints)), pose(anim::rest_pose(skeleton)) {
    if (change) change(skeleton, pose);
    anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), matrices);
    frame = {&skeleton, *anim::root_joint(skeleton), &matrices, position, heading};
  }
  BoneShape bone(std::size_t b) const {
    const auto axes = torso_axes(frame);
    EXPECT_TRUE(axes);
    const auto shape = describe_bone(frame, *axes, b);
    EXPECT_TRUE(shape) << "bone " << b;
    return shape.value_or(BoneShape{});
  }
};

TEST(RagdollDescription, EveryBoneAtHeadingsZeroAndAQuarterTurn) {
  struct Row {
    std::size_t bone;
    std::size_t capsules;
    float radius;  // of the first capsule
    bool joint;
    JointKind kind;
    float lo, hi;  // swing and twist of a cone
    bool torso;
  };
  const Row rows[] = {
      {0, 1, 0.11f, false, JointKind::Ball, 0, 0, true},
      {1, 1, 0.12f, true, JointKind::SwingTwist, 0.4f, 0.3f, true},
      {2, 1, 0.13f, true, JointKind::SwingTwist, 0.3f, 0.3f, true},
      {3, 1, 0.1f, true, JointKind::SwingTwist, 0.6f, 0.7f, true},
      {4, 1, 0.05f, true, JointKind::SwingTwist, 1.3f, 0.9f, false},
      {5, 1, 0.05f, true, JointKind::SwingTwist, 1.3f, 0.9f, false},
      {6, 1, 0.045f, true, JointKind::Hinge, 0, 0, false},
      {7, 1, 0.045f, true, JointKind::Hinge, 0, 0, false},
      {8, 1, 0.075f, true, JointKind::SwingTwist, 1.1f, 0.45f, false},
      {9, 1, 0.075f, true, JointKind::SwingTwist, 1.1f, 0.45f, false},
      {10, 2, 0.055f, true, JointKind::Hinge, 0, 0, false},
      {11, 2, 0.055f, true, JointKind::Hinge, 0, 0, false},
  };
  const Vec3 at{10, 2, -4};
  const Knock facing_z(testkit::humanoid_joints(), 0, at), facing_x(testkit::humanoid_joints(), pi / 2, at);
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "bone " << r.bone);
    const BoneShape a = facing_z.bone(r.bone), b = facing_x.bone(r.bone);
    ASSERT_EQ(a.capsules.size(), r.capsules);
    ASSERT_EQ(b.capsules.size(), r.capsules);
    EXPECT_FLOAT_EQ(a.capsules[0].radius, r.radius);
    EXPECT_EQ(a.has_joint, r.joint);
    EXPECT_EQ(a.torso, r.torso);
    if (r.joint) {
      EXPECT_EQ(a.joint.kind, r.kind);
      if (r.kind == JointKind::SwingTwist) {
        EXPECT_FLOAT_EQ(a.joint.lo, r.lo);
        EXPECT_FLOAT_EQ(a.joint.hi, r.hi);
      }
      // The joint axis turns with the pedestrian: model +z to world +x, model +x to world -z.
      expect_near(b.joint.axis, {a.joint.axis.z, a.joint.axis.y, -a.joint.axis.x});
      EXPECT_NEAR(a.joint.lo, b.joint.lo, 1e-5f);
      EXPECT_NEAR(a.joint.hi, b.joint.hi, 1e-5f);
    }
    // In the body's own frame the capsules do not depend on the heading.
    for (std::size_t c = 0; c < r.capsules; ++c) {
      expect_near(a.capsules[c].a, b.capsules[c].a);
      expect_near(a.capsules[c].b, b.capsules[c].b);
    }
  }
  // The root's capsule runs from the right hip to the left hip, 5 cm below the pelvis.
  const BoneShape root = facing_z.bone(0);
  expect_near(root.capsules[0].a, {-0.09f, -0.05f, 0});
  expect_near(root.capsules[0].b, {0.09f, -0.05f, 0});
  // The chest reaches its sternum; the head capsule runs from the neck 10 cm up.
  expect_near(facing_z.bone(2).capsules[0].b, {0, 0.12f, 0.02f});
  expect_near(facing_z.bone(3).capsules[0].a, {0, 0.06f, 0});
  expect_near(facing_z.bone(3).capsules[0].b, {0, 0.16f, 0});
  // Knees hinge across the facing: +x at heading 0, -z at a quarter turn.
  EXPECT_NEAR(facing_z.bone(10).joint.axis.x, 1.0f, 1e-5f);
  EXPECT_NEAR(facing_x.bone(10).joint.axis.z, -1.0f, 1e-5f);

  // Model +z is world +x at a quarter turn.
  const auto toes = joint_world_transform(facing_x.frame, "ltoes");  // (9, 1, 13) cm in model space
  ASSERT_TRUE(toes);
  expect_near(toes->position, {at.x + 0.13f, at.y + 0.01f, at.z - 0.09f});
  const auto root_z = joint_world_transform(facing_z.frame, "<root>");
  expect_near(root_z->position, {at.x, at.y + 0.95f, at.z});
  EXPECT_EQ(root_z->rotation, (game::Quat{0, 0, 0, 1}));
  EXPECT_FALSE(joint_world_transform(facing_z.frame, "tail"));
}

TEST(RagdollDescription, AFoldedArmAndLegFallBackToStraightDown) {
  for (const float heading : {0.0f, 1.0f}) {
    SCOPED_TRACE(heading);
    const Knock k(testkit::humanoid_joints_folded({"lelbow", "lwrist", "lknee", "lankle"}), heading);
    const Vec3 F{std::sin(heading), 0, std::cos(heading)};
    expect_near(k.bone(4).joint.axis, {0, -1, 0});  // the shoulder's cone
    const BoneShape elbow = k.bone(6);
    expect_near(elbow.joint.axis, {-F.z, 0, F.x});
    EXPECT_FLOAT_EQ(elbow.joint.lo, -0.02f);
    EXPECT_FLOAT_EQ(elbow.joint.hi, 2.5f);
    // The hand end lies 14 cm below the wrist, which is the elbow itself.
    const auto own = joint_world_transform(k.frame, "lelbow");
    expect_near(rotate_by_cross(own->rotation, elbow.capsules[0].b), {0, -0.14f, 0});
    expect_near(k.bone(8).joint.axis, {0, -1, 0});  // the hip's cone
    const BoneShape knee = k.bone(10);
    expect_near(knee.joint.axis, {F.z, 0, -F.x});
    EXPECT_FLOAT_EQ(knee.joint.lo, -0.02f);
    EXPECT_FLOAT_EQ(knee.joint.hi, 2.4f);
  }
}

TEST(RagdollDescription, HingeLimitsCountFromThePoseOfTheKnock) {
  // The left forearm swung forward by 2.6 rad: only 0.02 rad of bend is left, 2.6 of straightening.
  const Knock bent(testkit::humanoid_joints(), 0, {}, [](const anim::Skeleton& s, anim::Pose& p) {
    p.rotations[*anim::joint_index_by_name(s, "lelbow")] = anim::rotation_y(-2.6f);
  });
  const BoneShape elbow = bent.bone(6);
  EXPECT_NEAR(elbow.joint.rest_twist, 2.6f, 1e-5f);
  EXPECT_NEAR(elbow.joint.lo, -2.6f, 1e-5f);
  EXPECT_FLOAT_EQ(elbow.joint.hi, 0.02f);
  EXPECT_EQ(elbow.joint.bend, 0);

  // A straight knee keeps 0.02 rad of play toward straightening.
  auto joints = testkit::humanoid_joints();
  for (auto& j : joints)
    if (std::string_view(j.name) == "lankle") j.x = 0, j.y = -42, j.z = 1;  // on the thigh's line
  const Knock straight(joints);
  const BoneShape knee = straight.bone(10);
  EXPECT_FLOAT_EQ(knee.joint.lo, -0.02f);
  EXPECT_FLOAT_EQ(knee.joint.hi, 2.4f);
  EXPECT_EQ(knee.joint.bend, 1);
}

TEST(RagdollDescription, AMissingJointDescribesNothing) {
  for (const char* missing : {"sternum", "neck", "lwrist", "lankle", "rtoes", "lelbow", "chest"}) {
    SCOPED_TRACE(missing);
    const Knock k(testkit::humanoid_joints_without(missing));
    const auto axes = torso_axes(k.frame);
    bool described = axes.has_value();
    for (std::size_t b = 0; axes && b < ragdoll_bone_count; ++b) described = described && describe_bone(k.frame, *axes, b);
    EXPECT_FALSE(described);
  }
}

TEST(RagdollDescription, StartVelocities) {
  const knock::Impact fling{false, {5, 0, 0}, {}};
  const Vec3 expected[ragdoll_bone_count] = {
      {3, 0.5f, 0},  {2.5f, 0.3f, 0}, {1.75f, 0, 0}, {1.75f, 0, 0},    {1.75f, 0, 0},    {1.75f, 0, 0},
      {1.75f, 0, 0}, {1.75f, 0, 0},   {4, 0.5f, 0},  {4, 0.5f, 0}, {4.25f, 0.4f, 0}, {4.25f, 0.4f, 0},
  };
  const float share[ragdoll_bone_count] = {0.6f, 0.5f, 0.35f, 0.35f, 0.35f, 0.35f, 0.35f, 0.35f, 0.8f, 0.8f, 0.85f, 0.85f};
  const float lift[ragdoll_bone_count] = {0.5f, 0.3f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.4f, 0.4f};
  const Vec3 v{1, 2, -3};
  const knock::Impact carried{true, v, v};
  const knock::Hit hit{1, {}, {1, 0, 0}, 2, {0.5f, 1, 0}};
  for (std::size_t b = 0; b < ragdoll_bone_count; ++b) {
    SCOPED_TRACE(b);
    expect_near(bone_start_velocity(fling, b), expected[b]);
    // Equal fling and carried: the carried motion horizontally, (1 + s) of it and the lift upward.
    expect_near(bone_start_velocity(carried, b), {v.x, v.y * (1 + share[b]) + lift[b], v.z});
    EXPECT_EQ(bone_start_velocity(hit, b), hit.velocity);
  }
  expect_near(bone_fling_velocity("lknee", {2, 2, 2}), {1.7f, 2.1f, 1.7f});
  EXPECT_DEATH((void)bone_fling_velocity("head", {}), "bone table");
}

TEST(RagdollDescription, MotorPresetsOfTheTwoKnocks) {
  const auto hit = ragdoll_params(knock::Hit{});
  EXPECT_EQ(hit.bend_to_target, 1);
  EXPECT_FLOAT_EQ(hit.target_bend, 1.2f);
  EXPECT_FLOAT_EQ(hit.stiffness, 300);
  EXPECT_FLOAT_EQ(hit.damping, 25);
  EXPECT_FLOAT_EQ(hit.delay, 0.15f);
  EXPECT_FLOAT_EQ(hit.time_constant, 0.3f);
  EXPECT_FLOAT_EQ(hit.floor, 0.04f);
  EXPECT_FLOAT_EQ(hit.extra_damping, 6);
  EXPECT_FLOAT_EQ(hit.strength, 1);
  for (const bool alive : {true, false}) {
    const auto impact = ragdoll_params(knock::Impact{alive, {}, {}});
    EXPECT_EQ(impact.bend_to_target, 0);
    EXPECT_FLOAT_EQ(impact.stiffness, 700);
    EXPECT_FLOAT_EQ(impact.damping, 45);
    EXPECT_FLOAT_EQ(impact.delay, 0.4f);
    EXPECT_FLOAT_EQ(impact.time_constant, 1);
    EXPECT_FLOAT_EQ(impact.floor, alive ? 0.45f : 0.3f);
    EXPECT_FLOAT_EQ(impact.extra_damping, 9);
    EXPECT_FLOAT_EQ(impact.strength, 0.85f);
  }
}

}  // namespace
}  // namespace brenvik::sim
