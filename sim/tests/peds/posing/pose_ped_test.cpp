#include "brenvik/sim/peds/posing/pose_ped.hpp"

#include <gtest/gtest.h>

#include "posing_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace kind = game::anim_kind;
using test::joint_angle;

PedAnimState state_of(game::PedAnimKind k, std::uint32_t id = 0, float speed = 0, float state_time = 0,
                      float gait_time = 0) {
  PedAnimState s{};
  s.kind = k;
  s.id = id;
  s.speed = speed;
  s.state_time = state_time;
  s.gait_time = gait_time;
  return s;
}

struct Poser {
  PedRig rig;
  anim::Pose scratch;
  std::vector<anim::Mat4> matrices;
  explicit Poser(test::RigOptions o = {}) : rig(test::test_rig(o)) {}
  anim::Pose pose(const PedAnimState& s) {
    anim::Pose out;
    pose_ped(rig, s, out, scratch, matrices);
    return out;
  }
  // The Stand idle alone, on the rest pose.
  anim::Pose stand(const PedAnimState& s) {
    anim::Pose out = anim::rest_pose(rig.skeleton);
    pose_idle_clip(rig.idles[0], rig.skeleton, s.id, s.state_time, out);
    return out;
  }
};

TEST(PosePed, GaitsAndTheirIdleBlend) {
  Poser p;
  // Half a cycle of walk_a (1.0 m per cycle): frame 5.5 of 11 looping frames, 0.3 rad of the hip.
  const auto walking = p.pose(state_of(kind::Walk{}, 0, 1.0f, 0, 10.5f));
  EXPECT_NEAR(joint_angle(walking, "lhip"), 0.33f, 2e-3f);
  EXPECT_NEAR(joint_angle(walking, "rhip"), 0.0f, 2e-3f);
  // Standing still shows the idle alone; from 0.25 m/s the gait alone.
  test::expect_same_pose(p.pose(state_of(kind::Walk{}, 0, 0.0f, 0.4f, 10.5f)), p.stand(state_of(kind::Walk{}, 0, 0, 0.4f)));
  const auto slow = p.pose(state_of(kind::Walk{}, 0, 0.25f, 0.4f, 10.5f));
  EXPECT_NEAR(joint_angle(slow, "lhip"), joint_angle(walking, "lhip"), 2e-3f);
  EXPECT_NEAR(joint_angle(slow, "stomach"), 0.0f, 2e-3f);
  // Halfway: half the idle's stomach.
  const auto between = p.pose(state_of(kind::Walk{}, 0, 0.125f, 0.4f, 10.5f));
  EXPECT_NEAR(joint_angle(between, "stomach"), joint_angle(p.stand(state_of(kind::Walk{}, 0, 0, 0.4f)), "stomach") / 2,
              1e-3f);
  // A runner at 2.0 m/s still walks; above it runs.
  test::expect_same_pose(p.pose(state_of(kind::Run{}, 0, 2.0f, 0, 10.5f)), p.pose(state_of(kind::Walk{}, 0, 2.0f, 0, 10.5f)));
  const auto running = p.pose(state_of(kind::Run{}, 0, 2.1f, 0, 1.0f));  // half of a 2 m cycle
  EXPECT_NEAR(joint_angle(running, "lknee"), 0.44f, 2e-3f);
  // Without a run clip running uses the walks.
  Poser no_run(test::RigOptions{.run = false});
  test::expect_same_pose(no_run.pose(state_of(kind::StepAside{}, 0, 3.0f, 0, 10.5f)),
                         no_run.pose(state_of(kind::Walk{}, 0, 3.0f, 0, 10.5f)));
  // Ids a list's length apart play the same clip.
  test::expect_same_pose(p.pose(state_of(kind::Walk{}, 5, 1, 0, 0.3f)), p.pose(state_of(kind::Walk{}, 7, 1, 0, 0.3f)));
  EXPECT_GT(joint_angle(p.pose(state_of(kind::Walk{}, 4, 1, 0, 0.3f)), "lhip"), 0.0f);
  EXPECT_GT(joint_angle(p.pose(state_of(kind::Walk{}, 5, 1, 0, 0.3f)), "rhip"), 0.0f);
}

TEST(PosePed, ClipsHeldAtTheirEnd) {
  Poser p;
  // A fall long after its end holds its last frame (1.0 s at 10 fps over 11 frames).
  const auto late = p.pose(state_of(kind::Fall{}, 0, 0, 50.0f));
  EXPECT_NEAR(joint_angle(late, "chest"), 1.0f, 2e-3f);
  EXPECT_NEAR(joint_angle(p.pose(state_of(kind::Fall{}, 0, 0, 0.5f)), "chest"), 0.5f, 2e-3f);
  EXPECT_NEAR(joint_angle(p.pose(state_of(kind::Dead{}, 0, 0, 9.0f)), "chest"), -1.0f, 2e-3f);
  // Down without its own clips lies in the fall's last frame.
  Poser no_downs(test::RigOptions{.downs = false});
  EXPECT_NEAR(joint_angle(no_downs.pose(state_of(kind::Down{}, 0, 0, 0.3f)), "chest"), 1.0f, 2e-3f);
  EXPECT_NEAR(joint_angle(p.pose(state_of(kind::Down{}, 0, 0, 0.5f)), "neck"), 0.3f, 2e-3f);
  // Looking is a listed clip that does not loop; yawning has no clips: the Stand idle.
  EXPECT_NEAR(joint_angle(p.pose(state_of(kind::Idle{game::IdleKind::Look}, 0, 0, 5.0f)), "stomach"), -0.2f, 2e-3f);
  test::expect_same_pose(p.pose(state_of(kind::Idle{game::IdleKind::Yawn}, 3, 0, 0.7f)),
                         p.stand(state_of(kind::Idle{}, 3, 0, 0.7f)));
}

TEST(PosePed, GettingUpWithoutAGetUpClipBlendsToTheIdleOver277Seconds) {
  Poser p(test::RigOptions{.get_up = false});
  const auto at = [&](float t) { return p.pose(state_of(kind::GetUp{}, 0, 0, t)); };
  // The lying pose (the down clip at its start) at 0, the idle from 2.77 s.
  EXPECT_NEAR(joint_angle(at(0), "neck"), 0.2f, 2e-3f);
  EXPECT_NEAR(joint_angle(at(0), "stomach"), 0.0f, 2e-3f);
  test::expect_same_pose(at(2.77f), p.stand(state_of(kind::Idle{}, 0, 0, 2.77f)));
  test::expect_same_pose(at(4.0f), p.stand(state_of(kind::Idle{}, 0, 0, 4.0f)));
  EXPECT_NEAR(joint_angle(at(1.385f), "neck"), 0.1f, 1e-3f);
  // With the clip: into its first frame over the first second, then the clip itself.
  Poser q;
  EXPECT_NEAR(joint_angle(q.pose(state_of(kind::GetUp{}, 0, 0, 1.0f)), "neck"), 0.0f, 2e-3f);
  EXPECT_NEAR(joint_angle(q.pose(state_of(kind::GetUp{}, 0, 0, 2.0f)), "head"), 0.25f, 2e-3f);
  EXPECT_NEAR(joint_angle(q.pose(state_of(kind::GetUp{}, 0, 0, 0.0f)), "neck"), 0.2f, 2e-3f);
}

TEST(PosePed, ALimpBodyInACarTakesTheSeatPose) {
  Poser p;
  const auto at = [&](float t) { return p.pose(state_of(kind::CarClip{2005, false, true}, 0, 0, t)); };
  // At 0: the shoulder (an arm joint) is in clip 752's pose at once, the knees still in 2005's.
  const auto start = at(0);
  EXPECT_NEAR(joint_angle(start, "rshoulder"), 0.7f, 2e-3f);
  EXPECT_NEAR(joint_angle(start, "rknee"), 0.0f, 2e-3f);
  EXPECT_NEAR(joint_angle(start, "lknee"), 0.0f, 2e-3f);
  // From 0.4 s the whole body is in clip 752's pose.
  const auto seated = at(0.4f);
  EXPECT_NEAR(joint_angle(seated, "rknee"), -0.9f, 2e-3f);
  EXPECT_NEAR(joint_angle(seated, "lknee"), 0.0f, 2e-3f);
  EXPECT_NEAR(joint_angle(at(0.2f), "rknee"), -0.45f, 1e-3f);
  // Not limp: the car clip alone; a clip the table lacks: the Stand idle.
  EXPECT_NEAR(joint_angle(p.pose(state_of(kind::CarClip{2005, false, false}, 0, 0, 0.5f)), "lknee"), 0.5f, 2e-3f);
  test::expect_same_pose(p.pose(state_of(kind::CarClip{9999, false, true}, 2, 0, 0.5f)),
                         p.stand(state_of(kind::Idle{}, 2, 0, 0.5f)));
}

}  // namespace
}  // namespace brenvik::sim
