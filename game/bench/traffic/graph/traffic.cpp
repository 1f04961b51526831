// The road graph's build time and memory for the sample city and for the generated 40 x 40
// city, beside the time to read the same network alone; and microseconds and expansions of
// plan_route to near and far targets. Prints one line per figure.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::game::traffic;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}
// A node-based hash map: its buckets, and per entry the value, a link and the cached hash.
template <class Map>
std::size_t map_bytes(const Map& m) {
  return m.bucket_count() * sizeof(void*) + m.size() * (sizeof(typename Map::value_type) + 2 * sizeof(void*));
}

std::size_t graph_bytes(const RoadGraph& g) {
  std::size_t bytes = sizeof(RoadGraph) + vector_bytes(g.segments) + vector_bytes(g.node_points);
  for (const RoadSegment& s : g.segments)
    bytes += vector_bytes(s.points) + vector_bytes(s.lengths) + vector_bytes(s.next) + vector_bytes(s.conflicts) +
             vector_bytes(s.tiles) + vector_bytes(s.cycle_exits);
  bytes += map_bytes(g.lane_by_link) + map_bytes(g.cycle_by_link) + map_bytes(g.node_by_id);
  for (const auto* cells : {&g.lane_cells, &g.cycle_cells}) {
    bytes += map_bytes(*cells);
    for (const auto& [key, list] : *cells) bytes += vector_bytes(list);
  }
  bytes += map_bytes(g.lanes_into_node) + map_bytes(g.node_cells);
  for (const auto& [node, list] : g.lanes_into_node) bytes += vector_bytes(list);
  for (const auto& [key, list] : g.node_cells) bytes += vector_bytes(list);
  return bytes;
}

void measure_build(std::string_view name, const testkit::world::StreetGridOptions& options) {
  const auto bytes = testkit::world::network_trn2(testkit::world::street_grid(options), 2, testkit::world::Payload::zstd);
  constexpr int rounds = 5;
  double read_ms = 0, build_ms = 0;
  RoadGraph graph;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto network = assets::parse_traffic_network(bytes);
    read_ms += ms_since(start);
    if (!network) {
      std::printf("%s: the network does not read: %s\n", std::string(name).c_str(), network.error().full().c_str());
      return;
    }
    start = Clock::now();
    graph = build_road_graph(*network);
    build_ms += ms_since(start);
  }
  std::printf("%-16s %6zu segments  read %8.2f ms  build %8.2f ms  graph %7.2f MiB\n", std::string(name).c_str(),
              graph.segments.size(), read_ms / rounds, build_ms / rounds,
              static_cast<double>(graph_bytes(graph)) / (1024.0 * 1024.0));
}

void measure_routes(const RoadGraph& g, std::string_view name, SegmentId from, SegmentId to) {
  constexpr int rounds = 50;
  RouteSearch search;
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) search = plan_route_search(g, from, 0, to, false);
  const double us = ms_since(start) * 1000.0 / rounds;
  std::printf("plan_route %-34s %9.1f us  %6u expansions  %s\n", std::string(name).c_str(), us, search.expansions,
              search.route ? "found" : "no route");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s\nPrints the road graph's read, build and route search figures.\n", argv[0]);
    return 0;
  }
  measure_build("sample city", testkit::world::sample_city_streets());
  const auto city = testkit::world::generated_city_streets();
  measure_build("generated 40x40", city);

  const RoadGraph g = build_road_graph(testkit::world::read_network(testkit::world::street_grid(city)));
  const SegmentId first = g.lane_by_link.at(0);
  const auto lane_near = [&](float x, float z) { return nearest_segment(g, {x, 0, z}, 5)->id; };
  measure_routes(g, "near (one block)", first, lane_near(150, 100));
  measure_routes(g, "mid (1.2 km)", first, lane_near(800, 900));
  measure_routes(g, "far (2.8 km)", first, lane_near(2000, 2000));
  measure_routes(g, "across the city (capped)", first, lane_near(4000, 3950));
  return 0;
}
