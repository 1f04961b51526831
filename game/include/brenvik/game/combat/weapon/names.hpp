#pragma once
// Name matching of weapons: trimming, comparison without ASCII case and the legacy aliases.

#include <optional>
#include <string_view>

#include "brenvik/game/combat/weapon/weapon_def.hpp"

namespace brenvik::game {

// The text trimmed of Unicode white space at both ends; none for text that is not UTF-8.
std::optional<std::string_view> trim_weapon_name(std::string_view text);
// The built-in weapon that a legacy alias (AK, MP5, GLOCK, TONFA, ...) names, without case.
std::optional<WeaponIndex> weapon_alias(std::string_view name);

}  // namespace brenvik::game
