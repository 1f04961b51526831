#pragma once
// Car state records of one moment filed by square ground cells, so that a pass asking which
// records lie near a place visits a few cells instead of the whole list. The cells are a
// candidate filter: callers test every record found exactly as a walk of the list would, and
// the indices come in list order, so the results are the walk's.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/traffic/mod/car_records.hpp"

namespace brenvik::game::traffic {

class StateCells {
 public:
  static constexpr float smallest_cell = 16.0f;

  // Files every record by its position's x and z in a table over their bounding square, its
  // cells 16 m, or wider where the records spread so far that the table would outgrow a few
  // cells per record; keeps storage.
  void build(std::span<const CarStateRecord> records);

  // Fills `out` with the indices, ascending and each once, of the records whose cell meets the
  // horizontal square of half side `half` around (x, z), and of every record without a finite
  // position. A square that is not finite gives every index. `out` keeps its storage.
  // Every record inside the square is found, measured exactly; a record that only a rounded
  // test puts on its edge (|p.x - x| rounding down to `half`) may not be, so a caller whose
  // own test rounds asks with a half side beyond its threshold by more than that rounding.
  void near(float x, float z, float half, std::vector<std::uint32_t>& out) const;

  std::size_t size() const { return count_; }
  float cell_size() const { return cell_; }

 private:
  std::int64_t column_of(float x) const;
  std::int64_t row_of(float z) const;

  std::size_t count_ = 0;
  float cell_ = smallest_cell, inverse_ = 1 / smallest_cell;
  float low_x_ = 0, low_z_ = 0;  // the table's low edges: the smallest filed x and z
  std::int64_t columns_ = 0, rows_ = 0;
  std::vector<std::uint32_t> starts_;   // per cell, column-major, the first of its records in `filed_`
  std::vector<std::uint32_t> filed_;    // indices by cell, in list order within a cell
  std::vector<std::uint32_t> slots_;    // each filed record's cell while building
  std::vector<std::uint32_t> unfiled_;  // records without a finite position
};

}  // namespace brenvik::game::traffic
