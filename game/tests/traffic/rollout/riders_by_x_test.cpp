#include "brenvik/game/traffic/rollout/riders_by_x.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "brenvik/core/rng.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

bool finite_rider(const Obstacle& o) {
  return std::isfinite(o.position.x) && std::isfinite(o.position.z) && std::isfinite(o.half_length);
}

// The riders near (x, z) answer for the walk's square test |dx| <= reach, |dz| <= reach: each
// rider that passes it is found, in list order, and those far beyond it are not.
TEST(RidersByX, FindsEveryRiderThatTheSquareTestPassesAndNoFarOnes) {
  core::XorShift64Star rng(7);
  std::vector<Obstacle> riders;
  for (int i = 0; i < 160; ++i) {
    const float x = 1000 + 200 * rng.uniform(), z = -100 + 200 * rng.uniform();
    riders.push_back({{x, 0, z}, {}, 0.5f + rng.uniform(), 0.3f, 3});
  }
  // Several at one x, and riders the index cannot file.
  for (int i = 0; i < 6; ++i) riders.push_back({{1100, 0, 10.0f * static_cast<float>(i)}, {}, 0.9f, 0.3f, 3});
  riders.push_back({{nan, 0, 0}, {}, 0.9f, 0.3f, 3});
  riders.push_back({{1100, 0, inf}, {}, 0.9f, 0.3f, 3});
  riders.push_back({{1100, 0, 0}, {}, nan, 0.3f, 3});
  std::rotate(riders.begin(), riders.end() - 3, riders.end());  // the odd ones first in the list
  RidersByX index;
  index.build(riders);
  ASSERT_EQ(index.size(), riders.size());
  float longest = 0;
  for (const Obstacle& o : riders)
    if (finite_rider(o)) longest = std::fmax(longest, o.half_length);
  EXPECT_EQ(index.longest(), longest);

  struct Query {
    float x, z, reach;
  };
  std::vector<Query> queries{{1100, 0, 0}, {1100, 20, 10}, {900, 0, 5}, {1100, 0, 500}, {1050, -50, 30.5f}};
  for (int i = 0; i < 200; ++i) queries.push_back({980 + 240 * rng.uniform(), -120 + 240 * rng.uniform(), 60 * rng.uniform()});
  // Queries whose window ends fall exactly on riders, one way and the other.
  for (int i = 0; i < 40; ++i) {
    const Obstacle& o = riders[3 + rng.index_below(160)];
    const float reach = 40 * rng.uniform();
    const float sign = i % 2 == 0 ? 1.0f : -1.0f;
    queries.push_back({i % 4 < 2 ? o.position.x + sign * reach : o.position.x, i % 4 < 2 ? o.position.z : o.position.z - sign * reach, reach});
  }
  std::vector<std::uint32_t> found;
  std::size_t passed_total = 0, left_out = 0;
  for (const Query& q : queries) {
    index.near(q.x, q.z, q.reach, found);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
    for (std::size_t i = 0; i < riders.size(); ++i) {
      const Obstacle& o = riders[i];
      const bool passes = !(std::fabs(o.position.x - q.x) > q.reach || std::fabs(o.position.z - q.z) > q.reach);
      const bool listed = std::binary_search(found.begin(), found.end(), static_cast<std::uint32_t>(i));
      if (!finite_rider(o) || passes) {
        EXPECT_TRUE(listed) << i << " near " << q.x << ", " << q.z << " within " << q.reach;
        passed_total += passes ? 1 : 0;
      } else if (std::fabs(o.position.x - q.x) > 1.01f * q.reach + 20 || std::fabs(o.position.z - q.z) > 1.01f * q.reach + 20) {
        EXPECT_FALSE(listed) << i << " near " << q.x << ", " << q.z << " within " << q.reach;
        ++left_out;
      }
    }
  }
  EXPECT_GT(passed_total, 1000u);  // the queries find riders...
  EXPECT_GT(left_out, 10000u);     // ...and leave far ones out
  // A query the index cannot place lists every rider.
  for (const Query q : {Query{nan, 0, 10}, Query{1100, inf, 10}, Query{1100, 0, nan}, Query{1100, 0, inf}}) {
    index.near(q.x, q.z, q.reach, found);
    EXPECT_EQ(found.size(), riders.size());
  }
  index.build({});
  index.near(1100, 0, 10, found);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(index.longest(), 0.0f);
}

// The riders a window finds are exactly those of the plain filter of the list (a position within
// the window on both axes, or not finite), sorted: in a crowd where most riders share the
// window's span of x, spread wide, at negative coordinates and at equal coordinates on the
// window's edges.
TEST(RidersByX, AWindowFindsWhatThePlainFilterOfTheListFinds) {
  struct Layout {
    const char* name;
    float x0, z0, size;  // riders uniform over [x0, x0 + size] x [z0, z0 + size]
    bool on_edges;       // x and z on multiples of 16 m, which the windows end on
  };
  const Layout layouts[] = {{"crowd", 500, 300, 90, false},
                            {"spread", -40000, -40000, 80000, false},
                            {"negative", -1000, -2000, 300, false},
                            {"edges", -64, -64, 128, true}};
  core::XorShift64Star rng(24301);
  for (const Layout& layout : layouts) {
    std::vector<Obstacle> riders;
    for (int i = 0; i < 300; ++i) {
      float x = layout.x0 + layout.size * rng.uniform(), z = layout.z0 + layout.size * rng.uniform();
      if (layout.on_edges) {
        x = 16 * std::round(x / 16);
        z = 16 * std::round(z / 16);
      }
      riders.push_back({{x, 0, z}, {}, 0.9f, 0.3f, 3});
    }
    riders[17].position.x = nan;
    riders[40].half_length = inf;
    RidersByX index;
    index.build(riders);
    std::vector<std::uint32_t> found, plain;
    std::size_t listed = 0;
    for (int q = 0; q < 400; ++q) {
      const Obstacle& at = riders[rng.index_below(riders.size())];
      const float reach = (q % 3 == 0 ? 0.02f : 0.3f) * layout.size * rng.uniform();
      std::array<float, 4> w = RidersByX::window_of(at.position.x, at.position.z, reach);
      // Windows that end on riders, of a span of x holding a third of them and of one holding most.
      const float span = q % 4 == 0 ? 16.0f : 48.0f;
      const float z = at.position.z, below = q % 8 < 4 ? reach : 0, above = q % 8 < 4 ? 0 : reach;
      if (layout.on_edges && q % 2 == 0) w = {at.position.x - span, z - below, at.position.x + span, z + above};
      if (q == 0) w = {layout.x0 - 1e9f, layout.z0, layout.x0 + 1e9f, layout.z0 + layout.size / 2};
      if (!std::isfinite(at.position.x)) continue;
      index.within(w, found);
      plain.clear();
      for (std::size_t i = 0; i < riders.size(); ++i) {
        const Obstacle& o = riders[i];
        const bool inside = o.position.x >= w[0] && o.position.x <= w[2] && o.position.z >= w[1] && o.position.z <= w[3];
        if (!finite_rider(o) || inside) plain.push_back(static_cast<std::uint32_t>(i));
      }
      ASSERT_EQ(found, plain) << layout.name << " query " << q << ": [" << w[0] << ", " << w[2] << "] x [" << w[1]
                              << ", " << w[3] << "]";
      listed += plain.size();
    }
    EXPECT_GT(listed, 400u * 3) << layout.name;  // the windows hold riders beyond the two unfiled
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
