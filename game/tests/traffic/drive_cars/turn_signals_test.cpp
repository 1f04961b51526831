#include "brenvik/game/traffic/drive_cars/turn_signals.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/frame_shift.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "traffic/drive_cars/city.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The graph seen in a mirror across x = 0: every turn bends to the other side.
std::shared_ptr<const RoadGraph> mirrored(const RoadGraph& g) {
  auto out = std::make_shared<RoadGraph>(g);
  for (RoadSegment& segment : out->segments)
    for (Vec3& v : segment.points) v.x = -v.x;
  pack_polylines(*out);  // the lookups read the packed copies of the points
  return out;
}

// Routes from every lane along pseudo-random exits, one to six segments long.
std::vector<std::vector<SegmentId>> routes_of(const RoadGraph& g) {
  std::vector<std::vector<SegmentId>> routes;
  std::uint32_t draw = 12345;
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    if (!std::holds_alternative<Lane>(g.segments[id].kind)) continue;
    std::vector<SegmentId> route = {id};
    draw = draw * 1664525u + 1013904223u;
    const std::size_t length = 1 + (draw >> 16) % 6;
    while (route.size() < length && !g.segments[route.back()].next.empty()) {
      const auto& next = g.segments[route.back()].next;
      draw = draw * 1664525u + 1013904223u;
      route.push_back(next[(draw >> 16) % next.size()]);
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

// The signals kept must give the walk's answer for every route, place along it and speed, however
// often a connector is asked for and from however far; the speed may only matter to a signal
// whose connector, or a segment before it, starts beyond 30 m.
TEST(TurnSignals, GiveTheSignalAheadOfEveryRoute) {
  const std::shared_ptr<const RoadGraph> graph = test::sample_city();
  TurnSignals signals;
  int signalled = 0, asked = 0;
  for (const auto& route : routes_of(*graph)) {
    const float first = graph->segments[route[0]].length;
    for (const float s : {-5.0f, -0.0f, 0.0f, 10.0f, first - 25, first - 5, first + 20, 200.0f, nan, -inf}) {
      // Without a signal, or with every start within 30 m, the answer is the same at any speed.
      const SignalAhead ahead = signals.first(graph, route, s);
      const bool any_speed = ahead.signal == 0 || !(ahead.farthest > 30);
      for (const float speed : {0.0f, 5.0f, 12.0f, 30.0f, -3.0f, inf, nan}) {
        const std::uint8_t expected = turn_signal_ahead(*graph, route, s, speed);
        ASSERT_EQ(signals.ahead(graph, route, s, speed), expected) << route[0] << " " << s << " " << speed;
        if (any_speed) {
          ASSERT_EQ(ahead.signal, expected) << route[0] << " " << s << " " << speed;
        }
        signalled += expected != 0;
        ++asked;
      }
    }
  }
  EXPECT_GT(signalled, asked / 20);
  EXPECT_EQ(signals.ahead(graph, {}, 0, 10), 0);
}

// Asked about a graph and its mirror image in turn, each answer is that graph's: a connector's
// signal kept for one graph is never given for the other's.
TEST(TurnSignals, KeepNoSignalFromOneGraphForAnother) {
  const std::shared_ptr<const RoadGraph> plain = test::sample_city(), mirror = mirrored(*plain);
  const std::size_t ids = plain->segments.size();
  TurnSignals signals;
  int differing = 0;
  for (int round = 0; round < 2; ++round)
    for (SegmentId id = 0; id < ids; ++id) {
      const std::vector<SegmentId> route = {id};
      const std::uint8_t a = turn_signal_ahead(*plain, route, 0, 0), b = turn_signal_ahead(*mirror, route, 0, 0);
      differing += round == 0 && a != b;
      ASSERT_EQ(signals.ahead(plain, route, 0, 0), a) << id;
      ASSERT_EQ(signals.ahead(mirror, route, 0, 0), b) << id;
    }
  EXPECT_GT(differing, 20);

  // A graph whose owner differs from the last one's, at the same address (a new graph where a
  // freed one stood), and one sharing the last one's owner at another address.
  RoadGraph place = *plain;
  const auto keep = [](const RoadGraph*) {};
  std::shared_ptr<const RoadGraph> first(&place, keep);
  for (SegmentId id = 0; id < ids; ++id) signals.ahead(first, std::vector<SegmentId>{id}, 0, 0);
  first.reset();
  place = *mirror;
  const std::shared_ptr<const RoadGraph> second(&place, keep);
  const std::shared_ptr<const RoadGraph> aliased(second, plain.get());
  for (SegmentId id = 0; id < ids; ++id) {
    const std::vector<SegmentId> route = {id};
    ASSERT_EQ(signals.ahead(second, route, 0, 0), turn_signal_ahead(*mirror, route, 0, 0)) << id;
  }
  for (SegmentId id = 0; id < ids; ++id) {
    const std::vector<SegmentId> route = {id};
    ASSERT_EQ(signals.ahead(aliased, route, 0, 0), turn_signal_ahead(*plain, route, 0, 0)) << id;
  }
}

// Cars at several distances before the end of every long lane, standing, slow or fast: after a
// step each shows the signal ahead at its own speed, unless a lane change or a turn of its own
// decides its indicator first; some show it only at speed.
TEST(TurnSignals, TheLightsShowTheSignalAheadAtTheCarsSpeed) {
  int compared = 0, only_at_speed = 0;
  for (const float before : {15.0f, 40.0f, 55.0f, 80.0f}) {
    test::City c;
    const auto lanes = c.long_lanes();
    for (std::size_t k = 0; k < lanes.size(); ++k) {
      const float along = c.graph->segments[lanes[k]].length - before;
      if (along > 0) c.place(lanes[k], along, std::array{0.0f, 4.0f, 19.0f}[(k + static_cast<std::size_t>(before)) % 3]);
    }
    c.step();
    for (const TrafficCar& car : c.s.cars) {
      if (goal_active(car.lane_shift) || car.track || std::fabs(car.nudge) > 0.5f ||
          car.lane_candidate.kind != LaneCandidate::none)
        continue;
      const float speed = length(car_velocity(car));
      ASSERT_EQ(car.lights, turn_signal_ahead(*c.graph, car.route, car.s, speed)) << car.id.value << " " << speed;
      ++compared;
      only_at_speed += turn_signal_ahead(*c.graph, car.route, car.s, speed) != turn_signal_ahead(*c.graph, car.route, car.s, 0);
    }
  }
  EXPECT_GT(compared, 60);
  EXPECT_GT(only_at_speed, 3);
}

// Cars 20 m before the end of every long lane show their signals on the graph they drive on;
// after the traffic is rebased onto the graph's mirror image (the same ids), the next step's
// lights are the mirror's, never a signal kept for the graph before.
TEST(TurnSignals, TheLightsFollowTheGraphTheTrafficIsRebasedOnto) {
  test::City c;
  for (const SegmentId lane : c.long_lanes()) c.place(lane, c.graph->segments[lane].length - 20, 8);
  c.step();
  const std::shared_ptr<const RoadGraph> mirror = mirrored(*c.graph);
  const auto same = [](std::uint32_t id) { return std::optional<std::uint32_t>(id); };
  rebase_road_graph(c.s, {}, mirror, same, same);
  c.step();
  int compared = 0, changed = 0;
  for (const TrafficCar& car : c.s.cars) {
    if (goal_active(car.lane_shift) || car.track || std::fabs(car.nudge) > 0.5f ||
        car.lane_candidate.kind != LaneCandidate::none)
      continue;
    const float speed = length(car_velocity(car));
    const std::uint8_t expected = turn_signal_ahead(*mirror, car.route, car.s, speed);
    ASSERT_EQ(car.lights, expected) << car.id.value;
    // And it drove on the mirror's lanes (its origin within 3.5 m of the lane's point at its s),
    // not on those of the graph before.
    const Vec3 lane_point = segment_point_at(mirror->segments[car.route[0]], car.s).point;
    EXPECT_LT(distance(car_position(car), lane_point), 3.5f) << car.id.value;
    ++compared;
    changed += expected != turn_signal_ahead(*c.graph, car.route, car.s, speed);
  }
  EXPECT_GT(compared, 15);
  EXPECT_GT(changed, 5);
}

}  // namespace
}  // namespace brenvik::game::traffic
