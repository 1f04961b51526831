/*
 * Builds the road graphs, the car model and the traffic state that the spawning tests share. Both
 * graph functions pass a network description through read_network and build_road_graph, and
 * state_on wraps a graph in a new state with a fixed seed, so random choices repeat from run to
 * run. The state starts without these models: a test registers them with add_traffic_model.
 */
#pragma once
// Roads, car models and states for the spawning tests.

#include <memory>
#include <string>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game::traffic::test {

inline constexpr std::uint64_t seed = 24301;

// One street 200 m long along +x at z = 0, a lane each way 1.5 m to its plus side.
inline std::shared_ptr<const RoadGraph> straight_street(std::uint8_t speed_kmh = 50) {
  testkit::world::RoadNetworkBuilder b;
  // Nodes are given in centimetres, so 20000 is the street's 200 m.
  b.street(b.node(0, 0), b.node(20000, 0), speed_kmh);
  return std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
}

inline std::shared_ptr<const RoadGraph> graph_of(const testkit::world::StreetGridOptions& options) {
  return std::make_shared<RoadGraph>(
      build_road_graph(testkit::world::read_network(testkit::world::street_grid(options))));
}

inline TrafficModel car_model(std::string name, std::uint32_t quota = 4, std::uint32_t paints = 4,
                              std::string group = "saloon") {
  TrafficModel m;
  m.name = std::move(name);
  m.params = game::test::test_car_params();
  // Reads m.name because the parameter was moved from two lines earlier.
  m.params.model_name = m.name;
  m.group = std::move(group);
  m.quota = quota;
  m.paint_count = paints;
  // With a stride of 2, a requested paint of 7 ends up as paint index 3.
  m.paint_stride = 2;
  m.cruise_speed = 12;
  m.max_accel = 3;
  m.top_speed = 50;
  m.min_x = -0.9f;
  m.max_x = 0.9f;
  m.min_z = -2.2f;
  m.max_z = 2.2f;
  return m;
}

inline TrafficState state_on(std::shared_ptr<const RoadGraph> graph, TrafficSettings settings = {}) {
  return new_traffic_state(settings, std::move(graph), std::nullopt, 600, seed);
}

}  // namespace brenvik::game::traffic::test
