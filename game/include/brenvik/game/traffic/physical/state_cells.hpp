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
  static constexpr float cell_size = 16.0f;

  // Files every record by its position's x and z; keeps storage.
  void build(std::span<const CarStateRecord> records);

  // Fills `out` with the indices, ascending and each once, of the records whose cell meets the
  // horizontal square of half side `half` around (x, z), and of every record without a finite
  // position. A square that is not finite gives every index. `out` keeps its storage.
  void near(float x, float z, float half, std::vector<std::uint32_t>& out) const;

  std::size_t size() const { return count_; }

 private:
  struct Entry {
    std::int64_t key = 0;  // column in the high 32 bits, row in the low
    std::uint32_t index = 0;
  };
  std::vector<Entry> entries_;          // sorted by key, then index
  std::vector<std::uint32_t> unfiled_;  // records without a finite position
  std::size_t count_ = 0;
};

}  // namespace brenvik::game::traffic
