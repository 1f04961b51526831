// Fifty kinematic cars driven by the hand-driven loop for 60 simulated seconds on the sample
// city's streets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "brenvik/game/traffic/decide/signals.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "car_loop.hpp"

namespace brenvik::game::traffic {
namespace {

std::shared_ptr<RoadGraph> sample_city() {
  return std::make_shared<RoadGraph>(build_road_graph(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::sample_city_streets()))));
}

struct Drive {
  std::unique_ptr<TrafficState> state;
  std::unique_ptr<testing::CarLoop> l;
};
// 50 cars, two or three on each lane, 25 m apart.
Drive start(const std::shared_ptr<RoadGraph>& graph, bool use_cells) {
  Drive r;
  r.state = std::make_unique<TrafficState>(new_traffic_state({}, graph, std::nullopt, 600, 24301));
  add_traffic_model(*r.state, testing::loop_saloon());
  r.l = std::make_unique<testing::CarLoop>(*r.state, use_cells);
  std::vector<SegmentId> lanes;
  for (SegmentId id = 0; id < graph->segments.size(); ++id)
    if (std::holds_alternative<Lane>(graph->segments[id].kind) && graph->segments[id].length > 60) lanes.push_back(id);
  for (std::size_t k = 0; k < 50; ++k) r.l->place(lanes[k % lanes.size()], 8 + 25 * static_cast<float>(k / lanes.size()));
  return r;
}

TEST(KinematicScenario, FiftyCarsKeepToTheirLanesAndObeyTheSignals) {
  const auto graph = sample_city();
  Drive run = start(graph, true);
  TrafficState& state = *run.state;
  ASSERT_EQ(state.cars.size(), 50u);
  const float half = half_length_of(state.models[0]);
  TrafficStepInput input;
  std::unordered_map<std::uint32_t, SegmentId> was_on;
  for (const TrafficCar& car : state.cars) was_on[car.id.value] = car.route[0];
  int turning = 0;
  int crossings = 0, crossings_at_green = 0, crossings_long_after_red = 0, stood_at_red = 0;
  float travelled = 0;
  // Cars standing first at their line when it turns green, until the green and amber are over.
  struct Waiting {
    SegmentId lane;
    float until;
  };
  std::unordered_map<std::uint32_t, Waiting> released;
  int released_count = 0, released_crossed = 0;
  for (int step = 0; step < 60 * 120; ++step) {
    run.l->step(input);
    const float now = signal_time(state);
    for (const TrafficCar& car : state.cars) {
      const RoadSegment& current = graph->segments.at(car.route[0]);
      if (!std::holds_alternative<Lane>(current.kind) || current.lights == 0 || car.track) continue;
      if (!(car.v < 0.1f) || !(current.length - car.s < 2 * half + 1)) continue;
      if (signal_state_at(current.lights, now) != SignalState::Green ||
          signal_state_at(current.lights, now - drive_step_seconds) == SignalState::Green)
        continue;
      released[car.id.value] = {car.route[0], now + 12};
      ++released_count;
    }
    for (auto it = released.begin(); it != released.end();) {
      const auto car = std::ranges::find(state.cars, CarId{it->first}, &TrafficCar::id);
      const bool crossed = car != state.cars.end() && car->route[0] != it->second.lane;
      if (crossed) ++released_crossed;
      if (crossed || now > it->second.until)
        it = released.erase(it);
      else
        ++it;
    }
    for (const TrafficCar& car : state.cars) {
      ASSERT_FALSE(car.route.empty());
      const RoadSegment& current = graph->segments.at(car.route[0]);
      ASSERT_GE(car.s, 0.0f);
      ASSERT_LE(car.s, current.length + 1e-3f);
      ASSERT_LE(std::fabs(car.lateral), 1.8f + 1e-4f) << "car " << car.id.value;
      // A car turning round follows its track onto the oncoming lane instead.
      const SegmentPlace on_lane = segment_point_at(current, car.s);
      const Vec3 p = car_position(car);
      if (car.track) ++turning;
      else ASSERT_LT(std::hypot(p.x - on_lane.point.x, p.z - on_lane.point.z), 3.0f) << "car " << car.id.value << " step " << step;
      travelled += car.v * drive_step_seconds;
      // Standing near a red stop line.
      if (std::holds_alternative<Lane>(current.kind) && current.lights != 0 && car.v < 0.1f &&
          current.length - car.s < 15 && signal_state_at(current.lights, now) == SignalState::Red)
        ++stood_at_red;
      SegmentId& before = was_on[car.id.value];
      if (before != car.route[0]) {
        const RoadSegment& left = graph->segments.at(before);
        const bool onwards = std::find(left.next.begin(), left.next.end(), car.route[0]) != left.next.end();
        if (std::holds_alternative<Lane>(left.kind) && left.lights != 0 && onwards) {
          ++crossings;
          const SignalState st = signal_state_at(left.lights, now);
          if (st == SignalState::Green) ++crossings_at_green;
          if (st == SignalState::Red && signal_state_at(left.lights, now - 3) == SignalState::Red)
            ++crossings_long_after_red;
        }
        before = car.route[0];
      }
    }
    // No two cars overlap on one lane.
    for (std::size_t i = 0; i < state.cars.size(); ++i)
      for (std::size_t j = i + 1; j < state.cars.size(); ++j) {
        const TrafficCar& a = state.cars[i];
        const TrafficCar& b = state.cars[j];
        if (a.route[0] != b.route[0] || !std::holds_alternative<Lane>(graph->segments[a.route[0]].kind)) continue;
        if (a.track || b.track) continue;  // a turning car's place on its new lane is where its track ends
        ASSERT_GE(std::fabs(a.s - b.s), 2 * half) << "cars " << a.id.value << " and " << b.id.value << " at step "
                                                  << step;
      }
  }
  // The lights of slots 0 and 1 are green in the first 26 s of the cycle and red after that.
  EXPECT_GE(crossings, 10);
  EXPECT_GE(crossings_at_green, crossings * 3 / 4);
  EXPECT_EQ(crossings_long_after_red, 0);
  EXPECT_GT(stood_at_red, 1000);  // car-steps standing at red lines
  // Cars waiting first at a red line move off when it turns green (one may still find the
  // junction blocked).
  EXPECT_GE(released_count, 5);
  EXPECT_GE(released_crossed * 4, released_count * 3);
  EXPECT_LT(turning, 50 * 60 * 120 / 4);  // turning round stays the exception
  EXPECT_GT(travelled, 50 * 60 * 1.5f);  // the traffic moves on the whole
}

// The cells and the starts of the segments' runs against the car-list walk and the bisection.
TEST(KinematicScenario, TheCellLookupDrivesExactlyAsTheListWalk) {
  const auto graph = sample_city();
  Drive cells = start(graph, true);
  Drive list = start(graph, false);
  TrafficStepInput input;
  for (int step = 0; step < 20 * 120; ++step) {
    cells.l->step(input);
    list.l->step(input);
  }
  ASSERT_EQ(cells.state->cars.size(), list.state->cars.size());
  for (std::size_t i = 0; i < cells.state->cars.size(); ++i) {
    const TrafficCar& a = cells.state->cars[i];
    const TrafficCar& b = list.state->cars[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.route, b.route);
    EXPECT_EQ(a.s, b.s) << i;
    EXPECT_EQ(a.v, b.v) << i;
    EXPECT_EQ(a.lateral, b.lateral) << i;
    EXPECT_EQ(car_position(a), car_position(b)) << i;
  }
  EXPECT_EQ(cells.state->events, list.state->events);
  EXPECT_EQ(cells.state->rng.state, list.state->rng.state);
}

}  // namespace
}  // namespace brenvik::game::traffic
