#pragma once
// Two northbound lanes 12 m apart (x = 0 and x = 12, 200 m long) and the testkit's car as the
// one traffic model, with helpers that put cars on a lane or make them bodies.

#include <memory>

#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "traffic/test_car_model.hpp"

namespace brenvik::game::traffic::test {

inline TrafficModel test_model() {
  return test_car_model(2, 12, 50);
}

struct Scene {
  std::shared_ptr<RoadGraph> graph;
  TrafficState s;
  explicit Scene(std::uint64_t seed = 24301) : graph(make_graph()), s(new_traffic_state({}, graph, std::nullopt, 600, seed)) {
    add_traffic_model(s, test_model());
  }
  static std::shared_ptr<RoadGraph> make_graph() {
    testkit::world::RoadNetworkBuilder b;
    b.link(testkit::world::between(b.node(0, 0), b.node(0, 20000)));
    b.link(testkit::world::between(b.node(1200, 0), b.node(1200, 20000)));
    auto g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
    return g;
  }
  SegmentId lane(std::uint32_t link) const { return graph->lane_by_link.at(link); }
  // A kinematic car at `along` on a lane, moving at v; returns its index.
  std::size_t add(float along, float v = 0, std::uint32_t link = 0, std::uint8_t mode = mode_ambient,
                  DrivingOrder order = order::None{}) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, 0, 0, mode,
                                     std::move(order), {lane(link)}, along);
    car.v = v;
    move_car_on_lane(car, *graph, car_axles(s.models[0]), 0, 0, 1, false);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
  VehicleState& body(std::size_t index) { return *std::get<Body>(s.cars.at(index).motion).state; }
};

}  // namespace brenvik::game::traffic::test
