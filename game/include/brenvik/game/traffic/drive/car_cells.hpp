#pragma once
// The cars of one driving step filed by square ground cells, so that a pass that looks for
// other cars near a place visits only those cells instead of the whole car list. The cells are
// a candidate filter: callers test each car found exactly as they would in a walk of the list
// and visit the candidates in car-list order, so the results are the list walk's.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/traffic/mod/traffic_car.hpp"

namespace brenvik::game::traffic {

class CarCells {
 public:
  static constexpr float cell_size = 16.0f;

  // Files every car by its position (the pose's, or the body's centre of mass); keeps storage.
  void build(std::span<const TrafficCar> cars);

  // Appends the indices of the cars whose cell meets the horizontal window [x0, x1] x [z0, z1]
  // and of every car whose position is not finite, in no particular order and each once.
  void collect(float x0, float z0, float x1, float z1, std::vector<std::uint32_t>& out) const;

  std::size_t size() const { return entries_.size() + unfiled_.size(); }

  // The cars with an urgent lane candidate, in car-list order (the merge courtesy's askers).
  std::span<const std::uint32_t> urgent_cars() const { return urgent_; }

 private:
  struct Entry {
    std::int64_t key = 0;  // column in the high 32 bits, row in the low
    std::uint32_t car = 0;
  };
  std::vector<Entry> entries_;           // sorted by key, then car
  std::vector<std::uint32_t> unfiled_;   // cars without a finite position
  std::vector<std::uint32_t> urgent_;
  std::int32_t min_column_ = 0, max_column_ = -1;
  // The first entry of each column from min_column_ on, and the end after the last, so that a
  // column's search starts within its own entries; empty when the columns span too widely.
  std::vector<std::uint32_t> column_starts_;
  std::vector<Entry> by_column_;  // the build's second buffer, kept for its storage
};

// A coordinate's cell: floor(coordinate / cell_size) saturated to 32 bits, 0 for NaN.
std::int32_t car_cell_of(float coordinate);

struct CellCircle {
  float x = 0, z = 0, reach = 0;
};
// Fills `out` with the cars of `cells` in the window around the circles (each grown by its own
// reach), sorted by index and each once. `out` keeps its storage.
void candidates_near(const CarCells& cells, std::span<const CellCircle> circles, std::vector<std::uint32_t>& out);

}  // namespace brenvik::game::traffic
