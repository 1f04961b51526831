// Nanoseconds per car per driving step of the kinematic phases (routes and lane changes, the
// speed pass with its look ahead and decisions, the kinematic update) for 50, 200, 400 and 800
// cars on the generated 40 x 40 city, one thread; and at 800 cars the same with the other cars
// walked through the whole list instead of the step's cells, whose state must be the cells' state
// ("same", else "differ" and exit 1). Prints one line per figure.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../bits_digest.hpp"
#include "../../../tests/traffic/rollout/car_loop.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::game;
using namespace brenvik::game::traffic;

struct Figures {
  double routes = 0, speed = 0, motion = 0;
  std::uint64_t digest = 0;
};

// The digest covers what the kinematic phases move.
std::uint64_t state_digest(const TrafficState& state) {
  bench::BitsDigest d;
  for (const TrafficCar& car : state.cars) {
    d.add(car.s), d.add(car.v), d.add(car.lateral), d.add(car.nudge), d.add(car.lane_changes);
    d.add(car_position(car));
    d.add(car_forward(car));
    for (const SegmentId id : car.route) d.add(id);
  }
  auto rng = state.rng;
  d.add(rng.next());
  return d.value();
}

// The centre (x, z) of the box around every segment's points: the lanes' and the connectors'.
std::array<float, 2> lanes_centre(const RoadGraph& graph) {
  float x0 = 1e30f, z0 = 1e30f, x1 = -1e30f, z1 = -1e30f;
  for (const RoadSegment& segment : graph.segments)
    for (const Vec3& p : segment.points) x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x), z0 = std::fmin(z0, p.z), z1 = std::fmax(z1, p.z);
  return {(x0 + x1) / 2, (z0 + z1) / 2};
}

// The lanes longer than 40 m the cars are placed on; with `near` > 0 only those that start within
// `near` metres of the city's centre: one crowded place, as when every player of a bubble stands
// in one spot.
std::vector<SegmentId> placing_lanes(const RoadGraph& graph, float near) {
  std::vector<SegmentId> lanes;
  const auto [cx, cz] = lanes_centre(graph);
  for (SegmentId id = 0; id < graph.segments.size(); ++id) {
    const RoadSegment& segment = graph.segments[id];
    if (!std::holds_alternative<Lane>(segment.kind) || !(segment.length > 40)) continue;
    if (near > 0 && std::hypot(segment.points.front().x - cx, segment.points.front().z - cz) > near) continue;
    lanes.push_back(id);
  }
  return lanes;
}

// The cars are placed on `lanes` (not empty). With `obstacles`, that many step obstacles stand
// 6 m beside those lanes (players by the road), every other one a player's car and the rest
// players on foot.
Figures measure(const std::shared_ptr<const RoadGraph>& graph, const std::vector<SegmentId>& lanes, std::size_t cars,
                bool use_cells, int steps, std::size_t obstacles = 0) {
  TrafficState state = new_traffic_state({}, graph, std::nullopt, 600, 24301);
  add_traffic_model(state, testing::loop_saloon());
  testing::CarLoop loop(state, use_cells);
  // Spread evenly over the lanes, as the population keeps cars around its focus points.
  core::XorShift64Star place(7);
  for (std::size_t k = 0; k < cars; ++k) {
    const SegmentId lane = lanes[place.index_below(static_cast<std::uint32_t>(lanes.size()))];
    loop.place(lane, 5 + (graph->segments[lane].length - 10) * place.uniform());
  }
  std::vector<Obstacle> records;
  for (std::size_t k = 0; k < obstacles; ++k) {
    const SegmentId lane = lanes[place.index_below(static_cast<std::uint32_t>(lanes.size()))];
    const SegmentPlace at = segment_point_at(*graph, lane, graph->segments[lane].length * place.uniform());
    const Vec3 side{at.direction.z, 0, -at.direction.x};
    if (k % 2 == 0)
      records.push_back({at.point + side * 6.0f, {}, 2.25f, 0.9f, 0});
    else
      records.push_back({at.point + side * 6.0f, {}, 0.4f, 0.4f, 1});
  }
  TrafficStepInput input;
  input.obstacles = records;
  for (int i = 0; i < 240; ++i) loop.step(input);  // let the traffic settle
  testing::LoopTimes times;
  for (int i = 0; i < steps; ++i) loop.step(input, &times);
  const double per = 1e9 / (static_cast<double>(cars) * steps);
  return {times.routes * per, times.speed * per, times.motion * per, state_digest(state)};
}

}  // namespace

int main(int argc, char** argv) {
  int steps = 1200;
  bool list_walk = true;
  std::size_t only = 0;  // one population instead of the four, for profiling
  float near = 0;        // with --cars: only the lanes near the centre
  std::size_t obstacles = 0;  // with --cars: step obstacles beside the lanes
  bool near_given = false, obstacles_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: %s [--quick] [--cells-only] [--cars N [--near M] [--obstacles K]]\n"
                  "Prints nanoseconds per car per driving step of the kinematic traffic phases on the\n"
                  "generated 40 x 40 city for 50, 200, 400 and 800 cars, and at 800 cars with the car\n"
                  "list walked instead of the cells (left out with --cells-only), whose state must be the\n"
                  "cells' state (\"same\", else \"differ\" and exit 1). --cars N measures\n"
                  "only N cars (for profiling); --near M puts them on the lanes that start within M metres\n"
                  "of the city's centre (one crowded place); --obstacles K stands K players beside those\n"
                  "lanes, every other one in a car.\n",
                  argv[0]);
      return 0;
    }
    if (std::strcmp(argv[i], "--quick") == 0) {
      steps = 120;
    } else if (std::strcmp(argv[i], "--cells-only") == 0) {
      list_walk = false;
    } else if (std::strcmp(argv[i], "--cars") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || n == 0 || n > 100000) {
        std::fprintf(stderr, "%s: error: --cars wants a count from 1 to 100000\n", argv[0]);
        return 1;
      }
      only = n;
    } else if (std::strcmp(argv[i], "--obstacles") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || n > 100000) {
        std::fprintf(stderr, "%s: error: --obstacles wants a count from 0 to 100000\n", argv[0]);
        return 1;
      }
      obstacles = n;
      obstacles_given = true;
    } else if (std::strcmp(argv[i], "--near") == 0 && i + 1 < argc) {
      char* end = nullptr;
      near = std::strtof(argv[++i], &end);
      if (end == argv[i] || *end != 0 || !(near > 0 && near < 1e5f)) {
        std::fprintf(stderr, "%s: error: --near wants metres above 0\n", argv[0]);
        return 1;
      }
      near_given = true;
    } else {
      std::fprintf(stderr, "%s: error: unknown argument %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  if (only == 0 && (near_given || obstacles_given)) {
    std::fprintf(stderr, "%s: error: %s applies only with --cars\n", argv[0], near_given ? "--near" : "--obstacles");
    return 1;
  }
  const auto graph = std::make_shared<const RoadGraph>(build_road_graph(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_streets()))));
  const std::vector<SegmentId> lanes = placing_lanes(*graph, near);
  if (lanes.empty()) {
    std::fprintf(stderr, "%s: error: no lane longer than 40 m starts within %g m of the city's centre\n", argv[0], near);
    return 1;
  }
  std::printf("kinematic traffic on the generated 40 x 40 city (%zu segments), %d steps of 1/120 s\n",
              graph->segments.size(), steps);
  if (only != 0) {
    const Figures f = measure(graph, lanes, only, true, steps, obstacles);
    if (near > 0) std::printf("within %.0f m of the centre: ", near);
    if (obstacles > 0) std::printf("%zu players beside the lanes, ", obstacles);
    std::printf("%4zu cars: %7.0f ns per car per step (routes %.0f, speed pass %.0f, motion %.0f); state %016llx\n",
                only, f.routes + f.speed + f.motion, f.routes, f.speed, f.motion,
                static_cast<unsigned long long>(f.digest));
    return 0;
  }
  double at_50 = 0;
  std::uint64_t cells_at_800 = 0;
  for (const std::size_t cars : {50u, 200u, 400u, 800u}) {
    const Figures f = measure(graph, lanes, cars, true, steps);
    const double total = f.routes + f.speed + f.motion;
    if (cars == 50) at_50 = total;
    if (cars == 800) cells_at_800 = f.digest;
    std::printf("%4zu cars: %7.0f ns per car per step (routes %.0f, speed pass %.0f, motion %.0f); %.2f x the 50-car "
                "cost; state %016llx\n",
                cars, total, f.routes, f.speed, f.motion, total / at_50, static_cast<unsigned long long>(f.digest));
  }
  if (!list_walk) return 0;
  const Figures list = measure(graph, lanes, 800, false, steps);
  const bool same = list.digest == cells_at_800;
  std::printf(" 800 cars walking the car list: %7.0f ns per car per step (speed pass %.0f); state %016llx, against "
              "the cells' state: %s\n",
              list.routes + list.speed + list.motion, list.speed, static_cast<unsigned long long>(list.digest),
              same ? "same" : "differ");
  return same ? 0 : 1;
}
