/*
 * Checks how clip_foot_speed measures the planted foot and how clip_in_place takes the travel out
 * of a clip. In the source root tracks x and z are steps per frame, while y is a height over the
 * rest pose. clip_in_place turns the steps into positions around zero and leaves y alone, and the
 * last test feeds its result to sample_clip to see the height arrive in a pose.
 */
#include "brenvik/anim/lib/clip_tools.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "anim_fixtures.hpp"

namespace brenvik::anim {
namespace {

using test::expect_vec_near;
using test::joint_record;

// The left ankle hangs 2 lower than the right. Turns about x of up to 0.5 rad keep it lower, -10
// cos against -8 cos, so it stays the planted foot.
Skeleton feet_skeleton() {
  ModelJointList list;
  list.joints.push_back(joint_record("root", std::nullopt, Vec3(0)));
  list.joints.push_back(joint_record("lankle", 0u, Vec3(5, -10, 0)));
  list.joints.push_back(joint_record("rankle", 0u, Vec3(-5, -8, 0)));
  return skeleton_from_matrices(list);
}

assets::Clip swing_clip(std::uint32_t frames, float step) {
  assets::Clip clip;
  clip.fps = 20;
  clip.frames = frames;
  // Only joint 0 gets a track, so the ankles swing rigidly about the root.
  clip.joints.resize(1);
  for (std::uint32_t k = 0; k < frames; ++k) clip.joints[0].rotations.push_back(rotation_x(step * static_cast<float>(k)));
  return clip;
}

TEST(ClipFootSpeed, MedianSpeedOfThePlantedFoot) {
  const Skeleton s = feet_skeleton();
  // Two frames are too few to give a speed, although the foot does move between them.
  EXPECT_EQ(clip_foot_speed(swing_clip(2, 0.1f), s, 1, 2).forward, 0.0f);
  const FootSpeed still = clip_foot_speed(swing_clip(6, 0.0f), s, 1, 2);
  EXPECT_EQ(still.forward, 0.0f);
  EXPECT_EQ(still.sideways, 0.0f);
  // The left foot is lower throughout; its z is -10 sin(0.1 k).
  const FootSpeed swing = clip_foot_speed(swing_clip(6, 0.1f), s, 1, 2);
  std::vector<float> speeds;
  // Distance per frame times 20 fps. The speeds fall as k grows, so the median is the one for k =
  // 3: 200 * (sin 0.3 - sin 0.2), about 19.4.
  for (int k = 1; k < 6; ++k) speeds.push_back(10.0f * (std::sin(0.1f * k) - std::sin(0.1f * (k - 1))) * 20.0f);
  std::sort(speeds.begin(), speeds.end());
  EXPECT_NEAR(swing.forward, speeds[2], 1e-2f);
  EXPECT_NEAR(swing.sideways, 0.0f, 1e-4f);
}

TEST(ClipInPlace, RootTrackLosesDriftAndMean) {
  assets::Clip clip;
  clip.name = "walk";
  clip.frames = 3;
  clip.joints.resize(1);
  clip.joints[0].rotations = {rotation_x(0.1f)};
  clip.root_translation = {Vec3(1, 5, 0), Vec3(3, 5, 0), Vec3(2, 5, 0)};
  // For x, the steps 1, 3, 2 less their mean 2 are -1, 1, 0. Summed up they are -1, 0, 0, and less
  // their own mean of -1/3 they become -2/3, 1/3, 1/3.
  const assets::Clip in_place = clip_in_place(clip);
  EXPECT_EQ(in_place.name, "walk");
  EXPECT_EQ(in_place.joints[0].rotations.size(), 1u);
  ASSERT_EQ(in_place.root_translation.size(), 3u);
  // y is the height over rest and stays as stored.
  expect_vec_near(in_place.root_translation[0], Vec3(-2.0f / 3, 5, 0));
  expect_vec_near(in_place.root_translation[1], Vec3(1.0f / 3, 5, 0));
  expect_vec_near(in_place.root_translation[2], Vec3(1.0f / 3, 5, 0));
  expect_vec_near(clip.root_translation[1], Vec3(3, 5, 0));  // the source is unchanged

  // Equal steps are nothing but drift, so x and z vanish.
  clip.root_translation = {Vec3(4, 4, 4), Vec3(4, 4, 4), Vec3(4, 4, 4), Vec3(4, 4, 4)};
  for (const auto& t : clip_in_place(clip).root_translation) expect_vec_near(t, Vec3(0, 4, 0));
  clip.root_translation.clear();
  EXPECT_TRUE(clip_in_place(clip).root_translation.empty());
}

TEST(ClipInPlace, AGaitKeepsItsHeightBobAndLosesItsTravel) {
  // 4 cm forward a frame and a bob of +-2 cm twice over 8 frames.
  assets::Clip clip;
  clip.fps = 30;
  clip.frames = 8;
  std::vector<float> bob;
  for (int k = 0; k < 8; ++k) {
    // The cosine repeats every 4 frames, giving -2, 0, 2, 0.
    bob.push_back(-2.0f * std::cos(2.0f * 2.0f * 3.14159265f * static_cast<float>(k) / 8.0f));
    clip.root_translation.push_back(Vec3(0, bob.back(), 4));
  }
  const assets::Clip in_place = clip_in_place(clip);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    // The comparison is exact, so the height may not pass through any arithmetic that rounds.
    EXPECT_EQ(in_place.root_translation[k].y, bob[k]);
    EXPECT_NEAR(in_place.root_translation[k].z, 0.0f, 1e-5f);
    EXPECT_EQ(in_place.root_translation[k].x, 0.0f);
  }
  // Sampled in full on a one-joint skeleton, the root rises and falls the whole 2 cm.
  ModelJointList list;
  list.joints.push_back(joint_record("root", std::nullopt, Vec3(0, 90, 0)));
  const Skeleton s = skeleton_from_matrices(list);
  Pose pose = rest_pose(s);
  sample_clip(in_place, s, 0.0f, true, RootMode::Full, 1.0f, pose);
  expect_vec_near(pose.translations[0], Vec3(0, 88, 0), 1e-5f);
  // At 30 fps this is frame 2, where the bob is +2, so the root is at 90 + 2; frame 0 gave 90 - 2.
  sample_clip(in_place, s, 2.0f / 30.0f, true, RootMode::Full, 1.0f, pose);
  expect_vec_near(pose.translations[0], Vec3(0, 92, 0), 1e-5f);
}

}  // namespace
}  // namespace brenvik::anim
