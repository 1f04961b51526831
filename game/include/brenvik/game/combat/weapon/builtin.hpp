#pragma once
// The game's 11 built-in weapons, a fixed table by index.

#include <array>
#include <span>
#include <string_view>

#include "brenvik/game/combat/weapon/weapon_def.hpp"

namespace brenvik::game {

inline constexpr std::size_t builtin_weapon_count = 11;

namespace weapon {
inline constexpr WeaponIndex pistol = 0;
inline constexpr WeaponIndex shotgun = 1;
inline constexpr WeaponIndex ak47 = 2;
inline constexpr WeaponIndex twin_pistols = 3;
inline constexpr WeaponIndex smg = 4;
inline constexpr WeaponIndex sawn_off = 5;
inline constexpr WeaponIndex twin_smg = 6;
inline constexpr WeaponIndex truncheon = 7;
inline constexpr WeaponIndex cleaver = 8;
inline constexpr WeaponIndex bat = 9;
inline constexpr WeaponIndex crowbar = 10;
}  // namespace weapon

// The built-in records as built in, by index 0 to 10 (never a mod's replacement).
std::span<const WeaponDef, builtin_weapon_count> builtin_weapons();

}  // namespace brenvik::game
