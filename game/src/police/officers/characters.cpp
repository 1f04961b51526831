/*
 * Creates armed characters for the police, starts their car clips and looks them up by id.
 * spawn_police_officer goes through spawn_character, which loads the weapon, and then flags the
 * new character. The characters live in combat.npcs and callers hold ids, so find_character is the
 * way back to one, and character_alive accepts its null result.
 */
#include "brenvik/game/police/officers/characters.hpp"

#include <algorithm>
#include <array>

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
  // Fewer rounds than a magazine are raised to a full one. With a magazine of 12 and 60 rounds, 12
  // are loaded and 48 go to reserve, or 12, 12 and 36 when def.single is set; max_reserve caps the
  // last figure.
  const std::uint32_t r = std::max(w.rounds, magazine);
  state.rounds = std::min(magazine, r);
  state.rounds2 = def.single ? std::min(magazine, r - state.rounds) : 0;
  state.reserve = std::min(def.max_reserve, r - state.rounds - state.rounds2);
  return state;
}

std::string car_text(std::optional<CarId> car) { return car ? "Some(" + debug_text(*car) + ")" : "None"; }

constexpr std::array<const char*, 3> female_cops{"cast/cop8_female.bnt", "cast/cop9_female.bnt",
                                                 "cast/cop12_female.bnt"};
constexpr std::array<const char*, 4> male_cops{"cast/cop1.bnt", "cast/cop2.bnt", "cast/cop5.bnt", "cast/cop6.bnt"};
constexpr std::uint32_t police_rounds = 60;

}  // namespace

ActorId spawn_character(CombatState& combat, NpcSpawnRequest request, std::optional<CharacterWeapon> weapon) {
  // Replaces whatever weapon the request carried, so passing no weapon leaves the character
  // unarmed.
  request.weapon = weapon ? std::optional<WeaponState>(loaded_weapon(*weapon)) : std::nullopt;
  return ActorId{spawn_armed_npc(combat, request)};
}

void start_car_clip(CombatState& combat, ActorId character, std::optional<CarId> car, const Vec3& seat_point,
                    float heading, std::uint32_t clip, float ground, std::uint8_t side) {
  // An unknown clip is refused before anything changes, so the character keeps its place and
  // orders.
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
  // Position and heading are each held twice, so both copies are set together; facing is pi minus
  // the yaw, wrapped.
  npc->pos = feet;
  npc->body.position = feet;
  npc->body.yaw = heading;
  npc->facing = wrap_heading(pi - heading);
  npc->body.velocity = {};
  reset_body_motion(npc->body);
  // Order, goal, path and action are dropped so that nothing from before the clip is left to
  // resume.
  npc->order = npc_order::Passive{};
  npc->goal.reset();
  npc->path = {};
  npc->action.reset();
  npc->glide.reset();
  npc->clip_motion = ClipMotion{clip, 0.0f, ground, side == 1, car, false};
}

ActorId spawn_police_officer(CombatState& combat, std::string model, const Vec3& position, float heading) {
  NpcSpawnRequest request;
  request.model = std::move(model);
  request.position = position;
  request.heading = heading;
  request.order = npc_order::Passive{};
  const ActorId id = spawn_character(combat, std::move(request), CharacterWeapon{0, police_rounds});
  if (ArmedNpc* npc = find_character(combat, id)) npc->police_flag = true;
  return id;
}

std::string random_cop_model(core::XorShift64Star& rng) {
  // Both numbers are drawn whichever list is used, so a call moves the generator on by two. A
  // first draw of 20 and a second of 4 give female_cops[1].
  const std::uint64_t first = rng.next();
  const std::uint64_t second = rng.next();
  if (first % 10 == 0) return female_cops[second % female_cops.size()];
  return male_cops[second % male_cops.size()];
}

// The pointer refers to an element of combat.npcs, so look it up again after characters are added
// or removed.
ArmedNpc* find_character(CombatState& combat, ActorId id) {
  auto npc = std::find_if(combat.npcs.begin(), combat.npcs.end(), [&](const ArmedNpc& n) { return n.id == id.value; });
  return npc == combat.npcs.end() ? nullptr : &*npc;
}

const ArmedNpc* find_character(const CombatState& combat, ActorId id) {
  auto npc = std::find_if(combat.npcs.begin(), combat.npcs.end(), [&](const ArmedNpc& n) { return n.id == id.value; });
  return npc == combat.npcs.end() ? nullptr : &*npc;
}

bool character_alive(const ArmedNpc* npc) {
  return npc != nullptr && npc->vitals.health > 0 && !std::holds_alternative<npc_state::Dead>(npc->state);
}

}  // namespace brenvik::game
