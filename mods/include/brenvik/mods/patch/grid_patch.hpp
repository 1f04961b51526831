#pragma once
// Applying the cargrid.txt patches of the active mods to the text of `cars/grid/cargrid.txt`.
// Only the quoted cluster definitions that a patch changes are rewritten; every other byte of
// the file comes back as it was read.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/patch/table_patch.hpp"

namespace brenvik::mods {

// The grid text with every patch applied in list order, or the first failure.
Result<std::string> patch_cargrid(std::span<const std::uint8_t> grid, std::span<const TablePatchText> patches);

// Whether the grid text has a cluster definition of `district` (ASCII case ignored, as a patch
// selects them; "*" stands for every district and is always there). A grid whose quotes do not
// close has none.
bool cargrid_has_district(std::span<const std::uint8_t> grid, std::string_view district);

}  // namespace brenvik::mods
