#pragma once
// The game's visual effects that weapon files may name: a fixed table of "group:" and "source:"
// names of the disc's effect groups and sources.

#include <array>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

inline constexpr std::size_t gamefx_count = 104;

// The table in its order; some names occur more than once.
const std::array<std::string_view, gamefx_count>& gamefx_table();

// The table's own text of the effect that `name` names: the name trimmed of Unicode white
// space, compared without ASCII case with each entry in order, first whole and then with the
// part after its first colon. Fails with "no GAMEfx group {}" and the trimmed name quoted.
core::Result<std::string_view> gamefx_name(std::string_view name);

}  // namespace brenvik::mods
