#pragma once
// The cars' reference points and the step's obstacles of one spawn pass ordered along x, so that
// a place tried for a new car is told whether a car or an obstacle stands within a few metres of
// it from the stretch of x around it instead of a walk of every car and obstacle. Each record
// found is tested as the walk tests it, and one whose x lies beyond the stretch fails the walk's
// test, so the answers are the walk's. The cars the pass places are filed as they come.

#include <cstddef>
#include <span>
#include <vector>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

class SpawnCrowd {
 public:
  void build(const TrafficState& state, std::span<const Obstacle> obstacles);
  // Files the cars added to the state since the last build or filing.
  void file_new_cars(const TrafficState& state);
  // Whether some car's origin lies within r of p (3-D, strictly), as a walk of the cars finds.
  bool car_within(const Vec3& p, float r) const;
  // Whether some obstacle lies within r of p (3-D, strictly), as a walk of the obstacles finds.
  bool obstacle_within(const Vec3& p, float r) const;

  struct Entry {
    float x = 0;
    Vec3 at;
  };

 private:
  static void file(std::vector<Entry>& list, const Vec3& at);
  std::vector<Entry> cars_, obstacles_;  // finite x only, by x
  std::size_t cars_filed_ = 0;
};

// distance(a, b) < r (3-D), without the root for points apart by r or more in one axis: the test
// the crowd and the spawn pass's walks of the cars both make.
bool within3(const Vec3& a, const Vec3& b, float r);

}  // namespace brenvik::game::traffic
