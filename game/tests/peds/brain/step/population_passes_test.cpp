// The spawn, despawn and realisation passes against their plain forms: every (lane, focus) pair
// of the cells sorted and each lane's nearest point projected; the nearest focus point sought
// for every record; and the scores taken over the focus grid's walk and ranked by a stable sort
// of all records. A seeded crowd around eight focus points (so the grid is used) and one, and
// focus points moving over the sample city and the generated one.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <unordered_map>

#include "../../mod/peds_fixtures.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/focus/queries.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/testkit/world/footway_networks.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

constexpr float inf = std::numeric_limits<float>::infinity();

float plain_score(const PedsState& s, const Ped& p) {
  if (p.keep) return -1;
  float best = inf;
  const auto score = [&](const FocusPoint& f) {
    const float dx = p.pos.x - f.position.x, dz = p.pos.z - f.position.z;
    float q = dx * dx + dz * dz;
    if (focus_sees(f, p.pos)) q *= 0.0625f;
    const float dy = std::fabs(p.pos.y - f.position.y);
    if (dy > 4.0f) q *= 0.5f * dy;
    best = core::fmin(best, q);
  };
  if (s.focus_grid) {
    FocusWalk walk = focus_walk(*s.focus_grid, p.pos, 400.0f);
    while (const auto i = walk.next()) score(s.focus[*i]);
  } else {
    for (const FocusPoint& f : s.focus) score(f);
  }
  return best;
}

void plain_realise(PedsState& s) {
  const std::size_t n = s.peds.size();
  std::vector<float> scores(n);
  for (std::size_t i = 0; i < n; ++i) scores[i] = plain_score(s, s.peds[i]);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return scores[a] < scores[b]; });
  s.realisation_scores.clear();
  for (const std::uint32_t i : order)
    if (scores[i] >= 0 && scores[i] < 10000.0f) s.realisation_scores.push_back(scores[i]);
  const std::uint64_t slots = s.focus.size() * s.spawn_batch;
  const std::uint64_t budget = slots > s.reserved ? slots - s.reserved : 0;
  std::uint64_t c = 0;
  for (const std::uint32_t i : order) {
    Ped& p = s.peds[i];
    const bool real = p.keep || (scores[i] < 10000.0f && c < budget);
    if (real) ++c;
    if (p.real && !real) {
      p.vel = {};
      if (!p.lane && !in_down_group(p.state)) snap_to_footway(p, footways_of(s), 10.0f);
    }
    p.real = real ? 1 : 0;
  }
}

void plain_despawn(PedsState& s) {
  std::size_t i = 0;
  while (i < s.peds.size()) {
    const Ped& p = s.peds[i];
    float d = inf;
    if (s.focus_grid) {
      if (const auto n = grid_nearest(*s.focus_grid, p.pos)) d = n->distance;
    } else {
      for (const FocusPoint& f : s.focus) d = core::fmin(d, std::hypot(p.pos.x - f.position.x, p.pos.z - f.position.z));
    }
    const bool gone = p.lane ? !s.populated_lanes.contains(*p.lane) : d > 200.0f;
    bool remove = false;
    if (!p.keep) {
      remove = p.real ? gone && d >= 75.0f : gone;
      const bool seen = std::any_of(s.focus.begin(), s.focus.end(), [&](const FocusPoint& f) { return focus_sees(f, p.pos); });
      if (!remove && !p.held && is_dead(p.state) && p.corpse_time > 30.0f && !seen) remove = true;
    }
    if (remove) ped_despawn(s, i);
    else ++i;
  }
}

// Whether a lane is in the active zone of a focus point, from its nearest point always.
bool plain_lane_active(const PavementLane& lane, const FocusPoint& f, float inner, float outer) {
  const LaneProjection proj = lane_project(lane, f.position.x, f.position.z);
  const Vec3 at = lane_point_at(lane, proj.s).point;
  const float d = std::hypot(at.x - f.position.x, at.z - f.position.z);
  if (d < inner) return true;
  if (!(d < outer)) return false;
  if (!f.has_view()) return true;
  return focus_sees(f, at) || focus_sees(f, lane_point_at(lane, proj.s - 40).point) ||
         focus_sees(f, lane_point_at(lane, proj.s + 40).point);
}

// The spawn pass of a state that may not spawn: the active lanes marked, the others dropped.
void plain_spawn_marks(PedsState& s) {
  const FootwayGraph& graph = footways_of(s);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t f = 0; f < s.focus.size(); ++f) {
    std::vector<LanePointRef> entries;
    footway_cells_near(graph, s.focus[f].position, 200.0f, entries);
    for (const LanePointRef& e : entries) pairs.emplace_back(e.lane, f);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::unordered_map<std::uint32_t, bool> marked;
  for (std::size_t i = 0; i < pairs.size();) {
    const std::uint32_t l = pairs[i].first;
    std::size_t j = i;
    while (j < pairs.size() && pairs[j].first == l) ++j;
    const auto entry = s.populated_lanes.find(l);
    const float m = entry != s.populated_lanes.end() ? 50.0f : 0.0f;
    bool active = false;
    for (std::size_t k = i; k < j && !s.closed_lanes.contains(l); ++k)
      active = active || plain_lane_active(lane_at(graph, l), s.focus[pairs[k].second], 75.0f + m, 150.0f + m);
    if (active) marked[l] = entry != s.populated_lanes.end() && entry->second;
    i = j;
  }
  s.populated_lanes = std::move(marked);
}

FocusPoint focus_at(Vec3 at, bool view) {
  FocusPoint f;
  f.position = at;
  if (view) {
    f.view = 1;
    f.eye = {at.x, at.y + 1.5f, at.z};
    f.look = {1, 0, 0};
  }
  return f;
}

// Records scattered over 1.4 km around the focus points: some kept, some real, some at the
// same place (equal scores), some raised, some on lanes (populated or not), some long dead. One
// focus point has a position that is not finite in height, which the grid leaves out.
PedsState crowd(bool many_focus) {
  PedsState s = state_on(sample_city());
  s.focus = {focus_at({-150, 0, -150}, true), focus_at({150, 0, -150}, false), focus_at({-150, 0, 150}, false),
             focus_at({150, 0, 150}, true),   focus_at({0, 0, 0}, false),      focus_at({600, 0, 0}, true),
             focus_at({0, 30, -600}, false),  focus_at({100, std::nanf(""), 100}, false)};
  if (!many_focus) s.focus.resize(1);
  s.focus_grid = build_focus_grid(s.focus, 128.0f);
  // A budget (slots less the reserve) of 37 or 13 records, each more than the 11 kept ones.
  s.spawn_batch = many_focus ? 5 : 16;
  s.reserved = 3;
  const auto lanes = static_cast<std::uint32_t>(footways_of(s).lanes.size());
  for (std::uint32_t l = 0; l < lanes; l += 2) s.populated_lanes[l] = true;
  std::mt19937 rng(56);
  std::uniform_real_distribution<float> spread(-700.0f, 700.0f);
  const float heights[] = {0, 0, 0, 8, -6, 3};
  for (int i = 0; i < 400; ++i) {
    const Vec3 at = i % 50 == 1 ? s.peds.back().pos : Vec3{spread(rng), heights[i % 6], spread(rng)};
    Ped& p = add_ped(s, at);
    p.keep = i % 37 == 0 ? 1 : 0;
    p.real = i % 3 == 0 ? 1 : 0;
    if (i % 4 == 0) {
      p.lane = static_cast<std::uint32_t>(i / 4) % lanes;
      p.s = 1;
    }
    if (i % 29 == 0) {
      p.state = activity::Dead{};
      p.corpse_time = 31;
    }
  }
  // More records at one place near the first focus point than the budget takes: which of them
  // become real is told by their order alone.
  for (int i = 0; i < 40; ++i) add_ped(s, {-130, 0, -150});
  return s;
}

void expect_same_records(const PedsState& a, const PedsState& b) {
  ASSERT_EQ(a.peds.size(), b.peds.size());
  for (std::size_t i = 0; i < a.peds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.peds[i].id, b.peds[i].id);
    EXPECT_EQ(a.peds[i].real, b.peds[i].real);
    EXPECT_EQ(a.peds[i].pos, b.peds[i].pos);
    EXPECT_EQ(a.peds[i].vel, b.peds[i].vel);
    EXPECT_EQ(a.peds[i].lane, b.peds[i].lane);
    EXPECT_EQ(a.peds[i].s, b.peds[i].s);
  }
  EXPECT_EQ(a.events, b.events);
}

TEST(PopulationPasses, TheRealisationRanksAndScoresAsThePlainWalkAndStableSortDo) {
  for (const bool many : {true, false}) {
    SCOPED_TRACE(many ? "eight focus points" : "one focus point");
    PedsState fast = crowd(many);
    ASSERT_EQ(fast.focus_grid.has_value(), many);
    PedsState plain = fast;
    peds_realise_pass(fast);
    plain_realise(plain);
    EXPECT_EQ(fast.realisation_scores, plain.realisation_scores);
    expect_same_records(fast, plain);
    // The case is not idle: the budget leaves records under the limit virtual, and records that
    // were real are let go and set down on the footways.
    const auto real = std::count_if(fast.peds.begin(), fast.peds.end(), [](const Ped& p) { return p.real != 0; });
    const auto kept = std::count_if(fast.peds.begin(), fast.peds.end(), [](const Ped& p) { return p.keep != 0; });
    const auto budget = static_cast<std::ptrdiff_t>(fast.focus.size() * fast.spawn_batch - fast.reserved);
    const auto under_limit = static_cast<std::ptrdiff_t>(fast.realisation_scores.size());
    EXPECT_EQ(real - kept, std::clamp<std::ptrdiff_t>(budget - kept, 0, under_limit));
    EXPECT_LT(real - kept, under_limit);
    EXPECT_GT(real, kept);
  }
}

// Records out of the world (a coordinate NaN or infinite, or a height far off) score as the
// plain walk scores them, with the grid and without. One whose ground place is not finite is
// never made real; a height that is NaN, or far off at a focus point's place, may be. Without
// the grid, a second focus point of infinite height stands at the place of the last record: its
// q there is 0 × inf, NaN, after the first point scored the record, and the best must stay.
TEST(PopulationPasses, RecordsOutOfTheWorldScoreAsInThePlainWalk) {
  const float nan = std::nanf("");
  const Vec3 places[] = {{nan, 0, 0},     {0, nan, 0},         {-150, 0, nan},     {inf, 0, -150}, {-inf, 0, inf},
                         {150, inf, 150}, {-150, 1e30f, -150}, {-150, -inf, -150}, {nan, nan, nan}, {-140, 0, -150}};
  for (const int focus : {8, 1, 2}) {
    SCOPED_TRACE(focus);
    PedsState fast = crowd(focus == 8);
    if (focus == 2) {
      fast.focus.push_back(focus_at({-140, inf, -150}, false));
      fast.focus_grid = build_focus_grid(fast.focus, 128.0f);
      ASSERT_FALSE(fast.focus_grid.has_value());
    }
    const std::size_t first_out = fast.peds.size();
    for (const Vec3& at : places) add_ped(fast, at).real = 1;
    PedsState plain = fast;
    peds_realise_pass(fast);
    plain_realise(plain);
    EXPECT_EQ(fast.realisation_scores, plain.realisation_scores);
    ASSERT_EQ(fast.peds.size(), plain.peds.size());
    for (std::size_t i = 0; i < fast.peds.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(fast.peds[i].real, plain.peds[i].real);
      using Bits = std::array<std::uint32_t, 3>;
      EXPECT_EQ(std::bit_cast<Bits>(fast.peds[i].pos), std::bit_cast<Bits>(plain.peds[i].pos));
    }
    for (std::size_t k = 0; k < std::size(places); ++k)
      if (!std::isfinite(places[k].x) || !std::isfinite(places[k].z)) {
        EXPECT_EQ(fast.peds[first_out + k].real, 0) << k;
      }
    // The last record, 10 m before the first focus point's eye, which sees it: 100 / 16.
    EXPECT_TRUE(std::find(fast.realisation_scores.begin(), fast.realisation_scores.end(), 6.25f) !=
                fast.realisation_scores.end());
  }
}

TEST(PopulationPasses, TheDespawnPassRemovesAsTheNearestFocusForEveryRecordSays) {
  for (const bool many : {true, false}) {
    SCOPED_TRACE(many ? "eight focus points" : "one focus point");
    PedsState fast = crowd(many);
    PedsState plain = fast;
    peds_despawn_pass(fast);
    plain_despawn(plain);
    expect_same_records(fast, plain);
    EXPECT_LT(fast.peds.size(), 440u);
    EXPECT_GT(fast.peds.size(), 50u);
  }
}

// A lane 2 m long and one 100 m long, along +x from the origin, and a focus point off each at
// distances just inside and just outside the radii (75 and 150 m, or 125 and 200 m for a lane
// populated already): with a view turned away, without one, and with one that sees the lane.
TEST(PopulationPasses, TheSpawnPassTellsALaneActiveNearItsRadiiAsTheProjectionDoes) {
  const auto lane_of = [](float length) {
    testkit::world::NetBuilder b;
    const auto n0 = b.node(0, 0), n1 = b.node(length, 0);
    b.footway(n0, n1, 0, 0, length, 0);
    return graph_of(b.spec());
  };
  const auto short_lane = lane_of(2), long_lane = lane_of(100);
  enum class View { none, away, toward, edge, tilted, raised };
  struct Case {
    const std::shared_ptr<const FootwayGraph>* graph;
    Vec3 at;
    View view;
    bool populated, active;
  };
  const Case cases[] = {
      {&short_lane, {1, 0, 74.5f}, View::away, false, true},    {&short_lane, {1, 0, 75.5f}, View::away, false, false},
      {&short_lane, {1, 0, 75.5f}, View::none, false, true},    {&short_lane, {1, 0, 75.5f}, View::toward, false, true},
      {&short_lane, {1, 0, 149.5f}, View::none, false, true},   {&short_lane, {1, 0, 150.5f}, View::none, false, false},
      {&short_lane, {1, 0, 149.5f}, View::away, false, false},  {&short_lane, {-74.6f, 0, 0}, View::away, false, true},
      {&short_lane, {1, 0, 124.5f}, View::away, true, true},    {&short_lane, {1, 0, 125.5f}, View::away, true, false},
      {&short_lane, {1, 0, 199.5f}, View::none, true, true},    {&short_lane, {1, 0, 200.5f}, View::none, true, false},
      {&short_lane, {55, 0, 53}, View::away, false, true},      {&short_lane, {56, 0, 53}, View::away, false, false},
      {&long_lane, {50, 0, 74.5f}, View::away, false, true},    {&long_lane, {50, 0, 75.5f}, View::away, false, false},
      {&long_lane, {50, 0, 20}, View::away, false, true},       {&long_lane, {206, 0, 106}, View::none, false, true},
      {&long_lane, {206.2f, 0, 106.2f}, View::none, false, false}, {&long_lane, {50, 0, 140}, View::none, false, true},
      {&long_lane, {std::nanf(""), 0, 10}, View::none, false, false},
      // Seen at the edge of the view (a cosine of 0.55), and from a view that is not level.
      {&short_lane, {1, 0, 100}, View::edge, false, true},      {&short_lane, {1, 0, 100}, View::tilted, false, false},
      {&long_lane, {-80, 0, 1}, View::away, false, false},     {&long_lane, {-80, 0, 1}, View::toward, false, true},
      // An eye high above, looking down past the lane: behind the eye on the level, seen all the same.
      {&short_lane, {1, 0, 100}, View::raised, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.graph == &short_lane ? "short " : "long ") << c.at.x << " " << c.at.z << " view "
                                      << static_cast<int>(c.view) << (c.populated ? " populated" : ""));
    PedsConfig quiet;
    quiet.enabled = 0;
    PedsState fast = state_on(*c.graph, quiet);
    FocusPoint f = focus_at(c.at, c.view != View::none);
    f.look = c.view == View::toward ? Vec3{0, 0, -1} : Vec3{0, 0, 1};
    if (c.at.x < 0) f.look = c.view == View::toward ? Vec3{1, 0, 0} : Vec3{-1, 0, 0};
    if (c.view == View::edge) f.look = {0.8351647f, 0, -0.55f};
    if (c.view == View::tilted) f.look = {0, 0.6f, 0.8f};
    if (c.view == View::raised) {
      f.eye = {25, 100, 0};
      const float n = std::hypot(0.1f, 0.99f);
      f.look = {0.1f / n, -0.99f / n, 0};
    }
    fast.focus = {f};
    if (c.populated) fast.populated_lanes[0] = true;
    PedsState plain = fast;
    peds_spawn_pass(fast, PedStepInput{});
    plain_spawn_marks(plain);
    EXPECT_EQ(fast.populated_lanes.contains(0), c.active);
    EXPECT_EQ(fast.populated_lanes, plain.populated_lanes);
  }
  // A look far longer than a unit, level, from an eye just past the end of a lane whose
  // interpolated points round beyond that end: the box test may not call the lane behind it.
  testkit::world::NetBuilder b;
  const float end = 0x1.175c92p-3f;
  b.footway(b.node(-3000, 0), b.node(end, 0), -3000, 0, end, 0);
  PedsConfig quiet;
  quiet.enabled = 0;
  PedsState fast = state_on(graph_of(b.spec()), quiet);
  const PavementLane& lane = lane_at(footways_of(fast), 0);
  const Vec3 last = lane_point_at(lane, lane.length).point;
  ASSERT_GT(last.x, lane.max_x);
  FocusPoint f = focus_at({end + 100, 0, 0}, true);
  f.eye = {lane.max_x + (last.x - lane.max_x) * 0.5f, 0, 0};
  f.look = {1e7f, 0, 0};
  fast.focus = {f};
  PedsState plain = fast;
  peds_spawn_pass(fast, PedStepInput{});
  plain_spawn_marks(plain);
  EXPECT_EQ(fast.populated_lanes, plain.populated_lanes);
}

// Focus points moving over a city from seeded places, some with a view in a seeded direction,
// the spawn pass after each move: the lanes it keeps are those the plain pass keeps, and when
// it may spawn, it fills the new lanes in ascending order.
void expect_spawn_as_plain(std::shared_ptr<const FootwayGraph> graph, float half, std::uint32_t seed_of_run) {
  PedsConfig quiet;
  quiet.enabled = 0;
  PedsState fast = state_on(graph, quiet);
  PedsState plain = fast;
  PedsState spawning = state_on(graph);
  std::mt19937 rng(seed_of_run);
  std::uniform_real_distribution<float> place(-half, half), turn(-3.14159f, 3.14159f), step(-40.0f, 40.0f);
  std::vector<FocusPoint> focus;
  for (int i = 0; i < 6; ++i) {
    FocusPoint f = focus_at({place(rng), 0, place(rng)}, i % 2 == 0);
    const float a = turn(rng);
    f.look = {std::sin(a), 0, std::cos(a)};
    focus.push_back(f);
  }
  const auto lanes = static_cast<std::uint32_t>(graph->lanes.size());
  fast.closed_lanes = {lanes / 3, lanes / 2};
  plain.closed_lanes = fast.closed_lanes;
  std::size_t kept = 0, changed = 0;
  for (int pass = 0; pass < 40; ++pass) {
    SCOPED_TRACE(pass);
    // Every fourth pass one focus point stands still on a lane end, and one leaves the plane.
    for (FocusPoint& f : focus) {
      f.position.x += step(rng);
      f.position.z += step(rng);
      f.eye = {f.position.x, 1.5f, f.position.z};
    }
    if (pass % 4 == 0) focus[1].position = graph->lanes[static_cast<std::uint32_t>(pass) % lanes].points.front();
    if (pass % 4 == 1) focus[2].position.x = std::nanf("");
    const std::size_t used = 1 + static_cast<std::size_t>(pass) % focus.size();
    for (PedsState* s : {&fast, &plain, &spawning}) {
      s->focus.assign(focus.begin(), focus.begin() + static_cast<std::ptrdiff_t>(used));
      s->focus_grid = build_focus_grid(s->focus, 128.0f);
    }
    const auto before = fast.populated_lanes;
    PedStepInput in;
    peds_spawn_pass(fast, in);
    plain_spawn_marks(plain);
    ASSERT_EQ(fast.populated_lanes, plain.populated_lanes);
    kept += fast.populated_lanes.size();
    changed += fast.populated_lanes != before;
    const std::size_t had = spawning.peds.size();
    peds_spawn_pass(spawning, in);
    for (std::size_t i = had + 1; i < spawning.peds.size(); ++i) {
      ASSERT_TRUE(spawning.peds[i].lane && spawning.peds[i - 1].lane);
      EXPECT_LE(*spawning.peds[i - 1].lane, *spawning.peds[i].lane) << i;
    }
    spawning.peds.clear();
  }
  // Not idle: lanes come and go, and the spawning state spawned.
  EXPECT_GT(kept, 40u);
  EXPECT_GT(changed, 10u);
  EXPECT_GT(spawning.next_id, 100u);
}

TEST(PopulationPasses, TheSpawnPassKeepsTheLanesThePlainPassKeeps) {
  {
    SCOPED_TRACE("sample city");
    expect_spawn_as_plain(sample_city(), 250.0f, 7);
  }
  {
    SCOPED_TRACE("generated city");
    const auto city = std::make_shared<const FootwayGraph>(build_footways(
        testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_with_footways()))));
    expect_spawn_as_plain(city, 2000.0f, 8);
  }
}

}  // namespace
}  // namespace brenvik::game
