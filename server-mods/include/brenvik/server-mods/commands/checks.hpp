#pragma once
// The checks that the host functions make before they queue: car models and places against the
// mod's view, tags, weapon names against the weapon registry.

#include <optional>
#include <string>
#include <string_view>

#include "brenvik/server-mods/host/mod_state.hpp"

namespace brenvik::server_mods {

inline constexpr std::size_t max_car_model_bytes = 32;

bool is_finite(const Vec3& v);

// "no car model {}" (lower-cased, quoted), "not a place", "no player within {} m", or none. The
// name given back is the lower-cased one.
std::optional<std::string> check_car_spawn(const ModView& view, std::string& model, const Vec3& position, float yaw);

// None for no tag or 1 to 64 bytes without control characters; else the refusal.
std::optional<std::string> check_tag(const std::optional<std::string>& tag);

// Every registered weapon's name in registry order, joined with ", ".
std::string weapon_names();

}  // namespace brenvik::server_mods
