// The packed polylines of a graph, and its lengths and dead ends by id, give the very answers
// of the segments' own records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/core/rng.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "networks.hpp"

namespace brenvik::game::traffic {
namespace {

bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same(const Vec3& a, const Vec3& b) { return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z); }
bool same(const SegmentPlace& a, const SegmentPlace& b) { return same(a.point, b.point) && same(a.direction, b.direction); }

// A 6 x 6 corner of the benchmarks' city (curve points, signals, cycle paths, double lanes),
// and a bent road whose second lane leaves its junction at 40 degrees after a 3 m shift.
std::vector<RoadGraph> varied_graphs() {
  testkit::world::StreetGridOptions city = testkit::world::generated_city_streets();
  city.columns = city.rows = 6;
  city.double_lane_every = 2;
  test::RoadNetworkBuilder b;
  const auto a = b.node(-10000, 0), c = b.node(0, 0), d = b.node(7660, -6728);
  b.link(test::between(a, c).with_points({{-10000, 0, 0, 2000, 0, 900}, {-4000, 0, 1500, 2500, 0, -400}, {0, 0, 0, 2000, 0, -600}}));
  b.link(test::between(c, d).with_points({{0, 0, -300, 2553, 0, -2142}, {7660, 0, -6728, 2553, 0, -2142}}));
  return {test::build(city), test::build(b)};
}

// Distances that matter to a lookup on the segment: before it, -0, every point's own length
// (a piece's start), between points, the end and past it, the infinities and NaN.
std::vector<float> probes(const RoadSegment& segment) {
  std::vector<float> s = {-3.0f, -0.0f, 0.0f, segment.length, segment.length + 2.5f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (std::size_t k = 0; k < segment.lengths.size(); ++k) {
    s.push_back(segment.lengths[k]);
    if (k + 1 < segment.lengths.size()) s.push_back(segment.lengths[k] + 0.37f * (segment.lengths[k + 1] - segment.lengths[k]));
  }
  return s;
}

// Every lookup of the graph on every segment against the segment's own vectors; the count of
// segments read from a packed run.
std::size_t expect_vector_answers(const RoadGraph& g) {
  std::size_t packed = 0;
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    const RoadSegment& segment = g.segments[id];
    packed += packed_run(g, segment).n != 0 ? 1 : 0;
    for (const float s : probes(segment)) {
      EXPECT_TRUE(same(segment_point_at(g, id, s), segment_point_at(segment, s))) << id << " at " << s;
      EXPECT_TRUE(same(segment_frame_at(g, id, s), segment_frame_at(segment, s))) << id << " at " << s;
    }
  }
  return packed;
}

TEST(PackedPolylines, HoldEveryBuiltSegmentsPointsLengthsTangentsAndDirections) {
  // The run keeps the tangents and piece directions once, so that a record takes four cache
  // lines (a region holds 37,000 of them).
  EXPECT_LE(sizeof(RoadSegment), 256u);
  for (const RoadGraph& g : varied_graphs()) {
    ASSERT_GE(g.segments.size(), 3u);  // two lanes and their connector at least
    std::size_t total = 0;
    for (const RoadSegment& segment : g.segments) {
      const PackedRun run = packed_run(g, segment);
      ASSERT_EQ(run.n, segment.points.size());
      ASSERT_EQ(segment.packed_first, total);  // in id order, one after another
      total += run.n;
      for (std::size_t k = 0; k < run.n; ++k) {
        EXPECT_TRUE(same(run.lengths[k], segment.lengths[k]));
        EXPECT_TRUE(same(run.points[k].point, segment.points[k]));
        EXPECT_TRUE(same(run.tangents[k], polyline_tangent(segment.points, k)));
        EXPECT_TRUE(same(run.points[k].direction, computed_piece_direction(segment, k + 1 < run.n ? k : run.n - 2)));
      }
    }
    EXPECT_EQ(g.packed_points.size(), total);
    EXPECT_EQ(g.packed_lengths.size(), total);
    EXPECT_EQ(g.packed_tangents.size(), total);
  }
}

// The walk to a packed run's piece stops where the search for the first length above s does,
// however unevenly the points lie: crowded at either end, pieces of length 0 (repeated lengths,
// a run of length 0), two points only, lengths near the largest float and below the smallest
// normal one, a long run of random steps and repeats, a total above the last length; at every
// length and the floats on either side of it, between them, at both ends and at -0, clamped as
// the lookups clamp.
TEST(PackedPolylines, TheWalkToAPieceFindsTheSearchsPiece) {
  std::vector<std::vector<float>> runs = {
      {0, 10},           {0, 0},           {0, 0, 0, 0},          {0, 1, 2, 3, 4, 5},
      {0, 0.1f, 0.2f, 0.3f, 50, 100},      {0, 90, 99, 99.5f, 99.9f, 100},
      {0, 5, 5, 5, 10, 10, 20},            {0, 0, 7, 7, 30},      {0, 1e-7f, 3e-7f, 1e-3f},
      {0, 1e30f, 1e38f, 2e38f, 2.2e38f},   {0, 1e-45f, 1e-45f, 3e-44f, 1e-39f}, {0, 1e5f, 1e5f + 0.0078125f, 1e7f}};
  core::XorShift64Star rng(19);
  std::vector<float> random_run = {0};
  for (int i = 0; i < 400; ++i) random_run.push_back(random_run.back() + (rng.below(5) == 0 ? 0.0f : rng.uniform(0, 30)));
  runs.push_back(random_run);
  const auto searched = [](const std::vector<float>& lengths, float s) {
    const auto above = std::upper_bound(lengths.begin(), lengths.end(), s);
    const std::size_t k = above == lengths.begin() ? 0 : static_cast<std::size_t>(above - lengths.begin()) - 1;
    return std::min(k, lengths.size() - 2);
  };
  int compared = 0;
  for (const std::vector<float>& lengths : runs) {
    for (const float total : {lengths.back(), lengths.back() * 1.5f + 1}) {
      std::vector<float> at = {0.0f, -0.0f, total, std::nextafter(total, 0.0f)};
      for (std::size_t k = 0; k < lengths.size(); ++k) {
        at.push_back(lengths[k]);
        at.push_back(std::nextafter(lengths[k], 0.0f));
        at.push_back(std::nextafter(lengths[k], total));
        if (k + 1 < lengths.size()) at.push_back(lengths[k] + 0.5f * (lengths[k + 1] - lengths[k]));
      }
      for (int i = 1; i < 40; ++i) at.push_back(total / 40 * static_cast<float>(i));
      for (const float s : at) {
        const float clamped = core::fclamp(s, 0.0f, total);
        ASSERT_EQ(ordered_piece(lengths.data(), lengths.size(), total, clamped), searched(lengths, clamped))
            << lengths.size() << " lengths to " << lengths.back() << ", total " << total << ", at " << clamped;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 4000);
}

TEST(PackedPolylines, GiveTheVectorsPointsAndFramesOnBuiltGraphs) {
  for (const RoadGraph& g : varied_graphs()) EXPECT_EQ(expect_vector_answers(g), g.segments.size());
}

// A frame shift moves every point: packed again, the runs follow the vectors (and before that
// they still held the old points, which is why a changed graph is packed again).
TEST(PackedPolylines, PackedAgainAfterTheGraphsPointsMoveTheyFollow) {
  for (RoadGraph g : varied_graphs()) {
    const Vec3 offset{-812.5f, 3.25f, 1290.75f};
    for (RoadSegment& segment : g.segments)
      for (Vec3& p : segment.points) p = p - offset;
    const SegmentId id = 1;
    const float s = 0.4f * g.segments[id].length;
    EXPECT_FALSE(same(segment_point_at(g, id, s), segment_point_at(g.segments[id], s)));
    pack_polylines(g);
    EXPECT_EQ(expect_vector_answers(g), g.segments.size());
  }
}

// Segments without a run answer from their vectors: one made by hand (kept tangents and
// directions left out), one whose run lies outside the graph's arrays, and a whole graph without
// packed arrays.
TEST(PackedPolylines, SegmentsWithoutARunAnswerFromTheirVectors) {
  RoadGraph g = varied_graphs()[1];
  RoadSegment by_hand;
  by_hand.points = {{0, 0, 0}, {4, 0, 1}, {9, 1, 1}, {9, 1, 1}, {12, 1, 6}};
  by_hand.lengths = {0};
  for (std::size_t k = 1; k < by_hand.points.size(); ++k)
    by_hand.lengths.push_back(by_hand.lengths.back() + length(by_hand.points[k] - by_hand.points[k - 1]));
  by_hand.length = by_hand.lengths.back();
  g.segments.push_back(by_hand);
  RoadSegment stray = g.segments[0];
  stray.packed_first = static_cast<std::uint32_t>(g.packed_points.size());
  g.segments.push_back(stray);
  EXPECT_EQ(expect_vector_answers(g), g.segments.size() - 2);
  RoadGraph bare = g;
  bare.packed_lengths.clear();
  bare.packed_points.clear();
  bare.packed_tangents.clear();
  EXPECT_EQ(expect_vector_answers(bare), 0u);
  pack_polylines(g);  // the hand-made one gets a run too, with the tangents and directions computed
  EXPECT_EQ(expect_vector_answers(g), g.segments.size());
}

// A segment whose vectors were given a point more (or one fewer) after the packing has a run of
// its new count once the graph is packed again. (A lookup does not compare the run with the
// vectors: that would read another line of the record each time. Whoever changes a built graph
// packs it again.)
TEST(PackedPolylines, PackedAgainAfterAPointIsAddedOrRemovedTheRunsFollowTheVectors) {
  for (const bool more : {true, false}) {
    RoadGraph g = varied_graphs()[0];
    SegmentId id = 0;
    while (g.segments[id].points.size() < 3) ++id;  // a curve, so that one point can go
    RoadSegment& segment = g.segments[id];
    const std::size_t k = 1;
    if (more) {
      const Vec3 mid = (segment.points[k] + segment.points[k + 1]) * 0.5f;
      const Vec3 raised = mid + Vec3{0, 1.5f, 0};
      segment.points.insert(segment.points.begin() + k + 1, raised);
    } else {
      segment.points.erase(segment.points.begin() + k);
    }
    segment.lengths = {0};
    for (std::size_t j = 1; j < segment.points.size(); ++j)
      segment.lengths.push_back(segment.lengths.back() + length(segment.points[j] - segment.points[j - 1]));
    segment.length = segment.lengths.back();
    ASSERT_NE(segment.points.size(), segment.packed_count);
    pack_polylines(g);
    EXPECT_EQ(g.segments[id].packed_count, g.segments[id].points.size()) << more;
    EXPECT_EQ(expect_vector_answers(g), g.segments.size()) << more;
  }
}

// The lengths and dead ends by id are the records' own, on built graphs, after a change packed
// again, and from the records themselves for a graph whose copies do not cover every segment.
TEST(PackedPolylines, LengthsAndDeadEndsByIdAreTheRecords) {
  const auto expect_records = [](const RoadGraph& g) {
    std::size_t dead = 0;
    for (SegmentId id = 0; id < g.segments.size(); ++id) {
      EXPECT_TRUE(same(segment_length(g, id), g.segments[id].length)) << id;
      EXPECT_EQ(leads_nowhere(g, id), g.segments[id].next.empty()) << id;
      dead += g.segments[id].next.empty() ? 1 : 0;
    }
    return dead;
  };
  for (RoadGraph g : varied_graphs()) {
    EXPECT_EQ(g.segment_lengths.size(), g.segments.size());
    EXPECT_EQ(g.dead_ends.size(), g.segments.size());
    expect_records(g);
    // A lane cut off, a length changed: packed again, the copies follow.
    g.segments[0].next.clear();
    g.segments[0].length += 1.5f;
    EXPECT_FALSE(same(segment_length(g, 0), g.segments[0].length));
    pack_polylines(g);
    EXPECT_GE(expect_records(g), 1u);
    RoadSegment extra = g.segments[0];
    extra.length = 7.25f;
    extra.next = {0};
    g.segments.push_back(extra);
    expect_records(g);
  }
}

TEST(PackedPolylinesDeathTest, LengthsAndDeadEndsStopOnAnIdOutOfRange) {
  const RoadGraph g = varied_graphs()[1];
  const auto past = static_cast<SegmentId>(g.segments.size());
  EXPECT_DEATH(segment_length(g, past), "segment index out of bounds");
  EXPECT_DEATH(leads_nowhere(g, past), "segment index out of bounds");
}

}  // namespace
}  // namespace brenvik::game::traffic
