// The route search's tables: the links in one array, strongly connected parts (Tarjan's
// algorithm, without recursion: a city holds tens of thousands of segments) and landmark
// distances (Dijkstra from and to each landmark, summed and kept in double precision).
#include "brenvik/game/traffic/graph/route_tables.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <span>
#include <utility>

#include "vec_ops.hpp"

namespace brenvik::game::traffic {
namespace {

// Links in one array: node u's are ids[begin[u] .. begin[u + 1]).
struct Links {
  std::vector<std::uint32_t> begin;
  std::vector<std::uint32_t> ids;
  std::span<const std::uint32_t> of(std::uint32_t u) const { return {ids.data() + begin[u], ids.data() + begin[u + 1]}; }
};

template <class Keep>
Links kept_links(const RouteTables& t, Keep keep) {
  Links links;
  links.begin.reserve(t.nodes.size() + 1);
  links.begin.push_back(0);
  for (std::uint32_t u = 0; u < t.nodes.size(); ++u) {
    for (std::uint32_t k = t.next_begin[u]; k < t.next_begin[u + 1]; ++k)
      if (keep(t.next[k])) links.ids.push_back(t.next[k]);
    links.begin.push_back(static_cast<std::uint32_t>(links.ids.size()));
  }
  return links;
}

Links reversed(const Links& links) {
  const std::size_t n = links.begin.size() - 1;
  Links back;
  back.begin.assign(n + 1, 0);
  for (const std::uint32_t v : links.ids) ++back.begin[v + 1];
  for (std::size_t v = 0; v < n; ++v) back.begin[v + 1] += back.begin[v];
  back.ids.resize(links.ids.size());
  std::vector<std::uint32_t> fill(back.begin.begin(), back.begin.end() - 1);
  for (std::uint32_t u = 0; u < n; ++u)
    for (const std::uint32_t v : links.of(u)) back.ids[fill[v]++] = u;
  return back;
}

// Tarjan numbers a part when its search finishes, after every part it leads to.
RouteParts strong_parts(const Links& links) {
  constexpr std::uint32_t unseen = std::numeric_limits<std::uint32_t>::max();
  const auto n = static_cast<std::uint32_t>(links.begin.size() - 1);
  RouteParts parts;
  parts.of_segment.assign(n, unseen);
  std::vector<std::uint32_t> order(n, unseen), low(n, 0), stack;
  std::vector<bool> on_stack(n, false);
  struct Frame {
    std::uint32_t node, edge;
  };
  std::vector<Frame> calls;
  std::uint32_t counter = 0, count = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (order[root] != unseen) continue;
    const auto enter = [&](std::uint32_t u) {
      order[u] = low[u] = counter++;
      stack.push_back(u);
      on_stack[u] = true;
      calls.push_back({u, links.begin[u]});
    };
    enter(root);
    while (!calls.empty()) {
      Frame& f = calls.back();
      const std::uint32_t u = f.node;
      if (f.edge < links.begin[u + 1]) {
        const std::uint32_t v = links.ids[f.edge++];
        if (order[v] == unseen) enter(v);
        else if (on_stack[v]) low[u] = std::min(low[u], order[v]);
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) low[calls.back().node] = std::min(low[calls.back().node], low[u]);
      if (low[u] != order[u]) continue;
      std::uint32_t w = 0;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        parts.of_segment[w] = count;
      } while (w != u);
      ++count;
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> between;
  for (std::uint32_t u = 0; u < n; ++u)
    for (const std::uint32_t v : links.of(u))
      if (parts.of_segment[u] != parts.of_segment[v]) between.emplace_back(parts.of_segment[u], parts.of_segment[v]);
  std::ranges::sort(between);
  between.erase(std::unique(between.begin(), between.end()), between.end());
  parts.begin.assign(count + 1, 0);
  for (const auto& [a, b] : between) ++parts.begin[a + 1];
  for (std::uint32_t p = 0; p < count; ++p) parts.begin[p + 1] += parts.begin[p];
  parts.next.reserve(between.size());
  for (const auto& [a, b] : between) parts.next.push_back(b);
  return parts;
}

// Road distances from `source` along `links` (forward: to each segment; over reversed links:
// from each segment), a step costing the length of the segment it enters.
std::vector<double> road_distances(const RouteTables& t, const Links& links, SegmentId source, bool forward) {
  std::vector<double> d(t.nodes.size(), std::numeric_limits<double>::infinity());
  using Item = std::pair<double, std::uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  d[source] = 0;
  open.push({0, source});
  while (!open.empty()) {
    const auto [du, u] = open.top();
    open.pop();
    if (du > d[u]) continue;
    for (const std::uint32_t v : links.of(u)) {
      // Forward, the step u -> v enters v; backward (links reversed), it enters u.
      const double dv = du + t.nodes[forward ? v : u].length;
      if (dv < d[v]) {
        d[v] = dv;
        open.push({dv, v});
      }
    }
  }
  return d;
}

// The segments of the largest part; none when it holds fewer than two.
std::vector<SegmentId> largest_part(const RouteParts& parts) {
  std::vector<std::uint32_t> sizes(parts.count(), 0);
  for (const std::uint32_t p : parts.of_segment) ++sizes[p];
  if (sizes.empty()) return {};
  const auto largest = static_cast<std::uint32_t>(std::ranges::max_element(sizes) - sizes.begin());
  if (sizes[largest] < 2) return {};
  std::vector<SegmentId> members;
  for (SegmentId id = 0; id < parts.of_segment.size(); ++id)
    if (parts.of_segment[id] == largest) members.push_back(id);
  return members;
}

}  // namespace

int lowest_bit_exponent(double x) {
  if (x == 0 || !std::isfinite(x)) return std::numeric_limits<int>::max();
  int exponent = 0;
  auto bits = static_cast<std::uint64_t>(std::ldexp(std::frexp(std::fabs(x), &exponent), 53));
  return exponent - 53 + std::countr_zero(bits);
}

std::shared_ptr<const RouteTables> make_route_tables(const RoadGraph& graph) {
  auto made = std::make_shared<RouteTables>();
  RouteTables& t = *made;
  const std::size_t n = graph.segments.size();
  if (n >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
  t.segment_count = n;
  t.length_grain = std::numeric_limits<int>::max();
  t.next_begin.reserve(n + 1);
  t.next_begin.push_back(0);
  t.nodes.reserve(n);
  for (const RoadSegment& segment : graph.segments) {
    for (const SegmentId next : segment.next) {
      if (next >= n) return nullptr;
      t.next.push_back(next);
    }
    t.next_begin.push_back(static_cast<std::uint32_t>(t.next.size()));
    t.nodes.push_back({segment.points.empty() ? Vec3{} : segment.points.back(), segment.length, segment.restricted});
    t.length_sum += std::fabs(static_cast<double>(segment.length));
    t.length_grain = std::min(t.length_grain, lowest_bit_exponent(segment.length));
  }
  const Links every = kept_links(t, [](SegmentId) { return true; });
  t.every = strong_parts(every);
  t.open = strong_parts(kept_links(t, [&](SegmentId v) { return !t.nodes[v].restricted; }));

  // Distances over every segment: a route that keeps off restricted ones is no shorter, so they
  // bound both kinds of search. Landmarks lie in the largest part, each the segment farthest by
  // road (there and back) from those already chosen, the first the farthest in a straight line
  // from the part's centre: on the rim, spread around it, so that some landmark lies behind the
  // target of any route. Ties go to the lower id.
  constexpr std::uint32_t k_count = route_landmark_count;
  t.landmark_distances.assign(n * 2 * k_count, std::numeric_limits<double>::infinity());
  const std::vector<SegmentId> members = largest_part(t.every);
  if (members.empty()) return made;
  const Links back = reversed(every);
  Vec3 centre;
  for (const SegmentId id : members) centre = centre + t.nodes[id].end;
  centre = centre * (1.0f / static_cast<float>(members.size()));
  std::vector<double> farness(members.size());
  for (std::size_t m = 0; m < members.size(); ++m) farness[m] = distance(t.nodes[members[m]].end, centre);
  while (t.landmarks.size() < k_count) {
    const std::size_t pick = static_cast<std::size_t>(std::ranges::max_element(farness) - farness.begin());
    if (!(farness[pick] > 0) && !t.landmarks.empty()) break;
    const SegmentId landmark = members[pick];
    const auto k = static_cast<std::uint32_t>(t.landmarks.size());
    t.landmarks.push_back(landmark);
    const std::vector<double> from = road_distances(t, every, landmark, true);
    const std::vector<double> to = road_distances(t, back, landmark, false);
    for (std::size_t id = 0; id < n; ++id) {
      t.landmark_distances[id * 2 * k_count + k] = from[id];
      t.landmark_distances[id * 2 * k_count + k_count + k] = to[id];
    }
    for (std::size_t m = 0; m < members.size(); ++m) {
      const double round_trip = from[members[m]] + to[members[m]];
      farness[m] = k == 0 ? round_trip : std::min(farness[m], round_trip);
    }
  }
  return made;
}

bool route_reachable(const RouteTables& tables, SegmentId from, SegmentId to, bool allow_restricted) {
  if (from == to) return true;
  const RouteParts& parts = allow_restricted ? tables.every : tables.open;
  const std::uint32_t start = parts.of_segment.at(from), goal = parts.of_segment.at(to);
  if (start == goal) return true;
  if (start < goal) return false;
  // Through the parts between: only those numbered above the goal's can lead to it.
  thread_local std::vector<std::uint32_t> seen_stamp;
  thread_local std::uint32_t stamp = 0;
  thread_local std::vector<std::uint32_t> stack;
  if (seen_stamp.size() < parts.count()) seen_stamp.resize(parts.count(), 0);
  if (++stamp == 0) {
    std::ranges::fill(seen_stamp, 0);
    stamp = 1;
  }
  stack.clear();
  stack.push_back(start);
  seen_stamp[start] = stamp;
  while (!stack.empty()) {
    const std::uint32_t p = stack.back();
    stack.pop_back();
    for (std::uint32_t k = parts.begin[p]; k < parts.begin[p + 1]; ++k) {
      const std::uint32_t q = parts.next[k];
      if (q == goal) return true;
      if (q < goal || seen_stamp[q] == stamp) continue;
      seen_stamp[q] = stamp;
      stack.push_back(q);
    }
  }
  return false;
}

}  // namespace brenvik::game::traffic
