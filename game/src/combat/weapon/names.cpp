#include "brenvik/game/combat/weapon/names.hpp"

#include <array>
#include <utility>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"

namespace brenvik::game {
namespace {

constexpr std::array<std::pair<std::string_view, WeaponIndex>, 17> aliases{{
    {"AK", weapon::ak47},
    {"AK47", weapon::ak47},
    {"MP", weapon::smg},
    {"SMG", weapon::smg},
    {"MP5", weapon::smg},
    {"GLOCK", weapon::pistol},
    {"PISTOL", weapon::pistol},
    {"TONFA", weapon::truncheon},
    {"BATON", weapon::truncheon},
    {"BASEBALL_BAT", weapon::bat},
    {"SHOTGUN", weapon::shotgun},
    {"SAWNOFF", weapon::sawn_off},
    {"SAWN_OFF", weapon::sawn_off},
    {"TWINSMG", weapon::twin_smg},
    {"TWIN_SMG", weapon::twin_smg},
    {"TWINPISTOLS", weapon::twin_pistols},
    {"TWIN_PISTOLS", weapon::twin_pistols},
}};

}  // namespace

std::optional<std::string_view> trim_weapon_name(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return core::trim(text);
}

std::optional<WeaponIndex> weapon_alias(std::string_view name) {
  // Upper-casing the ASCII letters of the name and comparing with an upper-case alias is the
  // same as comparing the two without ASCII case.
  for (const auto& [alias, index] : aliases)
    if (core::equals_ignoring_ascii_case(alias, name)) return index;
  return std::nullopt;
}

}  // namespace brenvik::game
