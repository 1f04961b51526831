#pragma once
// The reader of the versioned groups index, called by parse_groups_dat.

#include <cstdint>
#include <span>

#include "brenvik/assets/world/groups.hpp"

namespace brenvik::assets {

core::Result<GroupsIndex> parse_groups_big2(std::span<const std::uint8_t> bytes);

}  // namespace brenvik::assets
