// Look-up costs of the weapon registry with a few hundred mod weapons merged: by index (per
// frame), by name and by wire id (per arriving message).
#include <string>

#include <benchmark/benchmark.h>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace {

using namespace brenvik::game;

// The static is initialised by the first caller alone while other threads wait, so each benchmark,
// and each thread of one, can call this and the merge still runs once.
void merge_mod_weapons() {
  static const bool merged = [] {
    auto result = merge_weapons([](WeaponMerge& m) -> brenvik::core::Result<void> {
      m.clear();
      for (int i = 0; i < 300; ++i) {
        WeaponDef d = builtin_weapons()[weapon::pistol];
        d.name = intern_name("mod_weapon_" + std::to_string(i));
        BRENVIK_CHECK(m.append(d));
      }
      return {};
    });
    return result.has_value();
  }();
  if (!merged) std::abort();
}

void ByIndex(benchmark::State& state) {
  merge_mod_weapons();
  WeaponIndex i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(weapon_def(i).damage);
    // The index wraps from 310 to 0, so successive look-ups walk over the entries instead of
    // repeating one.
    i = static_cast<WeaponIndex>((i + 1) % 311);
  }
}
BENCHMARK(ByIndex)->Threads(1)->Threads(4);

void ByNameLastModWeapon(benchmark::State& state) {
  merge_mod_weapons();
  // The query differs in case and outer blanks from the name given to intern_name.
  for (auto _ : state) benchmark::DoNotOptimize(weapon_by_name(" MOD_WEAPON_299 "));
}
BENCHMARK(ByNameLastModWeapon);

void ByWireIdLastModWeapon(benchmark::State& state) {
  merge_mod_weapons();
  // The id is worked out before the loop, so only the look-up by id is timed.
  const WeaponWireId id = weapon_name_wire_id("mod_weapon_299");
  for (auto _ : state) benchmark::DoNotOptimize(weapon_by_wire_id(id));
}
BENCHMARK(ByWireIdLastModWeapon);

}  // namespace

BENCHMARK_MAIN();
