#pragma once
// The shape through which shots and blows hit characters: eleven capsules for head, trunk,
// arms and legs, each tagged with a body part, inside a bounding sphere; built from a position
// and posture or from a posed skeleton.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <glm/mat4x4.hpp>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::anim {
struct Skeleton;
}

namespace brenvik::game {

// Body parts: 0 head, 1 chest, 2 belly, 3 left arm, 4 right arm, 5 left leg, 6 right leg.
struct Capsule {
  Vec3 a, b;
  float radius = 0;
  std::uint8_t part = 0;
};

inline constexpr std::size_t capsule_count = 11;

struct HitCapsules {
  std::array<Capsule, capsule_count> capsules{};
  Vec3 centre;
  float radius = 0;
};

struct CapsuleSegment {
  Vec3 a, b;
};

// The joints the posed capsules follow, as indices into a skeleton's joint list.
struct HitboxBones {
  std::uint32_t root = 0, chest = 0, sternum = 0, lowerneck = 0, neck = 0, lshoulder = 0, rshoulder = 0, lelbow = 0,
                relbow = 0, lwrist = 0, rwrist = 0, lhip = 0, rhip = 0, lknee = 0, rknee = 0, lankle = 0, rankle = 0;
};

struct CapsuleHit {
  float distance = 0;
  Vec3 point;
  Vec3 normal;
  std::uint8_t part = 0;
};

// The capsules of the segments with their table radii and parts, and the sphere around them.
HitCapsules make_capsules(const std::array<CapsuleSegment, capsule_count>& segments);
// A standing (or crouched, or aiming) body at `position` facing heading h ((sin h, 0, cos h)),
// its offsets scaled by `scale` (the radii are not).
HitCapsules hit_capsules(const Vec3& position, float heading, bool crouched, bool aiming, float scale);
// None when the skeleton lacks one of the joints.
std::optional<HitboxBones> hitbox_bones(const anim::Skeleton& skeleton);
// The capsules of a posed skeleton: model-space joint matrices (one per joint, every index of
// `bones` below their count) taken to the world by `world`.
HitCapsules posed_hit_capsules(const HitboxBones& bones, std::span<const glm::mat4> joints, const glm::mat4& world);
// The nearest capsule the unit ray meets within `longest`, the earlier on a tie.
std::optional<CapsuleHit> ray_hit_capsules(const HitCapsules& capsules, const Vec3& origin, const Vec3& direction,
                                           float longest);
// Every end point and the sphere's centre move by minus the offset.
void shift_capsules(HitCapsules& capsules, const Vec3& offset);

}  // namespace brenvik::game
