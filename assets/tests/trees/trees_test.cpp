/*
 * Feeds parse_trees with chunks built by the testkit and checks the species names, the tree
 * records and the refusals. The tree count travels beside the bytes as the chunk's value, while
 * the species count is read from the data, so the two can disagree with the length independently.
 */
#include "brenvik/assets/trees/trees.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using namespace testkit::world;
using Chain = std::vector<std::string>;

TEST(Trees, ReadsSpeciesAndRecords) {
  // A name of 32 characters must come back whole. The empty name must keep its place, because the
  // second tree refers to it by index 2.
  const std::string long_name(32, 'o');
  const ChunkData chunk = trees_chunk({"oak", long_name, ""}, {{{1, 2, 3}, {0.5f, 2}, 77, 1}, {{-1, 0, 9}, {1, 1}, 0, 2}});
  Bytes data = chunk.data;
  data.insert(data.end(), 5, 0xEE);  // longer data is accepted
  auto set = parse_trees(data, chunk.value);
  ASSERT_TRUE(set) << set.error().full();
  EXPECT_EQ(set->species, (std::vector<std::string>{"oak", long_name, ""}));
  ASSERT_EQ(set->trees.size(), 2u);
  EXPECT_EQ(set->trees[0].position, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(set->trees[0].params, (std::array<float, 2>{0.5f, 2}));
  EXPECT_EQ(set->trees[0].word, 77u);
  EXPECT_EQ(set->trees[1].species, 2);
}

TEST(Trees, SizesAndBadRecords) {
  EXPECT_TRUE(parse_trees(trees_chunk({}, {}).data, 0));
  // Three bytes cannot hold the four-byte species count.
  auto no_count = parse_trees(Bytes{1, 0, 0}, 0);
  ASSERT_FALSE(no_count);
  EXPECT_EQ(no_count.error().chain(), Chain{"trees: no species count"});
  auto short_of = parse_trees(trees_chunk({}, {}).data, 1);  // one tree needs 36 bytes
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error().chain(), Chain{"trees: 4 bytes for 0 species and 1 trees"});
  // With both counts at 2^32 - 1 the needed size must not wrap to something that four bytes
  // satisfy.
  auto huge = parse_trees(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "trees: 4 bytes for 4294967295 species and 4294967295 trees");

  const float inf = INFINITY, nan = NAN;
  const std::pair<TreeSpec, std::string> bad[] = {
      {{{0, 0, 0}, {0, 0}, 0, 1}, "trees: record 1 is bad"},  // species index equals S
      {{{inf, 0, 0}, {0, 0}, 0, 0}, "trees: record 1 is bad"},
      {{{0, 0, 0}, {0, nan}, 0, 0}, "trees: record 1 is bad"},
  };
  for (const auto& [tree, message] : bad) {
    // A good record stands first, so the message must name index 1.
    const ChunkData chunk = trees_chunk({"elm"}, {{{1, 1, 1}, {1, 1}, 0, 0}, tree});
    auto set = parse_trees(chunk.data, chunk.value);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().chain(), Chain{message});
  }
  ChunkData invalid = trees_chunk({"ab"}, {});
  // Byte 5 lies within the name, and 0xFF never occurs in UTF-8.
  invalid.data[5] = 0xFF;
  auto utf8 = parse_trees(invalid.data, 0);
  ASSERT_FALSE(utf8);
  EXPECT_EQ(utf8.error().message(), "trees: a species name is not UTF-8");
  EXPECT_EQ(utf8.error().chain().size(), 2u);
}

}  // namespace
}  // namespace brenvik::assets
