/*
 * Checks the index that tells which sections may lie near a point, built as a grid of cells over
 * the sections' ground rectangles. A ref is an entry's position in the list given to
 * build_tile_index, so the expected numbers are list positions and not group numbers. Sections
 * that cover very many cells are kept apart in wide_refs and join the result of every query.
 * Results are expected in ascending order, with wide refs merged in.
 */
#include "brenvik/sim/tile_index/tile_index.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::sim {
namespace {

TileIndexEntry entry(std::uint32_t group, std::uint32_t position, std::array<float, 4> bounds,
                     std::uint32_t section = 0, bool triangles = true) {
  return {group, position, section, triangles, bounds};
}

std::vector<std::uint32_t> refs(const RefList& list) { return {list.begin(), list.end()}; }

TEST(TileIndex, OneSectionGivesFourByTwoCells) {
  const std::vector<TileIndexEntry> entries{entry(3, 0, {0, 0, 100, 50})};
  const TileIndex index = build_tile_index(entries);
  // 100 / 32 is 3.1 and 50 / 32 is 1.6; rounded down plus one, that is 4 columns and 2 rows.
  EXPECT_FLOAT_EQ(index.cell_size, 32);
  EXPECT_EQ(index.columns, 4);
  EXPECT_EQ(index.rows, 2);
  EXPECT_EQ(refs(tile_index_query(index, 10, 10, 1)), std::vector<std::uint32_t>{0});
  EXPECT_EQ(refs(tile_index_query(index, 5000, -5000, 1)), std::vector<std::uint32_t>{0});  // clamped onto the border
}

TEST(TileIndex, LongExtentsWidenTheCells) {
  const std::vector<TileIndexEntry> entries{entry(1, 0, {0, 0, 10, 10}), entry(2, 0, {39990, 0, 40000, 10})};
  const TileIndex index = build_tile_index(entries);
  EXPECT_FLOAT_EQ(index.cell_size, 40000.0f / 1024.0f);
  // The far edge falls exactly on 1024 cell widths, so it needs one column more.
  EXPECT_EQ(index.columns, 1025);
  EXPECT_EQ(refs(tile_index_query(index, 5, 5, 1)), std::vector<std::uint32_t>{0});
  EXPECT_EQ(refs(tile_index_query(index, 39995, 5, 1)), std::vector<std::uint32_t>{1});
}

TEST(TileIndex, WideSectionsAreReturnedEverywhere) {
  // 17 x 16 cells of 32 m: 272 cells, at least 257.
  const std::vector<TileIndexEntry> entries{entry(1, 0, {0, 0, 17 * 32 - 1, 16 * 32 - 1}), entry(1, 1, {0, 0, 10, 10}),
                                            entry(2, 0, {2000, 2000, 2010, 2010})};
  // The 1 m taken off each side keeps the far edge in the 17th column; at 17 * 32 it would reach
  // an 18th.
  const TileIndex index = build_tile_index(entries);
  EXPECT_EQ(index.wide_refs, std::vector<std::uint32_t>{0});
  EXPECT_EQ(refs(tile_index_query(index, 2005, 2005, 1)), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(refs(tile_index_query(index, 5, 5, 40)), (std::vector<std::uint32_t>{0, 1}));
}

TEST(TileIndex, SectionsWithoutTrianglesAreNeverReturned) {
  const std::vector<TileIndexEntry> none{entry(1, 0, {0, 0, 10, 10}, 4, false)};
  const TileIndex empty = build_tile_index(none);
  EXPECT_EQ(empty.columns, 0);
  EXPECT_TRUE(tile_index_query(empty, 5, 5, 100).empty());
  // The entry keeps its ref although no query returns it.
  EXPECT_EQ(empty.refs.size(), 1u);
  EXPECT_TRUE(tile_index_query(build_tile_index({}), 0, 0, 1).empty());
}

TEST(TileIndex, BySectionSortsEqualNumbersByRef) {
  const std::vector<TileIndexEntry> entries{entry(1, 0, {0, 0, 1, 1}, 9), entry(2, 0, {0, 0, 1, 1}, 3),
                                            entry(2, 1, {0, 0, 1, 1}, 9)};
  const TileIndex index = build_tile_index(entries);
  const auto nines = tile_index_sections(index, 9);
  ASSERT_EQ(nines.size(), 2u);
  // Element 1 is the ref: entries 0 and 2 have section 9, entry 1 has section 3.
  EXPECT_EQ(nines[0][1], 0u);
  EXPECT_EQ(nines[1][1], 2u);
  EXPECT_TRUE(tile_index_sections(index, 4).empty());
}

TEST(TileIndex, ManyResultsSpillPastTheInlineList) {
  std::vector<TileIndexEntry> entries;
  for (std::uint32_t i = 0; i < 40; ++i) entries.push_back(entry(i, 0, {0, 0, 10, 10}));
  const TileIndex index = build_tile_index(entries);
  const auto found = refs(tile_index_query(index, 5, 5, 100));
  ASSERT_EQ(found.size(), 40u);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  EXPECT_EQ(refs(tile_index_query(index, NAN, 5, 1)).size(), 40u);  // a NaN box lands on cell 0
}

}  // namespace
}  // namespace brenvik::sim

namespace brenvik::sim {
namespace {

TEST(TileIndex, ASectionAcrossTheMapIsWideAndLeavesTheGridToTheRest) {
  std::vector<TileIndexEntry> entries;
  for (std::uint32_t i = 0; i < 100; ++i) {
    const float x = 100.0f * static_cast<float>(i % 10), z = 100.0f * static_cast<float>(i / 10);
    entries.push_back(entry(1, i, {x, z, x + 100, z + 100}));
  }
  entries.push_back(entry(2, 0, {-1e7f, -1e7f, 1e7f, 1e7f}));  // a crafted tile 20,000 km across
  entries.push_back(entry(3, 0, {0, 0, NAN, 50}));
  const TileIndex index = build_tile_index(entries);
  // Entries 100 and 101 are set aside before the grid is sized; otherwise 20,000 km / 1024 would
  // give cells of about 19.5 km.
  EXPECT_EQ(index.wide_refs, (std::vector<std::uint32_t>{100, 101}));
  EXPECT_FLOAT_EQ(index.cell_size, 32);
  EXPECT_EQ(index.columns, 32);
  EXPECT_EQ(index.rows, 32);
  // x = 150 is column 1 and z = 250 is row 2 of the 10 x 10 tiles: entry 2 * 10 + 1 = 21.
  EXPECT_EQ(refs(tile_index_query(index, 150, 250, 1)), (std::vector<std::uint32_t>{21, 100, 101}));
}

TEST(TileIndex, SectionsFarApartGetCellsInProportionToTheirNumber) {
  const std::vector<TileIndexEntry> entries{entry(1, 0, {0, 0, 10, 10}), entry(2, 0, {4e7f, 4e7f, 4e7f + 10, 4e7f + 10})};
  const TileIndex index = build_tile_index(entries);
  EXPECT_TRUE(index.wide_refs.empty());
  // At most 4229 elements. Dividing the extent by 1024 alone would give 1025 x 1025 cells, over a
  // million, for two sections.
  EXPECT_LE(index.cell_starts.size(), 4096u + 2 * 66 + 1);
  EXPECT_EQ(refs(tile_index_query(index, 5, 5, 1)), std::vector<std::uint32_t>{0});
  // Floats near 4e7 are 4 apart, so the box runs from +0 to +8 and the query point rounds to +4,
  // still inside.
  EXPECT_EQ(refs(tile_index_query(index, 4e7f + 5, 4e7f + 5, 1)), std::vector<std::uint32_t>{1});
}

TEST(TileIndex, OnlyWideSectionsStillAnswerEverywhere) {
  const std::vector<TileIndexEntry> entries{entry(1, 0, {-1e7f, -1e7f, 1e7f, 1e7f})};
  const TileIndex index = build_tile_index(entries);
  // An index without columns answers with nothing, so wide sections alone still get one cell.
  EXPECT_EQ(index.columns, 1);
  EXPECT_EQ(refs(tile_index_query(index, 5e6f, 0, 1)), std::vector<std::uint32_t>{0});
}

}  // namespace
}  // namespace brenvik::sim
