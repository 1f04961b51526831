// The despawn and realisation passes against their plain forms: the nearest focus point sought
// for every record, and the scores taken over the focus grid's walk and ranked by a stable sort
// of all records. A seeded crowd around eight focus points (so the grid is used) and one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "../../mod/peds_fixtures.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/focus/queries.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"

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

}  // namespace
}  // namespace brenvik::game
