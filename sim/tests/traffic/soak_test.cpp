// Ten simulated minutes of one bubble's traffic on the generated city: four players driving
// and walking among its 2,000 parked cars.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <numbers>
#include <set>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/sim/traffic/traffic_tick.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "traffic_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;
constexpr float soak_dt = 1.0f / 30.0f;
// One minute is 1800 ticks at 30 a second, so the ten minutes below take 18000 ticks.
constexpr int ticks_per_minute = 30 * 60;

// Counts bytes that malloc has handed out and not got back. Freed memory the allocator keeps for
// itself does not look like growth.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Back and forth between a and b at `speed`, t seconds in.
Vec3 shuttle(Vec3 a, Vec3 b, float speed, float t, Vec3& velocity) {
  // The two points must differ in x or z, because the length is a divisor below.
  const float length = std::hypot(b.x - a.x, b.z - a.z);
  // One round trip is twice the length. Over 1300 m at 14 m/s, t = 100 gives a run of 1400, so s
  // is 2600 - 1400 = 1200 and the velocity points back towards a.
  const float run = std::fmod(speed * t, 2 * length);
  const float s = run < length ? run : 2 * length - run;
  const float sign = run < length ? 1.0f : -1.0f;
  const Vec3 dir{(b.x - a.x) / length, 0, (b.z - a.z) / length};
  velocity = {dir.x * speed * sign, 0, dir.z * speed * sign};
  return {a.x + dir.x * s, 0, a.z + dir.z * s};
}

std::vector<FocusItem> players_at(float t) {
  std::vector<FocusItem> players;
  Vec3 v;
  // Two drivers along streets, two walkers; the second walker jumps across town every two minutes.
  Vec3 p = shuttle({100, 0, 298.5f}, {1400, 0, 298.5f}, 14, t, v);
  players.push_back(test::driver(p, v));
  p = shuttle({601.5f, 0, 100}, {601.5f, 0, 1400}, 10, t, v);
  players.push_back(test::driver(p, v));
  // The walker circles with a radius of 60 m at 0.05 radians a second. That makes 3 m/s, the
  // factor in the velocity, which is the derivative of the position.
  const float a = 0.05f * t;
  players.push_back(test::walker({450 + 60 * std::cos(a), 0, 450 + 60 * std::sin(a)},
                                 {-3 * std::sin(a), 0, 3 * std::cos(a)}));
  const bool away = static_cast<int>(t / 120) % 2 == 1;
  p = shuttle(away ? Vec3{200, 0, 1300} : Vec3{1200, 0, 900}, away ? Vec3{260, 0, 1300} : Vec3{1200, 0, 960}, 1.4f, t,
              v);
  players.push_back(test::walker(p, v));
  // Viewers are numbered from 1 in a fixed order, so a player keeps the same number on each tick,
  // even across the jump.
  for (std::size_t i = 0; i < players.size(); ++i) players[i].viewer = static_cast<std::uint32_t>(i + 1);
  return players;
}

void expect_one_car_per_place(const TrafficSim& sim) {
  std::set<std::uint32_t> ids;
  for (const ParkedCar& car : sim.parked_cars) {
    if (car.state != parked_placed) continue;
    EXPECT_TRUE(ids.insert(car.car.value).second) << "car " << car.car.value << " placed twice";
    // None is acceptable, since a placed car's spawn request may still be waiting in the queue.
    // Two would mean the place was filled twice.
    int near = 0;
    for (const traffic::TrafficCar& other : sim.traffic.cars) {
      const Vec3 at = traffic::car_origin(other);
      if (std::hypot(at.x - car.position.x, at.z - car.position.z) < 1.0f) ++near;
    }
    EXPECT_LE(near, 1) << "entity " << car.entity;
  }
}

TEST(TrafficSoak, TenMinutesOnTheGeneratedCityStayFlatAndBalanced) {
  const assets::AssetFs& fs = test::generated_fs();
  auto city = testkit::sim::SampleCity::open(test::written_iso("--generated-city"), 2000);
  ASSERT_TRUE(city) << city.error().full();
  // Parked cars are not placed where there is no floor, so this first makes sure the city has
  // ground at the centre of the walker's circle.
  ASSERT_TRUE((*city)->frame().frame_ground_height({450, 3, 450}, 0));
  auto set_up = sim_traffic_setup(fs, {}, 600, nullptr);
  ASSERT_TRUE(set_up) << set_up.error().full();
  TrafficSim sim = std::move(*set_up);
  ASSERT_EQ(sim.parked_cars.size(), 2000u);
  testkit::sim::FakeAssetHost host(test::disc_models(fs));

  std::uint64_t spawned = 0, removed = 0;
  std::size_t heap_at_two = 0, heap_most = 0, placed_most = 0;
  for (int tick = 0; tick < 10 * ticks_per_minute; ++tick) {
    const std::vector<FocusItem> players = players_at(tick * soak_dt);
    sim_traffic_tick(sim, host, (*city)->frame(), soak_dt, players, {}, false);
    // The list holds the events of the latest tick alone, so they have to be counted after every
    // step for the balance at the end to come out.
    for (const traffic::TrafficEvent& event : sim.events) {
      if (event.kind() == 3) ++spawned;
      if (event.kind() == 4) ++removed;
    }
    if (tick % ticks_per_minute == ticks_per_minute - 1) {
      SCOPED_TRACE(testing::Message() << "minute " << (tick + 1) / ticks_per_minute);
      expect_one_car_per_place(sim);
      const std::size_t placed =
          std::ranges::count_if(sim.parked_cars, [](const ParkedCar& c) { return c.state == parked_placed; });
      placed_most = std::max(placed_most, placed);
      // This sample is taken at about 119.97 s, just before the second walker's first jump. The
      // eight later samples therefore include the jumps.
      if (tick + 1 == 2 * ticks_per_minute) heap_at_two = heap_in_use();
      if (tick + 1 > 2 * ticks_per_minute) heap_most = std::max(heap_most, heap_in_use());
    }
  }
  EXPECT_EQ(spawned - removed, sim.traffic.cars.size());
  EXPECT_GT(spawned, 0u);
  EXPECT_GT(placed_most, 10u);  // the players met parked cars
  // Cars far from the players must stay unplaced, so the whole list never counts as placed at one
  // time.
  EXPECT_LT(placed_most, 2000u);
  // Flat: after the second minute the heap grows by less than 2 MiB.
  EXPECT_LT(heap_most, heap_at_two + (2u << 20)) << heap_at_two << " then at most " << heap_most;
  std::printf("soak: %llu spawned, %llu removed, %zu cars, at most %zu parked placed, heap %zu then at most %zu\n",
              static_cast<unsigned long long>(spawned), static_cast<unsigned long long>(removed),
              sim.traffic.cars.size(), placed_most, heap_at_two, heap_most);
}

}  // namespace
}  // namespace brenvik::sim
