#include "brenvik/game/traffic/spawn/spawn_crowd.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/rollout/riders_by_x.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {

// The rounded root of a sum of rounded squares is at least each of the |d| (sqrt(fl(d * d)) is |d|).
bool within3(const Vec3& a, const Vec3& b, float r) {
  if (std::fabs(a.x - b.x) >= r || std::fabs(a.y - b.y) >= r || std::fabs(a.z - b.z) >= r) return false;
  return distance(a, b) < r;
}

void SpawnCrowd::file(std::vector<Entry>& list, const Vec3& at) {
  // A record at a non-finite x passes no test of the walks (its differences are infinite or NaN).
  if (!std::isfinite(at.x)) return;
  const auto place = std::upper_bound(list.begin(), list.end(), at.x, [](float x, const Entry& e) { return x < e.x; });
  list.insert(place, Entry{at.x, at});
}

void SpawnCrowd::build(const TrafficState& state, std::span<const Obstacle> obstacles) {
  cars_.clear();
  obstacles_.clear();
  cars_filed_ = 0;
  for (const Obstacle& o : obstacles) obstacles_.push_back({o.position.x, o.position});
  std::erase_if(obstacles_, [](const Entry& e) { return !std::isfinite(e.x); });
  std::ranges::sort(obstacles_, {}, &Entry::x);
  file_new_cars(state);
}

void SpawnCrowd::file_new_cars(const TrafficState& state) {
  if (state.cars.size() < cars_filed_) {  // cars went: file them all again
    cars_.clear();
    cars_filed_ = 0;
  }
  if (cars_filed_ == 0 && !state.cars.empty()) {
    for (const TrafficCar& car : state.cars) cars_.push_back({0, car_origin(car)});
    for (Entry& e : cars_) e.x = e.at.x;
    std::erase_if(cars_, [](const Entry& e) { return !std::isfinite(e.x); });
    std::ranges::sort(cars_, {}, &Entry::x);
    cars_filed_ = state.cars.size();
    return;
  }
  for (; cars_filed_ < state.cars.size(); ++cars_filed_) file(cars_, car_origin(state.cars[cars_filed_]));
}

namespace {

// Whether `test` holds for a record of `list` whose x lies in the stretch around p that holds
// every record within r of p along x (as the walks' differences are rounded); every record when
// p.x is not finite.
template <class Test>
bool any_near(const std::vector<SpawnCrowd::Entry>& list, const Vec3& p, float r, Test&& test) {
  if (!std::isfinite(p.x) || !std::isfinite(r)) return std::ranges::any_of(list, test);
  const std::array<float, 4> window = RidersByX::window_of(p.x, p.z, r);
  auto it = std::lower_bound(list.begin(), list.end(), window[0], [](const SpawnCrowd::Entry& e, float x) { return e.x < x; });
  for (; it != list.end() && it->x <= window[2]; ++it)
    if (test(*it)) return true;
  return false;
}

}  // namespace

bool SpawnCrowd::car_within(const Vec3& p, float r) const {
  return any_near(cars_, p, r, [&](const Entry& e) { return within3(e.at, p, r); });
}

bool SpawnCrowd::obstacle_within(const Vec3& p, float r) const {
  return any_near(obstacles_, p, r, [&](const Entry& e) { return distance(e.at, p) < r; });
}

}  // namespace brenvik::game::traffic
