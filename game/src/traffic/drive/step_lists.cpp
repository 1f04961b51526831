#include "brenvik/game/traffic/drive/step_lists.hpp"

#include <algorithm>
#include <array>

namespace brenvik::game::traffic {

void build_cars_by_segment(std::span<const TrafficCar> cars, std::vector<SegmentCar>& out) {
  out.clear();
  SegmentId highest = 0;
  for (std::size_t i = 0; i < cars.size(); ++i)
    if (!cars[i].route.empty()) {
      out.push_back({cars[i].route.front(), cars[i].s, i});
      highest = std::max(highest, cars[i].route.front());
    }
  // Listed in index order, so a stable sort by segment alone gives the (segment, index) order:
  // by bytes, the least significant first, as many as the highest segment has.
  // The passes' second buffer, per thread, so that steps reuse its storage.
  thread_local std::vector<SegmentCar> sorted;
  sorted.resize(out.size());
  for (unsigned shift = 0; shift < 32 && (highest >> shift) != 0; shift += 8) {
    std::array<std::uint32_t, 257> starts{};
    for (const SegmentCar& e : out) ++starts[((e.segment >> shift) & 0xFF) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    for (const SegmentCar& e : out) sorted[starts[(e.segment >> shift) & 0xFF]++] = e;
    out.swap(sorted);
  }
}

void index_cars_by_segment(std::span<const SegmentCar> cars_by_segment, SegmentStarts& starts) {
  if (cars_by_segment.empty()) return;
  const SegmentId highest = cars_by_segment.back().segment;
  // A table up to an id far beyond any road graph (a damaged route) would be huge: such a list
  // is left without starts, and its segments are found by bisection.
  if (highest >= max_indexed_segment) {
    starts.first.clear();
    return;
  }
  if (starts.first.size() <= highest) starts.first.resize(std::size_t{highest} + 1, 0);
  for (std::size_t k = 0; k < cars_by_segment.size(); ++k) {
    const SegmentId id = cars_by_segment[k].segment;
    if (k > 0 && cars_by_segment[k - 1].segment == id) continue;
    starts.first[id] = static_cast<std::uint32_t>(k + 1);
  }
}

std::span<const SegmentCar> cars_on_segment_by_search(std::span<const SegmentCar> cars_by_segment, SegmentId segment) {
  if (cars_by_segment.empty()) return {};
  // The first entry not below the segment (a search without branches on the data), then a walk
  // to the end of its run: a segment holds a few cars at most.
  const SegmentCar* base = cars_by_segment.data();
  for (std::size_t n = cars_by_segment.size(); n > 1;) {
    const std::size_t half = n / 2;
    base = base[half - 1].segment < segment ? base + half : base;
    n -= half;
  }
  return segment_run_from(cars_by_segment, base + (base->segment < segment ? 1 : 0), segment);
}

void JunctionMarks::mark(SegmentId id) {
  if (id >= marked.size() || marked[id] != 0) return;
  marked[id] = 1;
  listed.push_back(id);
}

void build_junction_marks(const RoadGraph& graph, std::span<const TrafficCar> cars,
                          std::span<const TrafficRider> riders, JunctionMarks& marks) {
  for (const SegmentId id : marks.listed)
    if (id < marks.marked.size()) marks.marked[id] = 0;
  marks.listed.clear();
  if (marks.marked.size() < graph.segments.size()) marks.marked.resize(graph.segments.size(), 0);
  for (const TrafficCar& car : cars) {
    if (car.route.empty()) continue;
    if (!std::holds_alternative<Lane>(segment_at(graph, car.route[0]).kind))
      marks.mark(car.route[0]);
    else if (car.committed != 0 && car.route.size() > 1)
      marks.mark(car.route[1]);
  }
  for (const TrafficRider& rider : riders) {
    if (rider.path.empty()) continue;
    if (is_connector(segment_at(graph, rider.path[0]).kind))
      marks.mark(rider.path[0]);
    else if (rider.committed != 0 && rider.path.size() > 1)
      marks.mark(rider.path[1]);
  }
}

}  // namespace brenvik::game::traffic
