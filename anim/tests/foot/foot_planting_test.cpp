/*
 * Drives plant_feet tick by tick over fake ground and checks the pelvis, the feet and the pose
 * that come out. Each tick copies the animated pose, lets a SkeletonPoseEditor change the copy and
 * returns the copy's model matrices, while the FootPlanter keeps its state between ticks. Ground
 * heights and lock positions are in metres, but pelvis offsets and joint positions are in the
 * model's centimetres, so 0.05 of ground is 5 units of joint height. Results that settle over time
 * need many ticks on the same Character.
 */
#include "brenvik/anim/foot/foot_planting.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/testkit/anim/short_pose.hpp"

#include "anim_fixtures.hpp"

namespace brenvik::anim {
namespace {

using test::expect_vec_near;

// A fake of the world's downward ground cast: the surface a height function gives, with its normal.
class FakeGround final : public GroundProbe {
 public:
  using Surface = std::function<std::optional<GroundHit>(float x, float z)>;
  explicit FakeGround(Surface surface) : surface_(std::move(surface)) {}
  std::optional<GroundHit> probe_ground(Vec3 p, float max_length) const override {
    auto hit = surface_(p.x, p.z);
    // The cast starts at p.y and reaches down max_length, both ends included. From y 1 with length
    // 0.5, heights from 0.5 to 1 are hits and 0.4 is a miss.
    if (!hit || hit->height > p.y || hit->height < p.y - max_length) return std::nullopt;
    return hit;
  }

 private:
  Surface surface_;
};

FakeGround flat(float height) {
  return FakeGround([height](float, float) { return GroundHit{height, Vec3(0, 1, 0)}; });
}

// Centimetres to metres, the character at the origin.
const Mat4 to_world = Mat4(0.01f);
Mat4 world_transform() {
  Mat4 t = to_world;
  // Mat4(0.01f) puts 0.01 on the whole diagonal, the last corner included, so w has to go back to
  // 1 for the matrix to be a plain scale.
  t[3] = glm::vec4(0, 0, 0, 1);
  return t;
}

// Members initialise in the order they are declared, so skeleton has to stay first: the rig and
// the rest pose are built from it. Dereferencing the rig relies on the humanoid having every joint
// that foot_rig looks for.
struct Character {
  Skeleton skeleton = skeleton_from_matrices(test::humanoid_joint_list());
  FootRig rig = *foot_rig(skeleton);
  Pose pose = rest_pose(skeleton);
  FootPlanter planter;

  // One tick from the animated (rest) pose; returns the planted pose's model matrices.
  std::vector<Mat4> tick(const GroundProbe& ground, float dt, float weight = 1.0f, Mat4 xf = world_transform(),
                         bool override_contact = false) {
    // Planting edits a copy, so its corrections do not pile up in pose; what one tick hands to the
    // next is the planter's state.
    Pose planted = pose;
    SkeletonPoseEditor editor(skeleton, planted);
    FootPlantInput input;
    input.transform = xf;
    input.probe = &ground;
    input.weight = weight;
    input.dt = dt;
    input.contact_override = override_contact;
    input.contact = {1.0f, 1.0f};
    plant_feet(planter, editor, rig, input);
    last = planted;
    std::vector<Mat4> m;
    model_space_matrices(planted, skeleton, Mat4(1.0f), m);
    return m;
  }
  Pose last;
};

float angle_between(Quat a, Quat b) {
  // The cap at 1 keeps rounding from handing acos a value that gives NaN. A dot of cos(0.26) comes
  // back as an angle of 0.52.
  const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  return 2.0f * std::acos(std::fmin(d, 1.0f));
}

TEST(FootPlanting, RigFromTheRestPose) {
  Character c;
  EXPECT_EQ(c.rig.root, 0u);
  EXPECT_EQ(c.rig.legs[1].ankle, 19u);
  EXPECT_FLOAT_EQ(c.rig.rest_ankle_height, 8.0f);
  auto list = test::humanoid_joint_list();
  // Renaming this one joint is enough to leave no rig, so the joints are found by name and this
  // one is required.
  list.joints[20].name = "rfoot";
  EXPECT_FALSE(foot_rig(skeleton_from_matrices(list)));
}

TEST(FootPlanting, FlatGroundKeepsTheAnimatedPose) {
  Character c;
  const FakeGround ground = flat(0.0f);
  std::vector<Mat4> m;
  for (int i = 0; i < 20; ++i) m = c.tick(ground, 0.05f);
  EXPECT_NEAR(c.planter.pelvis_offset, 0.0f, 1e-4f);
  EXPECT_EQ(c.planter.feet[0].phase, FootPhase::Locked);
  std::vector<Mat4> rest;
  model_space_matrices(c.pose, c.skeleton, Mat4(1.0f), rest);
  for (const std::uint32_t j : {15u, 16u, 19u, 20u}) {
    expect_vec_near(Vec3(m[j][3]), Vec3(rest[j][3]), 1e-2f);
    EXPECT_LT(angle_between(matrix_rotation(m[j]), matrix_rotation(rest[j])), 1e-3f);
  }
}

TEST(FootPlanting, PelvisFollowsLowerGroundAtItsRate) {
  Character c;
  const FakeGround ground = flat(-0.1f);  // 10 units below both feet
  c.tick(ground, 1.0f / 15.0f);
  // After 1/15 s the gap has shrunk by a factor of e, a rate of 15 per second: -10 * (1 - 0.368)
  // is about -6.32.
  EXPECT_NEAR(c.planter.pelvis_offset, -10.0f * (1.0f - std::exp(-1.0f)), 1e-3f);
  for (int i = 0; i < 60; ++i) c.tick(ground, 0.05f);
  EXPECT_NEAR(c.planter.pelvis_offset, -10.0f, 1e-2f);
  // The feet reach the lower ground.
  const auto m = c.tick(ground, 0.05f);
  // The rest ankle height is 8, so ground 10 lower puts both ankles at -2.
  EXPECT_NEAR(m[15][3].y, -2.0f, 0.1f);
  EXPECT_NEAR(m[19][3].y, -2.0f, 0.1f);

  Character deep;
  // This ground is 49 units down, more than the pelvis will drop: it stops at -45. The one-sided
  // check is there because the near check alone would accept a small overshoot.
  const FakeGround far_below = flat(-0.49f);
  for (int i = 0; i < 80; ++i) deep.tick(far_below, 0.05f);
  EXPECT_NEAR(deep.planter.pelvis_offset, -45.0f, 1e-2f);
  EXPECT_GE(deep.planter.pelvis_offset, -45.0f);
}

TEST(FootPlanting, AStepUnderOneFootLiftsThatFoot) {
  Character c;
  // A kerb 5 cm high on the character's left (model +x is world +x here).
  const FakeGround step([](float x, float) { return GroundHit{x > 0.0f ? 0.05f : 0.0f, Vec3(0, 1, 0)}; });
  std::vector<Mat4> m;
  for (int i = 0; i < 40; ++i) m = c.tick(step, 0.05f);
  // The right foot's ground is still at 0, so the pelvis has nothing lower to follow, and the left
  // ankle alone rises from 8 to 13.
  EXPECT_NEAR(c.planter.pelvis_offset, 0.0f, 1e-3f);
  EXPECT_NEAR(m[15][3].y, 13.0f, 0.05f);
  EXPECT_NEAR(m[19][3].y, 8.0f, 0.05f);
}

TEST(FootPlanting, ARampTiltsTheFootByAtMost052) {
  Character c;
  // A 45 degree ramp rising toward +z.
  const Vec3 n = glm::normalize(Vec3(0, 1, -1));
  const FakeGround ramp([n](float, float z) { return GroundHit{z, n}; });
  std::vector<Mat4> m;
  for (int i = 0; i < 60; ++i) m = c.tick(ramp, 0.05f);
  std::vector<Mat4> rest;
  model_space_matrices(c.pose, c.skeleton, Mat4(1.0f), rest);
  // The slope is 0.785 rad, so a foot laid flat on it would turn well past the limit.
  EXPECT_NEAR(angle_between(matrix_rotation(m[15]), matrix_rotation(rest[15])), 0.52f, 1e-3f);
  for (const auto& x : m) EXPECT_TRUE(is_finite(Vec3(x[3])));
}

TEST(FootPlanting, ZeroStepsAndVanishingWeights) {
  Character c;
  const FakeGround ground = flat(-0.1f);
  c.tick(ground, 0.0f);
  EXPECT_EQ(c.planter.weight, 0.0f);  // u did not move
  EXPECT_EQ(c.planter.still_timer, 0.0f);
  c.tick(ground, 0.1f);
  // The offset is nonzero by now, so the exact comparison after the zero step can tell keeping it
  // from never having had one.
  const float offset = c.planter.pelvis_offset;
  EXPECT_LT(offset, 0.0f);
  c.tick(ground, 0.0f);
  EXPECT_EQ(c.planter.pelvis_offset, offset);

  Character idle;
  idle.tick(ground, 0.1f, 0.0f);
  EXPECT_EQ(idle.planter.feet[0].phase, FootPhase::Free);
  EXPECT_EQ(idle.last.translations, idle.pose.translations);  // untouched
  EXPECT_FALSE(idle.planter.has_previous_transform);

  // A transform that is not finite resets too.
  Mat4 bad = world_transform();
  bad[3].x = std::numeric_limits<float>::quiet_NaN();
  c.tick(ground, 0.1f, 1.0f, bad);
  EXPECT_EQ(c.planter.pelvis_offset, 0.0f);
  EXPECT_EQ(c.last.translations, c.pose.translations);
}

TEST(FootPlanting, APoseShorterThanItsSkeletonIsLeftAsItIs) {
  const Character fit;
  struct Case {
    std::size_t rotations, translations;
  };
  // Joints 0 (root), 15 (left ankle) and 19 (right ankle) are edited; each case keeps some of
  // them inside the shorter list, where a write would show.
  for (const Case& c : {Case{21, 12}, Case{12, 21}, Case{20, 21}, Case{21, 20}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.rotations << " rotations, " << c.translations << " translations");
    Pose pose = rest_pose(fit.skeleton);
    // With 20 rotations and 21 translations, joint 19 is inside both lists, so a bounds check on
    // the joint alone would let its edit through. The list sizes have to be compared with the
    // skeleton's 21.
    pose = testkit::anim::short_pose(std::move(pose), c.rotations, c.translations);
    const Pose before = pose;
    SkeletonPoseEditor editor(fit.skeleton, pose);
    std::vector<Mat4> m;
    editor.update_matrices(m);
    ASSERT_EQ(m.size(), 21u);
    for (const std::uint32_t j : {0u, 15u, 19u}) {
      editor.raise_joint(j, 5.0f);
      editor.rotate_joint(m, j, rotation_y(0.3f));
    }
    EXPECT_EQ(pose.rotations, before.rotations);
    EXPECT_EQ(pose.translations, before.translations);

    // A whole planting pass on lower ground and on a ramp writes nothing either.
    FootPlanter planter;
    const FakeGround below = flat(-0.1f);
    const Vec3 n = glm::normalize(Vec3(0, 1, -1));
    const FakeGround ramp([n](float, float z) { return GroundHit{z, n}; });
    for (int i = 0; i < 10; ++i) {
      FootPlantInput input;
      input.transform = world_transform();
      // Five ticks ask for a lower pelvis and five for tilted feet, with one planter throughout,
      // so both kinds of edit are tried.
      input.probe = i < 5 ? static_cast<const GroundProbe*>(&below) : &ramp;
      input.weight = 1.0f;
      input.dt = 0.05f;
      input.contact = {1.0f, 1.0f};
      plant_feet(planter, editor, fit.rig, input);
    }
    EXPECT_EQ(pose.rotations, before.rotations);
    EXPECT_EQ(pose.translations, before.translations);
  }
}

TEST(FootPlanting, ContactOverrideLocksBothFeetAtOnce) {
  Character c;
  c.tick(flat(0.0f), 0.05f, 1.0f, world_transform(), true);
  EXPECT_EQ(c.planter.feet[0].phase, FootPhase::Locked);
  EXPECT_EQ(c.planter.feet[1].phase, FootPhase::Locked);
  // The left ankle rests at (9, 8, -1) in the model; times 0.01, that is the locked point in world
  // metres.
  expect_vec_near(c.planter.feet[0].lock_position, Vec3(0.09f, 0.08f, -0.01f), 1e-4f);
}

TEST(FootPlanting, TurningAStillFootReplantsIt) {
  for (const bool standing : {true, false}) {
    Character c;
    const FakeGround ground = flat(0.0f);
    // Five ticks are 0.5 s of standing still and two are 0.2 s. The same turn of 0.05 rad releases
    // the foot only after the longer stand.
    for (int i = 0; i < (standing ? 5 : 2); ++i) c.tick(ground, 0.1f);
    EXPECT_EQ(c.planter.feet[0].phase, FootPhase::Locked);
    c.pose.rotations[0] = rotation_y(0.05f);  // the animation turns the body and its feet
    c.tick(ground, 0.1f);
    if (standing) {
      EXPECT_EQ(c.planter.feet[0].phase, FootPhase::Releasing);
      EXPECT_FLOAT_EQ(c.planter.feet[0].release_duration, 0.3f);
    } else {
      EXPECT_EQ(c.planter.feet[0].phase, FootPhase::Locked);
    }
  }
}

}  // namespace
}  // namespace brenvik::anim
