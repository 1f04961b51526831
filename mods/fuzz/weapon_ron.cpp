// A weapon file comes from a downloaded mod: reading it must never crash, a file that reads has
// passed its checks, and laying it over a weapon cannot break the record's own rules.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/mods/weapons/gamefx.hpp"
#include "brenvik/mods/weapons/loader.hpp"
#include "brenvik/mods/weapons/overlay.hpp"
#include "brenvik/mods/weapons/weapon_ron.hpp"

namespace {

using namespace brenvik;

void require(bool holds) {
  if (!holds) std::abort();
}

bool is_effect_entry(std::string_view name) {
  const auto& table = mods::gamefx_table();
  return std::any_of(table.begin(), table.end(), [&](std::string_view entry) { return entry.data() == name.data(); });
}

void check_overlay(const mods::WeaponRon& file, const game::WeaponDef& base) {
  const game::WeaponDef r = mods::apply_weapon_file(file, base);
  // The overlay never touches the names, the model and the index fields, nor the weapon's kind.
  require(r.name == base.name && r.legacy_name == base.legacy_name && r.code == base.code);
  require(r.index == base.index && r.pairs == base.pairs && r.single == base.single);
  require(r.thrown() == base.thrown() && r.melee.has_value() == base.melee.has_value());
  require(r.pair_fire_interval == base.pair_fire_interval && r.pair_reload_time == base.pair_reload_time);
  if (base.aim == game::WeaponAim::Twin) require(r.aim == game::WeaponAim::Twin);
  if (file.hold) require(r.two_handed == (r.hold != game::WeaponHold::Hand));
  if (!r.thrown()) return;
  const game::ThrowDef& t = *r.throw_def;
  if (file.throw_def) require(t.count >= 1 && t.count <= std::max(t.max, std::uint32_t{1}));
  if (t.detonate) {
    const game::DetonateDef& d = *t.detonate;
    require(d.blast || d.fire || d.smoke || !d.effects.empty() || d.sound);
    for (std::string_view effect : d.effects) require(is_effect_entry(effect));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The loader hands the reader only text that is valid UTF-8.
  if (!core::is_valid_utf8(text)) return 0;
  const auto file = mods::read_weapon_ron(text);
  if (!file) return 0;
  require(mods::check_weapon_ron(*file).has_value());
  const auto builtins = game::builtin_weapons();
  for (game::WeaponIndex index : {game::weapon::pistol, game::weapon::twin_pistols, game::weapon::ak47, game::weapon::bat})
    check_overlay(*file, builtins[index]);
  check_overlay(*file, mods::thrown_template());
  return 0;
}
