/*
 * Checks the step that turns a posed skeleton into a ragdoll: who may get one, what a refusal
 * leaves alone, and what the new entry holds. The fixture keeps a physics world, pedestrians, a
 * skeleton and a pose, and each test spoils one of them or the arguments before building. A
 * successful build claims the pedestrian, adds 12 bodies and drops its resting pose. A refused
 * build must change none of these. Nothing steps the world here, so velocities and poses are those
 * given at the start.
 */
#include "brenvik/sim/ragdolls/ragdoll_build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/ragdolls/ragdoll_pose.hpp"
#include "ragdoll_fixtures.hpp"
#include "ragdolls/quat_math.hpp"

namespace brenvik::sim {
namespace {

using game::activity::Dead;
using game::activity::Down;
using game::activity::GetUp;
using game::activity::Knocked;
using game::activity::Walk;
using test::add_ped;
using test::expect_near;
using test::expect_same_rotation;

// A pose of the humanoid that is not its rest: the spine, an arm and a leg turned a little.
anim::Pose knock_pose(const anim::Skeleton& s) {
  // Starting from the rest pose gives one entry per joint, so the named lookups below only
  // overwrite. They are dereferenced unchecked and need a skeleton that has all five joints.
  anim::Pose p = anim::rest_pose(s);
  p.rotations[*anim::joint_index_by_name(s, "stomach")] = anim::rotation_x(0.3f);
  p.rotations[*anim::joint_index_by_name(s, "lshoulder")] = anim::rotation_z(-0.8f);
  p.rotations[*anim::joint_index_by_name(s, "relbow")] = anim::rotation_y(0.9f);
  p.rotations[*anim::joint_index_by_name(s, "rhip")] = anim::rotation_x(-0.5f);
  p.rotations[*anim::joint_index_by_name(s, "head")] = anim::rotation_z(0.4f);
  return p;
}

// An impact on a pedestrian that is not alive, flung at 2 m/s along +x with no carried motion. The
// root bone takes 0.6 of the fling and a lift of 0.5, so it starts at (1.2, 0.5, 0).
const knock::Impact fall{false, {2, 0, 0}, {}};

struct Fixture {
  PhysicsWorld world = new_physics_world();
  game::PedsState peds = test::peds_state();
  anim::Skeleton skeleton = test::humanoid();
  anim::Pose pose = knock_pose(skeleton);

  // The pose and skeleton are read from the fixture at the time of the call, so a test can alter
  // them between two builds.
  bool build(std::uint32_t id, const RagdollKnock& knock = fall, Vec3 at = {0, 0, 0}, float heading = 0) {
    return build_ragdoll_skeleton(world, peds, PedId{id}, skeleton, pose, at, heading, knock);
  }
  game::Ped& ped(std::uint32_t id) {
    for (auto& p : peds.peds)
      if (p.id.value == id) return p;
    throw std::runtime_error("no such pedestrian");
  }
  // Nothing but the scratch matrices changed.
  void expect_untouched(std::size_t ragdolls = 0, std::size_t bodies = 0) {
    // The map entry, the engine's bodies and the live count are compared together, so a build that
    // fails halfway and leaves one of them behind is noticed.
    EXPECT_EQ(world.active_ragdolls.size(), ragdolls);
    EXPECT_EQ(world.world.engine.body_count(), bodies);
    EXPECT_EQ(game::live_ragdoll_count(world.world), ragdolls);
  }
};

TEST(RagdollBuild, ClaimsAKnockedOrDeadPedestrianAndRefusesTheRest) {
  struct Case {
    game::PedActivity state;
    bool built;
  };
  const Case cases[] = {{Knocked{}, true}, {Dead{}, true}, {Down{}, false}, {GetUp{}, false}, {Walk{}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.index());
    Fixture f;
    add_ped(f.peds, 7, c.state);
    EXPECT_EQ(f.build(7), c.built);
    EXPECT_EQ(f.ped(7).claimed, c.built);
    // The flag converts to 1 or 0 ragdolls, with 12 bodies for the one that was built.
    f.expect_untouched(c.built, c.built ? 12 : 0);
  }
  Fixture f;
  EXPECT_FALSE(f.build(3));  // no such pedestrian
  f.expect_untouched();
}

TEST(RagdollBuild, TheThirteenthKnockIsRefusedAtTheCap) {
  Fixture f;
  for (std::uint32_t id = 1; id <= 13; ++id) add_ped(f.peds, id, Knocked{});
  // The ragdolls stand at x 3 to 36. The thirteenth is placed at 50, clear of them all, so the cap
  // alone refuses it.
  for (std::uint32_t id = 1; id <= 12; ++id) EXPECT_TRUE(f.build(id, fall, {3.0f * id, 0, 0}));
  EXPECT_FALSE(f.build(13, fall, {50, 0, 0}));
  EXPECT_FALSE(f.ped(13).claimed);
  f.expect_untouched(12, 12 * 12);
}

TEST(RagdollBuild, AClaimedPedestrianOrOneWithARagdollIsRefused) {
  Fixture f;
  // Claimed without any ragdoll: the mark by itself must be enough to refuse.
  add_ped(f.peds, 1, Knocked{}).claimed = 1;
  EXPECT_FALSE(f.build(1));
  f.expect_untouched();
  add_ped(f.peds, 2, Dead{});
  ASSERT_TRUE(f.build(2));
  f.ped(2).claimed = 0;  // the ragdoll alone refuses a second one
  EXPECT_FALSE(f.build(2));
  f.expect_untouched(1, 12);
}

TEST(RagdollBuild, ASkeletonWithoutANamedJointOrAShortPoseBuildsNothing) {
  // Not each of these joints carries a bone. The sternum has none, for example, but it is needed
  // to shape the chest, so its absence still refuses the whole ragdoll.
  for (const char* missing : {"sternum", "neck", "lankle", "rtoes", "lwrist", "lowerneck", "rknee"}) {
    SCOPED_TRACE(missing);
    Fixture f;
    f.skeleton = test::humanoid(testkit::humanoid_joints_without(missing));
    // The pose is made anew from the smaller skeleton. Keeping the old one would leave the sizes
    // unequal, and the build could be refused for that instead of the missing joint.
    f.pose = anim::rest_pose(f.skeleton);
    add_ped(f.peds, 1, Knocked{});
    // A resting pose placed beforehand shows that the old pose is dropped only once the build is
    // certain to succeed.
    f.world.resting_poses.emplace(PedId{1}, RagdollPose{{}, {}, {1, 2, 3}});
    EXPECT_FALSE(f.build(1));
    EXPECT_FALSE(f.ped(1).claimed);
    EXPECT_TRUE(f.world.resting_poses.contains(PedId{1}));
    f.expect_untouched();
  }
  Fixture f;
  add_ped(f.peds, 1, Knocked{});
  f.pose.rotations.pop_back();
  EXPECT_FALSE(f.build(1));
  // The full pose is restored before each new fault, so that every refusal has a single cause.
  f.pose = knock_pose(f.skeleton);
  f.pose.translations.pop_back();
  EXPECT_FALSE(f.build(1));
  f.pose = knock_pose(f.skeleton);
  const float nan = std::nanf("");
  // A NaN in the position or the heading must be caught before any body is made from it.
  EXPECT_FALSE(f.build(1, fall, {nan, 0, 0}));
  EXPECT_FALSE(f.build(1, fall, {}, nan));
  f.expect_untouched();
  EXPECT_FALSE(f.ped(1).claimed);
}

TEST(RagdollBuild, AHitPushesTheStruckBoneByAtMostTwoAndAHalfMetresASecond) {
  const Vec3 v{0.5f, 0, 0};
  // The first direction has length 3 and is not a unit vector, yet the push must not grow with it.
  // The zero vector has no direction at all and must give no push rather than NaN.
  for (const Vec3 dir : {Vec3{0, 0, -3}, Vec3{}}) {
    SCOPED_TRACE(dir.z);
    Fixture f;
    add_ped(f.peds, 1, Dead{});
    ASSERT_TRUE(f.build(1, knock::Hit{1, {0, 1.3f, 0.1f}, dir, 2.0f, v}));
    const auto row = f.world.active_ragdolls.at(PedId{1}).row;
    for (std::size_t b = 0; b < ragdoll_bone_count; ++b) {
      // Every bone starts with the hit's own velocity, so taking that away leaves only the push of
      // the bullet.
      const Vec3 dv = game::sub(game::ragdoll_bone_velocity(f.world.world, row, b), v);
      // Bone 2 is the chest. The push of 50 passes the 2.5 m/s cap for any chest lighter than 20
      // kg, since 50 / 20 = 2.5.
      if (b == 2 && dir.z != 0) {
        // 25 x 2 along the direction exceeds 2.5 m/s of the chest's mass: capped there.
        EXPECT_NEAR(game::length(dv), 2.5f, 1e-3f);
        EXPECT_NEAR(dv.z, -2.5f, 1e-3f);
      } else {
        expect_near(dv, {}, 1e-6f);
      }
    }
  }
}

TEST(RagdollBuild, ARebuildDropsTheCorpsePose) {
  Fixture f;
  add_ped(f.peds, 4, Dead{});
  f.world.resting_poses.emplace(PedId{4}, RagdollPose{{}, {}, {1, 2, 3}});
  // A second corpse serves as a control: only the pose of the rebuilt pedestrian may go.
  f.world.resting_poses.emplace(PedId{5}, RagdollPose{{}, {}, {1, 2, 3}});
  ASSERT_TRUE(f.build(4));
  EXPECT_FALSE(f.world.resting_poses.contains(PedId{4}));
  EXPECT_TRUE(f.world.resting_poses.contains(PedId{5}));
}

TEST(RagdollBuild, TheFirstPoseIsThePoseOfTheKnock) {
  Fixture f;
  const Vec3 at{3, 0.5f, -2};
  const float heading = 0.7f;
  add_ped(f.peds, 1, Knocked{});
  ASSERT_TRUE(f.build(1, knock::Impact{true, {1, 0, 0}, {1, 0, 0}}, at, heading));
  const ActiveRagdoll& entry = f.world.active_ragdolls.at(PedId{1});
  // Every joint's world orientation is the heading times its model-space rotation.
  std::vector<anim::Mat4> model;
  anim::model_space_matrices(f.pose, f.skeleton, anim::Mat4(1.0f), model);
  // The entry holds a rotation for every joint of the skeleton, not only for the twelve that carry
  // bones.
  ASSERT_EQ(entry.pose.rotations.size(), f.skeleton.joints.size());
  for (std::size_t j = 0; j < model.size(); ++j)
    expect_same_rotation(to_glm(entry.pose.rotations[j]), anim::rotation_y(heading) * anim::matrix_rotation(model[j]));
  // The position is that of the root joint, 0.95 m above the feet: feet at (3, 0.5, -2) give (3,
  // 1.45, -2).
  expect_near(entry.pose.position, game::add(at, Vec3{0, 0.95f, 0}));
  // The binding: the twelve bone joints, and the pose of the knock.
  std::size_t bound = 0;
  // Each joint has an optional bone index, and joints without a bone stay empty. Counting
  // has_value matters because bone 0 is a valid index.
  for (const auto& b : entry.binding.joint_bones) bound += b.has_value();
  EXPECT_EQ(bound, 12u);
  EXPECT_EQ(entry.binding.joint_bones[*anim::joint_index_by_name(f.skeleton, "lknee")], 10);
  EXPECT_EQ(entry.binding.joint_bones[0], 0);
  EXPECT_FALSE(entry.binding.joint_bones[*anim::joint_index_by_name(f.skeleton, "sternum")]);
  // The rotations of the knock are kept for all joints, including those that no body drives.
  EXPECT_EQ(entry.binding.knock_rotations.size(), f.pose.rotations.size());
}

}  // namespace
}  // namespace brenvik::sim
