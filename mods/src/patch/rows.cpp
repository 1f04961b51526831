/*
 * Lookups and tests on table rows and grid entries. A row's name is its second cell, trimmed and
 * compared without regard to ASCII case.
 */
#include "brenvik/mods/patch/rows.hpp"

#include <cstdint>

#include "brenvik/core/text.hpp"

namespace brenvik::mods {

// One leading '+' is allowed: "+12" is a number, "+" and "" are not.
bool is_cluster_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from wrapping, however long the text:
    // 4294967295 passes, 4294967296 does not.
    if (value > UINT32_MAX) return false;
  }
  return true;
}

std::optional<std::size_t> find_row_by_name(std::span<const Row> rows, std::string_view name) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() >= 2 && core::equals_ignoring_ascii_case(core::trim(rows[i][1]), name)) return i;
  return std::nullopt;
}

bool row_name_in_set(const std::set<std::string>& names, const Row& row) {
  if (row.size() < 2) return false;
  // The set must hold upper-case names, as the lookup itself is exact: a cell " taxi " finds
  // "TAXI".
  std::string key(core::trim(row[1]));
  for (char& c : key) c = core::ascii_upper(c);
  return names.contains(key);
}

bool keep_grid_entry(std::span<const std::string> remove, std::string_view entry) {
  entry = core::trim(entry);
  // Blank entries and numbers stay, even when `remove` holds "*".
  if (entry.empty() || is_cluster_number(entry)) return true;
  for (const auto& name : remove)
    if (name == "*" || core::equals_ignoring_ascii_case(name, entry)) return false;
  return true;
}

Result<std::size_t> no_row_to_copy(std::optional<std::size_t> found, std::string_view like,
                                   std::string_view mod_id) {
  if (found) return *found;
  return core::fail("mod {}: no row {} to copy", core::quote(mod_id), core::quote(like));
}

}  // namespace brenvik::mods

