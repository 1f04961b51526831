#pragma once
// The records of the two table patch files a mod may carry: `cars.csv.patch.ron` (a CarsPatch)
// and `cargrid.txt.patch.ron` (a GridPatch). Maps are ordered by key bytes, a key written twice
// keeping its last value; lists keep file order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/ron/parser.hpp"

namespace brenvik::mods {

namespace ron = core::ron;
using core::Result;

// One cell value: tried as a signed 64-bit integer, then as a 64-bit float, then as a text.
struct Cell {
  std::variant<std::int64_t, double, std::string> value;
  bool operator==(const Cell&) const = default;
};

using ColumnMap = std::map<std::string, Cell>;

// A row made from a copy of the row `like`, stored under the key `file`.
struct NewRow {
  std::string file;
  std::string like;
  ColumnMap set;
  bool operator==(const NewRow&) const = default;
};

struct CarsPatch {
  std::vector<std::string> remove;        // row keys; "*" drops every row no mod has replaced
  std::map<std::string, ColumnMap> set;  // row key -> cells to overwrite
  std::vector<NewRow> add;
  bool operator==(const CarsPatch&) const = default;
};

using DistrictCars = std::map<std::string, std::vector<std::string>>;

struct GridPatch {
  DistrictCars remove;  // district ("*": every cluster listing cars) -> car names ("*": every car)
  DistrictCars add;     // district ("*": every cluster listing cars) -> car names to append
  bool operator==(const GridPatch&) const = default;
};

// One patch of a table as the patchings take it: the mod that carries it and the file's text.
struct TablePatchText {
  std::string mod_id;
  std::string text;
};

Result<void> read(ron::Parser& p, Cell& out);
Result<void> read(ron::Parser& p, NewRow& out);
Result<void> read(ron::Parser& p, CarsPatch& out);
Result<void> read(ron::Parser& p, GridPatch& out);

// A whole patch file, read with the notation's default options; nothing but white space and
// comments may follow the record. The error is the reader's, with line and column.
Result<CarsPatch> parse_cars_patch(std::string_view text);
Result<GridPatch> parse_grid_patch(std::string_view text);

}  // namespace brenvik::mods
