#pragma once
// The rider records of one speed pass ordered along x, so that a car's obstacle stage finds the
// riders near it by bisection instead of a walk of every rider; the step's obstacle records
// (players, pedestrians off their lanes) are ordered the same way. A candidate filter: the stage
// tests each record found exactly as a walk of the list would, in list order, so the results
// are the walk's.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/traffic/mod/car_records.hpp"

namespace brenvik::game::traffic {

class RidersByX {
 public:
  // Orders `riders` by x; keeps storage.
  void build(std::span<const Obstacle> riders);

  // Fills `out` with the indices of the riders within `reach` of (x, z) along both axes (grown
  // by a margin for rounding), and of every rider whose position or half length is not finite;
  // sorted, each once. Every rider when x, z or reach is not finite. `out` keeps its storage.
  void near(float x, float z, float reach, std::vector<std::uint32_t>& out) const;
  // The window of near(x, z, reach) as near() grows it: (x0, z0, x1, z1).
  static std::array<float, 4> window_of(float x, float z, float reach);
  // Fills `out` as near() does for the window [x0, x1] x [z0, z1] (every rider when a bound is
  // not finite).
  void within(const std::array<float, 4>& window, std::vector<std::uint32_t>& out) const;

  std::size_t size() const { return entries_.size() + unfiled_.size(); }
  // Whether the order was built from these very records (same place, same count); a refilled
  // list must be built again.
  bool built_from(std::span<const Obstacle> riders) const {
    return riders.data() == source_ && riders.size() == size();
  }
  // The largest finite half length of the riders (0 for none).
  float longest() const { return longest_; }

 private:
  struct Entry {
    float x = 0, z = 0;
    std::uint32_t rider = 0;
  };
  std::vector<Entry> entries_;          // by x, then index
  std::vector<std::uint32_t> unfiled_;  // riders with a position or half length not finite
  float longest_ = 0;
  const Obstacle* source_ = nullptr;
};

}  // namespace brenvik::game::traffic
