#pragma once
// The per-step lists of the speed pass: the cars on each segment, found through the index of the
// runs' starts or by bisection, and the junction segments that cars and riders occupy or have
// committed to.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/traffic_car.hpp"
#include "brenvik/game/traffic/mod/traffic_rider.hpp"

namespace brenvik::game::traffic {

struct SegmentCar {
  SegmentId segment = 0;
  float s = 0;
  std::uint64_t car = 0;  // index in the car list
  bool operator==(const SegmentCar&) const = default;
};

// One record (route[0], s, index) per car with a route, sorted by segment then index; keeps the
// list's storage.
void build_cars_by_segment(std::span<const TrafficCar> cars, std::vector<SegmentCar>& out);

// Where each segment's run starts in a cars_by_segment list, kept from step to step. A new list
// sets only its own segments' entries: the others may hold an earlier list's, so a search takes
// an entry only when it points at a record of its segment.
struct SegmentStarts {
  std::vector<std::uint32_t> first;  // per segment up to the highest listed: 1 + the run's start
};
inline constexpr SegmentId max_indexed_segment = 1u << 20;
void index_cars_by_segment(std::span<const SegmentCar> cars_by_segment, SegmentStarts& starts);

// A cars_by_segment list with, when it was indexed, its starts (which must be of this list).
struct SegmentCars {
  std::span<const SegmentCar> list;
  std::span<const std::uint32_t> first;  // empty: a segment's records are found by bisection
  SegmentCars() = default;
  SegmentCars(std::span<const SegmentCar> records) : list(records) {}
  SegmentCars(const std::vector<SegmentCar>& records) : list(records) {}
  SegmentCars(std::span<const SegmentCar> records, const SegmentStarts& starts) : list(records), first(starts.first) {}
};

// The run of `segment` that starts at `first` (the first record not below it) in `list`.
inline std::span<const SegmentCar> segment_run_from(std::span<const SegmentCar> list, const SegmentCar* first,
                                                    SegmentId segment) {
  const SegmentCar* end = list.data() + list.size();
  const SegmentCar* last = first;
  while (last != end && last->segment == segment) ++last;
  return {first, last};
}

// The run of `segment` in a cars_by_segment list without starts, found by bisection.
std::span<const SegmentCar> cars_on_segment_by_search(std::span<const SegmentCar> cars_by_segment, SegmentId segment);

// The records of one segment, in car-index order; the same with and without the starts. Inline
// with the starts: the passes ask for several route entries of every car.
inline std::span<const SegmentCar> cars_on_segment(SegmentCars cars_by_segment, SegmentId segment) {
  const std::span<const SegmentCar> list = cars_by_segment.list;
  if (list.empty()) return {};
  if (cars_by_segment.first.empty()) return cars_on_segment_by_search(list, segment);
  // A start left from an earlier list points past this one or at another segment's record,
  // where the run found is empty.
  const std::uint32_t start = segment < cars_by_segment.first.size() ? cars_by_segment.first[segment] : 0;
  if (start == 0 || start > list.size()) return {};
  return segment_run_from(list, list.data() + (start - 1), segment);
}

struct JunctionMarks {
  std::vector<std::uint8_t> marked;  // one byte per segment
  std::vector<SegmentId> listed;     // the ids set, each once
  bool is_marked(SegmentId id) const { return id < marked.size() && marked[id] != 0; }
  void mark(SegmentId id);
};

// Clears last step's marks, grows the bytes to the segment count, then marks the junction
// segment each car is on or has committed to, then each rider's.
void build_junction_marks(const RoadGraph& graph, std::span<const TrafficCar> cars,
                          std::span<const TrafficRider> riders, JunctionMarks& marks);

}  // namespace brenvik::game::traffic
