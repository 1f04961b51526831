#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "../../mod/peds_fixtures.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/brain/step/strip_steering.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

bool same_bits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof(Vec3)) == 0; }

// What the walkers decide, to the bit.
void expect_same_peds(const PedsState& a, const PedsState& b, int tick) {
  ASSERT_EQ(a.peds.size(), b.peds.size()) << tick;
  for (std::size_t i = 0; i < a.peds.size(); ++i) {
    const Ped& p = a.peds[i];
    const Ped& q = b.peds[i];
    ASSERT_EQ(p.id, q.id) << tick << " " << i;
    ASSERT_TRUE(same_bits(p.pos, q.pos)) << tick << " " << i;
    ASSERT_TRUE(same_bits(p.vel, q.vel)) << tick << " " << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(p.heading), std::bit_cast<std::uint32_t>(q.heading)) << tick << " " << i;
    ASSERT_EQ(p.state.index(), q.state.index()) << tick << " " << i;
    ASSERT_EQ(p.lane, q.lane) << tick << " " << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(p.s), std::bit_cast<std::uint32_t>(q.s)) << tick << " " << i;
    ASSERT_EQ(p.pair_side, q.pair_side) << tick << " " << i;
  }
  ASSERT_EQ(a.rng.state, b.rng.state) << tick;
  ASSERT_EQ(a.events.size(), b.events.size()) << tick;
}

// Runs f(first) with the grid's questions judging the places and the walkers judging their
// obstacles four at a time, then eight at a time where this processor can (AVX2): the two are to
// give the same answers to the bit.
template <class F>
void with_each_scan(F&& f) {
  // Both back on however f ends (a failed assertion returns early), for the tests after.
  struct Restore {
    ~Restore() {
      peds_allow_wide_scan(true);
      allow_wide_strip_steering(true);
    }
  } restore;
  for (const bool wide : {false, true}) {
    peds_allow_wide_scan(wide);
    allow_wide_strip_steering(wide);
    ASSERT_EQ(peds_wide_scan(), wide && __builtin_cpu_supports("avx2"));
    ASSERT_EQ(wide_strip_steering(), peds_wide_scan());
    SCOPED_TRACE(wide ? "eight at a time" : "four at a time");
    f(!wide);
  }
}

// A crowd of kept pedestrians in a 6 m square at a footway corner of the sample city, with the
// ambient ones spawning around, some removed on the way and steps long enough to be cut in three.
PedsState crowd(std::uint8_t alt, bool places, bool some_scripted = false) {
  PedsConfig config;
  config.alt_walker = alt;
  PedsState s = state_on(sample_city(), config);
  s.grid_places.on = places;
  const auto at = nearest_footway_lane(footways_of(s), {50, 0, 50}, 60);
  const Vec3 centre = lane_point_at(lane_at(footways_of(s), at->lane), at->s).point;
  std::mt19937 rng(56);
  std::uniform_real_distribution<float> offset(-3.0f, 3.0f), turn(-3.1f, 3.1f);
  for (int i = 0; i < 300; ++i) {
    Ped& p = add_ped(s, {centre.x + offset(rng), 0, centre.z + offset(rng)}, turn(rng));
    p.keep = 1;
    // Scripted ones take the footway walker with either walker, among default walkers that
    // block their neighbours.
    p.scripted = some_scripted && i % 4 == 1 ? 1 : 0;
    if (i % 3 != 0) snap_to_footway(p, footways_of(s), 10.0f);
  }
  return s;
}

// Whether some record listed at the build now stands outside the cell that lists it, so that the
// cell's bounds reach past the cell.
bool some_strayed(const PedsState& s) {
  const PedGridPlaces& g = s.grid_places;
  for (std::size_t at = 0; at < g.grid_cells; ++at)
    for (std::size_t k = 0; k < g.cells[at].indices.size(); ++k)
      if (focus_cell_of({g.cells[at].x[k], 0, g.cells[at].z[k]}, 3.0f) != g.cells[at].cell) return true;
  return false;
}

TEST(GridPlaces, ACrowdWalksAsItDoesReadingWholeCells) {
  const auto floor = floor_over(-500, 500);
  int strayed = 0;  // steps after which some record stood outside the cell that listed it
  for (const int run : {0, 1, 2}) {
    SCOPED_TRACE(run);
    const std::uint8_t alt = run == 1 ? 1 : 0;
    PedsState fast = crowd(alt, true, run == 2), plain = crowd(alt, false, run == 2);
    const PedStepInput in = input_at(floor, fast.peds.front().pos);
    for (int tick = 0; tick < 150; ++tick) {
      const float dt = tick % 10 == 9 ? 0.1f : 1.0f / 30;
      if (tick % 25 == 24) {
        ped_remove(fast, fast.peds[tick % fast.peds.size()].id);
        ped_remove(plain, plain.peds[tick % plain.peds.size()].id);
      }
      peds_step(fast, dt, in);
      peds_step(plain, dt, in);
      ASSERT_TRUE(fast.grid_places.built);
      ASSERT_FALSE(plain.grid_places.built);
      expect_same_peds(fast, plain, tick);
      strayed += some_strayed(fast);
      fast.events.clear();
      plain.events.clear();
    }
  }
  EXPECT_GT(strayed, 0);
}

// A default walker (record 0) blocks two walkers just behind it (records 2 and 3, moving along
// the lane), and a scripted one (record 1) behind those, stepping between them, steers by their
// motions: once stopped, they are no longer ones to fall in behind but ones to pass.
PedsState blocked_ahead(bool places) {
  PedsConfig config;
  config.enabled = 0;
  PedsState s = state_on(one_lane(), config);
  s.grid_places.on = places;
  // Record 0 beyond the strip ahead of record 1, and more than 2 m from it.
  for (const float at : {41.0f, 37.9f, 40.3f, 40.6f}) {
    Ped& p = add_ped(s, {});
    place_on_lane(p, footways_of(s), 0, at, 1, 0);
    p.keep = 1;
    p.vel = s.peds.size() > 2 ? Vec3{1.3f, 0, 0} : Vec3{};
  }
  s.peds[1].scripted = 1;
  s.peds[1].walk_speed = 1.0f;  // slow enough to fall in behind the two while they move
  return s;
}

TEST(GridPlaces, AWalkerSeesTheMotionOfNeighboursBlockedEarlierInTheStep) {
  const auto floor = floor_over(-500, 500);
  PedsState fast = blocked_ahead(true), plain = blocked_ahead(false);
  const PedStepInput in = input_at(floor, {40, 0, 0});
  for (int tick = 0; tick < 3; ++tick) {
    peds_step(fast, 1.0f / 30, in);
    peds_step(plain, 1.0f / 30, in);
    expect_same_peds(fast, plain, tick);
  }
  EXPECT_TRUE(std::holds_alternative<activity::Blocked>(plain.peds[2].state));
  EXPECT_TRUE(std::holds_alternative<activity::Blocked>(plain.peds[3].state));
  EXPECT_LT(plain.peds[1].lat, -0.05f);  // stepping aside to pass them
}

// The places, motions and activities of every record and the generator, folded bit by bit.
std::uint64_t fold_peds(std::uint64_t h, const PedsState& s) {
  const auto add = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL; };
  const auto add_float = [&](float f) { add(std::bit_cast<std::uint32_t>(f)); };
  for (const Ped& p : s.peds) {
    add(p.id.value);
    for (const float f : {p.pos.x, p.pos.y, p.pos.z, p.vel.x, p.vel.z, p.heading, p.s, p.lat}) add_float(f);
    add(p.state.index());
    add(static_cast<std::uint64_t>(p.pair_side + 1));
  }
  add(s.rng.state);
  return h;
}

// The crowd's trace against the one the plain walkers gave (the footway walker collecting an
// obstacle list and taking every speed by the library's hypot, the box questions sorting their
// hits), for each walker.
TEST(GridPlaces, ACrowdWalksAsThePlainWalkersDid) {
  const auto floor = floor_over(-500, 500);
  const std::uint64_t golden[] = {0x1acaa3e465262ab0ULL, 0x18be759526c6c65eULL};
  with_each_scan([&](bool) {
    for (const std::uint8_t alt : {std::uint8_t{0}, std::uint8_t{1}}) {
      PedsState s = crowd(alt, true);
      const PedStepInput in = input_at(floor, s.peds.front().pos);
      std::uint64_t h = 0xcbf29ce484222325ULL;
      for (int tick = 0; tick < 150; ++tick) {
        const float dt = tick % 10 == 9 ? 0.1f : 1.0f / 30;
        if (tick % 25 == 24) ped_remove(s, s.peds[tick % s.peds.size()].id);
        peds_step(s, dt, in);
        h = fold_peds(h, s);
        s.events.clear();
      }
      EXPECT_EQ(h, golden[alt]) << "walker " << static_cast<int>(alt) << std::hex << " trace 0x" << h;
    }
  });
}

// A knot of 100 footway walkers within 2.5 m along one lane and 1 m across it, so that the
// rearmost walkers each find more than 64 pedestrians in the strip ahead, going either way at
// assorted speeds or standing.
PedsState knot() {
  PedsConfig config;
  config.enabled = 0;
  config.alt_walker = 1;
  PedsState s = state_on(one_lane(), config);
  std::mt19937 rng(64);
  std::uniform_real_distribution<float> along(40.0f, 42.5f), across(-0.5f, 0.5f), speed(0.0f, 1.6f);
  for (int i = 0; i < 100; ++i) {
    Ped& p = add_ped(s, {});
    const float dir = i % 5 == 4 ? -1.0f : 1.0f;
    place_on_lane(p, footways_of(s), 0, along(rng), dir, across(rng));
    p.keep = 1;
    p.vel = i % 3 == 0 ? Vec3{} : Vec3{dir * speed(rng), 0, 0.1f * across(rng)};
  }
  return s;
}

// The knot's trace over a few steps against the one the walkers gave when each took its
// obstacles one at a time from a list (computed so, before the obstacles were taken in runs of
// at most 64): it pins that every obstacle of a long strip steers the walker, the first runs too.
TEST(GridPlaces, AKnotOfWalkersSteersAsTheOneAtATimeWalkersDid) {
  const auto floor = floor_over(-500, 500);
  PedsState s = knot();
  // The knot is dense enough: some walker has more than 64 others less than 3 m ahead along the
  // lane and within 0.95 m of its line.
  std::size_t most = 0;
  for (const Ped& p : s.peds) {
    std::size_t ahead = 0;
    for (const Ped& o : s.peds) {
      const float a = (o.pos.x - p.pos.x) * p.dir;
      ahead += &o != &p && a >= 0 && a < 3.0f && std::fabs(o.pos.z - p.pos.z) <= 0.95f;
    }
    most = std::max(most, ahead);
  }
  ASSERT_GT(most, 64u);
  const PedStepInput in = input_at(floor, {41, 0, 0});
  with_each_scan([&](bool) {
    PedsState k = s;
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int tick = 0; tick < 6; ++tick) {
      peds_step(k, 1.0f / 30, in);
      h = fold_peds(h, k);
      k.events.clear();
    }
    EXPECT_EQ(h, 0xc54ac8960bf0979eULL) << std::hex << "trace 0x" << h;
  });
}

// The listing of peds_in_cells_near kept only where a record may stand in the box.
std::vector<std::uint32_t> expected_in_box(const PedsState& s, float x, float z, const PedBox& box) {
  std::vector<std::uint32_t> all, kept;
  peds_in_cells_near(s, x, z, all);
  for (const std::uint32_t j : all) {
    if (j >= s.peds.size()) continue;
    const Vec3& p = s.peds[j].pos;
    if (p.x >= box.x0 && p.x <= box.x1 && p.z >= box.z0 && p.z <= box.z1) kept.push_back(j);
  }
  return kept;
}

// Whether `part` lists a subsequence of `whole`, in its order.
bool in_order_within(const std::vector<std::uint32_t>& part, const std::vector<std::uint32_t>& whole) {
  auto at = whole.begin();
  for (const std::uint32_t j : part) {
    at = std::find(at, whole.end(), j);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

// Whether peds_least_in_box_near gives, for each of a table of tests, the least index of `listed`
// (what peds_in_box_near lists for the same question) that passes it.
void expect_least_in_box(const PedsState& s, float x, float z, std::int64_t reach, const PedBox& box,
                         const std::vector<std::uint32_t>& listed) {
  const std::vector<std::uint32_t> sorted = [&] {
    std::vector<std::uint32_t> v = listed;
    std::sort(v.begin(), v.end());
    return v;
  }();
  const std::uint32_t middle = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  const std::uint32_t last = sorted.empty() ? 0 : sorted.back();
  const std::function<bool(std::uint32_t)> tests[] = {
      [](std::uint32_t) { return true; },
      [](std::uint32_t) { return false; },
      [](std::uint32_t j) { return j % 2 == 1; },
      [&](std::uint32_t j) { return j >= middle; },  // only indices from late cells' lists, perhaps
      [&](std::uint32_t j) { return j == last; },
      [&](std::uint32_t j) { return j < s.peds.size() && s.peds[j].pos.x > x; },
  };
  for (std::size_t k = 0; k < std::size(tests); ++k) {
    std::optional<std::uint32_t> want;
    for (const std::uint32_t j : sorted)
      if (tests[k](j)) {
        want = j;
        break;
      }
    EXPECT_EQ(peds_least_in_box_near(s, x, z, reach, box, tests[k]), want) << x << " " << z << " reach " << reach << " test " << k;
  }
}

// `count` real records scattered over a 12 m square across several grid cells, the grid built.
PedsState scattered_crowd(int count, unsigned seed) {
  PedsState s = state_on(one_lane());
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> place(-4.0f, 8.0f);
  for (int i = 0; i < count; ++i) add_ped(s, {place(rng), 0, place(rng)}).real = 1;
  peds_build_grid(s);
  return s;
}

TEST(GridPlaces, BoxQueriesListEveryRecordInReachInTheCellsOrder) {
  PedsState s = scattered_crowd(200, 7);
  // Records moved after the build, each noted: one out of its cell, one a little; one removed,
  // the last record taking its slot.
  s.peds[5].pos.x += 2.0f;
  peds_note_moved(s, 5);
  s.peds[6].pos.z += 0.2f;
  peds_note_moved(s, 6);
  ped_despawn(s, 9);
  ASSERT_EQ(s.peds.size(), 199u);
  struct Case {
    float x, z;
    PedBox box;
  };
  const Case cases[] = {
      {1, 1, {0.3f, 1.7f, 0.3f, 1.7f}},  {1, 1, {-2, 4, -2, 4}},       {2.9f, 3.1f, {2.2f, 3.6f, 2.4f, 3.8f}},
      {0, 0, {-9, 9, -9, 9}},            {5, -3, {4.5f, 4.6f, -3.1f, -2.9f}}, {1, 1, {3, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> got, all;
    std::vector<PedPlace> places;
    peds_in_box_near(s, c.x, c.z, 1, c.box, got, &places);
    peds_in_cells_near(s, c.x, c.z, all);
    const auto want = expected_in_box(s, c.x, c.z, c.box);
    EXPECT_TRUE(in_order_within(want, got)) << c.x << " " << c.z;
    EXPECT_TRUE(in_order_within(got, all)) << c.x << " " << c.z;
    EXPECT_LT(got.size(), all.size() / 2 + 1 + want.size()) << c.x << " " << c.z;  // far fewer than whole cells
    // The places that come with the list are the records' places now.
    ASSERT_EQ(places.size(), got.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      if (got[k] < s.peds.size()) {
        EXPECT_EQ(places[k].x, s.peds[got[k]].pos.x) << got[k];
        EXPECT_EQ(places[k].z, s.peds[got[k]].pos.z) << got[k];
      }
    // The least listed index that passes a test, for one ring of cells and for two.
    expect_least_in_box(s, c.x, c.z, 1, c.box, got);
    std::vector<std::uint32_t> wide;
    peds_in_box_near(s, c.x, c.z, 2, c.box, wide);
    expect_least_in_box(s, c.x, c.z, 2, c.box, wide);
  }
  // A cell in reach whose list was changed by hand is read whole; so is every cell once one was
  // added by hand.
  const Vec3 at = s.peds[0].pos;
  const PedBox around{at.x - 0.1f, at.x + 0.1f, at.z - 0.1f, at.z + 0.1f};
  const PedCell cell = focus_cell_of(at, 3.0f);
  s.ped_grid[cell] = {0, 1};
  std::vector<std::uint32_t> got;
  peds_in_box_near(s, at.x, at.z, 0, around, got);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1}));
  expect_least_in_box(s, at.x, at.z, 0, around, got);
  // A list made by hand need not ascend, and may name any index.
  s.ped_grid[cell] = {7, 0xFFFFFFFFu, 3, 5, 1};
  got.clear();
  peds_in_box_near(s, at.x, at.z, 0, around, got);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{7, 0xFFFFFFFFu, 3, 5, 1}));
  expect_least_in_box(s, at.x, at.z, 0, around, got);
  s.ped_grid[cell] = {0, 1};
  s.ped_grid[PedCell{cell.x + 1000, cell.z}] = {2, 3};
  got.clear();
  peds_in_box_near(s, at.x, at.z, 1, around, got);
  std::vector<std::uint32_t> all;
  peds_in_cells_near(s, at.x, at.z, all);
  EXPECT_EQ(got, all);
  expect_least_in_box(s, at.x, at.z, 1, around, all);
}

// What the footway walker kept of the box query's list and places: the records other than itself
// (and within the records) close enough to push or in the strip ahead, and whether the grid keeps
// their motions.
std::vector<PedNeighbour> plain_near_or_ahead(const PedsState& s, std::size_t self, const PedBox& box,
                                              const PedStripTest& t) {
  std::vector<std::uint32_t> listed;
  std::vector<PedPlace> places;
  peds_in_box_near(s, t.x, t.z, 1, box, listed, &places);
  std::vector<PedNeighbour> kept;
  for (std::size_t k = 0; k < listed.size(); ++k) {
    const std::uint32_t j = listed[k];
    if (j == self || j >= s.peds.size()) continue;
    const float dx = places[k].x - t.x, dz = places[k].z - t.z;
    const bool close_by = dx * dx + dz * dz <= t.reach_squared;
    const float ahead = t.forward_x * dx + t.forward_z * dz, side = t.side_x * dx + t.side_z * dz;
    const bool in_strip = ahead >= 0 && ahead < t.ahead_below && std::fabs(side) <= t.aside_within;
    const PedGridPlaces& g = s.grid_places;
    const bool motion_kept = g.built && j < g.cell_of.size() && g.cell_of[j] != PedGridPlaces::none;
    if (close_by || in_strip) kept.push_back({j, ahead, side, close_by, in_strip, motion_kept});
  }
  return kept;
}

// Whether the grid's answer is the plain one, to the bit, with either scan; counts the neighbours
// of each kind.
void expect_near_or_ahead(const PedsState& s, std::size_t self, const PedBox& box, const PedStripTest& t,
                          int& close, int& strip) {
  with_each_scan([&](bool first) {
    std::vector<PedNeighbour> got(3);  // any size between questions
    const std::size_t n = peds_near_or_ahead(s, self, box, t, got);
    const std::vector<PedNeighbour> want = plain_near_or_ahead(s, self, box, t);
    ASSERT_EQ(n, want.size()) << t.x << " " << t.z << " self " << self;
    ASSERT_GE(got.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(got[k].index, want[k].index) << k;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k].ahead), std::bit_cast<std::uint32_t>(want[k].ahead)) << k;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k].side), std::bit_cast<std::uint32_t>(want[k].side)) << k;
      EXPECT_EQ(got[k].close_by, want[k].close_by) << k;
      EXPECT_EQ(got[k].in_strip, want[k].in_strip) << k;
      EXPECT_EQ(got[k].motion_kept, want[k].motion_kept) << k;
      close += first & want[k].close_by;  // counted once
      strip += first & want[k].in_strip;
    }
  });
}

TEST(GridPlaces, TheNeighboursNearOrAheadAreThoseTheWalkerKeptOfTheBoxQuery) {
  PedsState s = scattered_crowd(300, 11);
  // Moved after the build and noted: one out of its cell, one a little, one to a place that is
  // not a number and one to infinity; then a removal that moves the last record into the hole.
  s.peds[5].pos.x += 2.0f;
  s.peds[6].pos.z += 0.2f;
  s.peds[7].pos.x = std::numeric_limits<float>::quiet_NaN();
  s.peds[8].pos.z = std::numeric_limits<float>::infinity();
  for (const std::size_t i : {5, 6, 7, 8}) peds_note_moved(s, i);
  ped_despawn(s, 9);
  ASSERT_EQ(s.peds.size(), 299u);
  int close = 0, strip = 0;
  // Walkers 5 and 6 are asked from where they moved to, away from where the build put them.
  const std::size_t selves[] = {0, 5, 6, 17, 150, 298, 5000};
  const auto ask_all = [&](const PedsState& state) {
    for (const float heading : {0.0f, 0.7f, 1.5707964f, 2.3f, -1.9f, 3.1415927f})
      for (const std::size_t self : selves) {
        const Vec3 at = self < state.peds.size() ? state.peds[self].pos : Vec3{1.5f, 0, 1.5f};
        if (!std::isfinite(at.x) || !std::isfinite(at.z)) continue;
        const float fx = std::cos(heading), fz = std::sin(heading);
        const PedStripTest t{at.x, at.z, fx, fz, -fz, fx, 3.0f, 0.95f, 0.45f};
        // The box of the strip and the push, one that cuts them, and one without bounds.
        const float inf = std::numeric_limits<float>::infinity();
        for (const PedBox& box : {PedBox{at.x - 3.8f, at.x + 3.8f, at.z - 3.8f, at.z + 3.8f},
                                  PedBox{at.x - 0.5f, at.x + 1.0f, at.z - 0.3f, at.z + 2.0f}, PedBox{-inf, inf, -inf, inf}}) {
          SCOPED_TRACE(testing::Message() << "heading " << heading << " self " << self << " box " << box.x0);
          expect_near_or_ahead(state, self, box, t, close, strip);
        }
      }
  };
  ask_all(s);
  EXPECT_GT(close, 50);
  EXPECT_GT(strip, 300);
  // A cell whose list was changed by hand is read whole, and then every cell once one is added.
  const PedCell cell = focus_cell_of(s.peds[0].pos, 3.0f);
  s.ped_grid[cell] = {0, 1, 2, 3, 4, 6, 5};
  ask_all(s);
  s.ped_grid[PedCell{cell.x + 1000, cell.z}] = {10, 11};
  ask_all(s);
  // And a grid without places.
  s.grid_places.on = false;
  peds_build_grid(s);
  ask_all(s);
}

// A grid made by hand may list one record in two cells: the walker is still not its own
// neighbour, whichever of them it is asked from.
TEST(GridPlaces, ARecordListedInTwoCellsIsNotItsOwnNeighbour) {
  PedsState s = state_on(one_lane());
  for (int i = 0; i < 6; ++i) add_ped(s, {1.0f + 0.1f * static_cast<float>(i), 0, 1.0f}).real = 1;
  s.ped_grid.clear();
  s.ped_grid[PedCell{0, 0}] = {0, 1, 2, 3};
  s.ped_grid[PedCell{1, 0}] = {0, 4, 5};
  peds_build_places(s);
  const PedStripTest t{1, 1, 1, 0, 0, 1, 3, 0.95f, 0.45f};
  const float inf = std::numeric_limits<float>::infinity();
  for (const PedBox& box : {PedBox{-10, 10, -10, 10}, PedBox{-inf, inf, -inf, inf}})
    with_each_scan([&](bool) {
      std::vector<PedNeighbour> got;
      const std::size_t n = peds_near_or_ahead(s, 0, box, t, got);
      ASSERT_EQ(n, 5u);
      for (std::size_t k = 0; k < n; ++k) EXPECT_NE(got[k].index, 0u) << k;
    });
  int close = 0, strip = 0;
  for (const std::size_t self : {0, 3, 4}) expect_near_or_ahead(s, self, PedBox{-10, 10, -10, 10}, t, close, strip);
  EXPECT_GT(close, 0);
}

TEST(GridPlaces, TheNeighboursNearOrAheadInBoxesAtTheEdgesOfTheStripAndTheReach) {
  // A walker with records on and about the edges of its strip and of its reach, asked with the
  // box that just holds both, shrunk and grown a little and a lot: a box that holds every place
  // the test keeps need not be tested place by place, and one that cuts them must be. Near the
  // origin, far out where the places round coarsely but the box still spares the tests, and
  // farther, where it does not.
  const float reach = std::sqrt(0.45f);
  int close = 0, strip = 0;
  for (const Vec3 origin : {Vec3{1.4f, 0, 1.6f}, Vec3{16383.5f, 0, -16383.4f}, Vec3{20001.4f, 0, -16998.4f}})
    for (const float heading : {0.0f, 0.3f, 0.7853982f, 2.0f, -2.6f, 1.5707964f}) {
      const float fx = std::cos(heading), fz = std::sin(heading);
      PedsState s = state_on(one_lane());
      add_ped(s, origin).real = 1;
      for (const float a : {-0.01f, 0.0f, 0.005f, 1.5f, 2.995f, 3.0f, 3.01f})
        for (const float b : {-0.96f, -0.95f, -0.949f, 0.0f, 0.949f, 0.95f, 0.96f})
          add_ped(s, {origin.x + a * fx - b * fz, 0, origin.z + a * fz + b * fx}).real = 1;
      for (int k = 0; k < 16; ++k)
        for (const float r : {reach - 0.001f, reach, reach + 0.001f}) {
          const float turn = 0.3926991f * static_cast<float>(k);
          add_ped(s, {origin.x + r * std::cos(turn), 0, origin.z + r * std::sin(turn)}).real = 1;
        }
      peds_build_grid(s);
      const PedStripTest t{origin.x, origin.z, fx, fz, -fz, fx, 3.0f, 0.95f, 0.45f};
      PedBox held{origin.x - reach, origin.x + reach, origin.z - reach, origin.z + reach};
      for (const float a : {0.0f, 3.0f})
        for (const float b : {-0.95f, 0.95f}) {
          const float x = origin.x + a * fx - b * fz, z = origin.z + a * fz + b * fx;
          held = {std::min(held.x0, x), std::max(held.x1, x), std::min(held.z0, z), std::max(held.z1, z)};
        }
      for (const float grow : {-0.2f, -0.02f, -0.001f, 0.0f, 0.001f, 0.02f, 0.06f, 0.2f}) {
        SCOPED_TRACE(testing::Message() << "at " << origin.x << " heading " << heading << " grown " << grow);
        const PedBox box{held.x0 - grow, held.x1 + grow, held.z0 - grow, held.z1 + grow};
        expect_near_or_ahead(s, 0, box, t, close, strip);
        // The test without its reach, without its strip, and not a number.
        for (const PedStripTest& other : {PedStripTest{t.x, t.z, fx, fz, -fz, fx, 3.0f, 0.95f, -1.0f},
                                          PedStripTest{t.x, t.z, fx, fz, -fz, fx, 0.0f, 0.95f, 0.45f},
                                          PedStripTest{t.x, t.z, fx, fz, -fz, fx, 3.0f, std::nanf(""), 0.45f}})
          expect_near_or_ahead(s, 0, box, other, close, strip);
      }
    }
  EXPECT_GT(close, 1000);
  EXPECT_GT(strip, 2000);
}

TEST(GridPlaces, TheNeighboursNearOrAheadAtTheEdgesOfTheTest) {
  // A walker at (1.25, 1.25) facing +x, and neighbours exactly on each edge of the test: 3 m
  // ahead (out), 0.75 m aside (in), at the squared reach (in), level with it (in), and behind it
  // close by (in), then others in every cell around.
  PedsState s = state_on(one_lane());
  for (const Vec3 at : {Vec3{1.25f, 0, 1.25f}, Vec3{4.25f, 0, 1.25f}, Vec3{2.25f, 0, 2.0f}, Vec3{1.75f, 0, 1.5f},
                        Vec3{1.25f, 0, 0.5f}, Vec3{1.0f, 0, 1.25f}, Vec3{1.0f, 0, 0.5f}})
    add_ped(s, at).real = 1;
  for (int i = 0; i < 90; ++i) add_ped(s, {-1.9f + 0.1f * static_cast<float>(i), 0, 3.2f - 0.05f * static_cast<float>(i)}).real = 1;
  peds_build_grid(s);
  const PedStripTest t{1.25f, 1.25f, 1, 0, -0.0f, 1, 3.0f, 0.75f, 0.3125f};
  const PedBox box{-3, 6, -3, 6};
  int close = 0, strip = 0;
  expect_near_or_ahead(s, 0, box, t, close, strip);
  std::vector<PedNeighbour> got;
  ASSERT_GE(peds_near_or_ahead(s, 0, box, t, got), 4u);
  EXPECT_EQ(got[0].index, 2u);
  EXPECT_EQ(got[1].index, 3u);
  EXPECT_TRUE(got[1].close_by && got[1].in_strip);
  EXPECT_EQ(got[2].index, 4u);
  EXPECT_EQ(got[3].index, 5u);
  EXPECT_TRUE(got[3].close_by && !got[3].in_strip);
  // A strip length or a box side that is not a number, as the plain test takes it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  expect_near_or_ahead(s, 0, box, PedStripTest{1.25f, 1.25f, 1, 0, -0.0f, 1, nan, 0.75f, 0.3125f}, close, strip);
  for (const PedBox& b : {PedBox{nan, 6, -3, 6}, PedBox{-3, nan, -3, 6}, PedBox{-3, 6, nan, 6}, PedBox{-3, 6, -3, nan}})
    expect_near_or_ahead(s, 0, b, t, close, strip);
}

}  // namespace
}  // namespace brenvik::game
