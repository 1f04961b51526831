#include "brenvik/sim/peds/posing/pose_synthesis.hpp"

#include <gtest/gtest.h>

#include "brenvik/sim/ragdolls/ragdoll_build.hpp"
#include "posing_fixtures.hpp"
#include "ragdolls/ragdoll_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace kind = game::anim_kind;

PedAnimState moving(game::PedAnimKind k, float speed, float state_time = 0) {
  PedAnimState s{};
  s.kind = k;
  s.speed = speed;
  s.state_time = state_time;
  s.gait_time = 0.3f;
  return s;
}

struct Synth {
  PedRig rig = test::test_rig();
  PedPoseCache cache;
  PedPose entry = new_ped_pose(0);
  void pose(const PedAnimState& s, float dt = 1.0f / 30) { synthesize_pose(s, entry, dt, rig, cache, nullptr, false); }
  float lowest() {
    anim::model_space_matrices(entry.pose, rig.skeleton, anim::Mat4(1.0f), cache.matrices);
    float low = 1e9f;
    for (const auto& m : cache.matrices) low = std::min(low, m[3][1]);
    return low;
  }
};

TEST(PoseSynthesis, ChangesOfClipStartATransition) {
  struct Case {
    game::PedAnimKind first, then;
    float speed_first, speed_then;
    bool transition;
  };
  const Case cases[] = {
      {kind::Run{}, kind::Run{}, 2.1f, 1.9f, true},  // stops running although the kind stays Run
      {kind::Run{}, kind::Run{}, 2.1f, 2.5f, false},
      {kind::Walk{}, kind::Run{}, 1.0f, 1.0f, true},
      {kind::CarClip{2005, false, false}, kind::CarClip{2005, false, true}, 0, 0, true},  // limp flips
      {kind::CarClip{2005, false, false}, kind::CarClip{2005, false, false}, 0, 0, false},
      {kind::Idle{game::IdleKind::Stand}, kind::Idle{game::IdleKind::Look}, 0, 0, true},
      {kind::Dive{false}, kind::Dive{true}, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first.index() << " to " << c.then.index());
    Synth s;
    s.pose(moving(c.first, c.speed_first));
    EXPECT_FALSE(s.entry.inertia.active);  // the first posing has nothing to blend from
    EXPECT_EQ(s.entry.running, c.speed_first > 2.0f ? 1 : 0);
    s.pose(moving(c.then, c.speed_then));
    EXPECT_EQ(s.entry.inertia.active, c.transition);
    EXPECT_EQ(s.entry.kind, c.then);
    test::expect_same_pose(s.entry.previous, s.entry.pose);
  }
}

TEST(PoseSynthesis, TheBlendInAdvancesByTheGatheredTime) {
  Synth s;
  s.pose(moving(kind::Walk{}, 1));
  s.pose(moving(kind::Run{}, 1));
  ASSERT_TRUE(s.entry.inertia.active);
  const auto weights = s.entry.inertia.progress;
  // No time: the weights stay.
  s.pose(moving(kind::Run{}, 1), 0.0f);
  EXPECT_EQ(s.entry.inertia.progress, weights);
  EXPECT_TRUE(s.entry.inertia.active);
  // A finished blend-in stops even without time.
  for (auto& w : s.entry.inertia.progress) w = 0.9995f;
  s.pose(moving(kind::Run{}, 1), 0.0f);
  EXPECT_FALSE(s.entry.inertia.active);
}

TEST(PoseSynthesis, ADeadPedestrianSinksFullyWithinEightTenthsOfASecond) {
  // The death and down clips lie with the root 30 cm up: the toes at 31 cm.
  Synth s;
  s.pose(moving(kind::Dead{}, 0, 0.0f));
  EXPECT_NEAR(s.lowest(), 31.0f, 1e-3f);  // weight 0 at the moment of death
  s.pose(moving(kind::Dead{}, 0, 0.4f));
  EXPECT_NEAR(s.lowest(), 31.0f - 23.0f / 2, 1e-3f);
  for (const float t : {0.8f, 3.0f}) {
    s.pose(moving(kind::Dead{}, 0, t));
    EXPECT_NEAR(s.lowest(), 8.0f, 1e-3f);
  }
  s.pose(moving(kind::Down{}, 0, 0.1f));
  EXPECT_NEAR(s.lowest(), 8.0f, 1e-3f);
  // A standing pose whose toes are below 8 cm is never raised.
  Synth fall;
  fall.pose(moving(kind::Fall{}, 0, 2.0f));
  EXPECT_NEAR(fall.lowest(), 1.0f, 1e-3f);
  // Getting up without a get-up clip is pressed less and less: halfway to the idle (root 15 cm
  // up) by half of what lies above 8 cm, not at all from 2.77 s.
  Synth g;
  g.rig = test::test_rig(test::RigOptions{.get_up = false});
  g.pose(moving(kind::GetUp{}, 0, 0.0f));
  EXPECT_NEAR(g.lowest(), 8.0f, 1e-3f);
  g.pose(moving(kind::GetUp{}, 0, 1.385f));
  EXPECT_NEAR(g.lowest(), 16.0f - 4.0f, 0.05f);
  g.pose(moving(kind::GetUp{}, 0, 3.0f));
  EXPECT_NEAR(g.lowest(), 1.0f, 1e-3f);
}

TEST(PoseSynthesis, SpringsBendThePoseOnlyWhileActive) {
  Synth s;
  s.pose(moving(kind::Idle{}, 0));
  const anim::Pose plain = s.entry.pose;
  FlinchSprings springs;
  springs.joints[1] = test::humanoid_index("chest");
  springs.springs.offsets[1] = {0.3f, 0, 0};
  s.entry.springs = springs;
  synthesize_pose(moving(kind::Idle{}, 0), s.entry, 0, s.rig, s.cache, nullptr, false);
  test::expect_same_pose(s.entry.pose, plain);
  synthesize_pose(moving(kind::Idle{}, 0), s.entry, 0, s.rig, s.cache, nullptr, true);
  // The chest's parents are turned only about x, so a model-space x turn adds to its own.
  EXPECT_NEAR(test::joint_angle(s.entry.pose, "chest"), test::joint_angle(plain, "chest") + 0.3f, 1e-4f);
}

TEST(PoseSynthesis, ALyingPedestrianWithARagdollTakesItsPose) {
  Synth s;
  s.rig = test::test_rig(test::RigOptions{.get_up = false});
  // A ragdoll made from the death pose, its bodies still as created.
  PhysicsWorld world = new_physics_world();
  game::PedsState peds = test::peds_state();
  test::add_ped(peds, 1, game::activity::Dead{}, {2, 0, 3}, 0.5f);
  PedAnimState dead = moving(kind::Dead{}, 0, 0.3f);
  dead.position = {2, 0, 3};
  dead.heading = 0.5f;
  s.pose(dead);
  const anim::Pose knock = s.entry.pose;
  ASSERT_TRUE(build_ragdoll_skeleton(world, peds, PedId{1}, s.rig.skeleton, knock, dead.position, dead.heading,
                                     knock::Impact{}));
  const ActiveRagdoll& ragdoll = world.active_ragdolls.at(PedId{1});
  // Dead in a ragdoll: the ragdoll's pose, not pressed onto the ground, no blend-in running.
  synthesize_pose(dead, s.entry, 1.0f / 30, s.rig, s.cache, &ragdoll, false);
  test::expect_same_pose(s.entry.pose, knock, 1e-4f);
  EXPECT_FALSE(s.entry.inertia.active);
  // A walker is never posed by a ragdoll.
  synthesize_pose(moving(kind::Walk{}, 1), s.entry, 1.0f / 30, s.rig, s.cache, &ragdoll, false);
  EXPECT_GT(test::joint_angle(s.entry.pose, "lhip"), 0.0f);
  // Getting up without a get-up clip: from the ragdoll's pose to the standing idle over 2.77 s.
  PedAnimState up = dead;
  up.kind = kind::GetUp{};
  up.state_time = 0;
  synthesize_pose(up, s.entry, 1.0f / 30, s.rig, s.cache, &ragdoll, false);
  test::expect_same_pose(s.entry.pose, knock, 1e-4f);
  up.state_time = 2.77f;
  synthesize_pose(up, s.entry, 1.0f / 30, s.rig, s.cache, &ragdoll, false);
  anim::Pose stand = anim::rest_pose(s.rig.skeleton);
  pose_idle_clip(s.rig.idles[0], s.rig.skeleton, 0, 2.77f, stand);
  for (std::size_t j = 0; j < stand.rotations.size(); ++j)
    EXPECT_NEAR(std::fabs(glm::dot(s.entry.pose.rotations[j], stand.rotations[j])), 1.0f, 1e-4f) << j;
}

}  // namespace
}  // namespace brenvik::sim
