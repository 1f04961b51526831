/*
 * Writes a clip's state at a given time into a pose. Time becomes two frame indices and a
 * fraction; rotation keys are interpolated between them, then the root's heading and translation
 * are added as the root mode asks. The weight blends the result over what the pose already holds.
 * Joints without usable keys keep their incoming values, so callers pass a pose that is already
 * filled.
 */
#include "brenvik/anim/lib/sample.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "quat_lanes.hpp"

namespace brenvik::anim {

FramePair clip_frame_pair(const Clip& clip, float time, bool wrap) {
  const std::uint32_t frames = clip.frames;
  if (frames <= 1) return {};
  const float loop = assets::clip_loops(clip) ? 1.0f : 0.0f;
  float x = static_cast<float>(clip.fps) * core::fmax(time, 0.0f);
  if (!std::isfinite(x)) x = 0.0f;
  FramePair p;
  if (wrap) {
    // A looping clip has one more interval, from the last frame back to the first. With 30 frames
    // the period is then 30, and x = 29.5 gives a = 29, b = 0, fraction 0.5; otherwise the period
    // is 29 and a stops at 28.
    const float period = static_cast<float>(frames - 1) + loop;
    x = std::fmod(x, period);
    const float last = static_cast<float>(frames - 2) + loop;
    const float a = core::fmin(std::floor(x), last);
    p.a = core::saturate_cast<std::uint32_t>(a);
    p.b = (p.a + 1) % frames;
    p.fraction = x - a;
  } else {
    // Past the end, both indices rest on the last frame with fraction 0.
    x = core::fmin(x, static_cast<float>(frames - 1));
    const float a = std::floor(x);
    p.a = core::saturate_cast<std::uint32_t>(a);
    p.b = std::min(p.a + 1, frames - 1);
    p.fraction = x - a;
  }
  return p;
}

namespace {

template <typename T>
const T& entry(const std::vector<T>& list, std::uint32_t i) {
  // A track shorter than the clip repeats its last entry. An empty list would wrap size() - 1, so
  // callers check for that first.
  return list[std::min<std::size_t>(i, list.size() - 1)];
}

}  // namespace

void sample_clip(const Clip& clip, const Skeleton& skeleton, float time, bool wrap, RootMode root_mode, float weight,
                 Pose& pose) {
  const std::size_t n = skeleton.joints.size();
  if (pose.rotations.size() < n || pose.translations.size() < n) return;
  const FramePair fp = clip_frame_pair(clip, time, wrap);
  const float f = fp.fraction;
  const auto root = root_joint(skeleton);

  float heading = 0.0f;
  const auto& headings = clip.root_extra;  // the heading track (clip_heading_track)
  if (root_mode == RootMode::Full && !headings.empty()) {
    const float ka = entry(headings, fp.a), kb = entry(headings, fp.b);
    heading = ka + (kb - ka) * f;
    if (!std::isfinite(heading)) heading = 0.0f;
  }

  // The joints run on four-lane quaternions (quat_lanes.hpp), bit for bit the scalar formulas,
  // in chunks of three passes: the keys' nlerp before normalising for every joint of the chunk,
  // the normalisation, then each result turned by the rest rotation (or the heading) and written.
  // Within a pass the joints are independent, so their square root and division chains overlap.
  const std::size_t tracks = std::min(clip.joints.size(), n);
  // n matches no joint index, so it switches the heading off.
  const std::size_t heading_joint = root && heading != 0.0f ? *root : n;
  constexpr std::size_t chunk = 32;
  for (std::size_t first = 0; first < tracks; first += chunk) {
    lanes::Q4 sampled[chunk];
    std::uint32_t joints[chunk];
    std::size_t count = 0;
    for (std::size_t j = first; j < std::min(tracks, first + chunk); ++j) {
      const auto& keys = clip.joints[j].rotations;
      // Skipped joints leave no gap: sampled stays dense and joints[] maps each slot back to its
      // joint.
      if (keys.empty()) continue;
      const lanes::Q4 ka = lanes::load(entry(keys, fp.a)), kb = lanes::load(entry(keys, fp.b));
      if (!lanes::all_finite(ka, kb)) continue;
      sampled[count] = lanes::lerp_shortest(ka, kb, f);
      joints[count++] = static_cast<std::uint32_t>(j);
    }
    for (std::size_t k = 0; k < count; ++k) sampled[k] = lanes::normalised(sampled[k]);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t j = joints[k];
      lanes::Q4 q = sampled[k];
      const SkeletonJoint& joint = skeleton.joints[j];
      // Keys of joints with a parent are relative to the rest rotation; a parentless joint's key
      // is used as it is.
      if (joint.parent) q = lanes::multiply(lanes::load(joint.rest_rotation), q);
      // Multiplied from the left, so the heading turns the finished root rotation about the
      // model's y axis.
      if (j == heading_joint) q = lanes::multiply(lanes::load(rotation_y(heading)), q);
      Quat& out = pose.rotations[j];
      lanes::store(out, weight >= 1.0f ? q : lanes::nlerp(lanes::load(out), q, weight));
    }
  }

  if (!root || root_mode == RootMode::Off || clip.root_translation.empty()) return;
  Vec3 s = entry(clip.root_translation, fp.a) * (1.0f - f) + entry(clip.root_translation, fp.b) * f;
  // Only the height is kept, so the root's x and z settle at their rest values.
  if (root_mode == RootMode::HeightOnly) s.x = s.z = 0.0f;
  if (!is_finite(s)) return;
  const float c = core::fclamp(weight, 0.0f, 1.0f);
  Vec3& t = pose.translations[*root];
  // The track holds an offset from rest. At weight 0.25, a height of 90 with a sampled 100 becomes
  // 92.5.
  t = t * (1.0f - c) + (skeleton.joints[*root].rest_translation + s) * c;
}

}  // namespace brenvik::anim
