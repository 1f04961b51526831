#pragma once
// The user's own handling table: a small CSV file of vehicle.ron handling values per car id,
// written unchanged and winning over GTA V's values.

#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::gta5 {

// (column, value text) for each filled cell, in the file's column order.
using HandlingCsvRow = std::vector<std::pair<std::string, std::string>>;
// Car id (lower case) to its row.
using HandlingTable = std::unordered_map<std::string, HandlingCsvRow>;

inline constexpr const char* kHandlingCsvColumns =
    "id, car, mass, power, top_speed, drive, max_rev, brakes, steering, suspension, damper, grip, cog, damage";

core::Result<HandlingTable> read_handling_csv(const std::filesystem::path& path);
// The table from the file's text; `path` names it in the messages.
core::Result<HandlingTable> parse_handling_csv(std::string_view text, const std::filesystem::path& path);

}  // namespace brenvik::gta5
