/*
 * Checks the blend that hides a jump from one pose to another. capture_inertialization stores each
 * joint's offset between the old pose and the new, advance_inertialization moves the joints'
 * progress from 0.1 towards 1, and apply_inertialization adds what remains of the offsets to a
 * pose. They share one Inertialization record, which has to be captured before the other two have
 * anything to work on. Each substep of 1/60 s keeps 0.9 of what is left.
 */
#include "brenvik/anim/inertia/inertialization.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "anim_fixtures.hpp"

namespace brenvik::anim {
namespace {

using test::expect_quat_near;
using test::expect_vec_near;
using test::joint_record;

// root, a joint below it, and a limb joint below that.
Skeleton three_joints() {
  ModelJointList list;
  list.joints.push_back(joint_record("root", std::nullopt, Vec3(0)));
  list.joints.push_back(joint_record("upper", 0u, Vec3(0, 1, 0)));
  list.joints.push_back(joint_record("lower", 1u, Vec3(0, 1, 0)));
  return skeleton_from_matrices(list);
}

// The three joints match three_joints and are all alike, so differences between them in the
// results come from the hierarchy alone.
Pose uniform(Quat q, Vec3 t) {
  Pose p;
  p.rotations.assign(3, q);
  p.translations.assign(3, t);
  return p;
}

TEST(Inertialization, OffsetsEnterAtNineTenths) {
  const Pose old_pose = uniform(rotation_x(1.0f), Vec3(10, 0, 0));
  const Pose new_pose = uniform(identity_quat(), Vec3(0));
  Inertialization r;
  capture_inertialization(r, old_pose, new_pose);
  ASSERT_TRUE(r.active);
  Pose p = new_pose;
  apply_inertialization(r, p);
  // The old rotation is mixed 0.9 to 0.1 with the identity and then normalised: w is 0.878 * 0.9 +
  // 0.1 = 0.890 and x is 0.479 * 0.9 = 0.431.
  const Quat f = normalised(Quat(rotation_x(1.0f).w * 0.9f + 0.1f, rotation_x(1.0f).x * 0.9f, 0, 0));
  expect_quat_near(p.rotations[0], f);
  expect_vec_near(p.translations[2], Vec3(9, 0, 0));
}

TEST(Inertialization, FadesFromTheRootOutward) {
  const Skeleton s = three_joints();
  Inertialization r;
  capture_inertialization(r, uniform(rotation_x(1.0f), Vec3(1)), uniform(identity_quat(), Vec3(0)));
  // One substep takes the root from 0.9 left to 0.81, a progress of 0.19. The joint below the root
  // gets as far, still under 0.2, so its child does not start yet.
  advance_inertialization(r, s, 1.0f / 60.0f);
  EXPECT_NEAR(1.0f - r.progress[0], 0.81f, 1e-5f);
  EXPECT_NEAR(1.0f - r.progress[1], 0.81f, 1e-5f);  // directly below the root: fades at once
  EXPECT_NEAR(1.0f - r.progress[2], 0.9f, 1e-6f);   // waits for its parent
  advance_inertialization(r, s, 1.0f / 60.0f);
  // 1 - 0.9 * 0.9 * 0.9 = 0.271 is past 0.2, and the child moves in this same substep, so a parent
  // has to be advanced before its child.
  EXPECT_NEAR(r.progress[1], 0.271f, 1e-5f);
  EXPECT_NEAR(1.0f - r.progress[2], 0.9f * 0.9f, 1e-5f);  // the parent passed 0.2 this substep
}

TEST(Inertialization, SubstepsOfATick) {
  const Skeleton s = three_joints();
  struct Case {
    float dt, remaining;
  };
  // Two whole substeps leave 0.9 cubed, half a substep leaves about 0.854, and no time leaves the
  // starting 0.9.
  for (const auto c : {Case{1.0f / 30.0f, 0.729f}, Case{1.0f / 120.0f, 0.9f * std::pow(0.9f, 0.5f)},
                       Case{0.0f, 0.9f}}) {
    Inertialization r;
    capture_inertialization(r, uniform(rotation_x(1.0f), Vec3(1)), uniform(identity_quat(), Vec3(0)));
    advance_inertialization(r, s, c.dt);
    EXPECT_NEAR(1.0f - r.progress[0], c.remaining, 1e-4f) << c.dt;
  }
}

TEST(Inertialization, SettlesWithinItsTime) {
  const Skeleton s = three_joints();
  const Pose new_pose = uniform(identity_quat(), Vec3(0));
  Inertialization r;
  capture_inertialization(r, uniform(rotation_x(1.0f), Vec3(5)), new_pose);
  int ticks = 0;
  // The root has under 0.001 left after 65 ticks, as 0.9 to the power 66 is 0.00096. The count of
  // 1000 only keeps a record that never ends from hanging the test.
  while (r.active && ticks < 1000) {
    advance_inertialization(r, s, 1.0f / 60.0f);
    ++ticks;
  }
  EXPECT_FALSE(r.active);
  EXPECT_LE(ticks, 120);  // all joints reach 0.999 well before the 2 s cap
  Pose p = new_pose;
  apply_inertialization(r, p);
  expect_quat_near(p.rotations[2], identity_quat());

  // One huge or non-finite step ends or leaves the record without running unbounded substeps.
  capture_inertialization(r, uniform(rotation_x(1.0f), Vec3(5)), new_pose);
  advance_inertialization(r, s, 1e30f);
  EXPECT_FALSE(r.active);
  // The huge step ended the record, so it is captured again before the NaN step can be seen to
  // leave it active.
  capture_inertialization(r, uniform(rotation_x(1.0f), Vec3(5)), new_pose);
  advance_inertialization(r, s, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.elapsed, 0.0f);
}

TEST(Inertialization, EqualPosesAndUnfitPoses) {
  const Pose a = uniform(rotation_z(0.3f), Vec3(1, 2, 3));
  Inertialization r;
  capture_inertialization(r, a, a);
  Pose p = a;
  apply_inertialization(r, p);
  for (int i = 0; i < 3; ++i) {
    expect_quat_near(p.rotations[i], a.rotations[i]);
    expect_vec_near(p.translations[i], a.translations[i]);
  }
  // A non-finite joint captures no offset.
  Pose bad = a;
  bad.translations[1].x = std::numeric_limits<float>::infinity();
  // Only the translation is infinite, yet the joint's rotation offset is dropped with it. Joint 0
  // keeps its whole 0.3 turn: the factor 0.9 comes in on applying, not on capture.
  capture_inertialization(r, bad, uniform(identity_quat(), Vec3(0)));
  expect_quat_near(r.rotation_offsets[1], identity_quat());
  expect_vec_near(r.translation_offsets[1], Vec3(0));
  expect_quat_near(r.rotation_offsets[0], rotation_z(0.3f));
  // Poses of different sizes end the record; a pose of another size is left alone.
  Pose two;
  two.rotations.assign(2, identity_quat());
  two.translations.assign(2, Vec3(0));
  Pose before = two;
  apply_inertialization(r, two);
  EXPECT_EQ(two.translations, before.translations);
  capture_inertialization(r, a, two);
  EXPECT_FALSE(r.active);
}

}  // namespace
}  // namespace brenvik::anim
