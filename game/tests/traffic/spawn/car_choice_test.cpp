/*
 * Checks how a car is chosen and made for a lane: which model still has room, which paint it gets,
 * which model a lane with given flags takes, and how the finished car is entered in the state. The
 * choosers are tested by their results and by the side effects they leave, the random generator's
 * state and the taxi countdown. The last test goes through new_lane_car, which takes a chosen
 * model, picks the paint against the car ahead and appends both a car and an event.
 */
#include "brenvik/game/traffic/spawn/car_choice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::car_model;
using test::state_on;
using test::straight_street;

// Each candidate reads as index, quota and cars present, and its score is quota minus cars.
// Slightly over quota still passes (3 - 4 = -1) while 3 - 7 = -4 gives no model, and a model with
// no cars wins even against a score of 29.
TEST(ModelWithRoom, PrefersUnusedModelsThenTheMostRoomThenTheSmallerIndex) {
  struct Case {
    const char* name;
    std::vector<ModelRoom> candidates;
    std::optional<std::uint64_t> avoid_a, avoid_b, expected;
  };
  // The avoided rows trace the penalty of 10: 9 - 1 - 10 = -2 loses to 5 - 1 = 4, but 16 - 1 - 10
  // = 5 still beats 4. Taking the 10 twice would give -5 and turn that last result round.
  const std::vector<Case> cases = {
      {"room under the quota", {{0, 3, 3}, {1, 5, 1}}, {}, {}, 1},
      {"over quota alone: slack 1", {{0, 3, 4}}, {}, {}, 0},
      {"too far over", {{0, 3, 7}}, {}, {}, std::nullopt},
      {"a model without cars first", {{0, 30, 1}, {1, 1, 0}}, {}, {}, 1},
      {"avoided loses 10", {{0, 9, 1}, {1, 5, 1}}, 0, {}, 1},
      {"avoided by both loses 10 once", {{0, 16, 1}, {1, 5, 1}}, 0, 0, 0},
      {"equal scores: smaller index", {{4, 5, 1}, {2, 5, 1}}, {}, {}, 2},
      {"nothing", {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_with_room(c.candidates, c.avoid_a, c.avoid_b), c.expected) << c.name;
}

TEST(PickPaint, DrawsFromTheTrafficPaintsAndSkipsExcludedAndAvoided) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(5);
  TrafficModel m = car_model("saloon", 4, 5);
  // With five paints, starting at 5 leaves nothing to draw from, so the last paint, 4, comes back
  // and the generator must stay where it was.
  m.first_paint = 5;
  const std::uint64_t before = rng.state;
  EXPECT_EQ(pick_paint(m, rng, std::nullopt, std::nullopt), 4u);
  EXPECT_EQ(rng.state, before);  // no draw

  // Paints 1 to 4 are now open and 2 is excluded, which leaves 1, 3 and 4. The 400 draws make it
  // practically certain that each one turns up.
  m.first_paint = 1;
  std::map<std::uint32_t, int> seen;
  for (int i = 0; i < 400; ++i) seen[pick_paint(m, rng, std::nullopt, 2)] += 1;
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen.contains(0));
  EXPECT_FALSE(seen.contains(2));

  // Codes: paint 1 red (4), paint 2 green (2), paint 3 red, paint 4 blue (1).
  m.paint_codes = (4u << 3) | (2u << 6) | (4u << 9) | (1u << 12);
  // Each paint's code takes three bits at three times its index, so avoiding code 4 drops paints 1
  // and 3.
  seen.clear();
  for (int i = 0; i < 400; ++i) seen[pick_paint(m, rng, 4, std::nullopt)] += 1;
  ASSERT_EQ(seen.size(), 2u);  // only the paints that are not red
  EXPECT_TRUE(seen.contains(2));
  EXPECT_TRUE(seen.contains(4));
  // Special codes carry no colours: nothing is avoided.
  m.paint_codes = 0x40000000;
  seen.clear();
  for (int i = 0; i < 400; ++i) seen[pick_paint(m, rng, 4, std::nullopt)] += 1;
  EXPECT_EQ(seen.size(), 4u);
  // Everything removed: the fallback without a draw.
  m.paint_count = 2;
  // Of two paints only number 1 is open, and it is excluded. The fallback is again the last paint,
  // so an excluded paint can still be returned.
  const std::uint64_t at = rng.state;
  EXPECT_EQ(pick_paint(m, rng, std::nullopt, 1), 1u);
  EXPECT_EQ(rng.state, at);
}

TEST(PickPaint, TheTaxiHasItsFirstPaintTwice) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(9);
  const TrafficModel taxi = car_model("taxi", 4, 3);
  int zero = 0;
  const int draws = 40000;
  // Paint 0 fills two of four equal places. Over 40000 draws the standard deviation of the share
  // is 0.0025, so the 0.02 margin is eight times that.
  for (int i = 0; i < draws; ++i) zero += pick_paint(taxi, rng, std::nullopt, std::nullopt) == 0 ? 1 : 0;
  EXPECT_NEAR(static_cast<double>(zero) / draws, 0.5, 0.02);  // 2 / (3 + 1)
}

// The bus is registered with the state but left out of the list, so getting it shows that the
// special choice looks beyond the list.
TEST(PickLaneModel, BusLanesGiveATaxiOrABusEveryFifteenToThirtyCalls) {
  TrafficState s = state_on(straight_street());
  const std::uint64_t saloon = add_traffic_model(s, car_model("saloon", 100));
  const std::uint64_t taxi = add_traffic_model(s, car_model("taxi", 0));
  const std::uint64_t bus = add_traffic_model(s, car_model("ddbus", 0));
  const std::vector<std::uint64_t> list = {saloon, taxi};
  for (int i = 0; i < 14; ++i) {
    const auto m = pick_lane_model(s, list, 0x0C, {}, 0, 0);
    ASSERT_TRUE(m);
    EXPECT_TRUE(*m == saloon || *m == taxi) << i;
  }
  // The fifteenth call ends the countdown and starts a new one. The taxi alone would prove little
  // here, as the list holds it too; the countdown's new value shows that the special choice was
  // made.
  const auto special = pick_lane_model(s, list, 0x0C, {}, 0, 0);
  EXPECT_TRUE(special == taxi || special == bus);
  EXPECT_GE(s.taxi_countdown, 15);
  EXPECT_LE(s.taxi_countdown, 30);
  // Ordinary lanes never get the taxi while another model is listed.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pick_lane_model(s, list, 0, {}, 0, 0), saloon);
  EXPECT_EQ(pick_lane_model(s, std::vector<std::uint64_t>{taxi}, 0, {}, 0, 0), taxi);
}

TEST(PickLaneModel, TheBusOfTheDistrictAndTheTaxiWhileACarFlees) {
  TrafficState s = state_on(straight_street());
  const std::uint64_t taxi = add_traffic_model(s, car_model("taxi", 0));
  const std::uint64_t south = add_traffic_model(s, car_model("sdbus", 0));
  const std::vector<std::uint64_t> list = {taxi};
  // The list holds only the taxi, so the district's bus has to come from the state's models. At
  // three in four, about 150 of the 200 calls should give it.
  std::map<std::uint64_t, int> on_circle;
  for (int i = 0; i < 200; ++i) on_circle[*pick_lane_model(s, list, 0x04, {}, 3330, 4484)] += 1;
  EXPECT_GT(on_circle[south], on_circle[taxi]);  // three in four
  EXPECT_GT(on_circle[taxi], 0);
  // Just outside the circle the double-decker is wanted; it is not loaded, so the taxi comes.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pick_lane_model(s, list, 0x04, {}, 3330, 4485), taxi);
  // A car counts as fleeing here by its order, a route guided by a plan; nothing else about it is
  // set.
  TrafficCar fleeing;
  fleeing.order = order::Route{{}, PlanGuide()};
  s.cars.push_back(std::move(fleeing));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pick_lane_model(s, list, 0x04, {}, 3330, 2242), taxi);
}

TEST(NewLaneCar, PlacesAnAmbientCarWithItsSpeedPaintAndEvent) {
  TrafficState s = state_on(straight_street(36));  // 10 m/s
  TrafficModel m = car_model("saloon", 4, 3);
  m.paint_codes = (4u << 0) | (4u << 3) | (1u << 6);  // paints 0 and 1 red, 2 blue
  const std::uint64_t model = add_traffic_model(s, m);
  const SegmentId lane = s.road_graph->lane_by_link.at(0);
  // The last argument describes a car ahead of the same model in paint 0. Its code is red, so
  // paint 1 is ruled out along with paint 0.
  const LaneCarChoice first = new_lane_car(s, *s.road_graph, model, lane, 50, {true, model, 0});
  EXPECT_EQ(first.paint_index, 2u);  // the only paint not red like the car ahead
  ASSERT_EQ(s.cars.size(), 1u);
  const TrafficCar& car = s.cars[0];
  EXPECT_EQ(car.mode, mode_ambient);
  EXPECT_EQ(car.kept, 0);
  EXPECT_EQ(car.route, (std::vector<SegmentId>{lane}));
  EXPECT_EQ(car.s, 50);
  const float limit = s.road_graph->segments[lane].speed_limit;
  ASSERT_GT(limit, 9.0f);
  // The starting speed is 0.7 of the car's own limit, held between 2 and 47.5 m/s. At a limit of
  // 10 m/s and a factor of 1 that makes 7 m/s.
  EXPECT_FLOAT_EQ(car.v, 0.7f * std::fmax(2.0f, std::fmin(limit * car.limit_factor, 47.5f)));
  EXPECT_EQ(s.last_spawned_model, model);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind(), 3u);
  EXPECT_EQ(s.events[0].id, car.id.value);
  EXPECT_EQ(std::get<event::Spawned>(s.events[0].payload).model, "saloon");
  // Placed on the lane at s: 50 m along +x, 1.5 m to the plus side.
  const Vec3 p = std::holds_alternative<AxleTrack>(car.motion) ? std::get<AxleTrack>(car.motion).pose.position
                                                                 : std::get<LanePoint>(car.motion).pose.position;
  EXPECT_NEAR(p.x, 50, 2.0f);
  EXPECT_NEAR(std::fabs(p.z), 1.5f, 0.6f);
  const LaneCarChoice second = new_lane_car(s, *s.road_graph, model, lane, 90, {});
  EXPECT_NE(s.cars[1].id, car.id);
  EXPECT_NE(second.paint_index, 2u);  // the model's last paint is excluded
}

}  // namespace
}  // namespace brenvik::game::traffic
