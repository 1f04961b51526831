#include "brenvik/game/traffic/drive/step_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brenvik/core/rng.hpp"

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

TrafficCar car_on(std::vector<SegmentId> route, float s, bool committed = false) {
  TrafficCar car;
  car.route = std::move(route);
  car.s = s;
  car.committed = committed ? 1 : 0;
  return car;
}

TEST(CarsBySegment, SortsBySegmentThenIndexAndFindsASegmentsCars) {
  std::vector<TrafficCar> cars;
  cars.push_back(car_on({5}, 30));
  cars.push_back(car_on({2}, 10));
  cars.push_back(car_on({5}, 3));
  cars.push_back(car_on({}, 0));  // no route: not listed
  cars.push_back(car_on({2, 7}, 50));
  std::vector<SegmentCar> list = {{9, 9, 9}};
  build_cars_by_segment(cars, list);
  EXPECT_EQ(list, (std::vector<SegmentCar>{{2, 10, 1}, {2, 50, 4}, {5, 30, 0}, {5, 3, 2}}));
  EXPECT_EQ(cars_on_segment(list, 5).size(), 2u);
  EXPECT_EQ(cars_on_segment(list, 5)[0].car, 0u);
  EXPECT_TRUE(cars_on_segment(list, 3).empty());
}

// The list against the plain sort by (segment, index), for car counts up to 300 on segments
// below 256, below 2^16, and over the whole range of ids, some cars without a route.
TEST(CarsBySegment, IsThePlainSortBySegmentThenIndex) {
  core::XorShift64Star rng(11);
  std::vector<SegmentCar> list;
  for (const std::uint64_t range : {std::uint64_t{1}, std::uint64_t{40}, std::uint64_t{256}, std::uint64_t{37371},
                                    std::uint64_t{1} << 32})
    for (std::size_t count = 0; count <= 300; count += 1 + count / 4) {
      std::vector<TrafficCar> cars;
      std::vector<SegmentCar> want;
      for (std::size_t i = 0; i < count; ++i) {
        const auto segment = static_cast<SegmentId>(rng.next() % range);
        const bool routed = rng.uniform() < 0.9f;
        cars.push_back(car_on(routed ? std::vector<SegmentId>{segment} : std::vector<SegmentId>{}, rng.uniform()));
        if (routed) want.push_back({segment, cars.back().s, i});
      }
      std::ranges::sort(want, [](const SegmentCar& a, const SegmentCar& b) {
        return a.segment != b.segment ? a.segment < b.segment : a.car < b.car;
      });
      build_cars_by_segment(cars, list);
      ASSERT_EQ(list, want) << range << " " << count;
    }
}

// The search for a segment's run, by bisection and through the starts, against the plain equal
// range, on lists of every length up to 70 with runs of one to five cars, for every segment from
// below the first to above the last. One set of starts serves every list in turn, growing then
// shrinking, so a start left from an earlier list, inside or past the present one, would show.
TEST(CarsBySegment, FindsTheSameRunAsTheEqualRange) {
  core::XorShift64Star rng(5);
  SegmentStarts starts;
  for (std::size_t turn = 0; turn <= 140; ++turn) {
    const std::size_t length = turn <= 70 ? turn : 140 - turn;
    std::vector<SegmentCar> list;
    SegmentId segment = rng.index_below(length % 2 == 0 ? 3 : 40);
    while (list.size() < length) {
      const auto run = 1 + rng.index_below(5);
      for (std::uint32_t k = 0; k < run && list.size() < length; ++k) list.push_back({segment, 0, list.size()});
      segment += 1 + rng.index_below(3);
    }
    index_cars_by_segment(list, starts);
    for (SegmentId id = 0; id <= segment + 1; ++id) {
      const auto [first, last] = std::ranges::equal_range(list, id, {}, &SegmentCar::segment);
      const std::span<const SegmentCar> found = cars_on_segment(list, id);
      ASSERT_EQ(found.data(), list.data() + (first - list.begin())) << length << " " << id;
      ASSERT_EQ(found.size(), static_cast<std::size_t>(last - first)) << length << " " << id;
      const std::span<const SegmentCar> indexed = cars_on_segment(SegmentCars{list, starts}, id);
      ASSERT_EQ(indexed.size(), found.size()) << length << " " << id;
      if (!found.empty()) {
        ASSERT_EQ(indexed.data(), found.data()) << length << " " << id;
      }
    }
  }
}

// A list naming a segment id far beyond any road graph gets no table of starts (it would be
// gigabytes), and its runs are still found, by bisection.
TEST(CarsBySegment, AnIdFarBeyondAnyGraphLeavesTheListUnindexed) {
  SegmentStarts starts;
  const std::vector<SegmentCar> small{{2, 0, 0}, {5, 0, 1}};
  index_cars_by_segment(small, starts);
  ASSERT_FALSE(starts.first.empty());
  const SegmentId far = 4'000'000'000u;
  const std::vector<SegmentCar> list{{2, 0, 0}, {7, 0, 1}, {far, 0, 2}, {far, 0, 3}};
  index_cars_by_segment(list, starts);
  EXPECT_TRUE(starts.first.empty());
  const SegmentCars indexed{list, starts};
  for (const SegmentId id : {SegmentId{2}, SegmentId{5}, SegmentId{7}, far}) {
    const auto [first, last] = std::ranges::equal_range(list, id, {}, &SegmentCar::segment);
    const std::span<const SegmentCar> found = cars_on_segment(indexed, id);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(last - first)) << id;
    if (!found.empty()) {
      EXPECT_EQ(found.data(), list.data() + (first - list.begin())) << id;
    }
  }
}

TEST(JunctionMarks, MarkConnectorsInUseOrCommittedToAndClearLastSteps) {
  testkit::world::RoadNetworkBuilder b;
  const auto a = b.node(0, 0), j = b.node(10000, 0), c = b.node(20000, 0), n = b.node(10000, 10000);
  b.link(testkit::world::between(a, j));
  b.link(testkit::world::between(j, c));
  b.link(testkit::world::between(j, n));
  const RoadGraph g = build_road_graph(testkit::world::read_network(b.spec()));
  const SegmentId in = g.lane_by_link.at(0);
  const SegmentId first = g.segments[in].next[0], second = g.segments[in].next[1];
  std::vector<TrafficCar> cars;
  cars.push_back(car_on({in, first}, 10, true));   // committed: marks its connector
  cars.push_back(car_on({in, second}, 10, false));  // not committed: nothing
  cars.push_back(car_on({first}, 1));               // on the connector: marks it (once)
  JunctionMarks marks;
  marks.listed = {0};  // a stale list from an earlier step with no bytes yet
  build_junction_marks(g, cars, {}, marks);
  EXPECT_EQ(marks.marked.size(), g.segments.size());
  EXPECT_EQ(marks.listed, (std::vector<SegmentId>{first}));
  EXPECT_TRUE(marks.is_marked(first));
  EXPECT_FALSE(marks.is_marked(second));
  // A committed rider marks its next segment; the car marks of the last step are cleared.
  TrafficRider rider;
  rider.path = {in, second};
  rider.committed = 1;
  const std::vector<TrafficRider> riders = {rider};
  build_junction_marks(g, {}, riders, marks);
  EXPECT_EQ(marks.listed, (std::vector<SegmentId>{second}));
  EXPECT_FALSE(marks.is_marked(first));
  EXPECT_TRUE(marks.is_marked(second));
}

}  // namespace
}  // namespace brenvik::game::traffic
