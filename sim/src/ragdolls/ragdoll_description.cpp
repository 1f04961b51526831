/*
 * Describes the ragdoll that takes over from an animated skeleton at the moment of a knock: the
 * bones' capsules and joints, their start velocities and the parameters of the joint drive.
 * Skeleton joints are found by name and brought into world space in metres by
 * joint_world_transform, which the rest builds on. torso_axes comes first, because describe_bone
 * needs its axes; describe_bone then takes one index of ragdoll_bones at a time. Capsule ends are
 * given in the bone's own frame, while joint axes stay in world directions. A missing skeleton
 * joint gives nullopt instead of a partial shape.
 */
#include "brenvik/sim/ragdolls/ragdoll_description.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenvik/game/world/vec_math.hpp"
#include "ragdolls/quat_math.hpp"

namespace brenvik::sim {
namespace {

using game::BoneCapsule;
using game::JointKind;
using game::RagdollJoint;
using game::Quat;

constexpr Vec3 down{0, -1, 0};
constexpr Vec3 up{0, 1, 0};

// The length goes to printf as a precision because a string_view need not end in a null character.
// Being noreturn, it also lets fling_share end without a return value.
[[noreturn]] void not_in_bone_table(std::string_view name) {
  std::fprintf(stderr, "internal error: \"%.*s\" is not in the bone table\n", static_cast<int>(name.size()),
               name.data());
  std::abort();
}

// The name with its part word replaced: "lknee" with "knee" -> "ankle" gives "lankle".
std::string neighbour(std::string_view name, std::string_view part, std::string_view other) {
  // Just the first occurrence is replaced and the side letter is kept, so a left bone finds its
  // left neighbour. A name without the part comes back unchanged.
  std::string out(name);
  const auto at = out.find(part);
  if (at != std::string::npos) out.replace(at, part.size(), other);
  return out;
}

// For this kind of joint lo and hi carry the swing and twist limits in radians, not the two ends
// of one range.
RagdollJoint cone(const Vec3& axis, float swing, float twist) {
  RagdollJoint j;
  j.kind = JointKind::SwingTwist;
  j.axis = axis;
  j.lo = swing;
  j.hi = twist;
  return j;
}

// The share scales the fling velocity; the lift is then added to its y part whatever the fling
// was.
struct Share {
  float share, lift;
};

// The legs take a larger share than the chest and arms, so an impact starts the body turning as
// well as moving. A bone added to the table needs a row here, since an unlisted name aborts the
// program.
Share fling_share(std::string_view bone) {
  if (bone == "lhip" || bone == "rhip") return {0.8f, 0.5f};
  if (bone == "lknee" || bone == "rknee") return {0.85f, 0.4f};
  if (bone == "<root>") return {0.6f, 0.5f};
  if (bone == "stomach") return {0.5f, 0.3f};
  if (bone == "chest" || bone == "lowerneck" || bone == "lshoulder" || bone == "rshoulder" || bone == "lelbow" ||
      bone == "relbow")
    return {0.35f, 0.0f};
  not_in_bone_table(bone);
}

}  // namespace

game::RagdollParams ragdoll_params(const RagdollKnock& knock) {
  game::RagdollParams p;
  if (std::holds_alternative<knock::Hit>(knock)) {
    p.bend_to_target = 1;
    p.target_bend = 1.2f;
    p.stiffness = 300.0f;
    p.damping = 25.0f;
    p.delay = 0.15f;
    p.time_constant = 0.3f;
    p.floor = 0.04f;
    p.extra_damping = 6.0f;
    p.strength = 1.0f;
  } else {
    p.bend_to_target = 0;
    p.stiffness = 700.0f;
    p.damping = 45.0f;
    p.delay = 0.4f;
    p.time_constant = 1.0f;
    // The knock is not a Hit here; std::get throws if it holds anything other than an Impact.
    p.floor = std::get<knock::Impact>(knock).alive ? 0.45f : 0.3f;
    p.extra_damping = 9.0f;
    p.strength = 0.85f;
  }
  return p;
}

// The joint matrices are in centimetres relative to the character, so the translation is scaled
// first, then turned by the heading and last moved by the frame's position. With no turn, a
// translation of (0, 90, 10) at position (5, 0, 5) gives (5, 0.9, 5.1). The name "<root>" skips
// the name search and takes frame.root.
std::optional<JointTransform> joint_world_transform(const KnockFrame& frame, std::string_view name) {
  std::uint32_t joint = frame.root;
  if (name != "<root>") {
    const auto found = anim::joint_index_by_name(*frame.skeleton, name);
    if (!found) return std::nullopt;
    joint = *found;
  }
  const glm::mat4& m = frame.matrices->at(joint);
  const Quat q_h = heading_rotation(frame.heading);
  const Vec3 t{m[3][0] * 0.01f, m[3][1] * 0.01f, m[3][2] * 0.01f};
  return JointTransform{game::add(frame.position, rotate_by_cross(q_h, t)),
                        normalised(q_h * from_glm(anim::matrix_rotation(m)))};
}

// Undoes a joint's world transform: the origin is taken off before the inverse turn. The conjugate
// is the inverse only for a unit quaternion, which is why joint_world_transform normalises its
// rotation.
Vec3 local_point(const Quat& r, const Vec3& o, const Vec3& p) { return rotate_by_cross(conjugate(r), game::sub(p, o)); }

std::optional<TorsoAxes> torso_axes(const KnockFrame& frame) {
  // Looked up in this order; the first missing one ends the description.
  static constexpr std::array<std::string_view, 7> names = {"lhip", "rhip", "stomach", "chest",
                                                            "sternum", "lowerneck", "neck"};
  std::array<Vec3, 7> p;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto t = joint_world_transform(frame, names[i]);
    if (!t) return std::nullopt;
    p[i] = t->position;
  }
  // The hips and the sternum were looked up just to make sure they exist; the axes come from these
  // four.
  const Vec3 &stomach = p[2], &chest = p[3], &lowerneck = p[5], &neck = p[6];
  TorsoAxes axes;
  axes.forward = direction(rotate_by_cross(heading_rotation(frame.heading), Vec3{0, 0, 1}), Vec3{0, 0, 1});
  axes.head_up = direction(game::sub(neck, lowerneck), up);
  // The skeleton joints used here end at the neck, so the top of the head is put 0.1 m further
  // along the line from lowerneck to neck.
  axes.head_top = game::add(neck, game::scale(axes.head_up, 0.1f));
  axes.chest_up = direction(game::sub(lowerneck, chest), up);
  axes.stomach_up = direction(game::sub(chest, stomach), up);
  return axes;
}

std::optional<BoneShape> describe_bone(const KnockFrame& frame, const TorsoAxes& axes, std::size_t bone) {
  const std::string_view name = ragdoll_bones.at(bone).name;
  const auto own = joint_world_transform(frame, name);
  if (!own) return std::nullopt;
  auto world = [&](std::string_view joint) -> std::optional<Vec3> {
    const auto t = joint_world_transform(frame, joint);
    return t ? std::optional<Vec3>(t->position) : std::nullopt;
  };
  auto local = [&](const Vec3& p) { return local_point(own->rotation, own->position, p); };
  const Vec3 origin{};
  const Vec3& F = axes.forward;

  BoneShape shape;
  // Bone 0 is the root of the ragdoll; it hangs from nothing and keeps the default joint.
  shape.has_joint = bone != 0;
  shape.torso = bone <= 3;
  switch (bone) {
    case 0: {
      const auto r = world("rhip"), l = world("lhip");
      if (!r || !l) return std::nullopt;
      shape.capsules = {BoneCapsule{local(*r), local(*l), 0.11f}};
      break;
    }
    case 1: {
      const auto chest = world("chest");
      if (!chest) return std::nullopt;
      shape.capsules = {BoneCapsule{origin, local(*chest), 0.12f}};
      shape.joint = cone(axes.stomach_up, 0.4f, 0.3f);
      break;
    }
    case 2: {
      const auto sternum = world("sternum");
      if (!sternum) return std::nullopt;
      shape.capsules = {BoneCapsule{origin, local(*sternum), 0.13f}};
      shape.joint = cone(axes.chest_up, 0.3f, 0.3f);
      break;
    }
    case 3: {
      const auto neck = world("neck");
      if (!neck) return std::nullopt;
      shape.capsules = {BoneCapsule{local(*neck), local(axes.head_top), 0.1f}};
      shape.joint = cone(axes.head_up, 0.6f, 0.7f);
      break;
    }
    case 4:
    case 5: {
      const auto elbow = world(neighbour(name, "shoulder", "elbow"));
      if (!elbow) return std::nullopt;
      shape.capsules = {BoneCapsule{origin, local(*elbow), 0.05f}};
      shape.joint = cone(direction(game::sub(*elbow, own->position), down), 1.3f, 0.9f);
      break;
    }
    case 6:
    case 7: {
      const auto shoulder = world(neighbour(name, "elbow", "shoulder"));
      const auto wrist = world(neighbour(name, "elbow", "wrist"));
      if (!shoulder || !wrist) return std::nullopt;
      const Vec3 U = direction(game::sub(own->position, *shoulder), down);
      const Vec3 A = direction(game::sub(*wrist, own->position), down);
      // The capsule runs 0.14 m past the wrist along the forearm, so the hand needs no body of its
      // own.
      const Vec3 hand_end = game::add(*wrist, game::scale(A, 0.14f));
      shape.capsules = {BoneCapsule{origin, local(hand_end), 0.045f}};
      // With the arm straight down and F = (0, 0, 1) the cross product is (-1, 0, 0), the same as
      // the second argument. A positive turn about it swings the forearm forward. The product
      // vanishes when the arm points along F.
      const Vec3 axis = direction(game::cross(U, F), Vec3{-F.z, 0, F.x});
      shape.joint = game::hinge_joint_limits(axis, U, A, 0.0f, 2.5f, 0);
      break;
    }
    case 8:
    case 9: {
      const auto knee = world(neighbour(name, "hip", "knee"));
      if (!knee) return std::nullopt;
      shape.capsules = {BoneCapsule{origin, local(*knee), 0.075f}};
      shape.joint = cone(direction(game::sub(*knee, own->position), down), 1.1f, 0.45f);
      break;
    }
    default: {  // 10, 11: the knees
      const auto hip = world(neighbour(name, "knee", "hip"));
      const auto ankle = world(neighbour(name, "knee", "ankle"));
      const auto toes = world(neighbour(name, "knee", "toes"));
      if (!hip || !ankle || !toes) return std::nullopt;
      // The foot is a second capsule on the same body, so it stays rigid with the shin.
      shape.capsules = {BoneCapsule{origin, local(*ankle), 0.055f}, BoneCapsule{local(*ankle), local(*toes), 0.045f}};
      const Vec3 T = direction(game::sub(own->position, *hip), down);
      const Vec3 S = direction(game::sub(*ankle, own->position), down);
      // The factors are in the opposite order to the elbow's: a leg straight down with F = (0, 0,
      // 1) gives (1, 0, 0), and a positive turn swings the shin backward.
      const Vec3 axis = direction(game::cross(F, T), Vec3{F.z, 0, -F.x});
      shape.joint = game::hinge_joint_limits(axis, T, S, 0.0f, 2.4f, 1);
      break;
    }
  }
  return shape;
}

Vec3 bone_fling_velocity(std::string_view bone, const Vec3& d) {
  const Share s = fling_share(bone);
  // For "lhip" and d = (10, 2, 0) this gives (8, 1.6 + 0.5, 0) = (8, 2.1, 0).
  return {s.share * d.x, s.share * d.y + s.lift, s.share * d.z};
}

Vec3 bone_start_velocity(const RagdollKnock& knock, std::size_t bone) {
  const std::string_view name = ragdoll_bones.at(bone).name;
  if (const auto* hit = std::get_if<knock::Hit>(&knock)) return hit->velocity;
  const auto& impact = std::get<knock::Impact>(knock);
  const Vec3 &f = impact.fling_velocity, &c = impact.carried_velocity;
  // Horizontally a bone moves from the carried velocity towards the fling velocity by its share:
  // with c.x = 4, f.x = 10 and the stomach's 0.5 it starts at 7. The vertical fling is taken
  // whole, without subtracting c.y.
  return game::add(c, bone_fling_velocity(name, {f.x - c.x, f.y, f.z - c.z}));
}

}  // namespace brenvik::sim
