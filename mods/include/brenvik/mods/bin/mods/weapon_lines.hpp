#pragma once
// The lines of one weapon in the weapons report, apart from its model.

#include <string>
#include <vector>

#include "brenvik/game/combat/weapon/weapon_def.hpp"

namespace brenvik::mods::tool {

// Whether a mod weapon of this name takes a built-in weapon's place: the name trimmed equals a
// built-in name without ASCII case.
bool replaces_builtin(std::string_view name);
// The body lines: the melee line; the two gun lines; or the two lines of a thrown weapon.
std::vector<std::string> weapon_body_lines(const game::WeaponDef& weapon);
// "      pair {}: every {} s, reload {} s".
std::string pair_line(const game::WeaponDef& pair);

}  // namespace brenvik::mods::tool
