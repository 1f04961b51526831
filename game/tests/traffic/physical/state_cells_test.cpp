#include "brenvik/game/traffic/physical/state_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/rng.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Clusters around a few places, points on cell edges and across zero, and records without a
// finite position.
std::vector<CarStateRecord> varied_records() {
  std::vector<CarStateRecord> out;
  core::XorShift64Star rng{0x5eed};
  const Vec3 centres[] = {{0, 0, 0}, {1000, 5, 1500}, {-250, 0, 40}, {31.9f, 0, -16}};
  for (int i = 0; i < 300; ++i) {
    const Vec3 c = centres[i % 4];
    out.push_back({{c.x + 120 * (rng.uniform() - 0.5f), c.y, c.z + 120 * (rng.uniform() - 0.5f)}, {0, 0, 1}, {}, 2, 1});
  }
  for (const float edge : {-32.0f, -16.0f, 0.0f, 16.0f, 32.0f, 1008.0f})
    out.push_back({{edge, 0, edge}, {0, 0, 1}, {}, 2, 1});
  out.push_back({{nan, 0, 3}, {0, 0, 1}, {}, 2, 1});
  out.push_back({{4, 0, inf}, {0, 0, 1}, {}, 2, 1});
  out.push_back({{-inf, 0, nan}, {0, 0, 1}, {}, 2, 1});
  return out;
}

bool finite_xz(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.z); }

// One close cluster (the table keeps its smallest cells), the varied records, and those with
// an outlier kilometres away (the cells widen).
std::vector<std::vector<CarStateRecord>> record_sets() {
  std::vector<CarStateRecord> cluster;
  for (int i = 0; i < 40; ++i)
    cluster.push_back({{-40.0f + 2.0f * static_cast<float>(i), 0, 17.5f - static_cast<float>(i % 7) * 5.0f}, {0, 0, 1}, {}, 2, 1});
  std::vector<CarStateRecord> outlier = varied_records();
  outlier.insert(outlier.begin() + 7, CarStateRecord{{-9.0e6f, 0, 4.0e7f}, {0, 0, 1}, {}, 2, 1});
  return {cluster, varied_records(), outlier};
}

TEST(StateCells, FindsEveryRecordThatThePlainSquareTestKeepsInListOrder) {
  float smallest = 1e30f, widest = 0;
  for (const std::vector<CarStateRecord>& records : record_sets()) {
    StateCells cells;
    cells.build(records);
    ASSERT_EQ(cells.size(), records.size());
    smallest = std::fmin(smallest, cells.cell_size());
    widest = std::fmax(widest, cells.cell_size());
    std::vector<std::uint32_t> near;
    struct Query {
      float x, z, half;
    };
    core::XorShift64Star rng{77};
    std::vector<Query> queries = {{0, 0, 0},     {0, 0, 16},       {16, 16, 0.001f}, {-250, 40, 45},
                                  {1000, 1500, 5}, {31.9f, -16, 100}, {5000, 5000, 10}, {0, 0, 1e6f}};
    for (int i = 0; i < 200; ++i)
      queries.push_back({1400 * rng.uniform() - 400, 1700 * rng.uniform() - 200, 60 * rng.uniform()});
    for (const Query& q : queries) {
      cells.near(q.x, q.z, q.half, near);
      // Ascending and each once: the callers visit candidates in list order.
      for (std::size_t n = 1; n < near.size(); ++n) ASSERT_LT(near[n - 1], near[n]);
      std::vector<bool> found(records.size(), false);
      for (const std::uint32_t k : near) found[k] = true;
      for (std::size_t k = 0; k < records.size(); ++k) {
        const Vec3& p = records[k].position;
        // Measured exactly: a rounded difference can put a record just outside on the edge.
        const bool inside = std::fabs(double{p.x} - q.x) <= q.half && std::fabs(double{p.z} - q.z) <= q.half;
        if (inside || !finite_xz(p)) {
          EXPECT_TRUE(found[k]) << k << " near (" << q.x << ", " << q.z << ") half " << q.half;
        } else if (found[k]) {
          // A candidate beyond the square lies at most a cell or two beyond it.
          EXPECT_LE(std::fabs(p.x - q.x), q.half + 2 * cells.cell_size()) << k;
          EXPECT_LE(std::fabs(p.z - q.z), q.half + 2 * cells.cell_size()) << k;
        }
      }
    }
  }
  EXPECT_EQ(smallest, StateCells::smallest_cell);
  EXPECT_GT(widest, 1000.0f);
}

TEST(StateCells, ARecordOnTheEdgeOfARoundedTestIsFoundWhenTheAskAllowsForTheRounding) {
  // 100 - (-1e-6) rounds to 100, so a rounded test keeps the middle record for the square of
  // half side 100 around x = 100, which in fact begins at 0, a cell boundary away from it. A
  // half side one step beyond 100 holds it exactly, and then it is found.
  const std::vector<CarStateRecord> records = {
      {{-16, 0, 0}, {0, 0, 1}, {}, 2, 1}, {{-1e-6f, 0, 0}, {0, 0, 1}, {}, 2, 1}, {{10, 0, 0}, {0, 0, 1}, {}, 2, 1}};
  ASSERT_EQ(std::fabs(records[1].position.x - 100.0f), 100.0f);
  StateCells cells;
  cells.build(records);
  std::vector<std::uint32_t> near;
  cells.near(100, 0, std::nextafter(100.0f, inf), near);
  EXPECT_EQ(std::ranges::count(near, 1u), 1);
  EXPECT_EQ(std::ranges::count(near, 2u), 1);
}

TEST(StateCells, ASquareNotFiniteOrCoveringEverythingGivesEveryRecord) {
  const std::vector<CarStateRecord> records = varied_records();
  StateCells cells;
  cells.build(records);
  std::vector<std::uint32_t> near;
  for (const auto& [x, z, half] : std::vector<std::tuple<float, float, float>>{{0, 0, inf}, {0, 0, nan}, {nan, 0, 5},
                                                                               {0, inf, 5}, {0, 0, 3e38f}}) {
    cells.near(x, z, half, near);
    ASSERT_EQ(near.size(), records.size()) << x << " " << z << " " << half;
    for (std::size_t k = 0; k < near.size(); ++k) EXPECT_EQ(near[k], k);
  }
  // Records spread beyond the float range are all candidates of any square.
  std::vector<CarStateRecord> spread = records;
  spread.push_back({{-3.0e38f, 0, 0}, {0, 0, 1}, {}, 2, 1});
  spread.push_back({{3.0e38f, 0, 0}, {0, 0, 1}, {}, 2, 1});
  cells.build(spread);
  cells.near(0, 0, 1, near);
  EXPECT_EQ(near.size(), spread.size());
}

TEST(StateCells, ABuildForgetsTheRecordsBefore) {
  StateCells cells;
  cells.build(varied_records());
  const std::vector<CarStateRecord> one = {{{500, 0, 500}, {0, 0, 1}, {}, 2, 1}};
  cells.build(one);
  std::vector<std::uint32_t> near;
  cells.near(0, 0, 100, near);
  EXPECT_TRUE(near.empty());
  cells.near(500, 500, 1, near);
  EXPECT_EQ(near, std::vector<std::uint32_t>{0});
}

}  // namespace
}  // namespace brenvik::game::traffic
