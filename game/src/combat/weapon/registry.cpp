#include "brenvik/game/combat/weapon/registry.hpp"

#include <array>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/names.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::game {
namespace {

struct Registry {
  std::shared_mutex lock;
  std::array<const WeaponDef*, builtin_weapon_count> replaced{};
  std::vector<const WeaponDef*> mods;  // position p is index 11 + p
  bool merged = false;
  // Every record ever written, never removed: records handed out stay valid after a merge
  // clears them. A deque keeps its elements in place as it grows.
  std::deque<WeaponDef> records;
  // Built when the table changes (at the end of a merge) and read under the lock like it:
  // each name with A to Z lowered, and each mod weapon's wire id, to the first index in index
  // order that has it.
  std::unordered_map<std::string, WeaponIndex> by_name;
  std::unordered_map<WeaponWireId, WeaponIndex> by_wire_id;
};

const WeaponDef& def_locked(const Registry& r, WeaponIndex index);

void build_index_locked(Registry& r) {
  r.by_name.clear();
  r.by_wire_id.clear();
  const std::size_t count = builtin_weapon_count + r.mods.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto index = static_cast<WeaponIndex>(i);
    const std::string_view name = def_locked(r, index).name;
    r.by_name.try_emplace(core::ascii_lowercase(name), index);
    if (i >= builtin_weapon_count) r.by_wire_id.try_emplace(weapon_name_wire_id(name), index);
  }
}

Registry& registry() {
  // Never destroyed: records may be held by threads and statics until the process ends.
  static Registry* r = [] {
    auto* made = new Registry;
    build_index_locked(*made);
    return made;
  }();
  return *r;
}

const WeaponDef& def_locked(const Registry& r, WeaponIndex index) {
  if (index < builtin_weapon_count) {
    const WeaponDef* slot = r.replaced[index];
    return slot ? *slot : builtin_weapons()[index];
  }
  const std::size_t p = index - builtin_weapon_count;
  if (p < r.mods.size()) return *r.mods[p];
  return builtin_weapons()[weapon::pistol];
}

}  // namespace

const WeaponDef& weapon_def(WeaponIndex index) {
  Registry& r = registry();
  std::shared_lock lock(r.lock);
  return def_locked(r, index);
}

std::string_view weapon_name(WeaponIndex index) { return weapon_def(index).name; }

WeaponIndex weapon_single(WeaponIndex index) { return weapon_def(index).single.value_or(index); }

std::size_t mod_weapon_count() {
  Registry& r = registry();
  std::shared_lock lock(r.lock);
  return r.mods.size();
}

std::optional<WeaponIndex> weapon_by_name(std::string_view text) {
  const std::optional<std::string_view> trimmed = trim_weapon_name(text);
  if (!trimmed) return std::nullopt;
  const std::string key = core::ascii_lowercase(*trimmed);
  {
    Registry& r = registry();
    std::shared_lock lock(r.lock);
    if (const auto it = r.by_name.find(key); it != r.by_name.end()) return it->second;
  }
  return weapon_alias(*trimmed);
}

WeaponWireId weapon_name_wire_id(std::string_view name) {
  std::uint32_t hash = 0x811C9DC5u;
  for (const char c : name) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte - 'A' + 'a');
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash < 256 ? hash + 256 : hash;
}

WeaponWireId weapon_wire_id(WeaponIndex index) {
  if (index < builtin_weapon_count) return WeaponWireId{index} + 1;
  return weapon_name_wire_id(weapon_name(index));
}

std::optional<WeaponIndex> weapon_by_wire_id(WeaponWireId id) {
  if (id == 0) return std::nullopt;
  if (id <= builtin_weapon_count) return static_cast<WeaponIndex>(id - 1);
  Registry& r = registry();
  std::shared_lock lock(r.lock);
  if (const auto it = r.by_wire_id.find(id); it != r.by_wire_id.end()) return it->second;
  return std::nullopt;
}

void WeaponMerge::clear() {
  Registry& r = registry();
  r.replaced.fill(nullptr);
  r.mods.clear();
}

core::Result<void> WeaponMerge::replace(WeaponIndex index, WeaponDef record) {
  if (index >= builtin_weapon_count)
    return core::fail("weapon index {} is not a built-in weapon's", index);
  Registry& r = registry();
  record.index = index;
  r.replaced[index] = &r.records.emplace_back(std::move(record));
  return {};
}

std::optional<WeaponIndex> WeaponMerge::next_index() const {
  const std::size_t next = builtin_weapon_count + registry().mods.size();
  if (next >= max_weapon_count) return std::nullopt;
  return static_cast<WeaponIndex>(next);
}

core::Result<WeaponIndex> WeaponMerge::append(WeaponDef record) {
  const std::optional<WeaponIndex> index = next_index();
  if (!index) return core::fail("too many weapons: indices tell at most {} apart", max_weapon_count);
  Registry& r = registry();
  record.index = *index;
  r.mods.push_back(&r.records.emplace_back(std::move(record)));
  return *index;
}

core::Result<void> merge_weapons(const std::function<core::Result<void>(WeaponMerge&)>& body) {
  Registry& r = registry();
  std::unique_lock lock(r.lock);
  if (r.merged) return core::fail("the weapon registry was merged already");
  r.merged = true;
  WeaponMerge merge;
  auto result = body(merge);
  build_index_locked(r);  // whatever the body wrote, failed or not, is what readers see
  return result;
}

void reset_weapon_registry_for_tests() {
  Registry& r = registry();
  std::unique_lock lock(r.lock);
  r.replaced.fill(nullptr);
  r.mods.clear();
  r.merged = false;
  build_index_locked(r);
}

}  // namespace brenvik::game
