#include "brenvik/game/police/officers/characters.hpp"

#include <algorithm>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"

namespace brenvik::game {
namespace {

const core::log::Logger& combat_log() {
  static const core::log::Logger logger("brenvik_game::combat");
  return logger;
}

constexpr float pi = 3.1415927f;
constexpr float seat_to_feet = 1.03f;

WeaponState loaded_weapon(const CharacterWeapon& w) {
  WeaponState state;
  state.weapon = w.weapon;
  const WeaponDef& def = weapon_def(w.weapon);  // the registry's read lock is held inside
  const std::uint32_t magazine = def.magazine;
  const std::uint32_t r = std::max(w.rounds, magazine);
  state.rounds = std::min(magazine, r);
  state.rounds2 = def.single ? std::min(magazine, r - state.rounds) : 0;
  state.reserve = std::min(def.max_reserve, r - state.rounds - state.rounds2);
  return state;
}

std::string car_text(std::optional<CarId> car) { return car ? "Some(" + debug_text(*car) + ")" : "None"; }

}  // namespace

ActorId spawn_character(CombatState& combat, NpcSpawnRequest request, std::optional<CharacterWeapon> weapon) {
  request.weapon = weapon ? std::optional<WeaponState>(loaded_weapon(*weapon)) : std::nullopt;
  return ActorId{spawn_armed_npc(combat, request)};
}

void start_car_clip(CombatState& combat, ActorId character, std::optional<CarId> car, const Vec3& seat_point,
                    float heading, std::uint32_t clip, float ground, std::uint8_t side) {
  if (!lookup_by_u32(combat.clip_map, clip)) {
    if (combat_log().enabled(core::log::Level::warn))
      combat_log().warn("combat: {} out of {} without clip {} ({} car clips)", debug_text(character), car_text(car),
                        clip, combat.clip_map.size());
    return;
  }
  auto npc = std::find_if(combat.npcs.begin(), combat.npcs.end(),
                          [&](const ArmedNpc& n) { return n.id == character.value; });
  if (npc == combat.npcs.end()) return;
  const Vec3 feet{seat_point.x, seat_point.y - seat_to_feet, seat_point.z};
  npc->pos = feet;
  npc->body.position = feet;
  npc->body.yaw = heading;
  npc->facing = wrap_heading(pi - heading);
  npc->body.velocity = {};
  reset_body_motion(npc->body);
  npc->order = npc_order::Passive{};
  npc->goal.reset();
  npc->path = {};
  npc->action.reset();
  npc->glide.reset();
  npc->clip_motion = ClipMotion{clip, 0.0f, ground, side == 1, car, false};
}

}  // namespace brenvik::game
