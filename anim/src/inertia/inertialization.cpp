/*
 * Smooths the switch from one pose to another by laying a fading offset over the new one.
 * Capturing stores how far each joint of the old pose lies from the new; advancing moves each
 * joint's progress toward 1, and applying adds the share that is left. The offsets stay fixed
 * during the fade, so applying expects a freshly made pose each time, not one that already carries
 * the offset. The active flag gates both later steps and drops when the fade is done.
 */
#include "brenvik/anim/inertia/inertialization.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::anim {

void capture_inertialization(Inertialization& record, const Pose& old_pose, const Pose& new_pose) {
  const std::size_t n = old_pose.rotations.size();
  if (n != new_pose.rotations.size() || old_pose.translations.size() < n || new_pose.translations.size() < n) {
    record.active = false;
    return;
  }
  record.rotation_offsets.clear();
  record.translation_offsets.clear();
  record.progress.clear();
  for (std::size_t i = 0; i < n; ++i) {
    // The offset multiplies from the left: offset * new gives back the old rotation, the same side
    // on which it is applied later.
    Quat q = normalised(old_pose.rotations[i] * glm::conjugate(new_pose.rotations[i]));
    // q and -q are the same rotation; a non-negative w picks the shorter way round, so the fade
    // toward identity never takes the long arc.
    if (q.w < 0.0f) q = -q;
    const Vec3 old_t = old_pose.translations[i], new_t = new_pose.translations[i];
    if (!is_finite(q) || !is_finite(old_pose.rotations[i]) || !is_finite(new_pose.rotations[i]) ||
        !is_finite(old_t) || !is_finite(new_t)) {
      // A joint with a value that is not finite gets a neutral offset and simply jumps to the new
      // pose, while the indices stay aligned.
      record.rotation_offsets.push_back(identity_quat());
      record.translation_offsets.push_back(Vec3(0.0f));
    } else {
      record.rotation_offsets.push_back(q);
      record.translation_offsets.push_back(old_t - new_t);
    }
    // Starting at 0.1 means that applying before any advance already shows 90% of the offset.
    record.progress.push_back(0.1f);
  }
  record.elapsed = 0.0f;
  record.active = n > 0;
}

namespace {

constexpr float substep = 1.0f / 60.0f;

// A joint waits while its parent, itself below another joint, has faded no further than 0.2.
bool held_back(const Inertialization& record, const Skeleton& skeleton, std::size_t j) {
  if (j >= skeleton.joints.size()) return false;
  const auto& parent = skeleton.joints[j].parent;
  if (!parent || *parent >= skeleton.joints.size() || *parent >= record.progress.size()) return false;
  // Children of a parentless joint are not held, so the fade starts at the top of the hierarchy.
  if (!skeleton.joints[*parent].parent) return false;
  return record.progress[*parent] <= 0.2f;
}

}  // namespace

void advance_inertialization(Inertialization& record, const Skeleton& skeleton, float dt) {
  if (!record.active) return;
  const float step_time = std::isfinite(dt) ? core::fmax(dt, 0.0f) : 0.0f;
  record.elapsed += step_time;
  if (record.elapsed > 2.0f) {
    record.active = false;
    return;
  }
  // At most 2 s reach this point, so at most 120 full substeps run.
  float remaining = step_time;
  while (remaining > 0.0f) {
    const float step = core::fmin(remaining, substep);
    // A partial step leaves the same remainder as full ones would: 1/120 s gives 1 - 0.9^0.5 =
    // 0.051, and two of those leave 0.9 of the offset, like one full step.
    const float k = step == substep ? 0.1f : 1.0f - std::pow(0.9f, step * 60.0f);
    for (std::size_t j = 0; j < record.progress.size(); ++j) {
      // Progress runs 0.1, 0.19, 0.271 over full substeps, so a parent releases its children in
      // the second one. A child with a higher index than its parent moves in that same substep,
      // one with a lower index in the next.
      if (held_back(record, skeleton, j)) continue;
      float& p = record.progress[j];
      p = core::fmin(1.0f, p + k * (1.0f - p));
    }
    remaining -= step;
  }
  const bool done = std::all_of(record.progress.begin(), record.progress.end(), [](float p) { return p >= 0.999f; });
  if (done) record.active = false;
}

void apply_inertialization(const Inertialization& record, Pose& pose) {
  const std::size_t n = record.progress.size();
  if (!record.active || n == 0 || pose.rotations.size() != n || pose.translations.size() < n) return;
  for (std::size_t i = 0; i < n; ++i) {
    const float b = 1.0f - record.progress[i];
    if (!(b > 0.0f)) continue;
    Quat c = record.rotation_offsets[i];
    if (c.w < 0.0f) c = -c;
    const float a = 1.0f - b;
    // Blends from identity (w = 1) to the offset by b and renormalises, since the mix is shorter
    // than unit length.
    const Quat f = normalised(Quat(c.w * b + a, c.x * b, c.y * b, c.z * b));
    pose.rotations[i] = normalised(f * pose.rotations[i]);
    pose.translations[i] += record.translation_offsets[i] * b;
  }
}

}  // namespace brenvik::anim
