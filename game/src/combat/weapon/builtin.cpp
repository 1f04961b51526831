/*
 * Holds the constant table of built-in weapons, which the registry falls back on for each slot
 * that no merge has replaced. Gun rows pass through gun() and close-combat weapons through
 * melee(), both giving a WeaponDef stamped with its own index. The table is built on the first
 * call of builtin_weapons(), and later calls return a view of the same records.
 */
#include "brenvik/game/combat/weapon/builtin.hpp"

#include <numbers>

namespace brenvik::game {
namespace {

// The rows below fill this struct by position, so the order of the fields is part of the table's
// format. Swapping two neighbours of the same type, such as fire_interval and range, would still
// compile and silently exchange their values in each gun.
struct GunRow {
  std::string_view name, legacy_name;
  SoundsDef sounds;
  float fire_interval, range;
  std::uint8_t damage, magazine, spare_magazines;
  Burst burst;
  std::uint8_t inaccuracy, melee_damage, cone;
  std::uint16_t code;
  std::optional<WeaponIndex> pairs, single;
  float reload_time;
  std::uint32_t max_reserve;
  glm::vec3 muzzle;
  std::uint8_t class_a, class_b;
  bool automatic, impact_flag, handgun;
  WeaponHold hold;
  WeaponAim aim;
  std::uint8_t rank;
};

WeaponDef gun(WeaponIndex index, const GunRow& row) {
  WeaponDef d;
  d.name = row.name;
  d.legacy_name = row.legacy_name;
  d.sounds = row.sounds;
  d.fire_interval = row.fire_interval;
  d.range = row.range;
  d.damage = row.damage;
  d.magazine = row.magazine;
  d.spare_magazines = row.spare_magazines;
  d.burst = row.burst;
  d.inaccuracy = row.inaccuracy;
  d.melee_damage = row.melee_damage;
  d.cone = row.cone;
  d.code = row.code;
  d.pairs = row.pairs;
  d.single = row.single;
  d.reload_time = row.reload_time;
  d.max_reserve = row.max_reserve;
  d.muzzle = row.muzzle;
  d.class_a = row.class_a;
  d.class_b = row.class_b;
  d.index = index;
  d.automatic = row.automatic;
  d.impact_flag = row.impact_flag;
  d.handgun = row.handgun;
  // Follows from the hold alone, not from the aim: the sawn_off row aims Long but has the Hand
  // hold, so it is not two-handed, while the shotgun and ak47 rows are.
  d.two_handed = row.hold != WeaponHold::Hand;
  d.hold = row.hold;
  d.aim = row.aim;
  d.rank = row.rank;
  return d;
}

// Fields not assigned here, among them legacy_name, magazine and max_reserve, keep the defaults of
// WeaponDef. The melee member is set here and not by gun().
WeaponDef melee(WeaponIndex index, std::string_view name, std::uint8_t melee_damage, std::uint16_t code) {
  WeaponDef d;
  d.name = name;
  d.sounds = {"PISTOLWHIP", "", ""};
  d.melee_damage = melee_damage;
  d.code = code;
  d.melee = MeleeDef{1.2f, 1.0f, std::numbers::pi_v<float> / 2.0f, 0.4f};
  d.index = index;
  d.hold = WeaponHold::Hand;
  d.aim = WeaponAim::None;
  d.rank = 1;
  return d;
}

constexpr SoundsDef pistol_sounds{"GUNSHOT1", "GLOCKEMPTY", "GLOCKRELOAD"};
constexpr SoundsDef ak47_sounds{"AUTOGUNSHOT", "GLOCKEMPTY", "AUTORELOAD"};

using enum WeaponHold;
using enum WeaponAim;

// Lookups use the index as the array position, so each row must stand at the place its weapon
// constant names; a new row goes in at its constant's value, not wherever it reads best. The pairs
// and single entries must mirror each other: pistol pairs to twin_pistols, whose single leads back
// to pistol. The legacy name is no unique key, as ak47, smg and twin_smg share one.
std::array<WeaponDef, builtin_weapon_count> make_builtins() {
  return {
      gun(weapon::pistol, {"pistol", "PISTOL", pistol_sounds, 0.25f, 35, 1, 19, 2, {1, 3}, 2, 2, 0, 254,
                           weapon::twin_pistols, std::nullopt, 1.3f, 114, {0, 0.03f, 0.09f}, 0, 2,
                           false, false, true, Hand, TwoHand, 1}),
      gun(weapon::shotgun, {"shotgun", "SHOTGUN", {"COMBATSHOT", "SAWNOFFEMPTY", "COMBATRELOAD"}, 1.0f, 15, 4,
                            5, 3, {1, 3}, 2, 3, 7, 256, std::nullopt, std::nullopt, 2.2f, 30,
                            {0, 0.04f, 0.67f}, 2, 1, false, true, false, Shotgun, Long, 2}),
      gun(weapon::ak47, {"ak47", "AK47", ak47_sounds, 0.1f, 45, 1, 60, 0, {6, 12}, 5, 3, 0, 416, std::nullopt,
                         std::nullopt, 2.2f, 240, {0, 0.04f, 0.59f}, 2, 0, true, true, false, Rifle, Long, 3}),
      gun(weapon::twin_pistols, {"twin_pistols", "TWIN_PISTOLS", pistol_sounds, 0.175f, 35, 1, 19, 0, {1, 3}, 1,
                                 2, 0, 254, std::nullopt, weapon::pistol, 1.8f, 114, {0, 0.03f, 0.09f}, 0, 2,
                                 false, false, true, Hand, Twin, 1}),
      gun(weapon::smg, {"smg", "AK47", ak47_sounds, 0.1f, 35, 1, 31, 0, {6, 12}, 3, 2, 0, 385, weapon::twin_smg,
                        std::nullopt, 1.9f, 124, {0, 0.06f, 0.32f}, 2, 0, true, false, false, Hand, TwoHand, 4}),
      gun(weapon::sawn_off, {"sawn_off", "SAWN_OFF", {"SAWNOFFSHOT", "SAWNOFFEMPTY", "SAWNOFFRELOAD"}, 0.5f, 15,
                             4, 2, 6, {1, 3}, 1, 2, 15, 388, std::nullopt, std::nullopt, 1.9f, 24,
                             {0, 0.018f, 0.37f}, 2, 1, false, true, false, Hand, Long, 2}),
      gun(weapon::twin_smg, {"twin_smg", "AK47", ak47_sounds, 0.1f, 35, 1, 31, 0, {6, 12}, 3, 2, 0, 385,
                             std::nullopt, weapon::smg, 2.4f, 124, {0, 0.06f, 0.32f}, 1, 0, true, false, false,
                             Hand, Twin, 4}),
      melee(weapon::truncheon, "truncheon", 2, 445),
      melee(weapon::cleaver, "cleaver", 3, 508),
      melee(weapon::bat, "bat", 3, 506),
      melee(weapon::crowbar, "crowbar", 2, 507),
  };
}

}  // namespace

// Initialising a local static is thread-safe, so concurrent first calls still build one table. The
// span points into it and owns nothing.
std::span<const WeaponDef, builtin_weapon_count> builtin_weapons() {
  static const std::array<WeaponDef, builtin_weapon_count> table = make_builtins();
  return table;
}

}  // namespace brenvik::game
