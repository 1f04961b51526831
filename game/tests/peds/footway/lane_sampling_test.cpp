#include "brenvik/game/peds/footway/lane_sampling.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

PavementLane lane_of(std::vector<Vec3> points) {
  PavementLane lane;
  lane.lengths.push_back(0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const float dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y,
                dz = points[i].z - points[i - 1].z;
    lane.lengths.push_back(lane.lengths.back() + std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  lane.length = lane.lengths.back();
  lane.points = std::move(points);
  return lane;
}

TEST(LaneSampling, PointAtClampsAndInterpolates) {
  // An L: 4 m along x, then a repeated point, then 6 m along z.
  const auto lane = lane_of({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 6}});
  struct Case {
    float s;
    Vec3 point, tangent;
  };
  const Case table[] = {
      {-3.0f, {0, 0, 0}, {1, 0, 0}},
      {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}, {1, 0, 0}},
      {1.0f, {1, 0, 0}, {1, 0, 0}},
      {4.0f, {4, 0, 0}, {0, 0, 1}},  // the first entry equal to s: the zero-length segment
      {7.0f, {4, 0, 3}, {0, 0, 1}},
      {10.0f, {4, 0, 6}, {0, 0, 1}},  // the very end uses the last segment
      {15.0f, {4, 0, 6}, {0, 0, 1}},
  };
  for (const auto& c : table) {
    const auto at = lane_point_at(lane, c.s);
    EXPECT_EQ(at.point, c.point) << c.s;
    EXPECT_EQ(at.tangent, c.tangent) << c.s;
  }
  // Exactly at a point's arc length gives that point, with the direction of the segment it starts.
  const auto slanted = lane_of({{0, 0, 0}, {3, 4, 0}, {3, 4, 10}});
  EXPECT_EQ(lane_point_at(slanted, 5.0f).point, (Vec3{3, 4, 0}));
  EXPECT_EQ(lane_point_at(slanted, 5.0f).tangent, (Vec3{0, 0, 1}));
  EXPECT_EQ(lane_point_at(slanted, 2.5f).tangent, (Vec3{0.6f, 0.8f, 0}));
}

TEST(LaneSampling, ProjectFindsTheNearestHorizontalPoint) {
  const auto straight = lane_of({{0, 0, 0}, {10, 0, 0}});
  struct Case {
    float x, z, s, distance;
  };
  const Case table[] = {
      {5, 3, 5, 3},     // beside the middle
      {13, 4, 10, 5},   // beyond the end: the end point
      {-6, -8, 0, 10},  // before the start
  };
  for (const auto& c : table) {
    const auto p = lane_project(straight, c.x, c.z);
    EXPECT_FLOAT_EQ(p.s, c.s) << c.x;
    EXPECT_FLOAT_EQ(p.distance, c.distance) << c.x;
  }
  // Height plays no part, and of two equally near segments the earlier wins.
  const auto raised = lane_of({{0, 5, 0}, {10, 5, 0}, {10, 5, 10}});
  EXPECT_FLOAT_EQ(lane_project(raised, 12, -2).s, 10.0f);
  const auto hairpin = lane_of({{0, 0, 1}, {10, 0, 1}, {10, 0, -1}, {0, 0, -1}});
  const auto p = lane_project(hairpin, 5, 0);
  EXPECT_FLOAT_EQ(p.s, 5.0f);
  EXPECT_FLOAT_EQ(p.distance, 1.0f);
  // A single point: s 0 at the largest finite distance.
  const auto single = lane_of({{1, 2, 3}});
  EXPECT_EQ(lane_project(single, 0, 0).distance, std::numeric_limits<float>::max());
  EXPECT_EQ(lane_point_at(single, 4.0f).point, (Vec3{1, 2, 3}));
}

// The plain projection: every segment's distance, the first of the least.
LaneProjection plain_project(const PavementLane& lane, float x, float z) {
  const auto& p = lane.points;
  if (p.size() == 1) return {0.0f, std::numeric_limits<float>::max()};
  LaneProjection best{0.0f, 0.0f};
  bool found = false;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const float dx = p[i + 1].x - p[i].x, dz = p[i + 1].z - p[i].z;
    const float dd = dx * dx + dz * dz;
    const float h = dd > 1e-8f ? core::fclamp(((x - p[i].x) * dx + (z - p[i].z) * dz) / dd, 0.0f, 1.0f) : 0.0f;
    const float ex = x - (p[i].x + h * dx), ez = z - (p[i].z + h * dz);
    const float distance = std::sqrt(ex * ex + ez * ez);
    if (!found || distance < best.distance) {
      best = {lane.lengths[i] + h * (lane.lengths[i + 1] - lane.lengths[i]), distance};
      found = true;
    }
  }
  return best;
}

void expect_projects_as_plain(const PavementLane& lane, float x, float z) {
  const LaneProjection fast = lane_project(lane, x, z), plain = plain_project(lane, x, z);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.s), std::bit_cast<std::uint32_t>(plain.s)) << x << " " << z;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.distance), std::bit_cast<std::uint32_t>(plain.distance)) << x << " " << z;
}

// Segments whose squares do not beat the best's, passed over without the root, leave the
// projection as reading every segment gives it: a table of lanes with equal, nearly equal and
// degenerate segments and points on, beside and far from them, then seeded city-like lanes.
TEST(LaneSampling, ProjectGivesWhatReadingEverySegmentGives) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<PavementLane> lanes = {
      lane_of({{0, 0, 1}, {10, 0, 1}, {10, 0, -1}, {0, 0, -1}}),           // a hairpin: equal segments
      lane_of({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 6}, {4, 0, 6}}),    // repeated points
      lane_of({{0, 0, 0}, {10, 0, 0}, {0, 0, 0.001f}, {10, 0, 0.002f}}),  // nearly on top of each other
      lane_of({{4000, 0, 4000}, {4000.5f, 0, 4000}, {4001, 0, 4000.0005f}, {4001.5f, 0, 4000}, {4100, 0, 4100}}),
      lane_of({{-3, 0, 0}, {0, 0, 3}, {3, 0, 0}, {0, 0, -3}, {-3, 0, 0}}),  // a closed diamond
  };
  const float points[][2] = {{5, 0},       {5, 3},       {0, 0},        {10, 0},    {-1, -1}, {4000.7f, 4000.1f},
                             {4000, 4000}, {4050, 4050}, {4001, 4100},  {1e6f, 0},  {0, 0.0015f}, {2, 1},
                             {nan, 0},     {0, inf},     {-inf, inf},   {1.5f, 1.5f}, {4, 3}, {-2000, 9000}};
  for (std::size_t l = 0; l < lanes.size(); ++l)
    for (const auto& q : points) {
      SCOPED_TRACE(l);
      expect_projects_as_plain(lanes[l], q[0], q[1]);
    }
  // Seeded: winding lanes of 2 to 80 points with steps of centimetres to tens of metres around
  // the city's coordinates, each asked from points near and far.
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> unit(-1, 1), place(0, 4000);
  for (int k = 0; k < 300; ++k) {
    const int n = 2 + k % 79;
    const float step = k % 3 == 0 ? 0.05f : (k % 3 == 1 ? 2.0f : 30.0f);
    std::vector<Vec3> pts{{place(rng), 0, place(rng)}};
    for (int i = 1; i < n; ++i) pts.push_back({pts.back().x + step * unit(rng), 0, pts.back().z + step * unit(rng)});
    const PavementLane lane = lane_of(pts);
    for (int j = 0; j < 20; ++j) {
      const Vec3& near = pts[static_cast<std::size_t>(j) % pts.size()];
      const float spread = j % 2 == 0 ? step : 100 * step;
      expect_projects_as_plain(lane, near.x + spread * unit(rng), near.z + spread * unit(rng));
    }
  }
}

TEST(LaneSamplingDeathTest, ALaneWithoutPointsStops) {
  EXPECT_DEATH(lane_point_at(PavementLane{}, 0.0f), "lanes have points");
  EXPECT_DEATH(lane_project(PavementLane{}, 0.0f, 0.0f), "lanes have points");
}

}  // namespace
}  // namespace brenvik::game
