/*
 * Each tick measures the animated feet first, then edits the pose in a fixed order: pelvis, hip,
 * knee, ankle. Every edit goes through the editor and is followed by a matrix refresh, because the
 * next step reads positions and parent rotations from those matrices. Locks are stored in world
 * space and carried back into model space each tick, so a held foot stays put while the body
 * moves. Contact decides when a lock starts, and contact, distance, heading and standing still
 * decide when it ends. The planter carries the state from tick to tick, and its smoothed weight
 * scales the pelvis shift, the ankle target and the foot turn.
 */
#include "brenvik/anim/foot/foot_planting.hpp"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "brenvik/anim/ik/two_bone.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::anim {

void SkeletonPoseEditor::update_matrices(std::vector<Mat4>& matrices) {
  model_space_matrices(pose_, skeleton_, Mat4(1.0f), matrices);
}

// The parent's rotation comes from the caller's matrices, which must therefore be current. The
// matrices themselves are not changed here, so the caller refreshes them before reading a position
// below the turned joint.
void SkeletonPoseEditor::rotate_joint(const std::vector<Mat4>& matrices, std::uint32_t joint, Quat r) {
  if (!pose_fits(pose_, skeleton_) || joint >= skeleton_.joints.size()) return;  // nothing to write into
  const auto& parent = skeleton_.joints[joint].parent;
  const Quat p = parent && *parent < matrices.size() ? matrix_rotation(matrices[*parent]) : identity_quat();
  apply_model_rotation(pose_, joint, p, r);
}

// The offset goes into the local translation, which is model-space y only for a joint without a
// parent, such as the rig's root.
void SkeletonPoseEditor::raise_joint(std::uint32_t joint, float dy) {
  if (pose_fits(pose_, skeleton_) && joint < skeleton_.joints.size()) pose_.translations[joint].y += dy;
}

std::optional<FootRig> foot_rig(const Skeleton& skeleton) {
  const auto root = root_joint(skeleton);
  const auto left = find_leg_joints(skeleton, "l");
  const auto right = find_leg_joints(skeleton, "r");
  if (!root || !left || !right) return std::nullopt;
  std::vector<Mat4> rest;
  model_space_matrices(rest_pose(skeleton), skeleton, Mat4(1.0f), rest);
  const float height = core::fmin(rest[left->ankle][3].y, rest[right->ankle][3].y);
  if (!std::isfinite(height)) return std::nullopt;
  return FootRig{{*left, *right}, *root, height};
}

namespace {

// A point takes w = 1 so that the translation applies; a direction takes w = 0 and is only rotated
// and scaled.
Vec3 point_of(const Mat4& m, Vec3 p) { return Vec3(m * glm::vec4(p, 1.0f)); }
Vec3 direction_of(const Mat4& m, Vec3 d) { return Vec3(m * glm::vec4(d, 0.0f)); }

// (x, 0, z) normalised, or the fallback.
Vec3 horizontal(Vec3 v, Vec3 fallback) {
  Vec3 out;
  return try_normalise(Vec3(v.x, 0.0f, v.z), out) ? out : fallback;
}

bool finite_hit(const GroundHit& h) { return std::isfinite(h.height) && is_finite(h.normal); }

// slerp(identity, q, s), q taken on the w >= 0 side.
Quat slerp_from_identity(Quat q, float s) {
  // q and -q are the same rotation; the side with w >= 0 gives the shorter way from the identity.
  if (q.w < 0.0f) q = -q;
  // Near the identity sin(angle) approaches zero and the division below would break down, so nlerp
  // stands in.
  if (q.w > 0.99999988f) return nlerp(identity_quat(), q, s);
  const float angle = std::acos(core::fclamp(q.w, -1.0f, 1.0f));
  const float sin_angle = std::sin(angle);
  // The identity has only a w part, so a enters only there. For a 60 degree turn and s = 0.5 the
  // angle is 30 degrees, a = b = 0.518 and w = 0.966, the cosine of 15 degrees: a 30 degree turn.
  const float a = std::sin((1.0f - s) * angle) / sin_angle, b = std::sin(s * angle) / sin_angle;
  return normalised(Quat(a + b * q.w, b * q.x, b * q.y, b * q.z));
}

Quat axis_angle(Vec3 axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  return Quat(std::cos(angle * 0.5f), axis.x * s, axis.y * s, axis.z * s);
}

// Clearing the two history flags keeps the next tick from deriving a speed from outdated
// positions. The lock positions may stay, since a free foot does not use them.
void reset(FootPlanter& p) {
  for (auto& f : p.feet) f.phase = FootPhase::Free;
  p.has_previous_feet = false;
  p.has_previous_transform = false;
  p.pelvis_offset = 0.0f;
  p.weight = 0.0f;
  p.still_timer = 0.0f;
  p.latched = {false, false};
}

bool usable_transform(const Mat4& t) {
  for (int c = 0; c < 4; ++c)
    if (!is_finite(Vec3(t[c]))) return false;
  return glm::length(Vec3(t[0])) > 0.000001f;
}

struct FootFrame {
  Vec3 ankle{0.0f}, toes{0.0f};
  Quat rotation = identity_quat();  // the ankle's animated model rotation
  float contact = 0.0f;
  std::optional<GroundHit> ground;  // model space
  float target_height = 0.0f;
  float lift = 0.0f;
};

}  // namespace

void plant_feet(FootPlanter& planter, PoseEditor& editor, const FootRig& rig, const FootPlantInput& input) {
  // 1. Time step and smoothed weight.
  const float dt = std::isfinite(input.dt) ? core::fclamp(input.dt, 0.0f, 0.25f) : 0.0f;
  const float w = std::isfinite(input.weight) ? core::fclamp(input.weight, 0.0f, 1.0f) : 0.0f;
  // Closes a share of the gap that depends on the time step, not on the tick count: about 15
  // percent at 1/60 s, nothing at dt = 0.
  planter.weight += (1.0f - std::exp(-10.0f * dt)) * (w - planter.weight);
  const float u = planter.weight;

  // 2. Reset on a vanishing weight or an unusable transform.
  const Mat4& xf = input.transform;
  // The smoothed weight only approaches zero, so the reset waits until it is below 0.001 and
  // planting fades out before its state is dropped.
  if ((w <= 0.0f && u < 0.001f) || !usable_transform(xf)) {
    reset(planter);
    return;
  }
  const Mat4 inverse = glm::inverse(xf);
  const Vec3 translation(xf[3]);

  // 3. Stand-still timer.
  const Vec3 heading = horizontal(Vec3(xf[2]), Vec3(0.0f, 0.0f, 1.0f));
  if (dt > 0.0f && planter.has_previous_transform) {
    const float speed = glm::length(Vec3(translation.x - planter.previous_position.x, 0.0f,
                                         translation.z - planter.previous_position.z)) / dt;
    const Vec3 prev = planter.previous_heading;
    // The arctangent of the cross product's size and the dot product gives the unsigned angle
    // between the headings, 0 to pi, divided by dt into radians per second.
    const float turn = std::atan2(std::fabs(prev.x * heading.z - prev.z * heading.x),
                                  prev.x * heading.x + prev.z * heading.z) / dt;
    if (speed < 0.05f && turn < 0.2f)
      planter.still_timer += dt;
    else
      planter.still_timer = 0.0f;
  }
  planter.previous_position = translation;
  planter.previous_heading = heading;
  planter.has_previous_transform = true;

  // 4. The animated feet.
  std::vector<Mat4> m = std::move(planter.matrices);
  editor.update_matrices(m);
  auto in_range = [&](std::uint32_t j) { return j < m.size(); };
  bool fits = in_range(rig.root);
  for (const auto& leg : rig.legs) fits = fits && in_range(leg.hip) && in_range(leg.knee) && in_range(leg.ankle) && in_range(leg.toes);
  if (!fits) {
    // The scratch list was moved out of the planter, so this early return must hand it back to
    // keep its storage for the next tick.
    planter.matrices = std::move(m);
    return;
  }
  // These values are taken before any edit; the ankle rotation is needed again at the end, when IK
  // has already turned the foot.
  std::array<FootFrame, 2> feet;
  for (int i = 0; i < 2; ++i) {
    feet[i].ankle = Vec3(m[rig.legs[i].ankle][3]);
    feet[i].toes = Vec3(m[rig.legs[i].toes][3]);
    feet[i].rotation = matrix_rotation(m[rig.legs[i].ankle]);
  }

  // 5. Contact weights.
  for (int i = 0; i < 2; ++i) {
    FootFrame& f = feet[i];
    const bool low = f.ankle.y - rig.rest_ankle_height < 3.0f;
    if (input.contact_override) {
      f.contact = std::isfinite(input.contact[i]) ? core::fclamp(input.contact[i], 0.0f, 1.0f) : 0.0f;
    } else if (dt > 0.0f && planter.has_previous_feet) {
      const Vec3 world = point_of(xf, f.ankle), prev = planter.previous_feet[i];
      const float speed = glm::length(Vec3(world.x - prev.x, 0.0f, world.z - prev.z)) / dt;
      // Without an override a foot is in contact when it is both low and slow in the world. On the
      // first tick, or at dt = 0, there is no speed and height alone decides.
      f.contact = low && speed < 0.4f ? 1.0f : 0.0f;
    } else {
      f.contact = low ? 1.0f : 0.0f;
    }
  }
  // Stores the animated ankle, not the planted one. A held foot hardly moves, so measuring it
  // would keep its contact alive after the animation has moved on.
  for (int i = 0; i < 2; ++i) planter.previous_feet[i] = point_of(xf, feet[i].ankle);
  planter.has_previous_feet = true;

  // 6. Ground under each foot, carried into model space.
  for (auto& f : feet) {
    f.lift = core::fmax(0.0f, f.ankle.y - rig.rest_ankle_height);
    const Vec3 world_ankle = point_of(xf, f.ankle);
    std::optional<GroundHit> best;
    for (const Vec3 p : {world_ankle, point_of(xf, f.toes)}) {
      // The ray starts 0.5 above the character's origin and is 1 long: with the origin at y = 2 it
      // covers 2.5 down to 1.5. The higher of the ankle and toe hits wins, so that a foot on an
      // edge rests on the upper surface.
      const auto hit = input.probe ? input.probe->probe_ground(Vec3(p.x, translation.y + 0.5f, p.z), 1.0f)
                                   : std::optional<GroundHit>{};
      if (hit && finite_hit(*hit) && (!best || hit->height > best->height)) best = hit;
    }
    if (!best) continue;
    GroundHit model_hit;
    model_hit.height = point_of(inverse, Vec3(world_ankle.x, best->height, world_ankle.z)).y;
    if (!try_normalise(direction_of(inverse, best->normal), model_hit.normal)) model_hit.normal = Vec3(0, 1, 0);
    f.ground = model_hit;
    // The lift is added back, so a swinging foot keeps its animated clearance over the ground
    // found.
    f.target_height = model_hit.height + rig.rest_ankle_height + f.lift;
  }

  // 7. Pelvis: the lower foot reaches its ground.
  float drop = std::numeric_limits<float>::quiet_NaN();
  // Starting from NaN relies on fmin returning its other operand. With differences of -12 and -3
  // the drop is -12: the pelvis follows the foot that must go lowest and the other leg bends.
  for (const auto& f : feet)
    if (f.ground) drop = core::fmin(drop, f.target_height - f.ankle.y);
  if (std::isnan(drop)) drop = 0.0f;
  drop = core::fclamp(drop, -45.0f, 10.0f);
  planter.pelvis_offset += (1.0f - std::exp(-15.0f * dt)) * (drop - planter.pelvis_offset);
  if (planter.pelvis_offset * u != 0.0f) {
    editor.raise_joint(rig.root, planter.pelvis_offset * u);
    // The feet below read hip, knee and ankle from m, so it must already include the shifted
    // pelvis.
    editor.update_matrices(m);
  }

  // 8. Each foot.
  for (int i = 0; i < 2; ++i) {
    const float sigma = i == 0 ? 1.0f : -1.0f;
    const LegJoints& leg = rig.legs[i];
    FootFrame& f = feet[i];
    FootLock& lock = planter.feet[i];
    const Vec3 A(m[leg.ankle][3]), H(m[leg.hip][3]), K(m[leg.knee][3]);
    const Vec3 G = f.ground ? Vec3(f.ankle.x, f.target_height, f.ankle.z) : A;
    const Vec3 dir = horizontal(f.toes - f.ankle, Vec3(0.0f, 0.0f, 1.0f));

    if (f.contact < 0.5f) planter.latched[i] = false;
    // The latch allows one lock per contact: a foot released while still in contact cannot lock
    // again until its contact has fallen below 0.5.
    if (f.contact >= 0.5f && !planter.latched[i] && f.ground && lock.phase != FootPhase::Locked && f.lift < 4.0f) {
      lock.phase = FootPhase::Locked;
      lock.lock_position = point_of(xf, G);
      lock.lock_direction = horizontal(direction_of(xf, dir), Vec3(0.0f, 0.0f, 1.0f));
      planter.latched[i] = true;
    }

    const Vec3 L = point_of(inverse, lock.lock_position);
    const Vec3 l = horizontal(direction_of(inverse, lock.lock_direction), dir);
    // Signed turn about y from the animated heading to the locked one; from +z to +x it is +90
    // degrees, the same sense as rotation_y.
    const float theta = std::atan2(dir.z * l.x - dir.x * l.z, dir.x * l.x + dir.z * l.z);
    const float d_xz = glm::length(Vec3(L.x - G.x, 0.0f, L.z - G.z));
    Vec3 D = G;
    float twist = 0.0f;
    auto release = [&](float duration) {
      lock.phase = FootPhase::Releasing;
      lock.release_timer = 0.0f;
      lock.release_duration = duration;
    };
    switch (lock.phase) {
      case FootPhase::Locked: {
        const float leg_length = glm::length(H - K) + glm::length(K - A);
        // Too far means a twist above 0.61 rad (about 35 degrees), a drift above 20 units, or a
        // lock the leg can hardly reach. The 2 unit margin spares a leg that the animation itself
        // stretches.
        const bool far = std::fabs(theta) > 0.61f || d_xz > 20.0f ||
                         glm::length(L - H) > core::fmax(0.98f * leg_length, glm::length(G - H) + 2.0f);
        const bool off = f.contact < 0.5f;
        const float still = planter.still_timer;
        // A drift this large frees the foot at once, without a blend.
        if (d_xz > 100.0f) {
          lock.phase = FootPhase::Free;
        } else if (still < 0.25f) {
          if (off || far) release(0.12f);
        } else if (d_xz > 0.5f) {
          release(off || far ? 0.12f : 0.3f);
        } else if (off || far) {
          release(0.12f);
        } else if (std::fabs(theta) > 0.02f) {
          release(0.3f);
        }
        // A release started in this tick still holds the lock fully; the blend moves from the next
        // tick on.
        if (lock.phase != FootPhase::Free) {
          D = L;
          twist = theta;
        }
        break;
      }
      case FootPhase::Releasing: {
        const float timer = lock.release_timer + dt;
        if (timer >= lock.release_duration) {
          lock.phase = FootPhase::Free;
        } else {
          const float x = timer / lock.release_duration;
          // Smoothstep starts and ends without a jump in speed: 0.03 s into a 0.12 s release x is
          // 0.25 and s about 0.16, so the foot is still 84 percent at the lock.
          const float s = x * x * (3.0f - 2.0f * x);
          D = L * (1.0f - s) + G * s;
          twist = theta * (1.0f - s);
          lock.release_timer = timer;
        }
        break;
      }
      case FootPhase::Free:
        break;
    }

    // IK toward the blend of the animated and the desired ankle.
    const Vec3 P = A * (1.0f - u) + D * u;
    Vec3 v;
    if (!try_normalise(A - H, v)) v = Vec3(0.0f, -1.0f, 0.0f);
    const Vec3 k = (K - H) - glm::dot(K - H, v) * v;
    // With the knee within 2 units of the hip-ankle line its offset gives no steady bend
    // direction, so the pole points forward and slightly outward.
    const Vec3 pole = glm::length(k) <= 2.0f ? Vec3(0.15f * sigma, 0.0f, 1.0f) : k;
    if (const auto s = solve_two_bone(H, K, A, P, pole)) {
      editor.rotate_joint(m, leg.hip, s->upper_rotation);
      // The knee step needs the positions after the hip turn; it then swings the lower leg from
      // the new ankle direction to the reachable end.
      editor.update_matrices(m);
      const Vec3 knee(m[leg.knee][3]), ankle(m[leg.ankle][3]);
      Vec3 from, to;
      if (try_normalise(s->reachable_end - knee, to) && try_normalise(ankle - knee, from)) {
        editor.rotate_joint(m, leg.knee, shortest_arc(from, to));
        editor.update_matrices(m);
      }
    }

    // The foot takes back its animated orientation, turned and tilted.
    const Quat current = matrix_rotation(m[leg.ankle]);
    Quat tilt_c = identity_quat();
    if (f.ground) {
      const Quat q = shortest_arc(Vec3(0.0f, 1.0f, 0.0f), f.ground->normal);
      const Vec3 axis(q.x, q.y, q.z);
      const float len = glm::length(axis);
      const float angle = 2.0f * std::atan2(len, q.w);
      // The tilt is capped at 0.52 rad, about 30 degrees, so a 40 degree slope turns the foot only
      // 30. A tiny axis is skipped because it can't be normalised.
      const Quat tilt = len >= 0.00000001f && angle > 0.0001f ? axis_angle(axis / len, core::fmin(angle, 0.52f))
                                                              : identity_quat();
      tilt_c = slerp_from_identity(tilt, f.contact);
    }
    const Quat W = slerp_from_identity(tilt_c * rotation_y(twist), u);
    // Multiplying by the conjugate of the current rotation cancels what IK did to the foot,
    // leaving W times the animated rotation. At zero weight W is the identity and the animated
    // orientation returns.
    editor.rotate_joint(m, leg.ankle, normalised(W * f.rotation * glm::conjugate(current)));
    editor.update_matrices(m);
  }
  planter.matrices = std::move(m);
}

}  // namespace brenvik::anim
