/*
 * Checks how police cars come into the world: which lane points qualify, which of them a camera
 * can see, how a point is drawn, and how a car is placed on the player's own trail or from a setup
 * list. Small road graphs are built in code and wrapped in a traffic state, mostly with one lane
 * where exact distances matter and a cut city where many lanes must compete. Random choices are
 * checked by copying the generator before the call and repeating the draws, so the number and
 * order of draws are part of what is tested.
 */
#include "brenvik/game/police/spawning.hpp"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game {
namespace {

using testkit::world::between;

// Every lane of a street grid open to police spawning (flag 8).
std::shared_ptr<const traffic::RoadGraph> spawnable_grid(testkit::world::StreetGridOptions options) {
  testkit::world::NetSpec spec = testkit::world::street_grid(options);
  for (auto& link : spec.links) link.flags |= 8;
  return std::make_shared<const traffic::RoadGraph>(traffic::build_road_graph(testkit::world::read_network(spec)));
}

// The generated city, cut to 12 x 12 junctions so that the tests stay quick.
std::shared_ptr<const traffic::RoadGraph> city() {
  // Built on the first call and then shared; the graph is const, so no test can change it for
  // another.
  static const auto graph = [] {
    testkit::world::StreetGridOptions o = testkit::world::generated_city_streets();
    o.columns = o.rows = 12;
    return spawnable_grid(o);
  }();
  return graph;
}

// One short lane from (0, 0, 0) towards +x, `flags` given.
std::shared_ptr<const traffic::RoadGraph> one_lane(std::uint8_t flags = 8, double length_cm = 500) {
  // The builder takes centimetres, so the default lane is 5 m long. Points are tried every 10 m
  // from the start, which leaves the start as the lane's one point.
  testkit::world::RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(length_cm, 0);
  b.link(between(a, c).with_flags(flags));
  return std::make_shared<const traffic::RoadGraph>(traffic::build_road_graph(testkit::world::read_network(b.spec())));
}

// One lane from `from` to `to` (metres, y 0), open to spawning.
std::shared_ptr<const traffic::RoadGraph> lane_between(Vec3 from, Vec3 to) {
  testkit::world::RoadNetworkBuilder b;
  const auto a = b.node(from.x * 100, from.z * 100), c = b.node(to.x * 100, to.z * 100);
  b.link(between(a, c).with_flags(8));
  return std::make_shared<const traffic::RoadGraph>(traffic::build_road_graph(testkit::world::read_network(b.spec())));
}

// The other arguments are fixed, so two fresh states differ in nothing but their graph.
traffic::TrafficState traffic_on(std::shared_ptr<const traffic::RoadGraph> graph) {
  return traffic::new_traffic_state({}, std::move(graph), std::nullopt, 600, 24301);
}

// Targetable has to be set: the trail search resets itself and spawns nothing for a suspect who is
// not.
Suspect suspect_at(Vec3 p) {
  Suspect s;
  s.position = p;
  s.targetable = true;
  return s;
}

// The lane ids and points as a plain scan of every segment finds them, to hold the spatial query to.
std::vector<RoadCandidate> by_full_scan(const traffic::TrafficState& t, const Suspect& s,
                                        const std::optional<PoliceCamera>& view) {
  // The graph in the state is const and shared, so the wider search radius goes into a copy. The
  // closed lanes are carried over by hand because the new traffic state does not take them from
  // the old one.
  auto wide = std::make_shared<traffic::RoadGraph>(*t.road_graph);
  wide->longest_piece = 5000;  // a search radius past the full-scan bound
  traffic::TrafficState copy = traffic_on(wide);
  copy.closed_lanes = t.closed_lanes;
  return police_road_candidates(copy, s, view);
}

TEST(AddUnit, SlotsJitterAndCrew) {
  PoliceState p = new_police_state(true, true, 11);
  for (std::uint8_t slot : {25, 26, 28}) {
    p.units.emplace_back();
    p.units.back().slot = slot;
  }
  // A copy taken before the call foretells its draw. The jitter has to come from the first
  // uniform(), so an extra draw ahead of it in add_unit would fail the comparison.
  auto draw = p.rng;
  add_unit(p, CarId{4}, "cfiesta", tactic::Patrol{});
  const PoliceUnit& u = p.units.back();
  // 25, 26 and 28 are taken, so the gap at 27 is filled before the numbers go on; the next unit
  // then gets 29.
  EXPECT_EQ(u.slot, 27);
  EXPECT_EQ(u.jitter, draw.uniform() * 0.6f);
  EXPECT_GE(u.jitter, 0.0f);
  EXPECT_LT(u.jitter, 0.6f);
  EXPECT_EQ(u.crew_count, 2);
  EXPECT_EQ(u.car, CarId{4});
  EXPECT_EQ(u.model, "cfiesta");
  EXPECT_EQ(u.shot_timer, 1.0f);
  EXPECT_EQ(u.forward, (Vec3{0, 0, 1}));
  EXPECT_EQ(u.model_half_span, 2.4f);
  EXPECT_FALSE(u.site || u.last_seen || u.gang);
  // The second unit is added with the player hidden and gets a crew of one instead of two.
  p.player_hidden = true;
  add_unit(p, CarId{5}, "cvectra", tactic::Trail{});
  EXPECT_EQ(p.units.back().crew_count, 1);
  EXPECT_EQ(p.units.back().slot, 29);
}

// The cone reaches 60 degrees to either side, a cosine of 0.5. Ten metres ahead, 17.4 m sideways
// gives about 0.498 and is outside, 17.0 m gives about 0.51 and is inside.
TEST(HiddenFromCamera, ConeDistanceAndWalls) {
  const auto open = testkit::sim::flat_floor();
  const auto walled = testkit::sim::wall(50, 20);  // a wall in the plane x = 50
  const PoliceCamera camera{{0, 1, 0}, {1, 0, 0}};
  // Without a camera there is nobody to see the point, so it counts as hidden.
  EXPECT_TRUE(hidden_from_camera(std::nullopt, {10, 0, 0}, open));
  EXPECT_TRUE(hidden_from_camera(camera, {-10, 0, 0}, open));    // behind
  EXPECT_TRUE(hidden_from_camera(camera, {10, 0, 17.4f}, open));  // just outside 60 degrees
  EXPECT_FALSE(hidden_from_camera(camera, {10, 0, 17.0f}, open));
  EXPECT_FALSE(hidden_from_camera(camera, {0.5f, -0.5f, 0.1f}, walled));  // within 1 m of the camera
  // The ray stops at x = 50, 30 m before the point. For the point at x = 51.5 it stops 1.5 m
  // before, which is still taken as reaching it.
  EXPECT_TRUE(hidden_from_camera(camera, {80, 0, 0}, walled));            // the wall stands well short
  EXPECT_FALSE(hidden_from_camera(camera, {51.5f, -1.5f, 0}, walled));  // hit less than 2 m short: seen
  EXPECT_FALSE(hidden_from_camera(camera, {40, 0, 0}, walled));
}

// A floor that counts the rays cast at it.
class CountingFloor : public testkit::sim::FakeFrameCollision {
 public:
  CountingFloor() : FakeFrameCollision(testkit::sim::flat_floor()) {}
  // Passes the ray on unchanged, so answers are those of the plain floor and the count is the one
  // addition.
  FrameHit frame_raycast(const Vec3& o, const Vec3& d, float l) const override {
    ++rays;
    return FakeFrameCollision::frame_raycast(o, d, l);
  }
  // Mutable because the raycast it counts in is const.
  mutable int rays = 0;
};

TEST(HiddenFromCamera, APointWithinAMetreIsSeenWithoutARay) {
  const CountingFloor floor;
  const PoliceCamera camera{{0, 1, 0}, {1, 0, 0}};
  EXPECT_FALSE(hidden_from_camera(camera, {0.5f, -0.5f, 0.1f}, floor));
  EXPECT_EQ(floor.rays, 0);
  EXPECT_FALSE(hidden_from_camera(camera, {5, 0, 0}, floor));
  // The count went from 0 to 1: a point farther off costs exactly one ray.
  EXPECT_EQ(floor.rays, 1);
}

// Both limits belong to the range: 150.0 and 200.0 m qualify. With the suspect at -149.9 the
// lane's end at x = 5 is 154.9 m away and would qualify, yet nothing is found, so the end of a
// short lane is not tried.
TEST(RoadCandidates, DistancesOnAShortLane) {
  struct Case {
    float x;
    bool candidate;
  };
  for (const Case& c : {Case{-149.9f, false}, Case{-150.0f, true}, Case{-200.0f, true}, Case{-200.1f, false}}) {
    const traffic::TrafficState t = traffic_on(one_lane());
    const auto found = police_road_candidates(t, suspect_at({c.x, 0, 0}), std::nullopt);
    ASSERT_EQ(found.size(), c.candidate ? 1u : 0u) << c.x;
    if (c.candidate) {
      EXPECT_EQ(found[0].point, (Vec3{0, 0, 0}));
    }
  }
}

TEST(RoadCandidates, FlagsClosedLanesAndNonFinitePositions) {
  const traffic::TrafficState unflagged = traffic_on(one_lane(0));
  EXPECT_TRUE(police_road_candidates(unflagged, suspect_at({-160, 0, 0}), std::nullopt).empty());
  // 0xF7 is every bit except 8, so a test for any flag at all, instead of that one bit, would fail
  // here.
  const traffic::TrafficState other_flags = traffic_on(one_lane(0xF7));
  EXPECT_TRUE(police_road_candidates(other_flags, suspect_at({-160, 0, 0}), std::nullopt).empty());
  traffic::TrafficState closed = traffic_on(one_lane());
  // Shows that the lane qualifies while open, so the empty result below can come from nothing but
  // the closing.
  ASSERT_EQ(police_road_candidates(closed, suspect_at({-160, 0, 0}), std::nullopt).size(), 1u);
  closed.closed_lanes.insert(police_road_candidates(closed, suspect_at({-160, 0, 0}), std::nullopt)[0].segment);
  EXPECT_TRUE(police_road_candidates(closed, suspect_at({-160, 0, 0}), std::nullopt).empty());
  const traffic::TrafficState t = traffic_on(city());
  // A position that is not finite must give an empty list; it must not match lanes or upset the
  // spatial search.
  for (float bad : {std::nanf(""), INFINITY})
    EXPECT_TRUE(police_road_candidates(t, suspect_at({bad, 0, 500}), std::nullopt).empty());
}

// Trying the points in order, the lane from 120 gives 120, 130, 140, 150 and stops at 150; the one
// from 230 comes down to 200. A lane gives one candidate however many of its points are in range,
// so long lanes do not weigh more in the draw.
TEST(RoadCandidates, ALaneStartingOutOfReachWithAPointInReachIsACandidate) {
  struct Case {
    Vec3 from, to;
    Vec3 point;  // the first point 150 to 200 m away, every 10 m from the lane's start
  };
  // The lanes start too near, too far and at the suspect himself, and so enter the range from both
  // sides and along both axes.
  for (const Case& c : {Case{{120, 0, 0}, {300, 0, 0}, {150, 0, 0}}, Case{{230, 0, 0}, {100, 0, 0}, {200, 0, 0}},
                        Case{{0, 0, 0}, {0, 0, 400}, {0, 0, 150}}}) {
    const traffic::TrafficState t = traffic_on(lane_between(c.from, c.to));
    const auto found = police_road_candidates(t, suspect_at({0, 0, 0}), std::nullopt);
    ASSERT_EQ(found.size(), 1u) << c.from.x << " to " << c.to.x;
    EXPECT_NEAR(found[0].point.x, c.point.x, 1e-3f);
    EXPECT_NEAR(found[0].point.z, c.point.z, 1e-3f);
  }
  // Lanes wholly too near or too far give none.
  for (const auto& [from, to] : {std::pair{Vec3{10, 0, 0}, Vec3{100, 0, 0}}, std::pair{Vec3{250, 0, 0}, Vec3{400, 0, 0}}})
    EXPECT_TRUE(police_road_candidates(traffic_on(lane_between(from, to)), suspect_at({0, 0, 0}), std::nullopt).empty());
}

TEST(RoadCandidates, AViewKeepsOnlyThePointsInItsCone) {
  const traffic::TrafficState t = traffic_on(city());
  const Suspect s = suspect_at({550, 0, 550});
  const PoliceCamera view{{550, 1.5f, 550}, {0, 0, 1}};
  const auto all = police_road_candidates(t, s, std::nullopt);
  const auto seen = police_road_candidates(t, s, view);
  ASSERT_FALSE(seen.empty());
  // Guards against a view that filters nothing, which the cone check below would not show by
  // itself if all lanes happened to lie ahead.
  EXPECT_LT(seen.size(), all.size());
  for (const RoadCandidate& c : seen) {
    const float dx = c.point.x - 550, dz = c.point.z - 550;
    // The cosine of the angle to +z on the ground; the camera's 1.5 m of height hardly matters at
    // 150 m and more.
    EXPECT_GT(dz / std::hypot(dx, dz), 0.5f) << c.segment;
  }
}

// In a car two rules are added: the lane must start ahead of the suspect, and it must not run
// within 60 degrees of his heading. The four lanes take them one at a time, and all have a point
// in range, so distance is not what rejects any.
TEST(RoadCandidates, InACarALaneAcrossAheadIsKeptAndOneStartingLevelIsNot) {
  Suspect s = suspect_at({0, 0, 0});
  s.in_car = true;
  s.heading = {1, 0, 0};
  // Starts 170 m ahead and 50 m aside, about 177 m away, and runs at a right angle to the heading:
  // the cosine is 0, below 0.5.
  const auto across = police_road_candidates(traffic_on(lane_between({170, 0, -50}, {170, 0, 50})), s, std::nullopt);
  EXPECT_EQ(across.size(), 1u);
  // 160 m to the side is in range, but the start is 0 m ahead, and ahead means more than zero.
  const auto level = police_road_candidates(traffic_on(lane_between({0, 0, 160}, {0, 0, 300})), s, std::nullopt);
  EXPECT_TRUE(level.empty());
  const auto against = police_road_candidates(traffic_on(lane_between({300, 0, 0}, {100, 0, 0})), s, std::nullopt);
  EXPECT_EQ(against.size(), 1u);
  // It has a point at 150 m and starts ahead, but runs the suspect's own way.
  const auto along = police_road_candidates(traffic_on(lane_between({100, 0, 0}, {300, 0, 0})), s, std::nullopt);
  EXPECT_TRUE(along.empty());
}

TEST(RoadCandidates, InACarOnlyOncomingLanesAhead) {
  const traffic::TrafficState t = traffic_on(city());
  Suspect s = suspect_at({550, 0, 550});
  s.in_car = true;
  s.heading = {1, 0, 0};
  const auto found = police_road_candidates(t, s, std::nullopt);
  ASSERT_FALSE(found.empty());
  for (const RoadCandidate& c : found) {
    const traffic::RoadSegment& seg = t.road_graph->segments[c.segment];
    // The lane's direction is taken from its first to its last point, height left out, so bends
    // between them do not count.
    Vec3 d{seg.points.back().x - seg.points.front().x, 0, seg.points.back().z - seg.points.front().z};
    const float len = std::hypot(d.x, d.z);
    EXPECT_LT(d.x / len, 0.5f) << c.segment;                       // not within 60 degrees of the heading
    EXPECT_GT(seg.points.front().x - s.position.x, 0.0f) << c.segment;  // starts ahead
  }
  // The heading stays set in the copy; in_car alone decides whether it is used.
  Suspect on_foot = s;
  on_foot.in_car = false;
  EXPECT_GT(police_road_candidates(t, on_foot, std::nullopt).size(), found.size());
}

TEST(RoadCandidates, TheSpatialQueryFindsWhatTheFullScanFinds) {
  traffic::TrafficState t = traffic_on(city());
  // One closed lane makes sure that both searches leave closed lanes out.
  t.closed_lanes.insert(3);
  for (const Vec3& at : {Vec3{550, 0, 550}, Vec3{0, 0, 0}, Vec3{1100, 0, 20}, Vec3{-300, 0, 400}}) {
    Suspect s = suspect_at(at);
    for (const std::optional<PoliceCamera>& view :
         {std::optional<PoliceCamera>{}, std::optional<PoliceCamera>{PoliceCamera{at, {0, 0, 1}}}}) {
      const auto near = police_road_candidates(t, s, view);
      // The comparison includes the order. The spawn point is picked by a drawn index into this
      // list, so the same lanes in another order would put cars elsewhere for the same seed.
      EXPECT_EQ(near, by_full_scan(t, s, view)) << at.x << "," << at.z;
      for (const RoadCandidate& c : near) {
        const float e = distance(c.point, at);
        EXPECT_GE(e, 150.0f);
        EXPECT_LE(e, 200.0f);
      }
    }
  }
}

TEST(PoliceSpawnPoint, AmbientModeTriesEightHiddenPoints) {
  const traffic::TrafficState t = traffic_on(city());
  const auto open = testkit::sim::flat_floor();
  const Suspect s = suspect_at({550, 0, 550});
  // Without a camera every point is hidden: the first try takes one draw.
  PoliceState p = new_police_state(true, true, 5);
  // The copy makes the same draw as the call: below() over the candidate count gives the index,
  // and equal states afterwards show that nothing more was drawn.
  auto rng = p.rng;
  const auto all = police_road_candidates(t, s, std::nullopt);
  ASSERT_FALSE(all.empty());
  const std::optional<Vec3> point = police_spawn_point(p, t, open, s, std::nullopt);
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, all[rng.below(all.size())].point);
  EXPECT_EQ(p.rng.state, rng.state);
  // A camera that sees the only candidate: eight draws, none.
  PoliceState none = new_police_state(true, true, 5);
  // The single candidate is 160 m straight ahead of the camera with nothing in between, so each
  // try picks it and finds it seen.
  const traffic::TrafficState lane = traffic_on(one_lane());
  EXPECT_FALSE(police_spawn_point(none, lane, open, suspect_at({-160, 0, 0}), PoliceCamera{{-160, 1, 0}, {1, 0, 0}}));
  // Starts again from the same seed and advances eight times, one for each failed try.
  auto after = new_police_state(true, true, 5).rng;
  for (int i = 0; i < 8; ++i) after.next();
  EXPECT_EQ(none.rng.state, after.state);
}

// Without witnesses the car may appear in plain sight: the camera narrows the candidates to those
// in view, and the drawn one is taken without a test for being hidden.
TEST(PoliceSpawnPoint, WithoutWitnessesOneDrawAmongTheViewsCandidates) {
  const traffic::TrafficState t = traffic_on(city());
  const auto open = testkit::sim::flat_floor();
  const Suspect s = suspect_at({550, 0, 550});
  const PoliceCamera camera{{550, 1.5f, 550}, {0, 0, 1}};
  PoliceState p = new_police_state(true, false, 9);
  auto rng = p.rng;
  const auto in_view = police_road_candidates(t, s, camera);
  ASSERT_FALSE(in_view.empty());
  EXPECT_EQ(police_spawn_point(p, t, open, s, camera), in_view[rng.below(in_view.size())].point);
  EXPECT_EQ(p.rng.state, rng.state);
  PoliceState q = new_police_state(true, false, 9);
  const traffic::TrafficState empty = traffic_on(one_lane(0));
  // With no candidates no number may be drawn, so the generator must keep this state.
  const auto before = q.rng.state;
  EXPECT_FALSE(police_spawn_point(q, empty, open, s, camera));
  EXPECT_EQ(q.rng.state, before);
}

// A trail of points 10 m apart along -x behind a player at the origin, oldest first.
std::deque<Vec3> trail_behind(int points, float step = 10) {
  // The oldest point goes in first and the newest ends at the back; trail_behind(6) runs from -60
  // to -10.
  std::deque<Vec3> trail;
  for (int i = points; i >= 1; --i) trail.push_back({-step * static_cast<float>(i), 0, 0});
  return trail;
}

struct TrailScene {
  PoliceState police = new_police_state(true, false, 3);
  traffic::TrafficState traffic = traffic_on(one_lane());
  testkit::sim::FakeFrameCollision floor = testkit::sim::flat_floor();
  Suspect suspect = suspect_at({0, 0, 0});
  TrailScene() {
    police.heat = 60;
    police.search_time = 9.99f;
  }
  void step(float dt = 0.02f, std::optional<PoliceCamera> camera = std::nullopt) {
    trail_police_car(police, dt, traffic, floor, suspect, camera);
  }
};

TEST(TrailPoliceCar, SpawnsAtTheOlderPointWhereFortyMetresAreReached) {
  TrailScene s;
  s.police.trail = trail_behind(6);  // the newest point 10 m behind: 10, 20, 30, 40 at the fourth pair
  s.step();
  ASSERT_EQ(s.police.units.size(), 1u);
  ASSERT_EQ(s.traffic.spawn_queue.size(), 1u);
  const traffic::CarSpawnRequest& r = s.traffic.spawn_queue[0];
  EXPECT_EQ(r.position, (Vec3{-40, 0, 0}));
  // dx is 10 and dz is 0, so the heading is a quarter turn from +z, along +x to the player.
  EXPECT_FLOAT_EQ(*r.heading, std::atan2(10.0f, 0.0f));  // towards the newer point
  EXPECT_EQ(r.model, "cfiesta");
  EXPECT_EQ(r.kept, 1);
  EXPECT_EQ(r.mode, traffic::mode_police);
  EXPECT_EQ(r.order, (traffic::DrivingOrder{traffic::order::Pursue{traffic::pursuit::Position{0, 0, 0}}}));
  const PoliceUnit& u = s.police.units[0];
  // The unit and the queued request share the car's id, which is what ties the police side to the
  // traffic side.
  EXPECT_EQ(u.car, r.car);
  // The 40 is the length of trail between the car and the player, summed over the pairs.
  EXPECT_EQ(u.tactic, PoliceTactic{(tactic::Trail{0.0f, 40.0f})});
  EXPECT_EQ(u.last_seen, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.police.police_pool.active, 1u);
  EXPECT_EQ(s.police.search_time, 0.0f);
  ASSERT_EQ(s.police.events.size(), 2u);
  EXPECT_EQ(s.police.events[0], PoliceEvent{(police_event::CarSpawned{r.car, "cfiesta"})});
  EXPECT_EQ(s.police.events[1], PoliceEvent{police_event::JoinedChase{r.car}});
}

TEST(TrailPoliceCar, GatesAndAShortTrail) {
  {
    TrailScene s;  // a chasing unit resets the search
    s.police.units.emplace_back();
    s.police.units[0].tactic = tactic::Chase{};
    s.police.trail = trail_behind(6);
    s.step();
    EXPECT_EQ(s.police.search_time, 0.0f);
    EXPECT_EQ(s.police.units.size(), 1u);
  }
  {
    TrailScene s;  // a chasing gang unit does not
    s.police.units.emplace_back();
    s.police.units[0].tactic = tactic::Chase{};
    s.police.units[0].gang = true;
    s.police.trail = trail_behind(6);
    s.step();
    // The gang unit stays and a trail car joins it, which makes two.
    EXPECT_EQ(s.police.units.size(), 2u);
  }
  // The plus turns each lambda into a plain function pointer; without it the two have different
  // types and the braced list would not compile.
  for (auto gate : {+[](TrailScene& s) { s.police.heat = 49; }, +[](TrailScene& s) { s.suspect.targetable = false; }}) {
    TrailScene s;
    s.police.trail = trail_behind(6);
    gate(s);
    s.step();
    EXPECT_EQ(s.police.search_time, 0.0f);
    EXPECT_TRUE(s.police.units.empty());
  }
  {
    TrailScene s;  // ten seconds first, and at most four active cars
    s.police.search_time = 9.0f;
    s.police.trail = trail_behind(6);
    s.step();
    EXPECT_TRUE(s.police.units.empty());
    // 9.00 + 0.02 is short of ten, so the time just grows; it is not reset as it is by the gates
    // above.
    EXPECT_FLOAT_EQ(s.police.search_time, 9.02f);
    TrailScene full;
    // No units exist here, so the limit is read from the pool's count and not from the list of
    // units.
    full.police.police_pool.active = 4;
    full.police.trail = trail_behind(6);
    full.step();
    EXPECT_TRUE(full.police.units.empty());
  }
  {
    TrailScene s;  // 35 m of trail: nothing, and the search goes on growing
    s.police.trail = trail_behind(3, 10);
    // From x = 5 the points at -10, -20 and -30 add up to 15, 25 and 35 m, never 40.
    s.suspect.position = {5, 0, 0};
    s.step();
    EXPECT_TRUE(s.police.units.empty());
    EXPECT_GT(s.police.search_time, 10.0f);
  }
  {
    TrailScene s;  // a position that is not finite gives no trail point
    s.police.trail = trail_behind(6);
    s.suspect.position = {std::nanf(""), 0, 0};
    s.step();
    EXPECT_TRUE(s.police.units.empty());
    EXPECT_TRUE(s.traffic.spawn_queue.empty());
  }
}

TEST(TrailPoliceCar, ARefusedRequestMakesNoUnitAndChangesNoPool) {
  TrailScene s;
  s.police.trail = trail_behind(6);
  // Fills the queue to its limit. An id of zero means a refusal, so the check also proves that the
  // queue took all of these.
  for (std::size_t i = 0; i < traffic::spawn_queue_limit; ++i) {
    traffic::CarSpawnRequest r;
    r.model = "waiting";
    ASSERT_NE(traffic::queue_and_spawn(s.traffic, r).value, 0u);
  }
  s.step();
  EXPECT_TRUE(s.police.units.empty());
  EXPECT_TRUE(s.police.events.empty());
  // The pool is counted up after the request is accepted; otherwise refusals would use up the four
  // places without a car to show for them.
  EXPECT_EQ(s.police.police_pool.active, 0u);
  EXPECT_GT(s.police.search_time, 10.0f);  // not reset: it tries again
}

TEST(TrailPoliceCar, TheAmbientModeWaitsForAPointOutOfSight) {
  // Every trail point in view: past 150 m the search gives up for 0.5 s.
  TrailScene s;
  // The scene starts without witnesses, where the first point at 40 m is taken seen or not; this
  // turns the sight test on.
  s.police.witnesses = true;
  s.police.trail = trail_behind(20);
  const PoliceCamera looking_back{{0, 1.5f, 0}, {-1, 0, 0}};
  s.step(0.02f, looking_back);
  EXPECT_TRUE(s.police.units.empty());
  // Ten seconds are needed, so setting the time to 9.5 gives the wait of half a second.
  EXPECT_EQ(s.police.search_time, 9.5f);
  // Looking ahead, the first pair to reach 40 m spawns at its hidden older point.
  TrailScene ahead;
  ahead.police.witnesses = true;
  ahead.police.trail = trail_behind(20);
  ahead.step(0.02f, PoliceCamera{{0, 1.5f, 0}, {1, 0, 0}});
  ASSERT_EQ(ahead.traffic.spawn_queue.size(), 1u);
  EXPECT_EQ(ahead.traffic.spawn_queue[0].position, (Vec3{-40, 0, 0}));
  // A trail of 100 m all in view: the walk ends without a place, another try in 0.5 s.
  TrailScene short_trail;
  short_trail.police.witnesses = true;
  short_trail.police.trail = trail_behind(10);
  short_trail.step(0.02f, looking_back);
  EXPECT_EQ(short_trail.police.search_time, 9.5f);
}

// Positions in a setup are centimetres and come out in metres: 1000 and 2000 become 10 and 20. The
// last number of a placed item picks its kind: 0 queues a halted car, 2 gives a point with its
// heading, and the item with 4 leaves no trace in the result. Plain values are passed on as
// switches.
TEST(SpawnPoliceSetup, CarsPostsAndValues) {
  traffic::TrafficState t = traffic_on(one_lane());
  const std::vector<SetupItem> items{PlacedSetupItem{"CFIESTA", 1000, 0, 2000, 1.5f, 0},
                                     PlacedSetupItem{"", 300, 0, -400, 0.25f, 2}, SetupValue{7},
                                     PlacedSetupItem{"", 500, 0, 500, 0, 4}};
  const SpawnedSetup spawned = spawn_police_setup(t, items);
  ASSERT_EQ(spawned.cars.size(), 1u);
  ASSERT_EQ(t.spawn_queue.size(), 1u);
  EXPECT_EQ(t.spawn_queue[0].car, spawned.cars[0]);
  // The name is put in lower case before it is queued, and the extra model list gets the same
  // spelling, so the two match.
  EXPECT_EQ(t.spawn_queue[0].model, "cfiesta");
  EXPECT_EQ(t.spawn_queue[0].position, (Vec3{10, 0, 20}));
  EXPECT_EQ(*t.spawn_queue[0].heading, 1.5f);
  EXPECT_EQ(t.spawn_queue[0].order, traffic::DrivingOrder{traffic::order::Halt{}});
  EXPECT_EQ(t.extra_model_names, (std::vector<std::string>{"cfiesta"}));
  EXPECT_EQ(spawned.points, (std::vector<SetupPoint>{{{3, 0, -4}, 0.25f}}));
  EXPECT_EQ(spawned.switches, (std::vector<std::uint32_t>{7}));
  // The same list again: a model already asked for must not be entered twice.
  spawn_police_setup(t, items);
  EXPECT_EQ(t.extra_model_names.size(), 1u);  // asked for once
  // A name the traffic refuses makes no car.
  const std::vector<SetupItem> bad{PlacedSetupItem{"../cars", 0, 0, 0, 0, 0}};
  EXPECT_TRUE(spawn_police_setup(t, bad).cars.empty());
}

}  // namespace
}  // namespace brenvik::game
