#pragma once
// A pedestrian rig of the humanoid with made-up clips whose joints say which clip played: each
// clip turns one joint of its own, so a pose shows its clip and its time.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "actors_fixtures.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"

namespace brenvik::sim::test {

// A clip that turns `joint` about x from `from` to `to` radians over its frames.
// `lift` raises the root by that many centimetres in every frame.
inline assets::Clip turning_clip(const char* name, const char* joint, float from, float to, std::uint32_t frames = 11,
                                 bool loops = true, float lift = 0) {
  testkit::ClipSpec spec = humanoid_clip(name, frames, 10, loops);
  for (auto& t : spec.root_translation) t = {0, lift, 0};
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float t = frames > 1 ? static_cast<float>(f) / static_cast<float>(frames - 1) : 0;
    spec.joints[humanoid_index(joint)][f] = about_x(from + (to - from) * t);
  }
  return read_clip(spec);
}

inline LocomotionClip listed(assets::Clip clip, bool moves = false, float travel = 0) {
  return LocomotionClip{std::move(clip), moves, travel};
}

struct RigOptions {
  bool get_up = true;
  bool run = true;
  bool downs = true;
};

// Idles turn the stomach, walks the hips, the run a knee, falls and deaths the chest, downs the
// neck, the get-up clip the head; deaths and downs lie 30 cm up (the feet off the ground); car clip 2005 turns the left knee and 752 (the seat) the
// right shoulder and the right knee.
inline PedRig test_rig(RigOptions o = {}) {
  PedRig rig;
  rig.skeleton = anim::skeleton_from_matrices(humanoid_joint_list());
  rig.idles[0] = {listed(turning_clip("stand", "stomach", 0.1f, 0.3f))};
  rig.idles[1] = {listed(turning_clip("look", "stomach", -0.5f, -0.2f, 11, false))};
  rig.walks = {listed(turning_clip("walk_a", "lhip", 0.0f, 0.6f), true, 1.0f),
               listed(turning_clip("walk_b", "rhip", 0.0f, 0.6f), true, 1.2f)};
  if (o.run) rig.run_clip = listed(turning_clip("run", "lknee", 0.0f, 0.8f), true, 2.0f);
  rig.hands_up = {listed(turning_clip("hands", "lshoulder", 0.2f, 0.4f))};
  rig.falls = {listed(turning_clip("fall", "chest", 0.0f, 1.0f, 11, false))};
  if (o.downs) rig.downs = {listed(turning_clip("down", "neck", 0.2f, 0.4f, 11, true, 30))};
  rig.deaths = {listed(turning_clip("death", "chest", 0.0f, -1.0f, 11, false, 30))};
  if (o.get_up) rig.get_up_clip = listed(turning_clip("get_up", "head", 0.0f, 0.5f, 21, false));
  auto clips = std::make_shared<CarClips>();
  clips->clips[2005] = turning_clip("seat_in", "lknee", 0.0f, 1.0f, 11, false);
  testkit::ClipSpec seat = humanoid_clip("seat", 11, 10, false);
  for (auto& key : seat.joints[humanoid_index("rshoulder")]) key = about_x(0.7f);
  for (auto& key : seat.joints[humanoid_index("rknee")]) key = about_x(-0.9f);
  clips->clips[752] = read_clip(seat);
  rig.car_clips = clips;
  return rig;
}

inline float angle_x(const anim::Quat& q) { return 2 * std::atan2(q.x, q.w); }

inline float joint_angle(const anim::Pose& pose, const char* joint) {
  return angle_x(pose.rotations[humanoid_index(joint)]);
}

inline void expect_same_pose(const anim::Pose& a, const anim::Pose& b, float tol = 1e-5f) {
  ASSERT_EQ(a.rotations.size(), b.rotations.size());
  for (std::size_t j = 0; j < a.rotations.size(); ++j) {
    const auto& p = a.rotations[j];
    const auto& q = b.rotations[j];
    EXPECT_NEAR(std::fabs(p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w), 1.0f, tol) << "joint " << j;
  }
  for (std::size_t j = 0; j < a.translations.size() && j < b.translations.size(); ++j) {
    EXPECT_NEAR(a.translations[j].x, b.translations[j].x, 1e-3f);
    EXPECT_NEAR(a.translations[j].y, b.translations[j].y, 1e-3f);
    EXPECT_NEAR(a.translations[j].z, b.translations[j].z, 1e-3f);
  }
}

}  // namespace brenvik::sim::test
