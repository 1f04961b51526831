/*
 * Keeps everything a driving step needs in one object, so a test makes a City, picks lanes with
 * long_lanes, fills them through place and then calls step. Every step works on the same state and
 * scratch, and cars stay where earlier steps left them.
 */
#pragma once
// The sample city's streets with the testkit's car as the one model, on the fakes' flat floor,
// and helpers that put cars on lanes and drive the steps.

#include <memory>

#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "traffic/test_car_model.hpp"

namespace brenvik::game::traffic::test {

inline TrafficModel city_car() {
  return test_car_model(2.5f, 11, 45);
}

inline std::shared_ptr<RoadGraph> sample_city() {
  return std::make_shared<RoadGraph>(build_road_graph(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::sample_city_streets()))));
}

struct City {
  // Declared before s because the constructor hands it to the new state.
  std::shared_ptr<RoadGraph> graph = sample_city();
  testkit::sim::FakeFrameCollision floor = testkit::sim::flat_floor();
  TrafficState s;
  TrafficStepInput input;
  DriveScratch scratch;
  SerialExecutor serial;
  explicit City(std::uint64_t seed = 24301) : s(new_traffic_state({}, graph, std::nullopt, 600, seed)) {
    add_traffic_model(s, city_car());
    // Points into this object, so a copied City would still use the floor of the first one.
    input.world = &floor;
  }
  // The lanes longer than 60 m, in id order.
  std::vector<SegmentId> long_lanes() const {
    std::vector<SegmentId> out;
    for (SegmentId id = 0; id < graph->segments.size(); ++id)
      if (std::holds_alternative<Lane>(graph->segments[id].kind) && graph->segments[id].length > 60) out.push_back(id);
    return out;
  }
  // The route starts as the one lane and is extended before the car joins the list. Returns an
  // index, since a later place may reallocate the cars.
  std::size_t place(SegmentId lane, float along, float v = 0, DrivingOrder order = order::None{}) {
    TrafficCar car = new_traffic_car(s, next_id(s), 0, 0, mode_ambient, std::move(order), {lane}, along);
    car.v = v;
    move_car_on_lane(car, *graph, car_axles(s.models[0]), 0, 0, 1.0f, false);
    extend_route(s, car);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
  // Without an executor the vehicle steps run one after another.
  void step(int n = 1, CarExecutor* executor = nullptr) {
    for (int i = 0; i < n; ++i) drive_cars(s, input, scratch, executor ? *executor : serial);
  }
};

}  // namespace brenvik::game::traffic::test
