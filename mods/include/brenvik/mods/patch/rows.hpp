#pragma once
// Helpers on table rows for the table patches: finding a cars.csv row by its name, asking
// whether a row's name is in a set, and deciding whether a car-grid cluster entry stays.
// A row is a list of cells; the helpers read its second cell, the one that names the row, and
// take only rows with at least two cells (a shorter row has no name and matches nothing).

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

using core::Result;
using Row = std::vector<std::string>;

// The index of the first row whose name, trimmed of white space, equals `name` byte for byte
// with ASCII letters compared without case. The name itself is not trimmed.
std::optional<std::size_t> find_row_by_name(std::span<const Row> rows, std::string_view name);

// Whether the row's name, trimmed and with a to z upper-cased, is in the set.
bool row_name_in_set(const std::set<std::string>& names, const Row& row);

// Whether a cluster entry stays when a grid patch removes `remove` from its cluster: an empty
// entry and a cluster number (an optional '+' and decimal digits, at most 4294967295) stay;
// otherwise the entry goes when a name is "*" or equals it with ASCII case ignored.
bool keep_grid_entry(std::span<const std::string> remove, std::string_view entry);

// An optional '+' and one or more decimal digits, nothing else, of a value that fits in 32 bits
// without sign: a car grid cluster number.
bool is_cluster_number(std::string_view text);

// The row a new row is made from: a found index passes through; none is the error
// "mod {id}: no row {like} to copy", each in double quotes.
Result<std::size_t> no_row_to_copy(std::optional<std::size_t> found, std::string_view like,
                                   std::string_view mod_id);

}  // namespace brenvik::mods
