/*
 * Checks populate_riders on small hand-built states: which riders it releases, how many places it
 * tries, where new riders may stand and which settings yield none. The tests set rider settings
 * and focus points, run one or more passes and read the result from the state's rider lists. The
 * number of tries is not reported, so it is measured through the random generator: a copy taken
 * before the pass is advanced by three draws a try and compared with the state's own. The
 * riders_seeded mark tells the generous first pass from the later ones, so a test that wants a
 * later pass must set it or run a pass first.
 */
#include "brenvik/game/traffic/spawn/rider_population.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "brenvik/core/log.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

RiderSettings riders(std::uint64_t count, float low = 12, float high = 20) {
  RiderSettings r;
  r.model = "bicycle";
  r.count = count;
  r.speed_low = low;
  r.speed_high = high;
  return r;
}

// The speed limit decides whether riders are placed at all: the default of 50 km/h gets them,
// while the 60 km/h city below stays empty.
std::shared_ptr<const RoadGraph> quiet_city(std::uint8_t kmh = 50) {
  testkit::world::StreetGridOptions o;
  o.columns = o.rows = 5;
  o.curve_points = 3;
  o.speed_kmh = kmh;
  return test::graph_of(o);
}

// The eye is 1.7 m above the ground point, while ring distances are measured from the ground point
// itself. The leading 1 gives the point a view.
FocusPoint viewer(Vec3 at, Vec3 look) { return {1, at + Vec3{0, 1.7f, 0}, look, 0, at}; }

TrafficRider rider_at(std::uint32_t id, Vec3 at) {
  TrafficRider r;
  r.id = id;
  r.path = {0};
  r.position = at;
  return r;
}

// The generator after n draws.
std::uint64_t state_after(core::XorShift64Star rng, std::uint64_t n) {
  // The generator is passed by value, so drawing here leaves the caller's copy untouched and it
  // can serve for several comparisons.
  for (std::uint64_t i = 0; i < n; ++i) rng.next();
  return rng.state;
}

TEST(PopulateRiders, RemovesRidersFarOutOfSight) {
  struct Case {
    const char* name;
    Vec3 at;
    bool stays;
  };
  // The pairs bracket two limits: out of view a rider goes between 200 m and 201 m, in view
  // between 250 m and 301 m. The rider 250 m to the side is at a right angle to the look, so the
  // shorter limit applies to it.
  const std::vector<Case> cases = {
      {"200 m, behind", {0, 0, -200}, true},      {"201 m, behind", {0, 0, -201}, false},
      {"250 m, in view", {0, 1.7f, 250}, true},   {"301 m, in view", {0, 1.7f, 301}, false},
      {"250 m, to the side", {250, 1.7f, 0}, false},
  };
  for (const auto& c : cases) {
    TrafficState s = test::state_on(std::make_shared<RoadGraph>());
    // With no rider wanted nothing is added, so the list sizes show the removals alone.
    s.rider_settings = riders(0);
    s.focus = {viewer({0, 0, 0}, {0, 0, 1})};
    s.riders = {rider_at(3, c.at)};
    populate_riders(s);
    EXPECT_EQ(s.riders.size(), c.stays ? 1u : 0u) << c.name;
    EXPECT_EQ(s.released_riders.size(), c.stays ? 0u : 1u) << c.name;
    EXPECT_EQ(s.riders_seeded, 1);
  }
}

TEST(PopulateRiders, TriesFourTimesPerWantedRiderFirstThenThree) {
  struct Case {
    const char* name;
    std::uint64_t count;
    std::size_t focus;
    std::uint64_t first_tries;
  };
  // Tries are four times the count times the focus points: 4 * 24 * 3 = 288 and 4 * 5 * 1 = 20.
  // The last case would give far more and stops at 1024.
  const std::vector<Case> cases = {
      {"24 each for 3 points", 24, 3, 288},
      {"no focus counts as one", 5, 0, 20},
      {"the tries are capped", 1000, 3, 1024},
  };
  for (const auto& c : cases) {
    // An empty graph has no segment: every try ends after its three draws.
    TrafficState s = test::state_on(std::make_shared<RoadGraph>());
    s.rider_settings = riders(c.count);
    s.focus.assign(c.focus, FocusPoint{});
    const core::XorShift64Star before = s.rng;
    populate_riders(s);
    EXPECT_EQ(s.rng.state, state_after(before, 3 * c.first_tries)) << c.name;
    const core::XorShift64Star seeded = s.rng;
    populate_riders(s);
    // Nine draws are three tries of three draws, whatever the count, because the first pass has
    // marked the state as seeded.
    EXPECT_EQ(s.rng.state, state_after(seeded, 9)) << c.name;
  }
}

TEST(PopulateRiders, TheCountIsTakenAsAtMost256PerFocusPoint) {
  TrafficState s = test::state_on(std::make_shared<RoadGraph>());
  s.rider_settings = riders(1000);
  s.focus = {FocusPoint{}};
  // Marks the first pass as done, so one missing rider costs three tries and not the first pass's
  // larger number.
  s.riders_seeded = 1;
  for (std::uint32_t i = 0; i < rider_count_limit; ++i) s.riders.push_back(rider_at(i, {0, 0, 0}));
  const core::XorShift64Star before = s.rng;
  populate_riders(s);  // 256 riders are all that is wanted: no try
  EXPECT_EQ(s.rng.state, before.state);
  EXPECT_EQ(s.riders.size(), rider_count_limit);
  s.riders.pop_back();
  populate_riders(s);  // one short: the three tries of a later pass
  // The earlier copy still serves as the base, since the pass with a full list drew nothing.
  EXPECT_EQ(s.rng.state, state_after(before, 9));
}

TEST(PopulateRiders, PlacesRidersOnQuietLanesOutOfViewAndApart) {
  TrafficState s = test::state_on(quiet_city());
  s.rider_settings = riders(12);
  const FocusPoint f = viewer({200, 0, 200}, {0, 0, 1});
  s.focus = {f};
  // A car parked 50 m behind the viewer, inside the ring where riders may appear, so the distance
  // to cars is tested as well.
  CarStateRecord parked;
  parked.position = {200, 0, 150};
  s.car_states = {parked};
  populate_riders(s);
  ASSERT_EQ(s.riders.size(), 12u);
  ASSERT_EQ(s.spawned_riders.size(), 12u);
  for (std::size_t i = 0; i < s.riders.size(); ++i) {
    const TrafficRider& r = s.riders[i];
    EXPECT_EQ(r.id, static_cast<std::uint32_t>(i));
    EXPECT_EQ(s.spawned_riders[i], r.id);
    const float e = std::hypot(r.position.x - 200, r.position.z - 200);
    EXPECT_GE(e, 15.0f);
    EXPECT_LE(e, 150.0f);
    const Vec3 d = r.position - f.eye;
    // A cosine above 0.5 means within 60 degrees of the look; there a rider must be 120 m away,
    // elsewhere 15 m is enough.
    if (dot(d * (1 / length(d)), f.look) > 0.5f) {
      EXPECT_GE(e, 120.0f);
    }
    EXPECT_GT(length(r.position - parked.position), 6.0f);
    for (std::size_t j = 0; j < i; ++j) EXPECT_GT(length(r.position - s.riders[j].position), 6.0f);
    // The settings are in km/h and the riders in m/s: 12 to 20 km/h is about 3.33 to 5.56 m/s,
    // with a little slack for rounding.
    EXPECT_GE(r.desired_speed, 12 / 3.6f - 1e-4f);
    EXPECT_LE(r.desired_speed, 20 / 3.6f + 1e-4f);
    EXPECT_FLOAT_EQ(r.v, 0.8f * r.desired_speed);
    EXPECT_NEAR(length(r.velocity), r.v, 1e-4f);
    EXPECT_EQ(r.path.size(), 1u);
    EXPECT_EQ(r.pedalling, 1);
    EXPECT_EQ(r.foot_side, 1.0f);  // oncoming traffic on the minus side
  }
  // Later passes try three times only, from 60 m out.
  const std::size_t before = s.riders.size();
  // Now 28 more are wanted, yet a later pass may add three at most.
  s.rider_settings->count = 40;
  populate_riders(s);
  EXPECT_LE(s.riders.size(), before + 3);
  for (std::size_t i = before; i < s.riders.size(); ++i)
    EXPECT_GE(std::hypot(s.riders[i].position.x - 200, s.riders[i].position.z - 200), 60.0f);
}

TEST(PopulateRiders, FastLanesAndBadSpeedRangesGetNoRiders) {
  TrafficState fast = test::state_on(quiet_city(60));
  fast.rider_settings = riders(8);
  fast.focus = {viewer({200, 0, 200}, {0, 0, 1})};
  populate_riders(fast);
  EXPECT_TRUE(fast.riders.empty());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& [low, high] : std::vector<std::pair<float, float>>{{nan, 20}, {12, nan}, {-1, 20}, {12, INFINITY}}) {
    TrafficState s = test::state_on(quiet_city());
    s.rider_settings = riders(8, low, high);
    s.focus = {viewer({200, 0, 200}, {0, 0, 1})};
    core::log::CaptureSink sink;
    populate_riders(s);
    populate_riders(s);  // warned once per state
    EXPECT_EQ(std::ranges::count_if(sink.texts(), [](const std::string& t) { return t.find("not usable") != t.npos; }),
              1)
        << low << " " << high;
    EXPECT_TRUE(s.riders.empty()) << low << " " << high;
    EXPECT_EQ(s.rider_settings_warned, 1);
    // The first pass counts as done even though the unusable range let it place nobody.
    EXPECT_EQ(s.riders_seeded, 1);
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
