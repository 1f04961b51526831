/*
 * Works on whole clips: it estimates the travel speed implied by the feet, and makes a copy whose
 * root stays around the origin. The speed comes from posing the skeleton at each frame without
 * horizontal root motion and watching the lower foot slide backward. The in-place copy instead
 * rewrites the root track, turning per-frame movement into positions.
 */
#include "brenvik/anim/lib/clip_tools.hpp"

#include <algorithm>
#include <vector>

#include "brenvik/core/num.hpp"

namespace brenvik::anim {

FootSpeed clip_foot_speed(const Clip& clip, const Skeleton& skeleton, std::uint32_t left_foot,
                          std::uint32_t right_foot) {
  // Three frames give at least two speeds, so the median below never indexes an empty list.
  if (clip.frames < 3) return {};
  if (left_foot >= skeleton.joints.size() || right_foot >= skeleton.joints.size()) return {};
  const float dt = 1.0f / core::fmax(static_cast<float>(clip.fps), 1.0f);
  Pose pose = rest_pose(skeleton);
  std::vector<Mat4> model;
  std::vector<float> forward, sideways;
  Vec3 prev_a{0.0f}, prev_b{0.0f};
  for (std::uint32_t k = 0; k < clip.frames; ++k) {
    sample_clip(clip, skeleton, static_cast<float>(k) * dt, false, RootMode::HeightOnly, 1.0f, pose);
    model_space_matrices(pose, skeleton, Mat4(1.0f), model);
    const Vec3 a(model[left_foot][3]), b(model[right_foot][3]);
    if (k >= 1) {
      // The foot that was lower in the previous frame is taken as planted. The body moves opposite
      // to its slide, hence previous minus current: z from 10 to 8 at 30 fps is a forward speed of
      // 60.
      const bool left_planted = prev_a.y < prev_b.y;
      const Vec3 prev = left_planted ? prev_a : prev_b;
      const Vec3 cur = left_planted ? a : b;
      forward.push_back((prev.z - cur.z) / dt);
      sideways.push_back((prev.x - cur.x) / dt);
    }
    prev_a = a;
    prev_b = b;
  }
  // Total order keeps a NaN speed from breaking the sort.
  std::sort(forward.begin(), forward.end(), core::TotalLess{});
  std::sort(sideways.begin(), sideways.end(), core::TotalLess{});
  // The median ignores short spikes when the planted foot changes; with an even count it is the
  // upper of the middle two.
  return {forward[forward.size() / 2], sideways[sideways.size() / 2]};
}

Clip clip_in_place(const Clip& clip) {
  Clip copy = clip;
  auto& track = copy.root_translation;
  const std::size_t n = track.size();
  if (n == 0) return copy;
  // x and z are each frame's movement: summed without their mean, then centred. y is already the
  // root's height over its rest and stays.
  float mean_x = 0.0f, mean_z = 0.0f;
  for (const auto& s : track) {
    mean_x += s.x;
    mean_z += s.z;
  }
  mean_x /= static_cast<float>(n);
  mean_z /= static_cast<float>(n);
  std::vector<float> x(n, 0.0f), z(n, 0.0f);
  for (std::size_t k = 1; k < n; ++k) {
    // Movements 1, 2, 3 have mean 2 and sum to 0, 0, 1; taking off their centre of 1/3 leaves
    // -1/3, -1/3, 2/3. The first frame's own movement counts only toward the mean.
    x[k] = x[k - 1] + (track[k].x - mean_x);
    z[k] = z[k - 1] + (track[k].z - mean_z);
  }
  float centre_x = 0.0f, centre_z = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    centre_x += x[k];
    centre_z += z[k];
  }
  centre_x /= static_cast<float>(n);
  centre_z /= static_cast<float>(n);
  for (std::size_t k = 0; k < n; ++k) {
    track[k].x = x[k] - centre_x;
    track[k].z = z[k] - centre_z;
  }
  return copy;
}

}  // namespace brenvik::anim
