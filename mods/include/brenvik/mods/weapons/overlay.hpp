#pragma once
// Laying a weapon file over a finished weapon record: every key that the file gives replaces
// the field it names, the rest keeps the base's values.

#include <string_view>

#include "brenvik/game/combat/weapon/weapon_def.hpp"
#include "brenvik/mods/weapons/weapon_ron.hpp"

namespace brenvik::mods {

// π/180 as the 32-bit float that turns the file's degrees into the record's radians.
inline constexpr float degrees_to_radians = 0.017453292f;

// A new record: a copy of `base` with the file laid over it. The file must have passed
// check_weapon_ron; the overlay itself cannot fail.
game::WeaponDef apply_weapon_file(const WeaponRon& file, const game::WeaponDef& base);

// The text trimmed of Unicode white space, its ASCII letters upper-cased, interned.
std::string_view intern_sound_name(std::string_view text);

}  // namespace brenvik::mods
