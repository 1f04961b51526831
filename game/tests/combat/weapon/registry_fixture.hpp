#pragma once
// Each registry test starts and ends with an empty registry that may be merged once.

#include <gtest/gtest.h>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {

class WeaponRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_weapon_registry_for_tests(); }
  void TearDown() override { reset_weapon_registry_for_tests(); }

  // A mod weapon record: a copy of a built-in one under another (interned) name.
  static WeaponDef mod_weapon(std::string_view name, WeaponIndex like = weapon::pistol) {
    WeaponDef d = builtin_weapons()[like];
    d.name = intern_name(name);
    d.pairs.reset();
    d.single.reset();
    return d;
  }

  // Merges the given replacements and additions; fails the test when the merge fails.
  static void merge(std::vector<std::pair<WeaponIndex, WeaponDef>> replacements, std::vector<WeaponDef> added) {
    auto result = merge_weapons([&](WeaponMerge& m) -> core::Result<void> {
      m.clear();
      for (auto& [index, record] : replacements) BRENVIK_CHECK(m.replace(index, record));
      for (auto& record : added) BRENVIK_CHECK(m.append(record));
      return {};
    });
    ASSERT_TRUE(result.has_value()) << result.error().full();
  }
};

}  // namespace brenvik::game
