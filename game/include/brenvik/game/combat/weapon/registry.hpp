#pragma once
// The process-wide weapon registry: the 11 built-in weapons, each of which a mod may replace in
// place, then the weapons that mods add at start-up. Look-ups never fail; the records and texts
// they hand out are permanent and may be kept.
//
// Readers share a read-write lock, taken for one record access at a time. The only writer is
// the mods merge at start-up, which holds the write lock over the whole merge and builds the
// indices of names and wire ids at its end, so that look-ups by name or wire id cost one hash
// look-up rather than a pass over every weapon.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/game/combat/weapon/weapon_def.hpp"

namespace brenvik::game {

// The most weapons the 16-bit index tells apart, the built-in ones included.
inline constexpr std::size_t max_weapon_count = 65536;

// For 0 to 10 the replacement in that slot, else the built-in record; for 11 up to 10 + the
// number of mod weapons that mod record; past the end the built-in pistol as built in.
const WeaponDef& weapon_def(WeaponIndex index);
std::string_view weapon_name(WeaponIndex index);
// The record's `single` when it has one, else the index itself.
WeaponIndex weapon_single(WeaponIndex index);
// The number of mod weapons added by the merge.
std::size_t mod_weapon_count();

// A registered weapon whose name equals the text trimmed of Unicode white space (same length,
// ASCII letters compared without case; the first in index order wins), else a legacy alias.
std::optional<WeaponIndex> weapon_by_name(std::string_view text);
// 0: none; 1 to 11: index id - 1; else the first mod weapon whose wire id is equal.
std::optional<WeaponIndex> weapon_by_wire_id(WeaponWireId id);
// index + 1 below 11, else the name hash.
WeaponWireId weapon_wire_id(WeaponIndex index);
// FNV-1a 32-bit over the name's bytes with A to Z lowered; 256 added to a hash below 256.
WeaponWireId weapon_name_wire_id(std::string_view name);

// The writer's view of the registry during the mods merge, valid only inside merge_weapons.
class WeaponMerge {
 public:
  // Empties the 11 replacement slots and the list of mod weapons.
  void clear();
  // Fills the replacement slot of built-in index 0 to 10; the record's `index` is set to it.
  // Refuses an index of 11 or more.
  core::Result<void> replace(WeaponIndex index, WeaponDef record);
  // Adds a mod weapon and returns its index; the record's `index` is set to it. Refuses a
  // weapon past the 65,536 that indices tell apart.
  core::Result<WeaponIndex> append(WeaponDef record);
  // The index that the next append gives (none when the registry is full).
  std::optional<WeaponIndex> next_index() const;

 private:
  friend core::Result<void> merge_weapons(const std::function<core::Result<void>(WeaponMerge&)>& body);
  WeaponMerge() = default;
};

// Runs the mods merge under the write lock: `body` clears the registry and writes it. The merge
// happens once per process, at start-up; a second merge is refused ("the weapon registry was
// merged already"), so that no reader sees the table change after start-up. Records replaced
// or cleared by a merge are never freed.
core::Result<void> merge_weapons(const std::function<core::Result<void>(WeaponMerge&)>& body);

// Tests only: empties the registry and allows one more merge.
void reset_weapon_registry_for_tests();

}  // namespace brenvik::game
