// Ten simulated minutes of one bubble's traffic on the sample city's streets, five focus points
// walking round the blocks with the traffic driving: every spawned car is removed later or still
// there, no car leaves the road graph, and the state's memory stays flat once the first minute
// has filled it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/traffic/spawn/traffic_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float tick_seconds = 1.0f / 30;
constexpr int minute_ticks = 30 * 60;

// A point walking round the city's outer streets (the 200 m square, 800 m) and then 600 m out
// to the east along the southern street and back (1200 m), `distance` metres into the loop.
FocusPoint walker(std::uint32_t id, float distance) {
  const float side = 200.0f;
  float d = std::fmod(distance, 4 * side + 1200.0f);
  Vec3 at, look;
  if (d < side) {
    at = {-100 + d, 0, -100};
    look = {1, 0, 0};
  } else if ((d -= side) < side) {
    at = {100, 0, -100 + d};
    look = {0, 0, 1};
  } else if ((d -= side) < side) {
    at = {100 - d, 0, 100};
    look = {-1, 0, 0};
  } else if ((d -= side) < side) {
    at = {-100, 0, 100 - d};
    look = {0, 0, -1};
  } else if ((d -= side) < 600.0f) {
    at = {-100 + d, 0, -100};  // past the city's south-east corner and on
    look = {1, 0, 0};
  } else {
    d -= 600.0f;
    at = {500 - d, 0, -100};
    look = {-1, 0, 0};
  }
  return {1, at + Vec3{0, 1.7f, 0}, look, id, at};
}

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// What the state holds beyond its fixed fields, in bytes.
std::size_t state_bytes(const TrafficState& s) {
  std::size_t bytes = bytes_of(s.cars) + bytes_of(s.spawn_queue) + bytes_of(s.events) + bytes_of(s.focus) +
                      bytes_of(s.focus_counts) + bytes_of(s.contacts) + bytes_of(s.impacts) + bytes_of(s.hits) +
                      bytes_of(s.car_states) + bytes_of(s.riders) + bytes_of(s.spawned_riders) +
                      bytes_of(s.released_riders) + bytes_of(s.swerving);
  for (const TrafficCar& car : s.cars) {
    bytes += bytes_of(car.route);
    if (is_body(car)) bytes += sizeof(VehicleState);
  }
  for (const TrafficRider& r : s.riders) bytes += bytes_of(r.path);
  bytes += (s.model_paint.size() + s.requested_paints.size() + s.reserved_ids.size()) * 32;
  bytes += s.view_history.size() * (sizeof(ViewRing) + ViewRing::capacity * sizeof(RecordedView));
  return bytes;
}

TEST(TrafficSoak, TenMinutesOfFiveWalkingFocusPointsBalanceAndStayFlat) {
  const auto graph = test::graph_of(testkit::world::sample_city_streets());
  TrafficSettings settings;
  settings.level_mode = 0;
  settings.count = 12;  // 60 cars wanted in the small city
  TrafficState s = new_traffic_state(settings, graph, std::nullopt, 600, test::seed);
  for (const char* name : {"saloon", "hatch", "estate", "taxi"}) {
    add_traffic_model(s, test::car_model(name, 30));
    s.extra_model_names.push_back(name);
  }
  RiderSettings riders;
  riders.count = 2;
  riders.speed_low = 12;
  riders.speed_high = 20;
  s.rider_settings = riders;
  // A player's own car, a kept placed car, stays through it all.
  CarSpawnRequest own;
  own.model = "saloon";
  own.position = {0, 0, -98.5f};
  own.kept = 1;
  own.mode = mode_placed;
  own.order = order::Halt{};
  s.reserved_ids.insert(CarId{1});
  const CarId player_car = spawn_owned_car(s, own, 2);
  ASSERT_EQ(player_car, CarId{1});

  const testkit::sim::FakeFrameCollision floor({
      {{-1000, 0, -1000}, {1000, 0, -1000}, {1000, 0, 1000}},
      {{-1000, 0, -1000}, {1000, 0, 1000}, {-1000, 0, 1000}},
  });
  DriveScratch scratch;
  SerialExecutor serial;
  std::unordered_set<std::uint32_t> alive;
  std::size_t spawned = 0, removed = 0;
  std::vector<std::size_t> minute_peaks(10, 0);  // the most the state held in each minute
  std::vector<FocusPoint> others(4);
  for (int t = 0; t < 10 * minute_ticks; ++t) {
    const float walked = 4.0f * tick_seconds * static_cast<float>(t);  // 4 m/s: one loop in 500 s
    const FocusPoint own_focus = walker(0, walked);
    for (std::uint32_t i = 0; i < 4; ++i) others[i] = walker(i + 1, walked + 30.0f * static_cast<float>(i + 1));
    TrafficStepInput input;
    input.world = &floor;
    input.focus_position = own_focus.position;
    input.focus_view = 1;
    input.focus_eye = own_focus.eye;
    input.focus_look = own_focus.look;
    input.focus_others = others;
    traffic_step(s, tick_seconds, input, scratch, serial);
    for (const TrafficEvent& e : s.events) {
      if (e.kind() == 3) {
        EXPECT_TRUE(alive.insert(e.id).second) << "id " << e.id << " spawned twice";
        spawned += 1;
      } else if (e.kind() == 4) {
        EXPECT_EQ(alive.erase(e.id), 1u) << "id " << e.id << " removed without being spawned";
        removed += 1;
      }
    }
    s.events.clear();  // the simulation drains them every tick
    for (const TrafficCar& car : s.cars) {
      ASSERT_FALSE(car.route.empty());
      ASSERT_LT(car.route[0], graph->segments.size());
      if (is_body(car)) continue;
      // Within the drift, the lane change and the axles' reach of its segment.
      const float off = segment_project(graph->segments[car.route[0]], car_origin(car)).distance;
      ASSERT_LT(off, 4.0f) << "car " << car.id.value << " left the road at tick " << t;
    }
    std::size_t& peak = minute_peaks[static_cast<std::size_t>(t / minute_ticks)];
    peak = std::max(peak, state_bytes(s));
  }
  std::unordered_set<std::uint32_t> present;
  for (const TrafficCar& car : s.cars) present.insert(car.id.value);
  EXPECT_EQ(alive, present);
  EXPECT_TRUE(present.contains(player_car.value));
  EXPECT_GT(spawned, 10u);
  EXPECT_GT(removed, 0u);  // the cars drive off and the walkers move on: the population turns over
  std::printf("soak: %zu cars spawned, %zu removed, %zu present, %zu riders, %zu bytes at most in the second minute\n",
              spawned, removed, present.size(), s.riders.size(), minute_peaks[1]);
  EXPECT_FALSE(s.riders.empty());
  // The first minute fills the population; from the second on, each minute's peak stays within a
  // sixteenth of the second's (the population turns over, so the lists' sizes move a little).
  for (std::size_t m = 2; m < minute_peaks.size(); ++m)
    EXPECT_LE(minute_peaks[m], minute_peaks[1] + minute_peaks[1] / 16) << "minute " << m + 1;
}

}  // namespace
}  // namespace brenvik::game::traffic
