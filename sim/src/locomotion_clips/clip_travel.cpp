#include <cmath>

#include "brenvik/anim/lib/clip_tools.hpp"
#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/sim/locomotion_clips/locomotion_clips.hpp"

namespace brenvik::sim {
namespace {

// The clip's frame time base: a clip of rate 0 is timed as if it had one frame a second.
float frame_rate(const assets::Clip& clip) { return core::fmax(static_cast<float>(clip.fps), 1.0f); }

// The existing ankles, left first.
std::vector<std::uint32_t> ankles(const anim::Skeleton& skeleton) {
  std::vector<std::uint32_t> out;
  for (const char* name : {"lankle", "rankle"})
    if (const auto j = anim::joint_index_by_name(skeleton, name)) out.push_back(*j);
  return out;
}

// Seconds of one cycle: every frame of a looping clip leads to the next, the last of another one
// ends it.
float cycle_duration(const assets::Clip& clip) {
  const std::uint32_t cycle = clip_loops(clip) ? clip.frames : (clip.frames == 0 ? 0 : clip.frames - 1);
  return static_cast<float>(cycle) / frame_rate(clip);
}

// Step 1: the root's mean movement per frame, as a speed, over one cycle.
float root_travel(const assets::Clip& clip) {
  const auto& track = clip.root_translation;
  if (track.empty()) return 0.0f;
  float x = 0.0f, z = 0.0f;
  for (const auto& t : track) {
    x += t.x;
    z += t.z;
  }
  const float n = static_cast<float>(track.size());
  const float rate = frame_rate(clip);
  const float vx = x / n * rate, vz = z / n * rate;
  return std::sqrt(vx * vx + vz * vz) * 0.01f * cycle_duration(clip);
}

}  // namespace

ClipTravel measure_clip_travel(const assets::Clip& clip, const anim::Skeleton& skeleton) {
  const float by_root = root_travel(clip);
  if (by_root > moving_clip_travel) return {true, by_root};

  const float duration = cycle_duration(clip);
  const auto left = anim::joint_index_by_name(skeleton, "lankle");
  const auto right = anim::joint_index_by_name(skeleton, "rankle");
  if (left && right) {
    const anim::FootSpeed foot = anim::clip_foot_speed(clip, skeleton, *left, *right);
    const float ground = std::sqrt(foot.forward * foot.forward + foot.sideways * foot.sideways) * 0.01f;
    if (duration > 0.0f && ground > moving_clip_travel) return {true, duration * ground};
  }

  const std::vector<std::uint32_t> feet = ankles(skeleton);
  if (feet.empty() || clip.frames <= 3) return {false, by_root};
  anim::Pose pose = anim::rest_pose(skeleton);
  std::vector<anim::Mat4> model;
  std::vector<float> low(feet.size(), INFINITY), high(feet.size(), -INFINITY);
  for (std::uint32_t f = 0; f < clip.frames; ++f) {
    anim::sample_clip(clip, skeleton, static_cast<float>(f) / frame_rate(clip), true, anim::RootMode::HeightOnly, 1.0f,
                      pose);
    anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), model);
    for (std::size_t k = 0; k < feet.size(); ++k) {
      const float z = model[feet[k]][3].z;
      if (z < low[k]) low[k] = z;  // a NaN height compares false and is ignored
      if (z > high[k]) high[k] = z;
    }
  }
  float sweep = 0.0f;
  for (std::size_t k = 0; k < feet.size(); ++k)
    if (high[k] >= low[k]) sweep = core::fmax(sweep, high[k] - low[k]);
  const float travel = 2.0f * sweep * 0.01f;
  return {travel > moving_clip_travel, travel};
}

assets::Clip build_walk_clip(const assets::Clip& clip, const anim::Skeleton& skeleton) {
  assets::Clip copy = anim::clip_in_place(clip);
  const std::vector<std::uint32_t> feet = ankles(skeleton);
  if (feet.empty()) return copy;

  anim::Pose pose = anim::rest_pose(skeleton);
  std::vector<anim::Mat4> model;
  anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), model);
  float rest = INFINITY;
  for (std::uint32_t j : feet) rest = core::fmin(rest, model[j][3].y);

  float lowest = INFINITY;
  for (std::uint32_t m = 0; m < copy.frames; ++m) {
    anim::sample_clip(copy, skeleton, static_cast<float>(m) / frame_rate(copy), true, anim::RootMode::Full, 1.0f, pose);
    anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), model);
    for (std::uint32_t j : feet)
      if (model[j][3].y < lowest) lowest = model[j][3].y;  // a NaN height does not lower it
  }
  if (std::isfinite(lowest) && !copy.root_translation.empty())
    for (auto& t : copy.root_translation) t.y += rest - lowest;
  return copy;
}

}  // namespace brenvik::sim
