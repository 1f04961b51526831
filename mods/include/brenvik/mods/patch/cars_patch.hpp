#pragma once
// Applying the cars.csv patches of the active mods to the text of `cars/cars.csv`. The result is
// the table every reader of that file sees: the header as read, then rows of 29 fields, with
// CR LF line endings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/patch/table_patch.hpp"

namespace brenvik::mods {

inline constexpr std::size_t cars_column_count = 29;
inline constexpr std::size_t cars_file_column = 1;

// The index of a settable column named without regard to ASCII case; `file` (the row key),
// `END` and unknown names are errors.
Result<std::size_t> cars_column_index(std::string_view name);

// The text a cell becomes in the table; a text holding a comma or line break is an error.
Result<std::string> format_cell(std::string_view mod_id, const Cell& cell);

// The table with every patch applied in list order, or the first failure.
Result<std::string> patch_cars_csv(std::span<const std::uint8_t> table, std::span<const TablePatchText> patches);

}  // namespace brenvik::mods
