// Building, reading, pushing and removing ragdolls.

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/ragdoll/ragdoll_world.hpp"
#include "ragdoll/quat_ops.hpp"

namespace brenvik::game {
namespace {

using namespace ragdoll_ops;
using physics::AxisLimit;
using physics::AxisMotor;

constexpr float kArcLimit = 0.99999976f;

// The joint frame's rotation: the shortest arc from `from` to the joint's axis.
Quat frame_rotation(const RagdollJoint& joint) {
  if (joint.kind == JointKind::Ball) return {};
  const bool hinge = joint.kind == JointKind::Hinge;
  const Vec3 from = hinge ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 axis;
  // An axis that cannot be normalised falls back to the reference direction, which gives no
  // rotation.
  if (!try_normalise(joint.axis, axis)) axis = from;
  const float d = dot(from, axis);
  if (d > kArcLimit) return {};
  // Opposite directions leave the cross product without a usable turning axis, so a half turn
  // about a fixed perpendicular is taken: y for a hinge, z otherwise.
  if (d < -kArcLimit) return hinge ? Quat{-0.0f, 1, -0.0f, -4.37113883e-8f} : Quat{-0.0f, 0, -1, -4.37113883e-8f};
  const Vec3 c = cross(from, axis);
  // Cross product and 1 + cosine, once normalised, form the quaternion of the arc without any
  // trigonometry. From x to y the cross is (0, 0, 1) and d is 0, giving (0, 0, 1, 1) / sqrt 2, a
  // quarter turn about z.
  return normalised({c.x, c.y, c.z, 1 + d});
}

RagdollRow* live_row(RagdollWorld& world, std::uint32_t row) {
  return row < world.rows.size() && world.rows[row] ? &*world.rows[row] : nullptr;
}
const RagdollRow* live_row(const RagdollWorld& world, std::uint32_t row) {
  return row < world.rows.size() && world.rows[row] ? &*world.rows[row] : nullptr;
}

// Joins a bone to its parent at the bone's own origin. Both frames undo their body's rotation
// before applying e, so they coincide in the pose the ragdoll is built in. Joint angles are
// therefore zero there, and limits and motor targets are measured from that pose.
void make_joint(RagdollWorld& world, RagdollRow& row, const RagdollBoneSpec& spec, const RagdollBoneSpec& parent,
                physics::BodyHandle parent_body, physics::BodyHandle body, const RagdollParams& params) {
  const RagdollJoint& j = spec.joint;
  const Quat e = frame_rotation(j);
  physics::JointDesc desc;
  desc.body1 = parent_body;
  desc.body2 = body;
  desc.frame1 = {rotate_by_cross(conjugate(parent.rotation), sub(spec.position, parent.position)),
                 conjugate(parent.rotation) * e};
  desc.frame2 = {{}, conjugate(spec.rotation) * e};
  // Bits 0 to 2 lock the three translations. Bits 3 to 5 are the rotations, of which a hinge keeps
  // only the one about x.
  desc.locked = 0b000111;
  if (j.kind == JointKind::Hinge) desc.locked |= (1u << 4) | (1u << 5);
  if (j.kind == JointKind::SwingTwist) {
    // The joint axis lies along y here, so axis 4 is the twist, bounded by hi, while axes 3 and 5
    // are the swing, bounded by lo.
    desc.limits[3] = AxisLimit{-j.lo, j.lo};
    desc.limits[4] = AxisLimit{-j.hi, j.hi};
    desc.limits[5] = AxisLimit{-j.lo, j.lo};
  } else if (j.kind == JointKind::Hinge) {
    desc.limits[3] = AxisLimit{j.lo, j.hi};
  }
  desc.contacts_enabled = false;
  const float s = spec.use_strength ? params.strength : 1.0f;
  // A target of 0 holds the built pose. A bending hinge subtracts its rest angle first:
  // target_bend 0.5 with rest_twist 0.2 asks for 0.3, kept inside the limits.
  float target = 0;
  if (j.kind == JointKind::Hinge && j.bend && params.bend_to_target)
    target = core::fclamp(params.target_bend - j.rest_twist, j.lo, j.hi);
  RagdollMotor motor;
  motor.axes = j.kind == JointKind::Hinge ? std::vector<int>{3} : std::vector<int>{3, 4, 5};
  for (int axis : motor.axes)
    desc.motors[static_cast<std::size_t>(axis)] =
        AxisMotor{target, params.stiffness * s, params.damping * s + params.extra_damping};
  const auto handle = world.engine.add_joint(desc);
  // A refused joint leaves no motor record, so update_tone has nothing to adjust for it.
  if (!handle) return;
  motor.joint = *handle;
  motor.strength = s;
  motor.target = target;
  row.motors.push_back(std::move(motor));
}

}  // namespace

RagdollWorld new_ragdoll_world() {
  RagdollWorld world;
  // Must stay equal to the step that step_ragdoll_world takes off its accumulator, or simulated
  // and counted time drift apart.
  world.engine.set_timestep(kRagdollStep);
  world.engine.set_solver_iterations(kRagdollSolverIterations);
  world.engine.set_pair_prediction(kRagdollPairPrediction);
  world.engine.set_gravity(world.gravity);
  return world;
}

std::uint32_t build_ragdoll(RagdollWorld& world, const std::vector<RagdollBoneSpec>& bones,
                            const RagdollParams& params) {
  // Takes the lowest free slot, so an index can be given out again after remove_ragdoll. The slot
  // is fixed before the bones are made because their colliders carry it in their owner value.
  std::uint32_t slot = 0;
  while (slot < world.rows.size() && world.rows[slot]) ++slot;
  RagdollRow row;
  row.params = params;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const RagdollBoneSpec& spec = bones[i];
    physics::BodyDesc desc;
    desc.placement = {spec.position, spec.rotation};
    desc.linear_velocity = spec.velocity;
    desc.gravity_scale = 1.0f;
    desc.linear_damping = 0.05f;
    desc.angular_damping = 2.0f;
    desc.ccd = true;
    const physics::BodyHandle body = world.engine.add_body(desc);
    // The capsules name the patch and car groups but not their own, so limbs are not set up to
    // collide with one another or with other ragdolls.
    for (const BoneCapsule& c : spec.capsules)
      world.engine.add_collider(body, physics::Capsule{c.a, c.b, c.radius},
                                physics::Material{1000, 0.8f, 0.05f, kCapsuleGroup, kPatchGroup | kCarGroup,
                                                  ragdoll_owner(slot)});
    // A parent index that is not an earlier bone is a caller's fault; such a bone hangs free.
    if (spec.parent && *spec.parent < i)
      make_joint(world, row, spec, bones[*spec.parent], row.bones[*spec.parent], body, params);
    // Bodies are appended in bone order: a bone's index is also its index in row.bones, which the
    // parent lookup above and the per-bone functions rely on.
    row.bones.push_back(body);
    if (spec.mark) row.marked_bones.push_back(body);
  }
  row.start = bones.empty() ? Vec3{} : bones[0].position;
  if (slot == world.rows.size()) world.rows.emplace_back();
  world.rows[slot] = std::move(row);
  return slot;
}

void remove_ragdoll(RagdollWorld& world, std::uint32_t index) {
  if (index >= world.rows.size()) return;
  std::optional<RagdollRow> row = std::move(world.rows[index]);
  // The slot is emptied but the vector is not shortened, so the indices of other ragdolls stay
  // valid.
  world.rows[index].reset();
  if (!row) return;
  for (physics::BodyHandle b : row->bones) world.engine.remove_body(b);
  // The ground patch belongs to none of the bone bodies and has to be removed separately.
  if (row->patch) world.engine.remove_collider(row->patch->collider);
}

std::size_t live_ragdoll_count(const RagdollWorld& world) {
  std::size_t n = 0;
  for (const auto& row : world.rows) n += row.has_value();
  return n;
}

void ragdoll_pose(const RagdollWorld& world, std::uint32_t index, std::vector<RagdollBonePose>& out) {
  out.clear();
  const RagdollRow* row = live_row(world, index);
  if (!row) return;
  for (physics::BodyHandle b : row->bones) {
    const auto pose = world.engine.body_placement(b);
    // A body without a placement still gets a default entry, so positions in out match bone
    // indices.
    out.push_back(pose ? RagdollBonePose{pose->translation, pose->rotation} : RagdollBonePose{});
  }
}

Vec3 ragdoll_bone_velocity(const RagdollWorld& world, std::uint32_t index, std::size_t bone) {
  const RagdollRow* row = live_row(world, index);
  if (!row || bone >= row->bones.size()) return {};
  return world.engine.linear_velocity(row->bones[bone]);
}

void push_ragdoll_bone(RagdollWorld& world, std::uint32_t index, std::size_t bone, const Vec3& impulse,
                       const Vec3& point, float max_dv) {
  RagdollRow* row = live_row(world, index);
  if (!row || bone >= row->bones.size()) return;
  // A limit that is not a finite non-negative number would skip the cap (NaN, infinity) or turn
  // the push around (a negative one); such a push, like a non-finite one, is refused.
  if (!(max_dv >= 0 && std::isfinite(max_dv)) || !finite(impulse) || !finite(point)) return;
  const physics::BodyHandle body = row->bones[bone];
  const float inverse = world.engine.inverse_mass(body);
  // Mass turns the speed limit into an impulse limit: 4 kg and max_dv 3 allow 12, so a push of 20
  // is shortened to 12 in the same direction. An inverse mass of 0 gives a limit of 0 and the push
  // vanishes.
  const float mass = inverse != 0 ? 1 / inverse : 0;
  Vec3 j = impulse;
  const float limit = max_dv * mass;
  if (length(j) > limit) {
    Vec3 unit;
    j = try_normalise(j, unit) ? scale(unit, limit) : Vec3{};
  }
  world.engine.apply_impulse_at(body, j, point);
}

std::size_t ragdoll_hit_bone(std::uint8_t code, const Vec3& point, const std::vector<RagdollBonePose>& poses) {
  switch (code) {
    case 0: return 3;
    case 1: return 2;
    case 2: return 1;
    default: break;
  }
  static constexpr std::array<std::array<std::size_t, 2>, 4> limbs = {{{4, 6}, {5, 7}, {8, 10}, {9, 11}}};
  // Codes 3 to 6 select the four limbs in table order. The mask keeps larger codes inside the
  // table, so 7 wraps to the first limb.
  const auto [upper, lower] = limbs[static_cast<std::size_t>(code - 3) & 3];
  if (poses.size() < 12) return upper;
  const Vec3 a = poses[upper].translation, b = poses[lower].translation;
  // The lower bone's far end is not in the poses, so its middle is estimated by going on half a
  // segment past the joint. With the upper bone at 0 and the lower at 1, the candidates are 0.5
  // and 1.5, and a hit at 1.2 picks the lower. A tie picks the upper.
  const Vec3 beyond = add(b, scale(sub(b, a), 0.5f));
  const Vec3 middle = scale(add(a, b), 0.5f);
  return length(sub(beyond, point)) < length(sub(middle, point)) ? lower : upper;
}

RagdollJoint hinge_joint_limits(const Vec3& axis, const Vec3& u, const Vec3& v, float lo, float hi,
                                std::uint8_t bend) {
  // Signed angle from u to v about axis, which should be of unit length and perpendicular to both,
  // or the angle is skewed.
  const float rest = std::atan2(dot(axis, cross(u, v)), dot(u, v));
  RagdollJoint j;
  j.kind = JointKind::Hinge;
  j.bend = bend;
  j.axis = axis;
  // Shifts the limits to be relative to the built pose and keeps at least 0.02 rad on either side
  // of it, so the joint never starts outside its range. Limits 0 and 2 with rest 0.5 become -0.5
  // and 1.5; with rest 2.3 they become -2.3 and 0.02.
  j.lo = core::fmin(lo - rest, -0.02f);
  j.hi = core::fmax(hi - rest, 0.02f);
  j.rest_twist = rest;
  return j;
}

void rebase_ragdoll_world(RagdollWorld& world, const Vec3& offset) {
  if (!finite(offset)) return;  // the engine would refuse the bodies' moves but not the rows'
  for (physics::BodyHandle b : world.engine.bodies())
    if (const auto pose = world.engine.body_placement(b)) world.engine.set_translation(b, sub(pose->translation, offset));
  for (auto& row : world.rows) {
    if (!row) continue;
    // The start height is compared with bone heights in settle, so it has to move with the bodies,
    // or a rebase could look like a long fall.
    row->start = sub(row->start, offset);
    if (!row->patch) continue;
    row->patch->centre = sub(row->patch->centre, offset);
    if (const auto t = world.engine.collider_translation(row->patch->collider))
      world.engine.set_collider_translation(row->patch->collider, sub(*t, offset));
  }
}

}  // namespace brenvik::game
