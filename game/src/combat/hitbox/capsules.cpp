/*
 * Builds the set of capsules that stands for a body in hit tests, and casts rays against it.
 * hit_capsules poses a fixed table from position, heading and stance, while posed_hit_capsules
 * reads animated joints through the indices that hitbox_bones found. Both finish in make_capsules,
 * which adds radii, part numbers and a bounding sphere that ray_hit_capsules uses to turn rays
 * away early. Segments are matched to rows by index, so both sources must keep the same order.
 */
#include "brenvik/game/combat/hitbox/capsules.hpp"

#include <cmath>
#include <string_view>

#include "brenvik/anim/lib/skeleton.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/hitbox/aim.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

struct CapsuleRow {
  float radius;
  std::uint8_t part;
};
// The two halves of a limb share a part number: entries 3 and 4 both report part 3.
constexpr CapsuleRow rows[capsule_count] = {{0.12f, 0}, {0.17f, 1},  {0.16f, 2},  {0.065f, 3}, {0.055f, 3}, {0.065f, 4},
                                            {0.055f, 4}, {0.09f, 5}, {0.07f, 5}, {0.09f, 6},  {0.07f, 6}};

// Standing, not aiming, in the body's own frame (x to its left, y up, z forward).
constexpr CapsuleSegment standing[capsule_count] = {
    {{0, 1.57f, 0}, {0, 1.78f, 0}},
    {{0, 1.20f, 0}, {0, 1.45f, 0}},
    {{0, 0.95f, 0}, {0, 1.15f, 0}},
    {{0.20f, 1.42f, 0}, {0.24f, 1.13f, 0}},
    {{0.24f, 1.13f, 0}, {0.18f, 0.85f, 0.05f}},
    {{-0.20f, 1.42f, 0}, {-0.24f, 1.13f, 0}},
    {{-0.24f, 1.13f, 0}, {-0.12f, 0.85f, 0.05f}},
    {{0.10f, 0.93f, 0.04f}, {0.10f, 0.50f, 0.02f}},
    {{0.10f, 0.50f, 0.02f}, {0.10f, 0.08f, 0}},
    {{-0.10f, 0.93f, 0.04f}, {-0.10f, 0.50f, 0.02f}},
    {{-0.10f, 0.50f, 0.02f}, {-0.10f, 0.08f, 0}},
};

Vec3 joint_point(std::span<const glm::mat4> joints, std::uint32_t index, const glm::mat4& world) {
  // Column 3 of a joint matrix holds its translation, so this carries the joint's origin into
  // world space.
  const glm::vec4 p = world * glm::vec4(glm::vec3(joints[index][3]), 1.0f);
  return {p.x, p.y, p.z};
}

}  // namespace

HitCapsules make_capsules(const std::array<CapsuleSegment, capsule_count>& segments) {
  HitCapsules c;
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i < capsule_count; ++i) {
    c.capsules[i] = {segments[i].a, segments[i].b, rows[i].radius, rows[i].part};
    for (const Vec3& p : {segments[i].a, segments[i].b}) {
      lo = {core::fmin(lo.x, p.x), core::fmin(lo.y, p.y), core::fmin(lo.z, p.z)};
      hi = {core::fmax(hi.x, p.x), core::fmax(hi.y, p.y), core::fmax(hi.z, p.z)};
    }
  }
  c.centre = scale(add(lo, hi), 0.5f);
  const Vec3 diagonal = sub(hi, lo);
  // The box encloses only the axis ends, so 0.2 is added for thickness; it must stay at or above
  // the largest radius in rows, now 0.17.
  c.radius = 0.5f * std::sqrt(dot(diagonal, diagonal)) + 0.2f;
  const bool finite = std::isfinite(c.centre.x) && std::isfinite(c.centre.y) && std::isfinite(c.centre.z) &&
                      std::isfinite(c.radius);
  // A sphere of radius 0 at the origin makes ray_hit_capsules turn away any ray that does not pass
  // through that point.
  if (!finite) c.centre = {}, c.radius = 0;
  return c;
}

HitCapsules hit_capsules(const Vec3& p, float h, bool crouched, bool aiming, float s) {
  std::array<CapsuleSegment, capsule_count> seg;
  for (std::size_t i = 0; i < capsule_count; ++i) seg[i] = standing[i];
  if (aiming) {
    // The end of one arm segment is the start of the next, so both are set together to keep the
    // arm joined.
    seg[3].b = seg[4].a = {0.24f, 1.30f, 0.30f};
    seg[5].b = seg[6].a = {-0.24f, 1.30f, 0.30f};
    seg[4].b = {0.18f, 1.38f, 0.55f};
    seg[6].b = {-0.12f, 1.38f, 0.55f};
  }
  if (crouched) {
    // Coming after the aiming pose, this lowers raised arms as well: a wrist at 1.38 drops to
    // about 0.94.
    for (CapsuleSegment& g : seg) g.a.y *= 0.68f, g.b.y *= 0.68f;
    seg[7].b.z = seg[8].a.z = seg[9].b.z = seg[10].a.z = 0.35f;
    seg[8].b.z = seg[10].b.z = 0.05f;
  }
  const float ch = std::cos(h), sh = std::sin(h);
  auto to_world = [&](Vec3 l) {
    // The heading turns about y: at h = 0 forward is world z, and at a quarter turn it is world x.
    return Vec3{p.x + s * (l.x * ch + l.z * sh), p.y + s * l.y, p.z + s * (l.z * ch - l.x * sh)};
  };
  // Only the axes are scaled by s; make_capsules takes the radii from rows as they are.
  for (CapsuleSegment& g : seg) g = {to_world(g.a), to_world(g.b)};
  return make_capsules(seg);
}

std::optional<HitboxBones> hitbox_bones(const anim::Skeleton& skeleton) {
  HitboxBones b;
  if (const auto root = anim::joint_index_by_name(skeleton, "generic_man"))
    b.root = *root;
  else if (const auto parentless = anim::root_joint(skeleton))
    b.root = *parentless;
  else
    return std::nullopt;
  const std::pair<std::string_view, std::uint32_t*> joints[] = {
      {"chest", &b.chest},   {"sternum", &b.sternum}, {"lowerneck", &b.lowerneck}, {"neck", &b.neck},
      {"lshoulder", &b.lshoulder}, {"rshoulder", &b.rshoulder}, {"lelbow", &b.lelbow}, {"relbow", &b.relbow},
      {"lwrist", &b.lwrist}, {"rwrist", &b.rwrist}, {"lhip", &b.lhip},  {"rhip", &b.rhip},
      {"lknee", &b.lknee},   {"rknee", &b.rknee},   {"lankle", &b.lankle}, {"rankle", &b.rankle},
  };
  for (const auto& [name, slot] : joints) {
    const auto index = anim::joint_index_by_name(skeleton, name);
    // One absent joint fails the whole lookup, so a returned set has every index filled.
    if (!index) return std::nullopt;
    *slot = *index;
  }
  return b;
}

// joints must cover every index in bones, as joint_point does no range check; use the pose of the
// skeleton given to hitbox_bones.
HitCapsules posed_hit_capsules(const HitboxBones& bones, std::span<const glm::mat4> joints, const glm::mat4& world) {
  auto at = [&](std::uint32_t j) { return joint_point(joints, j, world); };
  const Vec3 neck = at(bones.neck), lowerneck = at(bones.lowerneck);
  const Vec3 up = sub(neck, lowerneck);
  const float inverse = 1 / std::sqrt(dot(up, up));
  // The head extends 0.2 beyond the neck along the line from lowerneck, or straight up when the
  // two joints coincide.
  const Vec3 head_top = std::isfinite(inverse) && inverse > 0 ? add(neck, scale(up, 0.2f * inverse))
                                                               : add(neck, Vec3{0, 0.2f, 0});
  const std::array<CapsuleSegment, capsule_count> seg = {{
      {neck, head_top},
      {at(bones.sternum), lowerneck},
      {at(bones.root), at(bones.chest)},
      {at(bones.lshoulder), at(bones.lelbow)},
      {at(bones.lelbow), at(bones.lwrist)},
      {at(bones.rshoulder), at(bones.relbow)},
      {at(bones.relbow), at(bones.rwrist)},
      {at(bones.lhip), at(bones.lknee)},
      {at(bones.lknee), at(bones.lankle)},
      {at(bones.rhip), at(bones.rknee)},
      {at(bones.rknee), at(bones.rankle)},
  }};
  return make_capsules(seg);
}

std::optional<CapsuleHit> ray_hit_capsules(const HitCapsules& c, const Vec3& o, const Vec3& u, float longest) {
  const Vec3 m = sub(o, c.centre);
  const float b = dot(m, u), k = dot(m, m) - c.radius * c.radius;
  // Rejects a ray that starts outside the sphere and points away from it, or whose line misses it.
  // Both tests rely on u being of unit length.
  if ((b > 0 && k > 0) || k > b * b) return std::nullopt;
  const Capsule* best = nullptr;
  float best_t = 0;
  for (const Capsule& cap : c.capsules) {
    const auto t = ray_capsule_hit(o, u, cap.a, cap.b, cap.radius);
    if (!t || *t > longest) continue;
    if (!best || *t < best_t) best = &cap, best_t = *t;
  }
  if (!best) return std::nullopt;
  const Vec3 p = add(o, scale(u, best_t));
  const Vec3 e = sub(best->b, best->a);
  const float l2 = dot(e, e);
  const Vec3 q = l2 < 1e-12f ? best->a : add(best->a, scale(e, core::fclamp(dot(sub(p, best->a), e) / l2, 0.0f, 1.0f)));
  const Vec3 away = sub(p, q);
  const float inverse = 1 / std::sqrt(dot(away, away));
  // The normal points from the nearest axis point to the hit. When the hit lies on the axis itself
  // there is no such direction, so the reversed ray is used.
  const Vec3 normal = std::isfinite(inverse) && inverse > 0 ? scale(away, inverse) : scale(u, -1);
  return CapsuleHit{best_t, p, normal, best->part};
}

void shift_capsules(HitCapsules& c, const Vec3& offset) {
  for (Capsule& cap : c.capsules) cap.a = sub(cap.a, offset), cap.b = sub(cap.b, offset);
  // The sphere has to move with the capsules, or the early test would reject rays against the old
  // place.
  c.centre = sub(c.centre, offset);
}

}  // namespace brenvik::game
