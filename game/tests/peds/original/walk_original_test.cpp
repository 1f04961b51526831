#include "brenvik/game/peds/original/walk_original.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"
#include "peds/mod/peds_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

struct Street {
  testkit::sim::FakeFrameCollision world = floor_over(-500, 500);
  PedsState state;
  PedStepInput input;
  std::vector<NearCar> cars;

  explicit Street(std::shared_ptr<const FootwayGraph> graph = one_lane(), PedsConfig config = {})
      : state(state_on(std::move(graph), config)), input(input_at(world, {0, 0, 0})) {
    state.peds.reserve(16);
    state.populated_lanes[0] = true;
  }
  Ped& walker(float s, float dir, std::uint32_t id, std::uint32_t lane = 0) {
    Ped& p = add_ped(state, {});
    place_on_lane(p, footways_of(state), lane, s, dir, 0);
    p.id = PedId{id};
    p.real = 1;
    return p;
  }
  void grid() {
    state.ped_grid.clear();
    for (std::uint32_t i = 0; i < state.peds.size(); ++i)
      if (state.peds[i].real) state.ped_grid[focus_cell_of(state.peds[i].pos, 3.0f)].push_back(i);
  }
  void walk(float seconds, float dt = 1.0f / 30) {
    input.cars = cars;
    for (float t = 0; t < seconds; t += dt) {
      grid();
      for (std::size_t i = 0; i < state.peds.size(); ++i)
        if (std::holds_alternative<activity::Walk>(state.peds[i].state))
          walk_original(state, i, dt, input, footways_of(state));
    }
  }
};

std::uint32_t id_with_reach_at_least(float reach) {
  for (std::uint32_t id = 2;; ++id)
    if (4.5f - 0.01f * static_cast<float>((id * 1664525u + 1017233273u) % 150) >= reach) return id;
}

TEST(WalkOriginal, TwoWalkersMeetingTakeOppositeSidesOfTheLine) {
  Street street;
  const std::uint32_t low = id_with_reach_at_least(3.9f);
  Ped& a = street.walker(40, 1, low);
  Ped& b = street.walker(43.5f, -1, low + 1000);
  street.walk(1.0f / 30);
  EXPECT_EQ(a.pair_side, -1);  // the lower id goes to -S
  EXPECT_EQ(b.pair_side, 1);
  street.walk(0.8f);
  // Lane along +x: S is +z.
  EXPECT_LT(a.pos.z, -0.1f);
  EXPECT_GT(b.pos.z, 0.1f);
}

TEST(WalkOriginal, ThePairSideFollowsTheFirstWalkerInIndexOrder) {
  const std::uint32_t self = id_with_reach_at_least(3.5f);
  for (const bool lower_first : {true, false}) {
    SCOPED_TRACE(lower_first);
    Street street;
    street.walker(40, 1, self);
    street.walker(42.8f, -1, lower_first ? 1 : self + 1000);
    street.walker(43.2f, -1, lower_first ? self + 1000 : 1);
    street.grid();
    walk_original(street.state, 0, 1.0f / 30, street.input, footways_of(street.state));
    EXPECT_EQ(street.state.peds[0].pair_side, lower_first ? 1 : -1);
  }
}

TEST(WalkOriginal, AThirdWalkerClosingInBlocksAllThree) {
  Street street;
  street.walker(40, 1, 5);
  street.walker(41.5f, -1, 6);
  street.walker(40.6f, 1, 7);
  street.grid();
  walk_original(street.state, 2, 1.0f / 30, street.input, footways_of(street.state));
  for (const Ped& p : street.state.peds) {
    SCOPED_TRACE(p.id.value);
    ASSERT_TRUE(std::holds_alternative<activity::Blocked>(p.state));
    EXPECT_TRUE(std::get<activity::Blocked>(p.state).walking);
    EXPECT_EQ(p.vel, (Vec3{}));
  }
}

TEST(WalkOriginal, AWalkerRightBehindAHigherIdLeavesForThePavementSearch) {
  Street street;
  street.walker(40.3f, 1, 9);
  Ped& back = street.walker(40, 1, 4);
  street.grid();
  walk_original(street.state, 1, 1.0f / 30, street.input, footways_of(street.state));
  EXPECT_TRUE(std::holds_alternative<activity::ToPavement>(back.state) ||
              (std::holds_alternative<activity::Walk>(back.state) && back.dir == -1));
  EXPECT_FALSE(std::holds_alternative<activity::Walk>(back.state) && back.dir == 1);
  // Closer than 0.7 m it was first put 0.71 m from the other.
  EXPECT_NEAR(peds_math::distance_2d(back.pos, street.state.peds[0].pos), 0.71f, 1e-4);
}

TEST(WalkOriginal, APlayerAheadWithin30DegreesBlocksAndAt45DoesNot) {
  for (const auto& [degrees, stops] : {std::pair{30.0f, true}, std::pair{45.0f, false}}) {
    SCOPED_TRACE(degrees);
    Street street;
    Ped& p = street.walker(40, 1, 8);
    const float a = degrees * std::numbers::pi_v<float> / 180;
    // The walker heads for its lane point 0.75 m on (+x).
    street.input.own.player.presence = 1;
    street.input.own.player.position = {p.pos.x + 0.7f * std::cos(a), 0, p.pos.z + 0.7f * std::sin(a)};
    p.vel = {1, 0, 0};
    street.walk(1.0f / 30);
    EXPECT_EQ(p.vel == Vec3{}, stops);
    EXPECT_EQ(p.wait_timer > 0, stops);
  }
}

TEST(WalkOriginal, AWalkerStandsBeforeAPlayerUntilThePlayerLeaves) {
  Street street;
  Ped& p = street.walker(40, 1, 8);
  street.input.own.player.presence = 1;
  street.input.own.player.position = {p.pos.x + 0.6f, 0, p.pos.z};
  street.walk(1.0f);
  EXPECT_NEAR(p.wait_timer, 1.0f, 0.04f);
  EXPECT_NEAR(p.pos.x, 40, 1e-4);
  // A player flagged with player_flag is not in anyone's way.
  street.input.own.player.player_flag = 1;
  street.walk(0.5f);
  EXPECT_EQ(p.wait_timer, 0);
  EXPECT_GT(p.pos.x, 40.1f);
}

TEST(WalkOriginal, TheLaneEndTurnsRoundWithoutAPopulatedWayOn) {
  Street street;
  Ped& p = street.walker(99.8f, 1, 8);
  street.walk(1.0f);
  EXPECT_EQ(p.dir, -1.0f);
  Street empty;
  empty.state.populated_lanes.clear();
  Ped& q = empty.walker(99.8f, 1, 8);
  empty.walk(1.0f);
  EXPECT_EQ(q.dir, -1.0f);
}

TEST(WalkOriginal, AtTheLaneEndTheFirstOpenPopulatedWayOnIsTaken) {
  const auto cases = testkit::world::footway_cases();
  const auto graph = graph_of(cases.spec);
  const std::uint32_t a = graph->lane_of_link.at(cases.a);
  const auto ways = lane_continuations(*graph, a, 1);
  ASSERT_TRUE(ways[0].has_value());
  ASSERT_NE(ways[0]->lane, a);
  const LaneWayOn on = *ways[0];
  struct Case {
    const char* name;
    bool populated;
    bool closed;
  };
  for (const Case c : {Case{"populated and open: taken", true, false}, Case{"not populated: turns round", false, false},
                       Case{"closed: turns round", true, true}}) {
    SCOPED_TRACE(c.name);
    Street street(graph);
    street.state.populated_lanes.clear();
    street.state.populated_lanes[a] = true;
    if (ways[1] && ways[1]->lane != on.lane) street.state.closed_lanes.insert(ways[1]->lane);
    if (c.populated) street.state.populated_lanes[on.lane] = true;
    if (c.closed) street.state.closed_lanes.insert(on.lane);
    Ped& p = street.walker(lane_at(*graph, a).length - 0.2f, 1, 8, a);
    street.walk(0.5f);
    if (c.populated && !c.closed) {
      EXPECT_EQ(p.lane, on.lane);
      EXPECT_EQ(p.dir, on.dir);
      EXPECT_LT(on.dir > 0 ? p.s : lane_at(*graph, on.lane).length - p.s, 1.0f);
    } else {
      EXPECT_EQ(p.lane, a);
      EXPECT_EQ(p.dir, -1.0f);
    }
  }
}

// Whether a pedestrian of a model and id finds a Bumped line to say with the state's generator as
// it stands (the line table leaves some speakers without one).
bool has_bumped_line(const PedsState& state, std::uint64_t model, std::uint32_t id) {
  BarkSpeaker speaker;
  speaker.look = state.population.models[model].look;
  speaker.variant = static_cast<std::uint8_t>(1 - id % 2);
  speaker.near = state.player.has_value();
  core::XorShift64Star rng = state.rng;
  return choose_bark_line(BarkKind::Bumped, speaker, state.bark_context, rng, state.last_track).has_value();
}

TEST(WalkOriginal, BeforeAStandingPlayerItComplainsForItsFirstSecondsAndAtAMovingOneAlways) {
  struct Case {
    const char* name;
    bool quiet;    // an id whose h is a multiple of 7
    float waited;  // the wait timer before the step
    float player_speed;
    bool barks;
  };
  for (const Case c : {Case{"just stopped", false, 0, 0, true}, Case{"waited 8 s", false, 8, 0, false},
                       Case{"never for h mod 7 = 0", true, 0, 0, false},
                       Case{"a moving player, waited 8 s", false, 8, 1, true},
                       Case{"a moving player, h mod 7 = 0", true, 0, 1, true}}) {
    SCOPED_TRACE(c.name);
    Street street;
    Ped& p = street.walker(40, 1, 1);
    // The player close by (its copy in the state makes the speaker near), and an id of the
    // wanted kind with a model that has a Bumped line to say.
    street.state.player = PlayerCopy{{p.pos.x + 0.6f, 0, p.pos.z}};
    bool found = false;
    for (std::uint32_t id = 2; id < 200 && !found; ++id) {
      if ((peds_math::ped_hash(id) % 7 == 0) != c.quiet) continue;
      for (std::uint64_t m = 0; m < street.state.population.models.size() && !found; ++m)
        if (has_bumped_line(street.state, m, id)) {
          p.id = PedId{id};
          p.model = m;
          found = true;
        }
    }
    ASSERT_TRUE(found);
    p.wait_timer = c.waited;
    street.input.own.player.presence = 1;
    street.input.own.player.position = {p.pos.x + 0.6f, 0, p.pos.z};
    street.input.own.player.velocity = {0, 0, c.player_speed};
    street.walk(1.0f / 30);
    EXPECT_EQ(p.vel, (Vec3{}));
    EXPECT_NEAR(p.wait_timer, c.waited + 1.0f / 30, 1e-5);
    std::size_t bumped = 0;
    for (const auto& e : street.state.events)
      if (const auto* b = std::get_if<sim_event::Bark>(&e); b && b->kind == BarkKind::Bumped) ++bumped;
    EXPECT_EQ(bumped, c.barks ? 1u : 0u);
  }
}

// What a knot of walkers ends with: each record's place, motion, activity, side and lane place.
std::vector<std::uint32_t> knot_after(bool places, bool wide) {
  peds_allow_wide_scan(wide);
  Street street;
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> along(5.0f, 95.0f), aside(-0.9f, 0.9f);
  for (std::uint32_t k = 0; k < 40; ++k) {
    Ped& p = street.walker(along(rng), k % 3 ? 1.0f : -1.0f, 100 + 7 * k);
    place_on_lane(p, footways_of(street.state), 0, p.s, p.dir, k % 4 == 0 ? aside(rng) : 0.0f);
  }
  // At the edges of the distances that push (0.7 m), block (2 m on the lane) and count (2.1 m),
  // one that is down and one without health.
  const float s0 = street.state.peds[0].s;
  for (const float d : {0.7f, -0.7f, 2.0f, -2.0f, 2.1f, -2.1f, 0.69f, 2.11f}) street.walker(s0 + d, d > 0 ? 1.0f : -1.0f, 9000 + street.state.peds.size());
  street.walker(s0 + 1.0f, 1, 9500).state = activity::Down{};
  street.walker(s0 - 1.0f, 1, 9501).vitals.health = 0;
  for (int tick = 0; tick < 15; ++tick) {
    street.grid();
    street.state.grid_places.on = places;
    peds_build_places(street.state);
    for (std::size_t i = 0; i < street.state.peds.size(); ++i) {
      if (!std::holds_alternative<activity::Walk>(street.state.peds[i].state)) continue;
      walk_original(street.state, i, 1.0f / 30, street.input, footways_of(street.state));
      if (places) peds_note_moved(street.state, i);  // as the brain step notes every move
    }
  }
  std::vector<std::uint32_t> out;
  for (const Ped& p : street.state.peds) {
    for (const float v : {p.pos.x, p.pos.y, p.pos.z, p.vel.x, p.vel.z, p.s}) out.push_back(std::bit_cast<std::uint32_t>(v));
    out.push_back(static_cast<std::uint32_t>(p.state.index()));
    out.push_back(static_cast<std::uint32_t>(p.pair_side + 1));
  }
  return out;
}

// The walker's neighbours through the grid's places (its pair side's least index, its blockers
// from the eight-wide or four-wide scan) leave every record as reading whole cells does.
TEST(WalkOriginal, AKnotWalksThroughTheGridsPlacesAsItDoesReadingWholeCells) {
  struct Restore {
    ~Restore() { peds_allow_wide_scan(true); }
  } restore;
  for (const bool wide : {false, true}) {
    const std::vector<std::uint32_t> plain = knot_after(false, wide), grid = knot_after(true, wide);
    EXPECT_EQ(grid, plain) << (wide ? "eight" : "four") << " at a time";
  }
  // The knot blocks some and sends others on (to the pavement search, or walking), so more
  // than one way of the walk was taken.
  const std::vector<std::uint32_t> after = knot_after(true, true);
  const auto blocked = static_cast<std::uint32_t>(PedActivity{activity::Blocked{}}.index());
  std::size_t blocked_count = 0, other_count = 0;
  for (std::size_t k = 6; k < after.size(); k += 8) {
    blocked_count += after[k] == blocked;
    other_count += after[k] != blocked;
  }
  EXPECT_GT(blocked_count, 2u);
  EXPECT_GT(other_count, 2u);
}

TEST(WalkOriginal, WalksAlongItsLaneInHops) {
  Street street;
  Ped& p = street.walker(20, 1, 8);
  street.walk(5);
  EXPECT_GT(p.s, 20 + 4.0f);
  EXPECT_GT(p.pos.x, 20 + 4.0f);
  EXPECT_NEAR(p.pos.z, 0, 0.05f);
}

TEST(ReturnToFootway, PicksTheNearestOpenMarkAheadAndNeverOneUnderAParkedCar) {
  for (const bool alt : {false, true}) {
    SCOPED_TRACE(alt);
    PedsConfig config;
    config.alt_walker = alt ? 1 : 0;
    Street street(one_lane(), config);
    Ped& p = add_ped(street.state, {30, 0, 5}, std::numbers::pi_v<float>);  // facing -z, toward the lane
    p.real = 1;
    p.state = activity::KeepAway{{30, 0, 10}, 0};
    return_to_footway(street.state, 0, false, street.input);
    ASSERT_TRUE(std::holds_alternative<activity::ToPavement>(p.state));
    const auto first = std::get<activity::ToPavement>(p.state);
    EXPECT_EQ(first.lane, 0u);
    EXPECT_EQ(first.waypoint, (Vec3{30, 0, 5}));
    EXPECT_FALSE(p.lane.has_value());
    const PavementLane& lane = footways_of(street.state).lanes[0];
    float nearest = 1e9f;
    for (const float m : lane.marks) nearest = std::min(nearest, std::fabs(m - 30));
    EXPECT_NEAR(std::fabs(first.s - 30), nearest, 1e-4);
    // A parked car over that mark sends the walker to another.
    NearCar car;
    car.position = first.to;
    car.half_length = 0.5f;
    car.forward = {1, 0, 0};
    street.cars = {car};
    street.input.cars = street.cars;
    p.state = activity::KeepAway{{30, 0, 10}, 0};
    return_to_footway(street.state, 0, false, street.input);
    ASSERT_TRUE(std::holds_alternative<activity::ToPavement>(p.state));
    EXPECT_NE(std::get<activity::ToPavement>(p.state).s, first.s);
  }
}

// The marks' points are kept from one search to the next only while the lanes are the same:
// a lane closed, opened or populated since counts at once.
TEST(ReturnToFootway, EachSearchReadsTheLanesOpenAndPopulatedThen) {
  Street street(two_lanes());
  Ped& p = add_ped(street.state, {30, 0, 4}, 0);  // facing +z, toward lane 1 at z = 10
  p.real = 1;
  const auto search = [&] {
    p.state = activity::KeepAway{{30, 0, 0}, 0};
    return_to_footway(street.state, 0, false, street.input);
    return std::holds_alternative<activity::ToPavement>(p.state) ? std::optional(std::get<activity::ToPavement>(p.state).lane)
                                                                 : std::nullopt;
  };
  street.state.populated_lanes = {{0, true}};
  EXPECT_EQ(search(), std::nullopt);  // lane 0 lies behind
  street.state.populated_lanes = {{0, true}, {1, true}};
  EXPECT_EQ(search(), std::optional(1u));
  street.state.closed_lanes = {1};
  EXPECT_EQ(search(), std::nullopt);
  street.state.closed_lanes.clear();
  EXPECT_EQ(search(), std::optional(1u));
}

// Twelve footways along x, 20 m apart, lane k through k % 6 + 2 evenly spaced points: one to six
// spans, so two to twelve marks, and no two neighbours with as many.
std::shared_ptr<const FootwayGraph> lanes_of_many_spans() {
  testkit::world::NetBuilder b;
  for (int k = 0; k < 12; ++k) {
    const double z = 20.0 * k;
    const int spans = k % 6 + 1;
    const double step = 60.0 / spans;
    std::vector<testkit::world::PathPoint> points;
    for (int i = 0; i <= spans; ++i) points.push_back({step * i, 0, z, step / 3, 0, 0});
    b.link(b.node(0, z), b.node(60, z), points, 0x02);
  }
  return graph_of(b.spec());
}

// Each lane the copy held keeps its run of points, and every other is made afresh: the points
// are those of a fresh copy, lane after lane, whatever lanes came before, in any order and on
// another graph. The lanes hold different numbers of marks, so a run found at the wrong place
// shows.
TEST(ReturnToFootway, TheMarkPointsKeptFromTheLastLanesAreThoseMadeAfresh) {
  const auto lanes = lanes_of_many_spans(), other = two_lanes();
  ASSERT_EQ(lanes->lanes.size(), 12u);
  for (std::uint32_t l = 0; l < 12; ++l) ASSERT_EQ(lanes->lanes[l].marks.size(), 2 * (l % 6 + 1)) << l;
  PedsState kept = state_on(lanes, {});
  const auto fresh = [](const std::shared_ptr<const FootwayGraph>& graph, const std::vector<std::uint32_t>& list) {
    std::vector<Vec3> points;
    for (const std::uint32_t l : list)
      for (const float mark : graph->lanes[l].marks) points.push_back(lane_point_at(graph->lanes[l], mark).point);
    return points;
  };
  const std::vector<std::vector<std::uint32_t>> sets = {
      {0, 2, 5, 9}, {0, 2, 5, 9}, {1, 2, 3, 9, 11}, {2, 3}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
      {4, 11}, {11, 4, 0}, {0, 4, 11}, {3}, {1, 3, 7}, {0, 1, 3, 6, 7, 10}};
  for (std::size_t k = 0; k < sets.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<Vec3>& points = lane_mark_points(kept, sets[k]);
    const std::vector<Vec3> expected = fresh(lanes, sets[k]);
    ASSERT_EQ(points.size(), expected.size());
    using Bits = std::array<std::uint32_t, 3>;
    for (std::size_t i = 0; i < points.size(); ++i)
      EXPECT_EQ(std::bit_cast<Bits>(points[i]), std::bit_cast<Bits>(expected[i])) << i;
  }
  // The same lanes of another graph are that graph's points.
  ASSERT_EQ(lane_mark_points(kept, {0, 1}), fresh(lanes, {0, 1}));
  kept.footways = other;
  EXPECT_EQ(lane_mark_points(kept, {0, 1}), fresh(other, {0, 1}));
}

TEST(ReturnToFootway, WithNoOpenLaneAheadTheWalkerTurnsBack) {
  Street street;
  Ped& p = add_ped(street.state, {30, 0, 5}, 0);  // facing +z, away from the lane
  p.real = 1;
  p.dir = 1;
  p.state = activity::Flee{{30, 0, 0}};
  return_to_footway(street.state, 0, false, street.input);
  EXPECT_TRUE(std::holds_alternative<activity::Walk>(p.state));
  EXPECT_EQ(p.dir, -1.0f);
  EXPECT_EQ(p.lane, 0u);  // snapped within 30 m
}

}  // namespace
}  // namespace brenvik::game
