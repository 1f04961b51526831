/*
 * Merges the weapons of mods into the game's weapon registry in two steps. plan_weapon_merge works
 * out the result without touching the registry: a weapon named like a built-in one takes its slot,
 * and the others form a list whose positions decide their indices. merge_mod_weapons then clears
 * the registry and carries the plan out. Names are compared without regard to ASCII case, and a
 * later weapon overrides an earlier one of the same name.
 */
#include "brenvik/mods/lib/apply_weapons.hpp"

#include <algorithm>
#include <string>

#include <fmt/ranges.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/names.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::mods {
namespace {

using game::WeaponDef;
using game::WeaponIndex;

const core::log::Logger weapon_logger("brenvik_game::combat::weapon");
const core::log::Logger mods_logger("brenvik_mods");

// Added weapons are numbered straight after the built-in ones: with 40 built-in weapons, position
// 2 would get index 42.
WeaponIndex mod_index(std::size_t position) {
  return static_cast<WeaponIndex>(game::builtin_weapon_count + position);
}

std::optional<std::size_t> builtin_named(std::string_view name) {
  const auto builtins = game::builtin_weapons();
  for (std::size_t i = 0; i < builtins.size(); ++i)
    if (core::equals_ignoring_ascii_case(builtins[i].name, name)) return i;
  return std::nullopt;
}

// Takes the mod's values but keeps the built-in name, index and twin links, so whatever refers to
// the slot still finds the same weapon there.
void replace_builtin(WeaponMergePlan& plan, std::size_t b, const ModWeapon& loaded) {
  const auto builtins = game::builtin_weapons();
  WeaponDef record = loaded.weapon;
  record.name = builtins[b].name;
  record.index = static_cast<WeaponIndex>(b);
  record.pairs = builtins[b].pairs;
  record.single = builtins[b].single;
  plan.slots[b] = record;
  // A built-in gun without a twin drops the loaded twin form.
  if (builtins[b].pairs && loaded.twin) {
    const std::size_t t = *builtins[b].pairs;
    WeaponDef twin = *loaded.twin;
    twin.name = builtins[t].name;
    twin.index = static_cast<WeaponIndex>(t);
    // The links are set afresh: the twin points back to b through single and has no twin of its
    // own.
    twin.pairs.reset();
    twin.single = static_cast<WeaponIndex>(b);
    plan.slots[t] = twin;
  }
}

// The loaded weapon at position p of the mod list, its twin form at the old twin's place, else
// appended.
void place_mod_weapon(WeaponMergePlan& plan, std::size_t p, const ModWeapon& loaded) {
  // Read before the record at p is overwritten, as the new one starts without pairs. The
  // comparison with the built-in count keeps the subtraction from wrapping.
  std::optional<std::size_t> old_twin;
  if (p < plan.added.size() && plan.added[p].pairs && *plan.added[p].pairs >= game::builtin_weapon_count)
    old_twin = *plan.added[p].pairs - game::builtin_weapon_count;
  WeaponDef record = loaded.weapon;
  record.index = mod_index(p);
  record.single.reset();
  record.pairs.reset();
  if (p < plan.added.size())
    plan.added[p] = record;
  else
    plan.added.push_back(record);
  if (!loaded.twin) return;
  // Worked out after the record was placed, so the size already includes it. On an empty plan the
  // weapon takes position 0 and its twin 1; when the same weapon is loaded again, the twin goes
  // back to 1 instead of growing the list.
  const std::size_t q = old_twin && *old_twin != p ? *old_twin : plan.added.size();
  WeaponDef twin = *loaded.twin;
  twin.index = mod_index(q);
  twin.pairs.reset();
  twin.single = mod_index(p);
  if (q < plan.added.size())
    plan.added[q] = twin;
  else
    plan.added.push_back(twin);
  // Set last and by position, since push_back may have moved the records.
  plan.added[p].pairs = mod_index(q);
}

}  // namespace

WeaponMergePlan plan_weapon_merge(std::span<const ModWeapon> weapons) {
  WeaponMergePlan plan;
  for (const ModWeapon& loaded : weapons) {
    if (const auto b = builtin_named(loaded.weapon.name)) {
      replace_builtin(plan, *b, loaded);
      continue;
    }
    const auto same = std::ranges::find_if(
        plan.added, [&](const WeaponDef& w) { return core::equals_ignoring_ascii_case(w.name, loaded.weapon.name); });
    // When no name matches, same is the end of the list and the position equals its size, which
    // place_mod_weapon takes as an append.
    place_mod_weapon(plan, static_cast<std::size_t>(same - plan.added.begin()), loaded);
  }
  return plan;
}

void merge_mod_weapons(std::span<const ModWeapon> weapons) {
  const WeaponMergePlan plan = plan_weapon_merge(weapons);
  auto merged = game::merge_weapons([&](game::WeaponMerge& registry) -> core::Result<void> {
    // Starts from a cleared registry, so applying another set of mods does not pile up on the
    // previous one.
    registry.clear();
    std::size_t replaced = 0;
    for (std::size_t b = 0; b < plan.slots.size(); ++b) {
      if (!plan.slots[b]) continue;
      BRENVIK_CHECK(registry.replace(static_cast<WeaponIndex>(b), *plan.slots[b]));
      ++replaced;
    }
    std::vector<std::string_view> names;
    // The records already carry indices from mod_index, so they must be appended in exactly the
    // plan's order.
    for (const WeaponDef& record : plan.added) {
      BRENVIK_CHECK(registry.append(record));
      names.push_back(record.name);
    }
    if (!plan.added.empty() || replaced != 0)
      weapon_logger.info("mod weapons: {} added ({}), {} replaced", plan.added.size(), fmt::join(names, ", "), replaced);
    return {};
  });
  // A failed merge is only logged; the caller gets no error and goes on.
  if (!merged) mods_logger.warn("mod weapons: {:#}", merged.error());
}

}  // namespace brenvik::mods
