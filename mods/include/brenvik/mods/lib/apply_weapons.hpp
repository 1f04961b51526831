#pragma once
// Merging the mods' weapons into the process-wide weapon registry at start-up: a weapon named
// after a built-in one replaces it in place (with its twin, for the guns that have one), a
// weapon named after an earlier mod weapon replaces that one in place, any other is added.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/weapon_def.hpp"
#include "brenvik/mods/weapons/loader.hpp"

namespace brenvik::mods {

// What the registry holds after the merge: the replaced built-in slots and the mod weapons in
// index order (index 11 + position), every record's name, index and twin links set.
struct WeaponMergePlan {
  std::array<std::optional<game::WeaponDef>, game::builtin_weapon_count> slots;
  std::vector<game::WeaponDef> added;
};

WeaponMergePlan plan_weapon_merge(std::span<const ModWeapon> weapons);

// Clears the registry and writes the plan under its write lock, logging
// "mod weapons: {} added ({}), {} replaced" when anything was merged.
void merge_mod_weapons(std::span<const ModWeapon> weapons);

}  // namespace brenvik::mods
