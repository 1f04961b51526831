#include "brenvik/anim/lib/sample.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "anim_fixtures.hpp"

namespace brenvik::anim {
namespace {

using test::expect_quat_near;
using test::expect_vec_near;
using test::joint_record;
using test::spec_quat;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// root (at 0, 90, 0), a child with a rest turn about z, and a grandchild.
Skeleton chain_skeleton() {
  ModelJointList list;
  list.name = "chain";
  list.joints.push_back(joint_record("root", std::nullopt, Vec3(0, 90, 0)));
  list.joints.push_back(joint_record("mid", 0u, Vec3(0, 10, 0), rotation_z(0.5f)));
  list.joints.push_back(joint_record("end", 1u, Vec3(0, 10, 0)));
  return skeleton_from_matrices(list);
}

// Four frames at 10 per second; the child turns about x by 0, 0.4, 0.8, 1.2 rad; the root moves
// up by 1 per frame.
testkit::ClipSpec chain_spec(bool loops) {
  testkit::ClipSpec spec;
  spec.float_keys = true;
  spec.fps = 10;
  spec.frames = 4;
  spec.flags = loops ? 1 : 0;
  spec.joints.resize(2);
  for (int f = 0; f < 4; ++f) {
    spec.joints[0].push_back(spec_quat(identity_quat()));
    spec.joints[1].push_back(spec_quat(rotation_x(0.4f * static_cast<float>(f))));
    spec.root_translation.push_back({2.0f, static_cast<float>(f), 3.0f});
  }
  return spec;
}

TEST(SampleClip, FramePairs) {
  struct Case {
    std::uint32_t frames;
    bool loops;
    float time;
    bool wrap;
    std::uint32_t a, b;
    float f;
  };
  const Case cases[] = {
      {4, false, 0.15f, false, 1, 2, 0.5f},
      {4, false, -1.0f, false, 0, 1, 0.0f},     // a negative time is frame 0
      {4, false, 10.0f, false, 3, 3, 0.0f},     // held at the last frame
      {4, false, 0.35f, true, 0, 1, 0.5f},      // period 3 frames without the loop flag
      {4, true, 0.35f, true, 3, 0, 0.5f},       // the last frame blends into frame 0
      {4, true, 0.4f, true, 0, 1, 0.0f},        // F/R wraps to frame 0
      {1, true, 5.0f, true, 0, 0, 0.0f},        // one frame
      {4, false, nan, true, 0, 1, 0.0f},        // not a number counts as 0
      {4, true, inf, true, 0, 1, 0.0f},         // an infinite frame position too
  };
  for (const auto& c : cases) {
    assets::Clip clip;
    clip.frames = c.frames;
    clip.fps = 10;
    clip.flags = c.loops ? 1 : 0;
    const FramePair p = clip_frame_pair(clip, c.time, c.wrap);
    EXPECT_EQ(p.a, c.a) << c.time;
    EXPECT_EQ(p.b, c.b) << c.time;
    EXPECT_NEAR(p.fraction, c.f, 1e-4f) << c.time;
  }
}

TEST(SampleClip, KeysAtKeyTimesAndNlerpBetween) {
  const Skeleton s = chain_skeleton();
  const assets::Clip clip = test::read_clip(chain_spec(false));
  Pose pose = rest_pose(s);
  for (int f = 0; f < 4; ++f) {
    sample_clip(clip, s, 0.1f * static_cast<float>(f), false, RootMode::Full, 1.0f, pose);
    // A joint with a parent takes rest ⊗ key.
    expect_quat_near(pose.rotations[1], rotation_z(0.5f) * rotation_x(0.4f * static_cast<float>(f)));
    expect_vec_near(pose.translations[0], Vec3(2, 90 + static_cast<float>(f), 3));
  }
  sample_clip(clip, s, 0.125f, false, RootMode::Full, 1.0f, pose);
  expect_quat_near(pose.rotations[1], rotation_z(0.5f) * nlerp(rotation_x(0.4f), rotation_x(0.8f), 0.25f));
  expect_vec_near(pose.translations[0], Vec3(2, 91.25f, 3));
  // The grandchild has no track and keeps its rest rotation.
  expect_quat_near(pose.rotations[2], identity_quat());
}

TEST(SampleClip, LoopingWrapsOverAllFrames) {
  const Skeleton s = chain_skeleton();
  const assets::Clip looping = test::read_clip(chain_spec(true));
  Pose pose = rest_pose(s);
  sample_clip(looping, s, 0.4f, true, RootMode::Off, 1.0f, pose);
  expect_quat_near(pose.rotations[1], rotation_z(0.5f));
  sample_clip(looping, s, 0.35f, true, RootMode::Off, 1.0f, pose);
  expect_quat_near(pose.rotations[1], rotation_z(0.5f) * nlerp(rotation_x(1.2f), identity_quat(), 0.5f));
  // Without the loop flag the period is three frames.
  const assets::Clip once = test::read_clip(chain_spec(false));
  sample_clip(once, s, 0.3f + 0.1f, true, RootMode::Off, 1.0f, pose);
  expect_quat_near(pose.rotations[1], rotation_z(0.5f) * rotation_x(0.4f));
}

TEST(SampleClip, WeightsAndRootModes) {
  const Skeleton s = chain_skeleton();
  const assets::Clip clip = test::read_clip(chain_spec(false));
  const Quat target = rotation_z(0.5f) * rotation_x(0.8f);
  Pose pose = rest_pose(s);
  sample_clip(clip, s, 0.2f, false, RootMode::Full, 0.5f, pose);
  expect_quat_near(pose.rotations[1], nlerp(rotation_z(0.5f), target, 0.5f));
  expect_vec_near(pose.translations[0], Vec3(1, 91, 1.5f));

  pose = rest_pose(s);
  sample_clip(clip, s, 0.2f, false, RootMode::Full, -0.5f, pose);
  expect_quat_near(pose.rotations[1], nlerp(rotation_z(0.5f), target, -0.5f));
  expect_vec_near(pose.translations[0], Vec3(0, 90, 0));  // root weight clamped to 0

  pose = rest_pose(s);
  sample_clip(clip, s, 0.2f, false, RootMode::HeightOnly, 1.0f, pose);
  expect_vec_near(pose.translations[0], Vec3(0, 92, 0));
  pose.translations[0] = Vec3(7, 7, 7);
  sample_clip(clip, s, 0.2f, false, RootMode::Off, 1.0f, pose);
  expect_vec_near(pose.translations[0], Vec3(7, 7, 7));
}

TEST(SampleClip, HeadingTurnsTheRootOnlyInFullMode) {
  const Skeleton s = chain_skeleton();
  testkit::ClipSpec spec = chain_spec(false);
  spec.float_keys = false;  // the heading is the packed clips' fourth root value
  spec.root_extra = {0.0f, 0.2f, 0.4f, 0.6f};
  const assets::Clip clip = test::read_clip(spec);
  ASSERT_EQ(assets::clip_heading_track(clip).size(), 4u);
  Pose pose = rest_pose(s);
  sample_clip(clip, s, 0.15f, false, RootMode::Full, 1.0f, pose);
  expect_quat_near(pose.rotations[0], rotation_y(0.3f), 1e-4f);
  sample_clip(clip, s, 0.15f, false, RootMode::HeightOnly, 1.0f, pose);
  expect_quat_near(pose.rotations[0], identity_quat(), 1e-4f);
}

TEST(SampleClip, UnfitTracksAndNonFiniteKeysLeaveTheirJoints) {
  const Skeleton s = chain_skeleton();
  assets::Clip clip;
  clip.frames = 2;
  clip.fps = 10;
  clip.joints.resize(5);
  clip.joints[1].rotations = {Quat(nan, 0, 0, 0), identity_quat()};  // a key that is not finite
  clip.joints[2].rotations = {rotation_x(0.3f)};                   // one key for two frames
  clip.joints[4].rotations = {rotation_x(1.0f), rotation_x(1.0f)}; // a joint beyond the skeleton
  clip.root_translation = {Vec3(inf, 0, 0), Vec3(0, 0, 0)};
  clip.root_extra = {nan, nan};
  Pose pose = rest_pose(s);
  pose.translations[0] = Vec3(1, 2, 3);
  sample_clip(clip, s, 0.05f, false, RootMode::Full, 1.0f, pose);
  expect_quat_near(pose.rotations[0], identity_quat());  // keyless track, NaN heading ignored
  expect_quat_near(pose.rotations[1], rotation_z(0.5f));
  expect_quat_near(pose.rotations[2], rotation_x(0.3f));  // the last key holds
  expect_vec_near(pose.translations[0], Vec3(1, 2, 3));
  for (const auto& q : pose.rotations) EXPECT_TRUE(is_finite(q));
  // A pose shorter than the skeleton is not written.
  Pose short_pose;
  short_pose.rotations.assign(1, rotation_x(0.7f));
  short_pose.translations.assign(1, Vec3(0));
  sample_clip(clip, s, 0.0f, false, RootMode::Full, 1.0f, short_pose);
  expect_quat_near(short_pose.rotations[0], rotation_x(0.7f));
}

}  // namespace
}  // namespace brenvik::anim
