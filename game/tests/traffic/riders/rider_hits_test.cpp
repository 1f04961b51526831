#include "brenvik/game/traffic/riders/rider_hits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "brenvik/core/rng.hpp"

#include "brenvik/game/traffic/car/body_pose.hpp"

namespace brenvik::game::traffic {
namespace {

TrafficRider rider_at(Vec3 p, Vec3 v = {}) {
  TrafficRider r;
  r.id = 77;
  r.path = {0};
  r.position = p;
  r.direction = {0, 0, 1};
  r.velocity = v;
  r.lean = 0.1f;
  r.seed = 1234;
  r.pedalling = 1;
  return r;
}

// A car 4 m long and 1.8 m wide facing +z at p, moving at v.
CarStateRecord car_at(Vec3 p, Vec3 v) { return {p, {0, 0, 1}, v, 2.0f, 0.9f}; }

RiderHitObstacles list_of(std::vector<CarStateRecord> cars) {
  RiderHitObstacles o;
  o.entries = std::move(cars);
  o.car_count = o.entries.size();
  return o;
}

TEST(RiderHits, TheHeightTestAllowsOneAndAHalfMetres) {
  for (const auto& [dy, hit] : std::vector<std::pair<float, bool>>{{1.5f, true}, {-1.5f, true}, {1.6f, false}, {-1.6f, false}}) {
    TrafficState s;
    s.riders = {rider_at({0, 10 + dy, 1})};
    std::vector<RiderHit> out;
    rider_hits(s, list_of({car_at({0, 10, 0}, {0, 0, 8})}), nullptr, out);
    EXPECT_EQ(out.size(), hit ? 1u : 0u) << dy;
  }
}

TEST(RiderHits, NeedsAnOverlapAndARelativeSpeedOfOneAndAHalfMetresASecond) {
  struct Case {
    const char* name;
    Vec3 rider;
    Vec3 rider_v, car_v;
    bool hit;
  } cases[] = {
      {"overlap, car fast", {0, 0, 2.5f}, {}, {0, 0, 8}, true},
      {"same speed", {0, 0, 2.5f}, {0, 0, 7}, {0, 0, 8}, false},
      {"exactly 1.5 m/s apart", {0, 0, 2.5f}, {0, 0, 6.5f}, {0, 0, 8}, true},
      {"beside, 0.1 m clear", {1.3f, 0, 0}, {}, {0, 0, 8}, false},  // 0.9 + 0.3 = 1.2 reach
      {"beside, touching", {1.15f, 0, 0}, {}, {0, 0, 8}, true},
      {"ahead, clear", {0, 0, 3.0f}, {}, {0, 0, 8}, false},  // 2 + 0.9 = 2.9 reach
  };
  for (const auto& c : cases) {
    TrafficState s;
    s.riders = {rider_at(c.rider, c.rider_v)};
    std::vector<RiderHit> out;
    rider_hits(s, list_of({car_at({0, 0, 0}, c.car_v)}), nullptr, out);
    ASSERT_EQ(out.size(), c.hit ? 1u : 0u) << c.name;
    if (c.hit) {
      EXPECT_EQ(out[0].obstacle_kind, 1u) << c.name;
      EXPECT_EQ(out[0].obstacle_index, 0u) << c.name;
      EXPECT_EQ(out[0].rider, 77u);
      EXPECT_EQ(out[0].seed, 1234u);
      EXPECT_EQ(out[0].lean, 0.1f);
      EXPECT_EQ(out[0].pedalling, 1);
      EXPECT_EQ(out[0].position, c.rider);
      EXPECT_EQ(out[0].obstacle_velocity, c.car_v);
      EXPECT_FLOAT_EQ(out[0].relative_speed, length(c.car_v - c.rider_v)) << c.name;
    }
  }
  // A turned car: 45 degrees, its corner reaches the rider only on its own axes.
  TrafficState s;
  s.riders = {rider_at({2.0f, 0, 0})};
  std::vector<RiderHit> out;
  CarStateRecord turned = car_at({0, 0, 0}, {0, 0, 8});
  turned.forward = {0.7071f, 0, 0.7071f};
  rider_hits(s, list_of({turned}), nullptr, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(RiderHits, ARiderTouchedTwiceIsReportedOnceForTheFirstObstacle) {
  TrafficState s;
  s.riders = {rider_at({0, 0, 2.0f}), rider_at({50, 0, 0})};
  s.riders[1].id = 78;
  RiderHitObstacles o = list_of({car_at({0, 0, 0}, {0, 0, 8}), car_at({0, 0, 4}, {0, 0, -8})});
  o.entries.push_back(car_at({0.5f, 0, 2}, {3, 0, 0}));  // an articulated part
  o.part_keys.push_back(9);
  VehicleState player;
  player.params.shape.bounds_min = {-0.9f, 0, -2};
  player.params.shape.bounds_max = {0.9f, 1.4f, 2};
  player.position = player.prev_position = {50, 0, 1};
  player.velocity = {0, 0, 10};
  std::vector<RiderHit> out;
  rider_hits(s, o, &player, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].rider, 77u);
  EXPECT_EQ(out[0].obstacle_kind, 1u);
  EXPECT_EQ(out[0].obstacle_index, 0u);
  EXPECT_EQ(out[1].rider, 78u);
  EXPECT_EQ(out[1].obstacle_kind, 0u);  // the player's car, tested after the list
  EXPECT_EQ(out[1].obstacle_velocity, (Vec3{0, 0, 10}));
}

// The first obstacle of the list that strikes the rider, found by asking about each obstacle
// alone: the list walk that the filed search must agree with.
std::optional<std::size_t> first_striker(const TrafficRider& r, const RiderHitObstacles& o) {
  TrafficState one;
  one.riders = {r};
  std::vector<RiderHit> out;
  for (std::size_t k = 0; k < o.entries.size(); ++k) {
    rider_hits(one, list_of({o.entries[k]}), nullptr, out);
    if (!out.empty()) return k;
  }
  return std::nullopt;
}

TEST(RiderHits, ManyRidersAmongManyObstaclesFindTheSameFirstObstacleAsTheListWalk) {
  // Riders and cars in clusters on both sides of zero and across cell edges, moving every way,
  // long articulated parts whose centres lie far from a rider their ends reach (along z and
  // along x), and an obstacle without a finite position; then the same with one more at the
  // end, so large that it strikes every rider that nothing struck before.
  TrafficState s;
  RiderHitObstacles o;
  core::XorShift64Star rng{2024};
  const Vec3 centres[] = {{0, 0, 0}, {-15.9f, 0, 16.1f}, {700, 0, -300}};
  for (int i = 0; i < 240; ++i) {
    const Vec3 c = centres[i % 3];
    CarStateRecord car = car_at({c.x + 40 * (rng.uniform() - 0.5f), 0, c.z + 40 * (rng.uniform() - 0.5f)},
                                {16 * (rng.uniform() - 0.5f), 0, 16 * (rng.uniform() - 0.5f)});
    const float a = 6.2831855f * rng.uniform();
    car.forward = {std::sin(a), 0, std::cos(a)};
    o.entries.push_back(car);
  }
  o.car_count = o.entries.size();
  CarStateRecord part = car_at({-200, 0, -2}, {0, 0, 6});
  part.half_length = 14;  // reaches z = 12, a cell beyond its centre's
  part.forward = {0, 0, 1};
  o.entries.push_back(part);
  o.part_keys.push_back(3);
  o.entries.push_back(car_at({std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 0, 8}));
  o.part_keys.push_back(4);
  CarStateRecord across = car_at({300, 0, 0}, {6, 0, 0});
  across.half_length = 14;  // reaches x = 314
  across.forward = {1, 0, 0};
  o.entries.push_back(across);
  o.part_keys.push_back(5);
  // Thin and long along x: a rider facing along x strikes it from nearly the farthest x the
  // boxes allow, 30.85 m from its centre, close to the edge of the square the distance test keeps.
  CarStateRecord thin = car_at({300, 0, 40}, {6, 0, 0});
  thin.half_length = 30;
  thin.half_width = 0.05f;
  thin.forward = {1, 0, 0};
  o.entries.push_back(thin);
  o.part_keys.push_back(6);
  for (int i = 0; i < 90; ++i) {
    const Vec3 c = centres[i % 3];
    TrafficRider r = rider_at({c.x + 40 * (rng.uniform() - 0.5f), 0, c.z + 40 * (rng.uniform() - 0.5f)},
                              {0, 0, 6 * rng.uniform()});
    r.id = 1000 + i;
    s.riders.push_back(r);
  }
  s.riders.push_back(rider_at({-200, 0, 11.5f}));  // only the long part's end is near
  s.riders.back().id = 2000;
  s.riders.push_back(rider_at({312.5f, 0, 0}));  // only the end of the part along x is near
  s.riders.back().id = 2001;
  s.riders.push_back(rider_at({330.85f, 0, 40}));  // only the far end of the thin part is near
  s.riders.back().id = 2002;
  s.riders.back().direction = {1, 0, 0};
  std::vector<RiderHit> out;
  const auto first_strikers_found = [&] {
    rider_hits(s, o, nullptr, out);
    std::size_t struck = 0;
    for (const TrafficRider& r : s.riders) {
      const auto expected = first_striker(r, o);
      const auto hit = std::ranges::find(out, r.id, &RiderHit::rider);
      EXPECT_EQ(hit != out.end(), expected.has_value()) << r.id;
      if (!expected || hit == out.end()) continue;
      ++struck;
      EXPECT_EQ(hit->obstacle_index, *expected) << r.id;
    }
    EXPECT_EQ(out.size(), struck);
    EXPECT_TRUE(std::ranges::any_of(out, [](const RiderHit& h) { return h.rider == 2000 && h.obstacle_index == 240; }));
    EXPECT_TRUE(std::ranges::any_of(out, [](const RiderHit& h) { return h.rider == 2001 && h.obstacle_index == 242; }));
    EXPECT_TRUE(std::ranges::any_of(out, [](const RiderHit& h) { return h.rider == 2002 && h.obstacle_index == 243; }));
    return struck;
  };
  const std::size_t struck = first_strikers_found();
  EXPECT_GT(struck, 10u);  // the scene is dense enough to test something
  EXPECT_LT(struck + 10, s.riders.size());  // and leaves riders for the large one below
  CarStateRecord huge = car_at({-5000, 0, 0}, {0, 0, 20});
  huge.half_length = huge.half_width = 3e38f;  // covers everything; the band of x around it overflows
  o.entries.push_back(huge);
  o.part_keys.push_back(7);
  EXPECT_EQ(first_strikers_found(), s.riders.size());
}

TEST(RiderHits, NothingIsTestedWithoutRiders) {
  TrafficState s;
  std::vector<RiderHit> out{RiderHit{}};
  rider_hits(s, list_of({car_at({0, 0, 0}, {0, 0, 8})}), nullptr, out);
  EXPECT_TRUE(out.empty());
}

TEST(RiderHitObstacles, ListsTheCarsThenTheArticulatedPartsWithTheirKeys) {
  TrafficState s;
  TrafficModel m;
  m.min_x = -1, m.max_x = 1, m.min_z = -2.5f, m.max_z = 2;
  s.models.push_back(m);
  TrafficCar car;
  car.motion = LanePoint{};
  car.v = 3;
  s.cars.push_back(std::move(car));
  articulated_add(s.articulated, 4, {1000, 1e9f, 1e9f}, {{{0, 2, 10}, {0, 1, 4}, 0.6f, 2.5f}}, 5.0f);
  RiderHitObstacles o;
  rider_hit_obstacles(s, o);
  ASSERT_EQ(o.entries.size(), 2u);
  EXPECT_EQ(o.car_count, 1u);
  EXPECT_EQ(o.entries[0].half_length, 2.5f);
  EXPECT_EQ(o.entries[0].velocity, (Vec3{0, 0, 3}));
  ASSERT_EQ(o.part_keys, (std::vector<std::uint32_t>{4}));
  const CarStateRecord& part = o.entries[1];
  EXPECT_NEAR(part.position.z, 7.0f, 1e-5f);
  EXPECT_NEAR(part.position.y, 1.1f, 1e-5f);  // the lower end + 0.1
  EXPECT_NEAR(part.forward.z, 1.0f, 1e-5f);
  EXPECT_NEAR(part.velocity.z, 5.0f, 1e-5f);  // attached: the body's speed along its heading
  EXPECT_NEAR(part.half_length, 3.0f, 1e-5f);
  EXPECT_NEAR(part.half_width, 0.6f, 1e-6f);
}

TEST(PlayerObstacle, SitsOnTheCentreOfTheBoundsAtTheCurrentPose) {
  VehicleState p;
  p.params.shape.bounds_min = {-1, 0, -2};
  p.params.shape.bounds_max = {1, 1.5f, 3};
  p.params.cog_height = 0.5f;
  p.position = {10, 0.5f, 20};
  p.prev_position = {0, 0, 0};
  p.velocity = {0, 0, 4};
  const CarStateRecord o = player_obstacle(p);
  EXPECT_NEAR(o.position.x, 10, 1e-5f);
  EXPECT_NEAR(o.position.y, 0.75f, 1e-5f);
  EXPECT_NEAR(o.position.z, 20.5f, 1e-5f);
  EXPECT_EQ(o.half_length, 2.5f);
  EXPECT_EQ(o.half_width, 1.0f);
  EXPECT_EQ(o.velocity, p.velocity);
}

}  // namespace
}  // namespace brenvik::game::traffic
