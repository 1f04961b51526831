/*
 * Checks the two police functions that deal with cars: unit_upkeep, which brings each unit up to
 * date with its traffic car, and police_car_spawning, which now and then asks the traffic for a
 * new patrol car. The scenes build on each other: the first has a straight street and a suspect,
 * the next adds a pool with a car to spare, the last swaps in a street grid where a spawn point
 * can be found. Spawning draws from the generator kept in the police state, so tests choose a seed
 * or copy the generator to know the draws beforehand.
 */
#include "brenvik/game/police/upkeep.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/core/rng.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "traffic/spawn/spawn_fixtures.hpp"

namespace brenvik::game {
namespace {

constexpr float upkeep_tick = 1.0f / 30.0f;

// A straight street along x with the suspect at x = 60. Units placed at smaller x face him, as
// they are set heading towards +x.
struct Scene {
  traffic::TrafficState traffic = traffic::test::state_on(traffic::test::straight_street());
  PoliceState police = new_police_state(true, true, 7);
  testkit::sim::FakeFrameCollision floor = testkit::sim::flat_floor();
  Suspect suspect;
  Scene() {
    // With this model loaded a request for "cfiesta" becomes a car at once. A request for any
    // other name stays in the queue.
    traffic::add_traffic_model(traffic, traffic::test::car_model("cfiesta"));
    suspect.position = {60, 0, 1.5f};
    suspect.targetable = true;
  }
  // A police car on the street and its unit.
  PoliceUnit& unit_at(Vec3 at, std::optional<std::uint32_t> site = std::nullopt) {
    // Queues the car, then makes the unit that refers to it by id. Take the returned reference as
    // good only until the next unit is added or removed; the tests index the list after that.
    traffic::CarSpawnRequest r;
    r.model = "cfiesta";
    r.position = at;
    r.heading = 1.5707964f;  // facing +x, along the street
    r.kept = 1;
    r.mode = traffic::mode_police;
    const CarId car = traffic::queue_and_spawn(traffic, r);
    add_unit(police, car, "cfiesta", tactic::Patrol{});
    police.units.back().site = site;
    return police.units.back();
  }
  // The car must already be on the road: the result of find_car is used without a check, so a unit
  // whose request still waits must not be passed.
  traffic::TrafficCar& car_of(const PoliceUnit& u) { return traffic.cars[*traffic::find_car(traffic, u.car)]; }
  void upkeep(std::optional<PoliceCamera> camera = std::nullopt) {
    unit_upkeep(police, upkeep_tick, traffic, camera, floor, suspect, std::nullopt);
  }
};

TEST(UnitUpkeep, FollowsItsCarAndDropsAVanishedOne) {
  Scene s;
  s.unit_at({20, 0, 1.5f});
  s.unit_at({30, 0, 1.5f});
  // A unit whose request still waits (no model of that name yet) is left untouched.
  traffic::CarSpawnRequest waiting;
  waiting.model = "cvectra";
  const CarId queued = traffic::queue_and_spawn(s.traffic, waiting);
  add_unit(s.police, queued, "cvectra", tactic::Patrol{});
  s.upkeep();
  ASSERT_EQ(s.police.units.size(), 3u);
  EXPECT_TRUE(s.police.units[0].posed);
  EXPECT_NEAR(s.police.units[0].position.x, 20.0f, 1e-4f);
  EXPECT_FLOAT_EQ(s.police.units[0].age, upkeep_tick);
  // Half the diagonal of a car 1.8 m wide and 4.4 m long, about 2.38 m.
  EXPECT_FLOAT_EQ(s.police.units[0].model_half_span, 0.5f * std::hypot(1.8f, 4.4f));
  EXPECT_FALSE(s.police.units[2].posed);
  EXPECT_EQ(s.police.units[2].age, 0.0f);
  // The first car leaves the traffic: its unit goes and the last takes its place.
  traffic::remove_car(s.traffic, s.police.units[0].car);
  s.upkeep();
  ASSERT_EQ(s.police.units.size(), 2u);
  // With units A, B and the queued one, dropping A leaves the queued one at index 0 and B at 1. An
  // index into the units does not survive an upkeep, but the car id does.
  EXPECT_EQ(s.police.units[0].car, queued);
}

TEST(UnitUpkeep, ViewTimesWithAndWithoutACamera) {
  Scene s;
  s.unit_at({20, 0, 1.5f});
  // Without a camera a unit counts as in view, so its time in view grows by a tick on each of the
  // three calls.
  for (int i = 0; i < 3; ++i) s.upkeep();
  EXPECT_TRUE(s.police.units[0].in_view);
  EXPECT_FLOAT_EQ(s.police.units[0].in_view_time, 3 * upkeep_tick);
  EXPECT_EQ(s.police.units[0].hidden_time, 0.0f);
  // The car at x = 20 is behind a camera at x = 100 that looks towards +x. Time in view drops to
  // zero at once and the hidden time starts from this tick.
  s.upkeep(PoliceCamera{{100, 1, 1.5f}, {1, 0, 0}});  // looking away, 80 m off
  EXPECT_FALSE(s.police.units[0].in_view);
  EXPECT_EQ(s.police.units[0].in_view_time, 0.0f);
  EXPECT_FLOAT_EQ(s.police.units[0].hidden_time, upkeep_tick);
  s.upkeep(PoliceCamera{{24, 1, 1.5f}, {1, 0, 0}});  // looking away but within the car's span and 5 m
  EXPECT_TRUE(s.police.units[0].in_view);
}

TEST(UnitUpkeep, StuckAndQuietTicks) {
  Scene s;
  PoliceUnit& unit = s.unit_at({20, 0, 1.5f});
  traffic::TrafficCar& car = s.car_of(unit);
  car.since_hit = car.since_impact = 0.04f;  // below max(0.05, 1.5 x 1/30)
  s.upkeep();
  EXPECT_FLOAT_EQ(s.police.units[0].stuck_time, upkeep_tick);
  EXPECT_EQ(s.police.units[0].stuck_steps, 0u);
  // Ten seconds since the last hit or impact makes a tick quiet. Two such ticks are only counted;
  // the third also starts to take time off.
  car.since_hit = car.since_impact = 10;
  s.upkeep();
  s.upkeep();
  EXPECT_FLOAT_EQ(s.police.units[0].stuck_time, upkeep_tick);  // two quiet ticks change nothing
  // Put at 1 so the reduction can be read off: the third quiet tick takes two ticks away, 1 -
  // 2/30, or about 0.933.
  s.police.units[0].stuck_time = 1.0f;
  s.upkeep();
  EXPECT_FLOAT_EQ(s.police.units[0].stuck_time, 1.0f - 2 * upkeep_tick);
  EXPECT_EQ(s.police.units[0].stuck_steps, 3u);
  // Both values lie just above the limit of 0.05, so the tick is still quiet and the count goes on
  // to four.
  car.since_hit = 0.06f;
  car.since_impact = 0.07f;
  s.upkeep();
  EXPECT_EQ(s.police.units[0].stuck_steps, 4u);
}

TEST(UnitUpkeep, AReadyCarIsUsedUpOnceAtFiveSecondsAndNeverBySiteUnits) {
  Scene s;
  s.unit_at({20, 0, 1.5f});
  s.unit_at({30, 0, 1.5f}, 4u);
  s.police.police_pool.ready = 3;
  // Both ages reach five seconds on the first upkeep and pass it on the second, so the only
  // difference between the two units is the site.
  s.police.units[0].age = 5.0f - upkeep_tick;
  s.police.units[1].age = 5.0f - upkeep_tick;
  s.upkeep();  // age exactly 5: not yet
  EXPECT_EQ(s.police.police_pool.ready, 3u);
  s.upkeep();
  EXPECT_EQ(s.police.police_pool.ready, 2u);
  EXPECT_TRUE(s.police.units[0].counted);
  EXPECT_FALSE(s.police.units[1].counted);
  // The counted flag keeps a unit from using up another ready car on later ticks, although its age
  // stays above five.
  for (int i = 0; i < 5; ++i) s.upkeep();
  EXPECT_EQ(s.police.police_pool.ready, 2u);
  // The new unit is old enough to use up a car but none is left. The number is unsigned, so taking
  // one away would wrap round to a huge value.
  s.police.police_pool.ready = 0;
  s.unit_at({40, 0, 1.5f});
  s.police.units.back().age = 6;
  s.upkeep();
  EXPECT_EQ(s.police.police_pool.ready, 0u);  // never below 0
}

TEST(UnitUpkeep, SightPursuitAndPerception) {
  struct Case {
    float heat;
    PoliceTactic tactic;
    bool pursuit;
  };
  // A pursuit needs both a chasing unit and a heat above 50. The limit itself is not enough, and
  // neither is a heat of 60 with a unit that patrols or blocks.
  for (const Case& c : {Case{50.0f, tactic::Chase{}, false}, Case{50.01f, tactic::Chase{}, true},
                        Case{60.0f, tactic::Patrol{}, false}, Case{60.0f, tactic::Blocking{}, false}}) {
    Scene s;
    s.unit_at({30, 0, 1.5f}).tactic = c.tactic;
    s.police.heat = c.heat;
    s.upkeep();
    EXPECT_TRUE(s.police.units[0].sees);
    EXPECT_EQ(s.police.units[0].last_seen, s.suspect.position);
    EXPECT_EQ(s.police.pursuit, c.pursuit) << c.heat << " " << debug_text(c.tactic);
  }
  Scene hidden;
  // The same unit and enough heat to start a pursuit in the table above, so only the suspect's
  // hiding can be what stops it.
  hidden.unit_at({30, 0, 1.5f}).tactic = tactic::Chase{};
  hidden.police.heat = 60;
  hidden.suspect.hidden = true;
  hidden.upkeep();
  EXPECT_FALSE(hidden.police.pursuit);
  hidden.police.pursuit = true;  // alert: the unit would perceive the player but for his hiding
  hidden.upkeep();
  // Hiding does not touch the sight line, so sees stays true while perceives turns false.
  EXPECT_TRUE(hidden.police.units[0].sees);
  EXPECT_FALSE(hidden.police.units[0].perceives);
  // While pursued every unit is alerted; one that sees the player is chased-seen and perceives.
  Scene pursued;
  pursued.unit_at({30, 0, 1.5f});
  pursued.police.pursuit = true;
  pursued.upkeep();
  EXPECT_TRUE(pursued.police.units[0].alerted);
  EXPECT_TRUE(pursued.police.chased_seen);
  EXPECT_TRUE(pursued.police.units[0].perceives);
  // Not alerted, no alarm: beyond 20 m and outside the car's cone nothing is perceived.
  Scene calm;
  calm.unit_at({30, 0, 1.5f});
  calm.suspect.position = {5, 0, 1.5f};  // 25 m behind the car, which faces +x
  calm.upkeep();
  EXPECT_TRUE(calm.police.units[0].sees);
  EXPECT_FALSE(calm.police.units[0].perceives);
  EXPECT_FALSE(calm.police.chased_seen);  // it sees the player, but is not alerted
  calm.police.alarms[1] = 0.5f;  // the police alarm makes every unit alert
  calm.upkeep();
  EXPECT_TRUE(calm.police.units[0].perceives);
  // Another alarm alerts only once some alarm has run for more than 5 s.
  calm.police.alarms[1] = 0;
  calm.police.alarms[3] = 1.0f;
  // Exactly five is not enough and 5.1 is. Upkeep must not add its own tick before it reads this
  // time, or the first check would already be over the limit.
  calm.police.alarm_time = 5.0f;
  calm.upkeep();
  EXPECT_FALSE(calm.police.units[0].perceives);
  calm.police.alarm_time = 5.1f;
  calm.upkeep();
  EXPECT_TRUE(calm.police.units[0].perceives);
}

TEST(UnitUpkeep, ACrewOutUnitNeverSeesAndAWreckIsReportedOnce) {
  Scene s;
  s.unit_at({30, 0, 1.5f}).tactic = tactic::CrewOut{};
  s.unit_at({40, 0, 1.5f}, 2u);
  s.police.units[0].damage = 45.5f;
  s.police.units[1].damage = 90.0f;  // a road-block car is never wrecked
  // In a pursuit an ordinary unit at this place would see and perceive the suspect, so the false
  // results below come from the crew being out.
  s.police.pursuit = true;
  s.upkeep();
  EXPECT_FALSE(s.police.units[0].sees);
  EXPECT_FALSE(s.police.units[0].perceives);
  EXPECT_TRUE(s.police.units[0].wrecked);
  EXPECT_FALSE(s.police.units[1].wrecked);
  EXPECT_EQ(s.police.reasons, reason_car_damaged);
  // Cleared by hand so that a second report would show. The wrecked flag is already set, and only
  // the change to it is reported.
  s.police.reasons = 0;
  s.upkeep();
  EXPECT_EQ(s.police.reasons, 0u);
  Scene exact;
  // Damage of exactly 45 is still no wreck; 45.5 above was one.
  exact.unit_at({30, 0, 1.5f}).damage = 45.0f;
  exact.upkeep();
  EXPECT_FALSE(exact.police.units[0].wrecked);
}

// One car is ready and two are wanted, so the pool does not stand in the way of a spawn. What
// remains is the timer, the draw and the search for a place.
struct SpawnScene : Scene {
  SpawnScene() {
    police.police_pool.wanted = 2;
    police.police_pool.ready = 1;
  }
  void spawn(float dt = 0.25f, std::optional<PoliceCamera> camera = std::nullopt) {
    police_car_spawning(police, dt, traffic, floor, suspect, camera);
  }
};

TEST(PoliceCarSpawning, ChecksEveryQuarterSecondOneChanceInThree) {
  SpawnScene s;
  s.police.allowed &= ~2u;
  s.police.spawn_tick = 0.1f;
  s.spawn();
  EXPECT_EQ(s.police.spawn_tick, 0.1f);  // bit 1 clear: the timer is untouched
  SpawnScene none_ready;
  none_ready.police.police_pool.ready = 0;
  const auto before = none_ready.police.rng.state;
  none_ready.spawn();
  // With no car ready the check still takes place and winds the timer up to 0.25, but it leaves
  // before the draw, so the generator's state is unchanged.
  EXPECT_EQ(none_ready.police.spawn_tick, 0.25f);
  EXPECT_EQ(none_ready.police.rng.state, before);
  EXPECT_TRUE(none_ready.police.units.empty());
}

// A seed of the police generator whose first draw is (or is not) a multiple of three.
std::uint64_t seed_whose_draw(bool multiple_of_three) {
  // Has no upper bound, but about one draw in three is a multiple of three, so either kind turns
  // up within a few seeds.
  for (std::uint64_t seed = 1;; ++seed) {
    auto rng = core::XorShift64Star::seeded(seed);
    if ((rng.next() % 3 == 0) == multiple_of_three) return seed;
  }
}

TEST(PoliceCarSpawning, TheSearchFailingAfterItsDraw) {
  // The straight street offers no road 150 to 200 m away: the draw is made, nothing else.
  for (std::uint64_t seed = 1; seed < 200; ++seed) {
    SpawnScene s;
    s.police.rng = core::XorShift64Star::seeded(seed);
    // The copy makes the expected single draw. Equal states afterwards prove that the spawning
    // drew once and no more.
    auto copy = s.police.rng;
    if (copy.next() % 3 != 0) continue;
    // A negative delay means that none is running. That it is still -1 afterwards shows that the
    // failed search did not start a new one.
    s.police.spawn_delay = -1;
    s.spawn();
    EXPECT_EQ(s.police.rng.state, copy.state);  // one draw, and the search takes none
    EXPECT_TRUE(s.police.units.empty());
    EXPECT_EQ(s.police.spawn_delay, -1.0f);
    EXPECT_EQ(s.police.spawn_tick, 0.25f);
    return;
  }
  FAIL() << "no seed draws a multiple of three";
}

// A street grid whose lanes are open to police spawning, the player at its centre.
struct CitySpawnScene : SpawnScene {
  CitySpawnScene() {
    testkit::world::StreetGridOptions o;
    o.columns = o.rows = 7;
    testkit::world::NetSpec spec = testkit::world::street_grid(o);
    // Flag 8 opens a lane to police spawning; without it the search would find no place in the
    // whole grid.
    for (auto& link : spec.links) link.flags |= 8;
    // Replaces the traffic state of Scene, and with it the loaded model. Requests made here stay
    // in the queue, and the tests read them there.
    traffic = traffic::new_traffic_state(
        {}, std::make_shared<const traffic::RoadGraph>(traffic::build_road_graph(testkit::world::read_network(spec))),
        std::nullopt, 600, 24301);
    suspect.position = {300, 0, 300};
  }
};

TEST(PoliceCarSpawning, OneChanceInThree) {
  for (bool multiple : {true, false}) {
    CitySpawnScene s;
    s.police.rng = core::XorShift64Star::seeded(seed_whose_draw(multiple));
    s.spawn(upkeep_tick);
    EXPECT_EQ(s.police.units.size(), multiple ? 1u : 0u) << multiple;
  }
}

TEST(PoliceCarSpawning, ASearchThatFindsNoHiddenPointHasTakenItsDraws) {
  // One lane whose only candidate the camera sees: the spawn draw, then eight tries.
  SpawnScene s;
  testkit::world::RoadNetworkBuilder b;
  b.link(testkit::world::between(b.node(0, 0), b.node(500, 0)).with_flags(8));
  s.traffic = traffic::new_traffic_state(
      {}, std::make_shared<const traffic::RoadGraph>(traffic::build_road_graph(testkit::world::read_network(b.spec()))),
      std::nullopt, 600, 24301);
  // The road starts 160 m ahead of the player, so its stretch from x = 0 to x = 40 lies in the
  // band of 150 to 200 m. The camera below looks along it and sees any point there.
  s.suspect.position = {-160, 0, 0};
  s.police.rng = core::XorShift64Star::seeded(seed_whose_draw(true));
  // One draw for the chance and one for each of the eight tries makes nine.
  auto nine = s.police.rng;
  for (int i = 0; i < 9; ++i) nine.next();
  s.police.spawn_delay = -1;
  s.spawn(0.25f, PoliceCamera{{-160, 1, 0}, {1, 0, 0}});
  EXPECT_EQ(s.police.rng.state, nine.state);
  EXPECT_TRUE(s.police.units.empty());
  EXPECT_EQ(s.police.spawn_tick, 0.25f);
  EXPECT_EQ(s.police.spawn_delay, -1.0f);
}

TEST(PoliceCarSpawning, SpawnsAreAtLeastOneCheckApart) {
  CitySpawnScene s;
  s.police.police_pool = {{}, 4, 4, 0};
  std::vector<float> at;
  float clock = 0;
  // Gives up after 600 ticks, which is twenty seconds, so a spawning that has stopped fails the
  // test instead of hanging it.
  for (int i = 0; i < 30 * 20 && at.size() < 3; ++i) {
    const std::size_t before = s.police.units.size();
    s.police.spawn_delay = -1;  // no delay: only the checks space the spawns
    s.spawn(upkeep_tick);
    clock += upkeep_tick;
    if (s.police.units.size() > before) at.push_back(clock);
  }
  ASSERT_EQ(at.size(), 3u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 0.25f - 1e-4f);
}

TEST(PoliceCarSpawning, ARefusedRequestMakesNoUnitAndChangesNoPool) {
  CitySpawnScene s;
  // No model is called "waiting", so these requests stay and fill the queue to its limit. The
  // police request that follows is then refused.
  for (std::size_t i = 0; i < traffic::spawn_queue_limit; ++i) {
    traffic::CarSpawnRequest r;
    r.model = "waiting";
    ASSERT_NE(traffic::queue_and_spawn(s.traffic, r).value, 0u);
  }
  // The draw must succeed here, or the test would pass without the request ever being made.
  s.police.rng = core::XorShift64Star::seeded(seed_whose_draw(true));
  s.spawn(upkeep_tick);
  EXPECT_TRUE(s.police.units.empty());
  EXPECT_TRUE(s.police.events.empty());
  EXPECT_EQ(s.police.police_pool.active, 0u);
  EXPECT_EQ(s.police.spawn_delay, 0.0f);
}

TEST(PoliceCarSpawning, PatrolCarsByTierAtLeastACheckAndTheirDelayApart) {
  for (std::uint32_t tier : {0u, 2u}) {
    CitySpawnScene s;
    s.police.car_tier = tier;
    s.police.police_pool = {{}, 4, 4, 0};
    std::vector<float> spawned_at;
    std::vector<float> delays;
    float clock = 0;
    for (int i = 0; i < 30 * 60 && spawned_at.size() < 3; ++i) {
      const std::size_t before = s.police.units.size();
      s.spawn(upkeep_tick);
      clock += upkeep_tick;
      // Only the spawning runs in this test, so the delay has to be counted down by hand. Once
      // below zero it is left alone.
      s.police.spawn_delay -= s.police.spawn_delay >= 0 ? upkeep_tick : 0;  // as the heat step runs it down
      if (s.police.units.size() > before) {
        spawned_at.push_back(clock);
        delays.push_back(s.police.spawn_delay);
      }
    }
    ASSERT_EQ(spawned_at.size(), 3u) << tier;
    for (std::size_t i = 1; i < spawned_at.size(); ++i) {
      EXPECT_GE(spawned_at[i] - spawned_at[i - 1], 0.25f - 1e-4f);
      EXPECT_GE(spawned_at[i] - spawned_at[i - 1], delays[i - 1] - 1e-4f);
    }
    for (float d : delays) {
      EXPECT_GE(d, 0.0f);
      EXPECT_LT(d, 2.0f);
    }
    const char* model = tier == 0 ? "cfiesta" : "cvectra";
    for (const PoliceUnit& u : s.police.units) {
      EXPECT_EQ(u.model, model);
      EXPECT_EQ(u.tactic, PoliceTactic{tactic::Patrol{}});
    }
    EXPECT_EQ(s.police.police_pool.active, 3u);
    ASSERT_EQ(s.police.events.size(), 3u);
    EXPECT_EQ(s.police.events[0], PoliceEvent{(police_event::CarSpawned{s.police.units[0].car, model})});
    ASSERT_EQ(s.traffic.spawn_queue.size(), 3u);  // no model loaded: the requests wait
    EXPECT_EQ(s.traffic.spawn_queue[0].model, model);
    EXPECT_EQ(s.traffic.spawn_queue[0].mode, traffic::mode_police);
    EXPECT_EQ(s.traffic.spawn_queue[0].kept, 1);
  }
}

TEST(PoliceCarSpawning, NoCarWhileThePlayerIsHiddenOrEnoughArePlayed) {
  CitySpawnScene hidden;
  hidden.suspect.hidden = true;
  // The timer keeps this value through all 300 ticks, so hiding has to stop the spawning before
  // the timer is touched.
  hidden.police.spawn_tick = 0.1f;
  for (int i = 0; i < 300; ++i) hidden.spawn(upkeep_tick);
  EXPECT_TRUE(hidden.police.units.empty());
  EXPECT_EQ(hidden.police.spawn_tick, 0.1f);
  CitySpawnScene enough;
  enough.police.police_pool = {{}, 4, 2, 2};
  // Ten seconds hold about forty checks. With one chance in three each, it is next to impossible
  // that no car came by luck alone.
  for (int i = 0; i < 300; ++i) enough.spawn(upkeep_tick);
  EXPECT_TRUE(enough.police.units.empty());
}

}  // namespace
}  // namespace brenvik::game
