#include "brenvik/game/physics/weld.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game::physics {
namespace {

TEST(WeldPositions, FirstKeptVertexWithinOneCentimetreWins) {
  const std::vector<Vec3> positions = {
      {0, 0, 0},
      {0.009f, 0, 0},     // welds to 0
      {0.0195f, 0, 0},    // beyond 0; the position before it was not kept: a vertex of its own
      {0.0205f, 0, 0},    // 1 mm from 2, in the next cell: welds to 2
      {0, 0, -0.0095f},   // across the cell border below the origin: welds to 0
      {5, 5, 5},
      {5, 5, 5.011f},     // just beyond the distance
  };
  const Welded welded = weld_positions(positions);
  EXPECT_EQ(welded.index, (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 2, 3}));
  ASSERT_EQ(welded.kept.size(), 4u);
  EXPECT_EQ(welded.kept[1], (Vec3{0.0195f, 0, 0}));
}

TEST(WeldPositions, AFineGroundPatchWeldsInProportionToItsVertices) {
  const auto patch = testkit::sim::fine_floor(70, 5.0f);
  std::vector<TriangleVertices> floors;
  patch.frame_cached_query({0, 0, 0}, 8.0f, floors);
  ASSERT_EQ(floors.size(), 9800u);
  std::vector<Vec3> positions;
  for (const auto& t : floors) positions.insert(positions.end(), t.begin(), t.end());
  const Welded welded = weld_positions(positions);
  EXPECT_EQ(welded.kept.size(), 71u * 71u);  // each grid corner once
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const Vec3& kept = welded.kept[welded.index[k]];
    ASSERT_NEAR(kept.x, positions[k].x, 0.01f);
    ASSERT_NEAR(kept.z, positions[k].z, 0.01f);
  }
  // A scan of every earlier vertex would make about 29,400 × 5,041 / 2 comparisons.
  EXPECT_LE(welded.comparisons, 2 * positions.size());
}

}  // namespace
}  // namespace brenvik::game::physics
