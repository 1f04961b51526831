/*
 * Checks the arguments of car spawns and tags before they become commands, and lists the weapon
 * names for the text of a refusal. A check answers with the reason for refusing, or with nullopt
 * when the arguments pass, so a filled result means failure. check_car_spawn also rewrites the
 * caller's model name, and judges it and the place by the view it is given.
 */
#include "brenvik/server-mods/commands/checks.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::server_mods {

bool is_finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_car_model_name(std::string_view name) {
  if (name.empty() || name.size() > max_car_model_bytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool player_within(const ModView& view, const Vec3& position) {
  const double r = view.player_range;
  return std::any_of(view.players.begin(), view.players.end(), [&](const PlayerInfo& p) {
    // Compares squares, which spares the root: with a range of 5, a player 3 and 4 away on two
    // axes gives 25 <= 25 and counts.
    const double dx = double(p.position.x) - position.x, dy = double(p.position.y) - position.y,
                 dz = double(p.position.z) - position.z;
    return dx * dx + dy * dy + dz * dz <= r * r;
  });
}

}  // namespace

std::optional<std::string> check_car_spawn(const ModView& view, std::string& model, const Vec3& position, float yaw) {
  // Must precede the search, which compares exactly; the caller queues the lower-case name.
  model = ascii_lower(model);
  // A view without a model list knows no model, so each spawn is refused.
  const bool known = view.car_models && std::find(view.car_models->begin(), view.car_models->end(), model) !=
                                            view.car_models->end();
  if (!is_car_model_name(model) || !known) return fmt::format("no car model {}", core::quote(model));
  if (!is_finite(position) || !std::isfinite(yaw)) return "not a place";
  if (!player_within(view, position))
    return fmt::format("no player within {} m", core::format_float(view.player_range, core::FloatForm::display));
  return std::nullopt;
}

std::optional<std::string> check_tag(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  bool ok = !tag->empty() && tag->size() <= 64;
  // next_code_point advances `pos`; the loop ends at the first control character.
  for (std::size_t pos = 0; ok && pos < tag->size();) {
    const char32_t cp = core::next_code_point(*tag, pos);
    ok = cp >= 0x20 && !(cp >= 0x7f && cp <= 0x9f);
  }
  if (ok) return std::nullopt;
  return fmt::format("a tag of 1 to {} bytes, no control characters", 64);
}

std::string weapon_names() {
  std::string out;
  const std::size_t count = 11 + game::mod_weapon_count();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += game::weapon_name(static_cast<game::WeaponIndex>(i));
  }
  return out;
}

}  // namespace brenvik::server_mods
