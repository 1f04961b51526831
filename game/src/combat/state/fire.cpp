/*
 * Resolves one NPC shot from muzzle to consequences. The ray is tested against the world, then
 * solid bodies, then characters, and each stage shortens the reach for the next, so what is found
 * last lies in front. The outcome is passed on as damage or queued as an impact event, preceded by
 * events for what the shot went through. Afterwards nearby NPCs are provoked or hear the shot and
 * its impact, which is looked up in the tail of the event queue.
 */
#include "brenvik/game/combat/state/fire.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/state/damage.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

struct SolidHit {
  std::uint32_t kind = 0, id = 0;
  BodyHit hit;
};

struct CharacterHit {
  std::uint32_t target = 0;
  CapsuleHit hit;
};

// The nearest hit over all bodies between `from` and `to` (each later body searched only up to
// the hit before it).
std::optional<SolidHit> nearest_body_hit(const std::vector<SolidBody>& bodies, const Vec3& origin, const Vec3& dir,
                                         float from, float to) {
  std::optional<SolidHit> best;
  for (const SolidBody& body : bodies) {
    const float limit = best ? best->hit.distance : to;
    if (auto hit = body_segment_cast(body, origin, dir, from, limit)) best = SolidHit{body.kind, body.id, *hit};
  }
  return best;
}

void consider(std::optional<CharacterHit>& best, std::uint32_t target, const HitCapsules& capsules,
              const Vec3& origin, const Vec3& dir, float longest) {
  auto hit = ray_hit_capsules(capsules, origin, dir, longest);
  // On equal distance the earlier candidate stays, so the order of the calls decides ties.
  if (hit && (!best || hit->distance < best->hit.distance)) best = CharacterHit{target, *hit};
}

// The body's own kind serves as the event kind, and recent_impact relies on this when it looks for
// kinds 0 and 1.
void queue_body_hit(CombatState& state, const SolidHit& s, std::uint32_t shooter, const Vec3& dir, bool impact) {
  state.events.push_back({s.kind, BodyHitEvent{s.id, s.hit.tag, shooter, s.hit.point, s.hit.normal, dir, impact}});
}

// The point of the newest impact of this shooter among the last 8 events.
std::optional<Vec3> recent_impact(const std::vector<CombatEvent>& events, std::uint32_t shooter) {
  const std::size_t first = events.size() > 8 ? events.size() - 8 : 0;
  for (std::size_t i = events.size(); i-- > first;) {
    const CombatEvent& e = events[i];
    if (e.kind == combat_event::world_impact || e.kind == combat_event::world_impact_b) {
      if (const auto* w = std::get_if<WorldImpactEvent>(&e.payload); w && w->shooter == shooter) return w->point;
    } else if (e.kind == 0 || e.kind == 1) {
      if (const auto* b = std::get_if<BodyHitEvent>(&e.payload); b && b->shooter == shooter) return b->point;
    }
  }
  return std::nullopt;
}

}  // namespace

// A handgun is shown while flags[3] is 0; other weapons are shown whenever held.
bool shows_weapon(const PlayerView& view) {
  if (!view.weapon) return false;
  if (!weapon_def(view.weapon->weapon).handgun) return true;
  return view.flags[3] == 0;
}

void npc_fire(CombatState& state, std::uint32_t shooter, WeaponIndex weapon, const Vec3& origin, const Vec3& dir,
              const FrameCollision& collision) {
  const WeaponDef& def = weapon_def(weapon);
  state.events.push_back({combat_event::shot, ShotEvent{shooter, origin, dir, weapon}});

  // The world: the ray, then the compound objects' boxes up to just past its hit.
  const float range = def.range;
  FrameHit world = collision.frame_raycast(origin, dir, range);
  const FrameHit boxes = collision.frame_shape_cast(origin, dir, world.hit() ? world.distance + 0.05f : range);
  // A box replaces the ray's hit even when it lies up to 0.05 behind it.
  if (boxes.hit()) world = boxes;
  float reach = world.hit() ? world.distance : range;

  // Solid bodies: a pass-through triangle in front is remembered and the search goes on past it.
  std::optional<SolidHit> body = nearest_body_hit(state.solid_bodies, origin, dir, 0, reach);
  std::optional<SolidHit> passed;
  // Tag 0 marks the pass-through triangle. If it is hit at 4, the second search starts at 4.05 so
  // as not to find it again, and what that search finds stops the shot whatever its tag.
  if (body && body->hit.tag[0] == 0) {
    passed = body;
    body = nearest_body_hit(state.solid_bodies, origin, dir, passed->hit.distance + 0.05f, reach);
  }
  // From here on a character behind the body can no longer be hit.
  if (body) reach = body->hit.distance;

  std::optional<CharacterHit> character;
  // A shooter id of 0 is the player, who cannot hit himself.
  if (shooter != 0 && state.player.vitals.health > 0) consider(character, 0, state.player.capsules, origin, dir, reach);
  for (const ArmedNpc& npc : state.npcs)
    if (npc.vitals.health > 0 && !std::holds_alternative<npc_state::Dead>(npc.state) && npc.id != shooter)
      consider(character, npc.id, npc.capsules, origin, dir, reach);
  for (const OtherBody& other : state.bodies)
    if (other.id != shooter) consider(character, other.id, other.capsules, origin, dir, reach);

  // Stays infinite when nothing is hit, so a remembered pass-through hit still counts below.
  float outcome = std::numeric_limits<float>::infinity();
  if (character)
    outcome = character->hit.distance;
  else if (body)
    outcome = body->hit.distance;
  else if (world.hit())
    outcome = world.distance;

  // Bodies whose first part flag has bit 0 set report a hit on that part without stopping the
  // shot, as long as it lies before the outcome.
  std::vector<SolidHit> through;
  for (const SolidBody& b : state.solid_bodies)
    if ((b.part_flags[0] & 1) != 0)
      if (auto hit = body_part0_cast(b, origin, dir, outcome)) through.push_back({b.kind, b.id, *hit});
  if (passed && passed->hit.distance < outcome) through.push_back(*passed);
  // Nearest first, so the events come in the order in which the shot meets the surfaces.
  std::stable_sort(through.begin(), through.end(),
                   [](const SolidHit& a, const SolidHit& b) { return a.hit.distance < b.hit.distance; });
  for (const SolidHit& s : through) queue_body_hit(state, s, shooter, dir, def.impact_flag);

  if (character) {
    float amount = static_cast<float>(def.damage);
    // Weapons with a cone lose damage with the square of the distance. With damage 40 and range
    // 20, a hit at 10 does 40 * (1 - 0.25) = 30, and one at full range still does 1.
    if (def.cone != 0) {
      const float r = core::fmax(range, 0.001f);
      const float d = character->hit.distance;
      amount = std::trunc(core::fmax(static_cast<float>(def.damage) * (1 - d * d / (r * r)), 1.0f));
    }
    damage_npc(state, character->target, shooter, character->hit.part, amount, character->hit.point, dir);
  } else if (body) {
    queue_body_hit(state, *body, shooter, dir, def.impact_flag);
  } else if (world.hit()) {
    state.events.push_back({combat_event::world_impact,
                            WorldImpactEvent{shooter, world.point, world.normal, world.face_value, world.hit_kind}});
  }

  // Covers NPCs without a script; those with one are reached through hear_noise below.
  for (ArmedNpc& npc : state.npcs)
    if (!npc.script && npc.id != shooter && distance(npc.pos, origin) <= state.combat_tuning.fire_value)
      provoke_npc(npc, state.rng);

  // Must come after the impact has been queued, as it reads the queue.
  const auto impact = recent_impact(state.events, shooter);
  hear_noise(state.npcs, origin, 1.0f, shooter);
  // The impact carries less far than the shot, and the shooter ignores both.
  if (impact) hear_noise(state.npcs, *impact, 0.64f, shooter);
}

}  // namespace brenvik::game
