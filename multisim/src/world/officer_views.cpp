#include <cmath>

#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/multisim/world_queries.hpp"

namespace brenvik::multisim {
namespace {

// The torso capsule of the player's hit capsules, as the police update last placed them.
constexpr std::size_t torso_capsule = 1;

Vec3 player_aim_point(const game::CombatState& combat) {
  const game::Capsule& torso = combat.player.capsules.capsules[torso_capsule];
  return {(torso.a.x + torso.b.x) * 0.5f, (torso.a.y + torso.b.y) * 0.5f, (torso.a.z + torso.b.z) * 0.5f};
}

// From the eye towards the aim point; straight ahead (+z) when the two are one point.
Vec3 aim_from(const Vec3& eye, const Vec3& aim_point) {
  const Vec3 d{aim_point.x - eye.x, aim_point.y - eye.y, aim_point.z - eye.z};
  const float inverse = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(std::isfinite(inverse) && inverse > 0)) return {0, 0, 1};
  return {d.x * inverse, d.y * inverse, d.z * inverse};
}

// 2 below 21 per cent of the full health, 1 below 51, else 0; a fraction that is not a number
// counts as none left.
std::uint8_t health_tier(const game::Vitals& vitals) {
  const float fraction = vitals.health / vitals.max_health;
  const float clamped = std::isnan(fraction) ? 0.0f : std::fmin(std::fmax(fraction, 0.0f), 1.0f);
  const int percent = static_cast<int>(std::floor(clamped * 100.0f + 0.0001f));
  if (percent < health_tier_one) return 2;
  if (percent < health_tier_zero) return 1;
  return 0;
}

}  // namespace

std::vector<PoliceOfficerView> police_units_view(const PlayerPolice& police) {
  std::vector<PoliceOfficerView> views;
  const Vec3 aim_point = player_aim_point(police.combat);
  for (const game::OfficerOnFoot& officer : police.state.officers) {
    const game::ArmedNpc* npc = game::find_character(police.combat, officer.npc);
    if (!npc) continue;
    PoliceOfficerView& view = views.emplace_back();
    const bool alive = game::character_alive(npc);
    view.model = npc->model;
    if (alive && npc->raised)
      view.aim = aim_from({npc->pos.x, npc->pos.y + officer_eye_height, npc->pos.z}, aim_point);
    if (npc->weapon) view.weapon = npc->weapon->weapon;
    view.npc = npc->id;
    view.position = npc->pos;
    view.heading = npc->body.yaw;
    view.velocity = npc->body.velocity;
    view.crouching = npc->crouch ? 1 : 0;
    view.alive = alive ? 1 : 0;
    if (const auto shots = police.shots_fired.find(npc->id); shots != police.shots_fired.end())
      view.shots = shots->second;
    view.health_tier = health_tier(npc->vitals);
  }
  return views;
}

}  // namespace brenvik::multisim
