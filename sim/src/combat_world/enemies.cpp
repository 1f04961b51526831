/*
 * Turns colon-separated text into enemy settings: count, weapon, distance and mode, in that order.
 * A bad count or unknown weapon name rejects the whole text, while a bad distance or mode only
 * leaves that setting at its default.
 */
#include <cmath>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"

namespace brenvik::sim {
namespace {

const core::log::Logger& enemies_log() {
  static const core::log::Logger logger("brenvik_sim::combat_world");
  return logger;
}

// Returns at least one field, even for empty text, so the caller can read the first unchecked.
// Text after a fourth colon is dropped, and "5::20" gives an empty middle field. The views point
// into the input text.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() < 4) {
    const std::size_t colon = text.find(':', start);
    fields.push_back(core::trim(text.substr(start, colon == std::string_view::npos ? colon : colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fields;
}

}  // namespace

EnemiesConfig parse_enemies(std::optional<std::string_view> value) {
  EnemiesConfig out;
  if (!value || !core::is_valid_utf8(*value)) return out;
  const auto fields = fields_of(*value);
  const auto count = core::parse_int<std::uint32_t>(fields[0]);
  if (!count) return out;
  // Copied before the count is stored, so an unknown weapon returns plain defaults, not a
  // half-filled result.
  const EnemiesConfig unusable = out;
  out.count = *count;
  // Weapon 0 stays when the field is missing or empty; only "none" clears it.
  out.weapon = 0;
  if (fields.size() > 1) {
    if (fields[1] == "none") {
      out.weapon.reset();
    } else if (!fields[1].empty()) {
      out.weapon = game::weapon_by_name(fields[1]);
      if (!out.weapon) return unusable;
    }
  }
  if (fields.size() > 2 && !fields[2].empty()) {
    // A distance that is not a finite non-negative number (nan, inf, 1e39, -3) would reach the
    // spawn placement as it is; it keeps the default, and a readable number is warned of.
    const auto d = core::parse_f32(fields[2]);
    if (d && *d >= 0 && std::isfinite(*d)) out.distance = *d;
    else if (d) enemies_log().warn("BRENVIK_ENEMIES: distance {} is not a usable distance; using 12 m", fields[2]);
  }
  out.mode = EnemiesMode::Default;
  if (fields.size() > 3) {
    if (fields[3] == "aggressive") out.mode = EnemiesMode::Aggressive;
    if (fields[3] == "passive") out.mode = EnemiesMode::Passive;
  }
  return out;
}

}  // namespace brenvik::sim
