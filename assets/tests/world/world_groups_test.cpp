/*
 * Checks the two layouts of the groups index, plain and BIG2, and the lookup that turns a group
 * centre into a position relative to an origin. A GroupsSpec is written to bytes by the testkit,
 * then parsed and compared field by field, or damaged so that the exact error chain can be
 * compared. Plain centres are stored in units of 32, BIG2 centres unscaled. In both, the tile list
 * has one slot per number from first_tile to last_tile, and a slot whose group word is zero stays
 * empty.
 */
#include "brenvik/assets/world/groups.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/testkit/world/groups.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using namespace testkit::world;
using Chain = std::vector<std::string>;

// Four cells match the inclusive range 10 to 13. The second has centres but group word 0, and the
// first group's 32767 is the largest signed 16-bit centre.
GroupsSpec sample_spec() {
  GroupsSpec spec;
  spec.first_tile = 10;
  spec.last_tile = 13;
  spec.groups = {{-1, 32767, 1, 2, 3, 4}, {100, -200, 5, 6, 7, 8}};
  spec.cells = {{4, 5, 1, 9, 10}, {7, 7, 0, 1, 1}, {-3, 6, 2, 11, 12}, {0, 0, 0, 0, 0}};
  spec.table_entries = 3;
  return spec;
}

void expect_error(const core::Result<GroupsIndex>& result, const Chain& chain) {
  // A failure here leaves just this helper, before the error of a successful result could be read;
  // the calling test goes on.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), chain);
}

TEST(GroupsPlain, ReadsGroupsAndCellsFieldByField) {
  auto index = parse_groups_dat(groups_plain(sample_spec()));
  ASSERT_TRUE(index) << index.error().full();
  EXPECT_EQ(index->first_tile, 10u);
  ASSERT_EQ(index->groups.size(), 2u);
  const auto& g = index->groups[0];
  EXPECT_EQ(g.centre_x, -32.0f);
  // The stored centre times 32: 32767 * 32 = 1048544, which is past the range of 16 bits.
  EXPECT_EQ(g.centre_z, 1048544.0f);
  EXPECT_EQ(g.word_a, 1);
  EXPECT_EQ(g.word_b, 2);
  EXPECT_EQ(g.value_c, 3u);
  EXPECT_EQ(g.value_d, 4u);
  EXPECT_EQ(index->groups[1].centre_x, 3200.0f);
  EXPECT_EQ(index->groups[1].centre_z, -6400.0f);
  ASSERT_EQ(index->tiles.size(), 4u);
  ASSERT_TRUE(index->tiles[0]);
  EXPECT_EQ(index->tiles[0]->centre_x, 128.0f);
  EXPECT_EQ(index->tiles[0]->centre_z, 160.0f);
  EXPECT_EQ(index->tiles[0]->group, 1u);
  EXPECT_EQ(index->tiles[0]->value_b, 9u);
  EXPECT_EQ(index->tiles[0]->value_c, 10);
  EXPECT_FALSE(index->tiles[1]);  // group word 0 despite non-zero centres
  ASSERT_TRUE(index->tiles[2]);
  EXPECT_EQ(index->tiles[2]->centre_x, -96.0f);
  // The group word is kept as stored and not turned into a zero-based index: with two groups, 2 is
  // still accepted.
  EXPECT_EQ(index->tiles[2]->group, 2u);
  EXPECT_FALSE(index->tiles[3]);
}

TEST(GroupsPlain, TheSkippedTableOnlyMovesTheCells) {
  auto spec = sample_spec();
  spec.table_entries = 0;
  auto without = parse_groups_dat(groups_plain(spec));
  spec.table_entries = 17;
  auto with = parse_groups_dat(groups_plain(spec));
  ASSERT_TRUE(without && with);
  ASSERT_EQ(without->tiles.size(), with->tiles.size());
  for (std::size_t i = 0; i < with->tiles.size(); ++i) {
    ASSERT_EQ(without->tiles[i].has_value(), with->tiles[i].has_value());
    if (with->tiles[i]) {
      EXPECT_EQ(without->tiles[i]->value_b, with->tiles[i]->value_b);
    }
  }
}

TEST(GroupsPlain, SizeChecksNameTheRegion) {
  GroupsSpec one;
  one.first_tile = one.last_tile = 5;
  one.cells = {{1, 1, 3, 0, 0}};
  Bytes exact = groups_plain(one);
  // 28 bytes of header and one 10-byte cell.
  ASSERT_EQ(exact.size(), 38u);
  auto ok = parse_groups_dat(exact);
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->tiles.size(), 1u);
  expect_error(parse_groups_dat(std::span(exact).first(37)), {"groups.dat tiles at 0x1c+0xa overruns 0x25"});

  Bytes trailing = exact;
  trailing.insert(trailing.end(), 5, 0xAB);
  EXPECT_TRUE(parse_groups_dat(trailing));

  expect_error(parse_groups_dat(Bytes{'B', 'I', 'G'}), {"groups.dat header at 0x0+0x1c overruns 0x3"});
  expect_error(parse_groups_dat(Bytes{}), {"groups.dat header at 0x0+0x1c overruns 0x0"});
  expect_error(parse_groups_dat(std::span(exact).first(27)), {"groups.dat header at 0x0+0x1c overruns 0x1b"});

  Bytes magic = exact;
  magic[3] = 1;
  expect_error(parse_groups_dat(magic), {"groups.dat: bad magic"});

  GroupsSpec backwards;
  backwards.first_tile = 6;
  backwards.last_tile = 5;
  expect_error(parse_groups_dat(groups_plain(backwards)), {"groups.dat: bad tile range"});
  expect_error(parse_groups_dat(groups_big2(backwards, Payload::plain)), {"groups.dat: bad tile range"});

  // Counts near 2^32 must not wrap the size test.
  GroupsSpec huge;
  huge.first_tile = 0;
  huge.last_tile = 0xFFFFFFFF;
  // The range 0 to 0xFFFFFFFF is 2^32 cells, a count that would itself be 0 in 32 bits; at 10
  // bytes each it gives 0xa00000000.
  expect_error(parse_groups_dat(groups_plain(huge)), {"groups.dat tiles at 0x1c+0xa00000000 overruns 0x1c"});
}

TEST(GroupsBig2, ReadsBothPayloadsFieldByField) {
  GroupsSpec spec = sample_spec();
  // 2^24 - 1 is the largest centre accepted on either side of zero, and a float holds it exactly.
  spec.groups[0].centre_x = 16777215;
  spec.groups[0].centre_z = -16777215;
  for (auto payload : {Payload::plain, Payload::zstd}) {
    Bytes body = groups_big2_body(spec);
    body.insert(body.end(), 3, 0);  // trailing bytes after the last cell
    const Bytes file = versioned_file(big2_magic, body, payload);
    auto index = parse_groups_dat(file);
    ASSERT_TRUE(index) << index.error().full();
    EXPECT_EQ(index->first_tile, 10u);
    ASSERT_EQ(index->groups.size(), 2u);
    EXPECT_EQ(index->groups[0].centre_x, 16777215.0f);
    EXPECT_EQ(index->groups[0].centre_z, -16777215.0f);
    // The BIG2 records do not carry these two words, so they read as 0 although the spec sets 1
    // and 2.
    EXPECT_EQ(index->groups[0].word_a, 0);
    EXPECT_EQ(index->groups[0].word_b, 0);
    EXPECT_EQ(index->groups[0].value_c, 3u);
    EXPECT_EQ(index->groups[0].value_d, 4u);
    EXPECT_EQ(index->groups[1].centre_x, 100.0f);
    ASSERT_EQ(index->tiles.size(), 4u);
    ASSERT_TRUE(index->tiles[2]);
    EXPECT_EQ(index->tiles[2]->centre_x, -3.0f);
    EXPECT_EQ(index->tiles[2]->centre_z, 6.0f);
    EXPECT_EQ(index->tiles[2]->group, 2u);
    EXPECT_EQ(index->tiles[2]->value_b, 11u);
    EXPECT_EQ(index->tiles[2]->value_c, 12);
    EXPECT_FALSE(index->tiles[1]);
  }
}

TEST(GroupsBig2, CentresMustStayBelowTwoToTheTwentyFourth) {
  struct Case {
    std::int32_t centre;
    bool in_group;
  };
  // Above 2^24 a float no longer holds every integer, and the limit itself is already refused. The
  // smallest int32 is a case of its own because its magnitude does not fit in an int32.
  for (const auto c : {Case{16777216, true}, Case{-16777216, true}, Case{16777216, false},
                       Case{std::numeric_limits<std::int32_t>::min(), false}}) {
    GroupsSpec spec;
    spec.first_tile = spec.last_tile = 1;
    spec.groups = {{0, 0}};
    spec.cells = {{0, 0, 0}};  // an absent cell: its centre is still checked
    (c.in_group ? spec.groups[0].centre_z : spec.cells[0].centre_x) = c.centre;
    expect_error(parse_groups_dat(groups_big2(spec, Payload::plain)),
                 {fmt::format("groups.dat: centre {} cm beyond ±16777216 cm", c.centre)});
  }
}

TEST(GroupsBig2, SizeChecksAndWrapperErrors) {
  GroupsSpec spec;
  spec.first_tile = spec.last_tile = 7;
  spec.cells = {{1, 2, 3, 4, 5}};
  auto one_cell = parse_groups_dat(groups_big2(spec, Payload::plain));
  ASSERT_TRUE(one_cell) << one_cell.error().full();
  EXPECT_TRUE(one_cell->groups.empty());
  ASSERT_EQ(one_cell->tiles.size(), 1u);
  auto origin = tile_origin_cm(*one_cell, 0, 0, 0);
  ASSERT_FALSE(origin);
  EXPECT_EQ(origin.error().chain(), Chain{"groups.dat has no .big 0"});

  Bytes body = groups_big2_body(spec);
  // One cell makes 16 + 20 = 36 bytes (0x24), so dropping the last byte leaves 0x23.
  body.pop_back();
  expect_error(parse_groups_dat(versioned_file("BIG2", body, Payload::plain)),
               {"groups.dat: records end at 0x24, body is 0x23"});
  // Half a header, compressed this time: the sizes in the error are those of the unpacked body.
  body.resize(8);
  expect_error(parse_groups_dat(versioned_file("BIG2", body, Payload::zstd)),
               {"groups.dat header: records end at 0x10, body is 0x8"});
  expect_error(parse_groups_dat(Bytes{'B', 'I', 'G', '2'}), {"groups.dat: no version"});
  testkit::ByteWriter counts;
  // The 16-byte header, 0xFFFFFFFF groups of 16 bytes and 2^32 cells of 20 add up to 0x2400000000,
  // so the sum needs more than 32 bits.
  counts.u32(1).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF);  // every count at its largest
  expect_error(parse_groups_dat(versioned_file("BIG2", counts.bytes(), Payload::plain)),
               {"groups.dat: records end at 0x2400000000, body is 0x10"});
  spec.version = 0;
  expect_error(parse_groups_dat(groups_big2(spec, Payload::plain)),
               {"groups.dat: BIG2 version 0 (this build reads 1 to 1)"});
  spec.version = 1;
  // Losing the end of the compressed frame gives a chain that leads from the file through the
  // codec to the reason.
  Bytes cut = groups_big2(spec, Payload::zstd);
  cut.resize(cut.size() - 2);
  expect_error(parse_groups_dat(cut), {"groups.dat", "zstd", "incomplete frame"});
}

TEST(TileOrigin, TruncatesTheCentreAndSubtractsTheOrigin) {
  GroupsIndex index;
  index.groups = {TileGroup{150.7f, -99.9f}, TileGroup{std::numeric_limits<float>::quiet_NaN(), 1e30f},
                  TileGroup{-1e30f, 2000000.0f}};
  struct Case {
    std::uint32_t big;
    std::int32_t ox, oz;
    std::array<float, 3> expected;
  };
  // Centres are cut toward zero and one origin step is 100. In the first case 150.7 becomes 150
  // and -99.9 becomes -99, so 150 - 100 = 50 and -99 - 200 = -299. In the last, 2000000 - 20000 *
  // 100 = 0.
  const Case cases[] = {
      {0, 1, 2, {50.0f, 0.0f, -299.0f}},
      {0, 0, 0, {150.0f, 0.0f, -99.0f}},
      {1, -3, 0, {300.0f, 0.0f, 9.223372e18f}},  // NaN gives 0; a huge centre saturates
      {2, 0, 20000, {-9.223372e18f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    auto origin = tile_origin_cm(index, c.big, c.ox, c.oz);
    ASSERT_TRUE(origin) << c.big;
    EXPECT_EQ(*origin, c.expected) << c.big;
  }
  // Three groups have indices 0 to 2, so 3 is the first without one.
  auto missing = tile_origin_cm(index, 3, 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "groups.dat has no .big 3");
}

}  // namespace
}  // namespace brenvik::assets
