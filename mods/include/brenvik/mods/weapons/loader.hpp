#pragma once
// Loading the weapons of the active mods: every sub-folder of a mod's `weapons` folder is one
// weapon, named by the folder, built from its optional `weapon.ron` laid over the weapon it
// builds on, with an optional model and, for a gun carried in pairs, its twin. A weapon that
// fails a check is left out and reported; the others go on.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/game/combat/weapon/weapon_def.hpp"
#include "brenvik/mods/lib/active_mod.hpp"
#include "brenvik/mods/weapons/model_nodes.hpp"

namespace brenvik::mods {

struct ModWeapon {
  std::string mod_id;
  std::string name;  // the weapon folder's name
  std::optional<std::filesystem::path> model_file;
  game::WeaponDef weapon;
  std::optional<game::WeaponDef> twin;  // two of this gun, one in each hand
};

struct WeaponProblem {
  std::string mod_id;
  std::string name;     // the folder's name as read; empty when it is not UTF-8
  std::string message;  // the error with its causes, each after ": "
};

struct LoadedWeapons {
  // In order of first loading; a weapon of an earlier mod's name takes that weapon's place.
  std::vector<ModWeapon> weapons;
  std::vector<WeaponProblem> problems;  // in the order met
};

// The thrown template: the base of a weapon that becomes thrown although its base is not.
game::WeaponDef thrown_template();

// Loads the weapons of the mods, in their order. `read_tree` reads a gun's model for its
// muzzle node.
LoadedWeapons load_weapon_mods(std::span<const ActiveMod> mods, const ModelTreeReader& read_tree = read_model_tree);

// load_weapon_mods, with every problem logged as a warning "mod {}: weapon {}: {}" (target
// brenvik_mods::weapons; the mod id and the weapon name quoted).
std::vector<ModWeapon> collect_mod_weapons(std::span<const ActiveMod> mods,
                                           const ModelTreeReader& read_tree = read_model_tree);

}  // namespace brenvik::mods
