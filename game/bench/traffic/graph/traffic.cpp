// The road graph's build time and memory for the sample city and for the generated 40 x 40
// city, beside the time to read the same network alone; microseconds and expansions of
// plan_route to near and far targets; the p50/p99/worst of 1,000 random pairs of segments of the
// generated city with the route tables (each pair's best of 5 searches), beside the search
// without them (straight-line estimates only) and whether their costs are the same to the bit
// where both find a route; an unreachable target; and the police's wrong-way test beside its
// plain form.
// Prints one line per figure.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/route_tables.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

#include "../../../tests/traffic/graph/plain_road_direction.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::game::traffic;
using Clock = std::chrono::steady_clock;
using game::Vec3;

// Keeps the fraction of a millisecond, which the callers need when they multiply by 1000 to get
// microseconds for a single search.
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Counts the reserved capacity and not just the elements in use. Memory that the elements own
// themselves is left to the caller.
template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}
// A node-based hash map: its buckets, and per entry the value, a link and the cached hash.
template <class Map>
std::size_t map_bytes(const Map& m) {
  // An estimate from the layout above, without the allocator's own overhead. With 8-byte pointers,
  // 1000 buckets and 800 entries of 16 bytes give 8000 + 800 * 32 = 33,600 bytes.
  return m.bucket_count() * sizeof(void*) + m.size() * (sizeof(typename Map::value_type) + 2 * sizeof(void*));
}

// Adds up the heap blocks level by level. The vector objects themselves are already counted in
// sizeof(RoadGraph) or in the segment array, so only what they point to is added. The route tables
// are not part of this sum; table_bytes counts those.
std::size_t graph_bytes(const RoadGraph& g) {
  std::size_t bytes = sizeof(RoadGraph) + vector_bytes(g.segments) + vector_bytes(g.node_points);
  for (const RoadSegment& s : g.segments)
    bytes += vector_bytes(s.points) + vector_bytes(s.lengths) + vector_bytes(s.next) + vector_bytes(s.conflicts) +
             vector_bytes(s.tiles) + vector_bytes(s.cycle_exits);
  bytes += map_bytes(g.lane_by_link) + map_bytes(g.cycle_by_link) + map_bytes(g.node_by_id);
  for (const auto* cells : {&g.lane_cells, &g.cycle_cells}) {
    // The map's entries already include each list's vector object, so the loop adds just the
    // blocks behind them.
    bytes += map_bytes(*cells);
    for (const auto& [key, list] : *cells) bytes += vector_bytes(list);
  }
  bytes += map_bytes(g.lanes_into_node) + map_bytes(g.node_cells);
  for (const auto& [node, list] : g.lanes_into_node) bytes += vector_bytes(list);
  for (const auto& [key, list] : g.node_cells) bytes += vector_bytes(list);
  return bytes;
}

// Encodes the network once, outside the timing, then reads and builds it five times with separate
// clocks, so the cost of the build can be set against that of reading the same bytes. The printed
// times are means over the rounds and the size is that of the last graph.
void measure_build(std::string_view name, const testkit::world::StreetGridOptions& options) {
  const auto bytes = testkit::world::network_trn2(testkit::world::street_grid(options), 2, testkit::world::Payload::zstd);
  constexpr int rounds = 5;
  double read_ms = 0, build_ms = 0;
  RoadGraph graph;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto network = assets::parse_traffic_network(bytes);
    read_ms += ms_since(start);
    // A network that does not read ends this measurement only; main goes on with the next one.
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

// Repeats one search 50 times and prints the mean time. The expansions and the outcome are those
// of the last repeat.
void measure_routes(const RoadGraph& g, std::string_view name, SegmentId from, SegmentId to) {
  constexpr int rounds = 50;
  RouteSearch search;
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) search = plan_route_search(g, from, 0, to, false);
  const double us = ms_since(start) * 1000.0 / rounds;
  std::printf("plan_route %-34s %9.1f us  %6u expansions  %s\n", std::string(name).c_str(), us, search.expansions,
              search.route ? "found" : "no route");
}

// The cost the search adds up for a route from distance 0 along its first segment.
double route_cost(const RoadGraph& g, const std::vector<SegmentId>& route) {
  // Counts the first segment in full and leaves out the last: lengths 100, 50 and 80 cost 150. A
  // route of one segment costs 0. The route must not be empty. The sum runs in route order, so two
  // searches that return the same route get the same bits.
  double cost = g.segments[route.front()].length;
  for (std::size_t i = 1; i + 1 < route.size(); ++i) cost += g.segments[route[i]].length;
  return route.size() > 1 ? cost : 0.0;
}

// Covers the blocks of both partitions, every and open, along with the successor lists and the
// landmarks. A vector added to RouteTables has to be added here too, or the printed size falls
// short.
std::size_t table_bytes(const RouteTables& t) {
  return vector_bytes(t.next_begin) + vector_bytes(t.next) + vector_bytes(t.nodes) + vector_bytes(t.landmarks) +
         vector_bytes(t.landmark_distances) + vector_bytes(t.every.of_segment) + vector_bytes(t.every.begin) +
         vector_bytes(t.every.next) + vector_bytes(t.open.of_segment) + vector_bytes(t.open.begin) +
         vector_bytes(t.open.next);
}

// The vectors us, expanded and cost hold one entry per pair, in the order of the pairs, until
// print_times sorts its own copy. all_us holds one entry per search, so rounds times as many.
struct PairTimes {
  std::vector<double> us;      // each pair's best search
  std::vector<double> all_us;  // every search
  std::vector<std::uint32_t> expanded;
  std::vector<std::optional<double>> cost;
  std::size_t found = 0;
  std::uint64_t expansions = 0;
};

// Each pair is searched `rounds` times (the pairs in turn, round after round); its best time leaves
// out the times the search was preempted on a loaded machine, every search's time is kept too.
PairTimes time_pairs(const RoadGraph& g, const std::vector<std::pair<SegmentId, SegmentId>>& pairs, int rounds) {
  PairTimes t;
  // Larger than any real time, so the first search of each pair replaces it.
  t.us.assign(pairs.size(), 1e300);
  // Starts at 1 because the loop after this one is the last round. With 5 rounds, 4 run here; with
  // 1 round, none do.
  for (int r = 1; r < rounds; ++r)
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto start = Clock::now();
      const RouteSearch search = plan_route_search(g, pairs[i].first, 0, pairs[i].second, false);
      t.all_us.push_back(ms_since(start) * 1000.0);
      t.us[i] = std::min(t.us[i], t.all_us.back());
    }
  // The last round also records the outcome. Doing it once per pair keeps found and expansions
  // from being multiplied by the number of rounds.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [from, to] = pairs[i];
    const auto start = Clock::now();
    const RouteSearch search = plan_route_search(g, from, 0, to, false);
    // The clock is read before any bookkeeping, so route_cost and the pushes below are not part of
    // the search time.
    t.all_us.push_back(ms_since(start) * 1000.0);
    t.us[i] = std::min(t.us[i], t.all_us.back());
    t.expansions += search.expansions;
    t.expanded.push_back(search.expansions);
    t.found += search.route.has_value();
    // An empty cost stands for no route, which measure_random_pairs uses to tell lost pairs from
    // compared ones.
    t.cost.push_back(search.route ? std::optional<double>(route_cost(g, *search.route)) : std::nullopt);
  }
  return t;
}

// Returns the p99 in microseconds.
double print_times(const char* name, PairTimes t, std::size_t count) {
  // Sorting is done on a copy, as t is passed by value; the caller's vectors stay in the order of
  // the pairs.
  std::ranges::sort(t.us);
  std::ranges::sort(t.expanded);
  // The entry at rank q * n, rounded down: of 1000 times, 0.99 reads index 990. The clamp keeps q
  // = 1 inside the vector.
  const auto at = [&](double q) { return t.us[std::min(t.us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(t.us.size())))]; };
  std::printf("plan_route %zu random pairs, %-14s p50 %8.1f us  p99 %8.1f us  worst %8.1f us  %5.0f expansions on the mean  "
              "(p99 %u)  found %zu\n",
              count, name, at(0.5), at(0.99), t.us.back(), static_cast<double>(t.expansions) / static_cast<double>(count),
              t.expanded[t.expanded.size() * 99 / 100], t.found);
  return at(0.99);
}

// Runs the same pairs through the search with and without the route tables, then holds the two
// against each other in speed, in routes found and in cost.
void measure_random_pairs(const RoadGraph& g) {
  // The fixed seed draws the same pairs on each run with the same standard library, so figures
  // from two builds can be compared.
  std::mt19937 rng(5102);
  std::uniform_int_distribution<SegmentId> any(0, static_cast<SegmentId>(g.segments.size() - 1));
  std::vector<std::pair<SegmentId, SegmentId>> pairs(1000);
  for (auto& p : pairs) p = {any(rng), any(rng)};
  const PairTimes tables = time_pairs(g, pairs, 5);
  // Works on a copy, so that dropping the tables here leaves the caller's graph as it was. Without
  // them the search falls back to its straight-line estimates.
  RoadGraph plain_graph = g;
  plain_graph.route_tables.reset();
  const PairTimes plain = time_pairs(plain_graph, pairs, 1);
  std::size_t reachable = 0;
  // Asks the tables themselves which pairs are connected, with the same last argument as the
  // searches, so the count can be compared with tables.found.
  for (const auto& [from, to] : pairs) reachable += route_reachable(*g.route_tables, from, to, false);
  std::printf("of the 1000 random pairs, %zu are connected\n", reachable);
  std::printf("(route tables: each pair's best of 5 searches; plain: one search each)\n");
  print_times("route tables", tables, pairs.size());
  // The goal is judged on single searches, as a car asks once: the p99 of all 5,000.
  std::vector<double> all = tables.all_us;
  std::ranges::sort(all);
  // Of the 5,000 sorted times this is index 4950. Taking all searches keeps the slow ones that the
  // best-of-5 figures hide.
  const double p99 = all[all.size() * 99 / 100];
  std::printf("  with the route tables: every connected pair found (goal): %s; p99 of every single search %.1f us "
              "(goal: at most 1000 us): %s\n",
              tables.found == reachable ? "met" : "not met", p99, p99 <= 1000 ? "met" : "not met");
  print_times("plain", plain, pairs.size());
  double worst = 0, worst_relative = 0;
  std::size_t equal = 0, both = 0, lost = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The plain search is the yardstick: pairs it finds no route for are skipped, and a pair that
    // only it can solve counts as lost.
    if (!plain.cost[i]) continue;
    if (!tables.cost[i]) {
      ++lost;
      continue;
    }
    ++both;
    const double d = *tables.cost[i] - *plain.cost[i];
    // An exact comparison, since the goal is equality to the bit and not closeness. Both costs
    // come from route_cost, so they are summed the same way.
    equal += d == 0;
    worst = std::max(worst, std::fabs(d));
    // The divisor is at least 1 m, because a pair whose start is its target has cost 0.
    worst_relative = std::max(worst_relative, std::fabs(d) / std::max(*plain.cost[i], 1.0));
  }
  std::printf("plan_route costs where the plain search finds a route: %zu pairs, %zu of the same cost to the bit "
              "(goal: all: %s), largest difference %.4f m (%.2g of the route), %zu not found with the tables (goal: 0)\n",
              both, equal, equal == both ? "met" : "not met", worst, worst_relative, lost);
}

// Times a search that must fail. It adds a segment no other leads to and remakes the tables, which
// also yields the figures for making them.
void measure_unreachable(const RoadGraph& city) {
  RoadGraph g = city;
  // A copy and not a reference, as the push below may move the segments to a new block.
  RoadSegment lonely = g.segments[g.lane_by_link.at(0)];
  // No exits remain, and no segment's next list names the new id, so the copy is cut off on both
  // sides.
  lonely.next.clear();
  g.segments.push_back(std::move(lonely));
  auto start = Clock::now();
  // Has to follow the push, so that the remade tables cover the new segment.
  pack_polylines(g);
  const double tables_ms = ms_since(start);
  std::printf("route tables of the generated city: %.1f ms to make (with the packed polylines), %.2f MiB, %zu landmarks, "
              "%u parts\n",
              tables_ms, static_cast<double>(table_bytes(*g.route_tables)) / (1024.0 * 1024.0), g.route_tables->landmarks.size(),
              g.route_tables->every.count());
  // Segment ids are indices into segments, so the one just pushed has the last index.
  const auto unreachable = static_cast<SegmentId>(g.segments.size() - 1);
  constexpr int rounds = 1000;
  RouteSearch search;
  start = Clock::now();
  for (int r = 0; r < rounds; ++r) search = plan_route_search(g, g.lane_by_link.at(1), 0, unreachable, false);
  const double us = ms_since(start) * 1000.0 / rounds;
  // The goal is met only if the search is fast and also reports no route; a quick wrong answer
  // does not pass.
  std::printf("plan_route an unreachable target                %9.2f us  %6u expansions  %s  (goal: at most 50 us: %s)\n", us,
              search.expansions, search.route ? "found" : "no route", us <= 50 && !search.route ? "met" : "not met");
}

// road_direction_at at 20,000 places on and beside the lanes (up to 5 m off, any heading),
// beside the plain form over the same places, and whether every answer is the same.
void measure_road_direction(const RoadGraph& g) {
  std::mt19937 rng(8517);
  std::vector<SegmentId> lanes;
  for (SegmentId id = 0; id < g.segments.size(); ++id)
    if (std::holds_alternative<Lane>(g.segments[id].kind)) lanes.push_back(id);
  // Needs at least one lane, since lanes.size() - 1 would wrap round on an empty list.
  std::uniform_int_distribution<std::size_t> any_lane(0, lanes.size() - 1);
  std::uniform_real_distribution<float> unit(0, 1), angle(0, 6.2831853f);
  struct Ask {
    Vec3 point, heading;
  };
  // All places are drawn before any timing, so both forms get identical questions and the random
  // numbers cost them nothing.
  std::vector<Ask> asks(20000);
  for (Ask& a : asks) {
    const RoadSegment& lane = g.segments[lanes[any_lane(rng)]];
    const SegmentPlace at = segment_point_at(lane, unit(rng) * lane.length);
    // Maps 0 to 1 onto -5 to 5 m, the sign choosing the side of the lane: 0.25 gives -2.5.
    const float side = (unit(rng) * 2 - 1) * 5;
    const float turn = angle(rng);
    // Steps sideways along the lane direction turned by a quarter in the ground plane. For a lane
    // along +x and a side of 2, the point moves by 2 in z. The height stays that of the lane.
    a.point = {at.point.x - at.direction.z * side, at.point.y, at.point.z + at.direction.x * side};
    a.heading = {std::sin(turn), 0, std::cos(turn)};
  }
  // Returns the best round in microseconds per place: 4 ms over 20,000 places is 0.2 us. The
  // answers are cleared each round but keep their memory, so only the first round pays for growth,
  // and the minimum can leave that round out.
  const auto time_form = [&](auto&& form, std::vector<char>& answers) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
      answers.clear();
      const auto start = Clock::now();
      for (const Ask& a : asks) answers.push_back(form(g, a.point, a.heading));
      best = std::min(best, ms_since(start));
    }
    return best * 1000.0 / double(asks.size());
  };
  std::vector<char> once, plain;
  const double once_us = time_form(road_direction_at, once);
  const double plain_us = time_form(game::traffic::test::plain_road_direction_at, plain);
  std::size_t same = 0, against = 0;
  // Compares the two forms place by place. The count against the traffic shows whether the places
  // brought out both answers, as agreement on a single answer would prove little.
  for (std::size_t i = 0; i < asks.size(); ++i) same += once[i] == plain[i], against += once[i] != 0;
  std::printf("road_direction_at (best of 5 rounds of %zu places): %.3f us, each listed entry projected %.3f us "
              "(%.2fx); %zu against the traffic; the same answers: %zu of %zu (goal: all): %s\n",
              asks.size(), once_us, plain_us, once_us > 0 ? plain_us / once_us : 0.0, against, same, asks.size(),
              same == asks.size() ? "met" : "not met");
}

}  // namespace

// Only a first argument of --help or -h is acted on; others are ignored. The goals are printed as
// met or not met and do not change the exit code.
int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s\nPrints the road graph's read, build and route search figures.\n", argv[0]);
    return 0;
  }
  measure_build("sample city", testkit::world::sample_city_streets());
  const auto city = testkit::world::generated_city_streets();
  measure_build("generated 40x40", city);

  // The search figures use a graph of their own, built straight from the generated network, which
  // all the measurements below share. measure_unreachable works on a copy, so its extra segment
  // does not reach the later ones.
  const RoadGraph g = build_road_graph(testkit::world::read_network(testkit::world::street_grid(city)));
  const SegmentId first = g.lane_by_link.at(0);
  // The point must lie where nearest_segment finds something, as the answer is dereferenced at
  // once.
  const auto lane_near = [&](float x, float z) { return nearest_segment(g, {x, 0, z}, 5)->id; };
  // One start and ever farther targets, to show how time and expansions grow with the distance.
  measure_routes(g, "near (one block)", first, lane_near(150, 100));
  measure_routes(g, "mid (1.2 km)", first, lane_near(800, 900));
  measure_routes(g, "far (2.8 km)", first, lane_near(2000, 2000));
  measure_routes(g, "across the city (corner to corner)", first, lane_near(4000, 3950));
  measure_random_pairs(g);
  measure_unreachable(g);
  measure_road_direction(g);
  return 0;
}
