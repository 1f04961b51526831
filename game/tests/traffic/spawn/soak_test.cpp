// Ten simulated minutes of one bubble's traffic on the sample city's streets, five focus points
// walking round the blocks: every spawned car is removed later or still there, no car leaves the
// road graph, and the state's memory stays flat once the first minute has filled it.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_services.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "brenvik/game/traffic/spawn/rider_population.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/traffic/spawn/spawn_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float tick_seconds = 1.0f / 30;
constexpr int minute_ticks = 30 * 60;

// A point walking the 200 m square of the city's outer streets at `speed`, `phase` metres on.
FocusPoint walker(std::uint32_t id, float distance) {
  const float side = 200.0f;
  float d = std::fmod(distance, 4 * side);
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
  } else {
    d -= side;
    at = {-100, 0, 100 - d};
    look = {0, 0, -1};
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

// One simulation tick as the bubble's traffic job runs it.
void tick(TrafficState& s, const TrafficStepInput& input) {
  spawn_car(s);
  age_spawn_queue(s);
  s.clock += tick_seconds;
  s.spawn_timer -= tick_seconds;
  if (s.spawn_timer <= 0) {
    s.spawn_timer = 0.25f;
    spawn_traffic(s, input);
    s.car_states.clear();
    car_states(s, s.car_states);
    populate_riders(s);
  }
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
  std::unordered_set<std::uint32_t> alive;
  std::size_t spawned = 0, peak_first_minute = 0, peak_after = 0;
  std::vector<FocusPoint> others(4);
  for (int t = 0; t < 10 * minute_ticks; ++t) {
    const float walked = 1.5f * tick_seconds * static_cast<float>(t);  // 1.5 m/s
    const FocusPoint own_focus = walker(0, walked);
    for (std::uint32_t i = 0; i < 4; ++i) others[i] = walker(i + 1, walked + 160.0f * static_cast<float>(i + 1));
    TrafficStepInput input;
    input.world = &floor;
    input.focus_position = own_focus.position;
    input.focus_view = 1;
    input.focus_eye = own_focus.eye;
    input.focus_look = own_focus.look;
    input.focus_others = others;
    tick(s, input);
    for (const TrafficEvent& e : s.events) {
      if (e.kind() == 3) {
        EXPECT_TRUE(alive.insert(e.id).second) << "id " << e.id << " spawned twice";
        spawned += 1;
      } else if (e.kind() == 4) {
        EXPECT_EQ(alive.erase(e.id), 1u) << "id " << e.id << " removed without being spawned";
      }
    }
    s.events.clear();  // the simulation drains them every tick
    for (const TrafficCar& car : s.cars) {
      ASSERT_FALSE(car.route.empty());
      ASSERT_LT(car.route[0], graph->segments.size());
      if (is_body(car)) continue;
      const Vec3 on_lane = segment_point_at(graph->segments[car.route[0]], car.s).point;
      const Vec3 p = car_origin(car);
      ASSERT_LT(std::hypot(p.x - on_lane.x, p.z - on_lane.z), 2.5f) << "car " << car.id.value << " left its lane";
    }
    const std::size_t bytes = state_bytes(s);
    if (t < 2 * minute_ticks)
      peak_first_minute = std::max(peak_first_minute, bytes);
    else
      peak_after = std::max(peak_after, bytes);
  }
  std::unordered_set<std::uint32_t> present;
  for (const TrafficCar& car : s.cars) present.insert(car.id.value);
  EXPECT_EQ(alive, present);
  EXPECT_TRUE(present.contains(player_car.value));
  EXPECT_GT(spawned, 10u);
  EXPECT_FALSE(s.riders.empty());
  EXPECT_LE(peak_after, peak_first_minute + peak_first_minute / 4);
}

}  // namespace
}  // namespace brenvik::game::traffic
