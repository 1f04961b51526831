/*
 * Exercises the text parser for the car grid and the lookups built on its result. The text gives a
 * size, then one "cluster,aux" cell for each grid position, then numbered cluster definitions
 * whose entries are car models or references to other clusters. Model collection follows those
 * references under depth and expansion limits, and a world position is mapped to a cell and from
 * there to a cluster name. Most inputs are written inline; cargrid_text renders the larger ones
 * from a CarGridSpec.
 */
#include "brenvik/assets/traffic/car_grid.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/cars.hpp"

namespace brenvik::assets {
namespace {

using namespace testkit::world;
using Chain = std::vector<std::string>;
using Names = std::vector<std::string>;

// Callers pass temporary strings and use the grid afterwards, so the parsed result must own its
// text and not point into the input.
core::Result<CarGrid> parse(std::string_view text) {
  return parse_cargrid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Compares the whole chain with a single message, so an added outer context would fail the test
// too.
void expect_error(std::string_view text, const std::string& message) {
  auto grid = parse(text);
  ASSERT_FALSE(grid) << message;
  EXPECT_EQ(grid.error().chain(), Chain{message});
}

// Cells may name clusters that have no definition, such as 3 and 255 here. Duplicate definitions
// are all kept in the list, and cluster names keep their case while model names are lowered.
TEST(CarGrid, ReadsSizeCellsAndDefinitions) {
  CarGridSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.cells = {{1, 0}, {2, 9}, {3, 0}, {0, 0}, {255, 1}, {1, 2}};
  spec.clusters = {{1, "Town", {"Taxi", "BUS"}}, {2, "docks", {"1", "van"}}, {1, "duplicate", {"other"}}};
  auto grid = parse(cargrid_text(spec));
  ASSERT_TRUE(grid) << grid.error().full();
  EXPECT_EQ(grid->width, 3u);
  EXPECT_EQ(grid->height, 2u);
  ASSERT_EQ(grid->cells.size(), 6u);
  EXPECT_EQ(grid->cells[1].cluster, 2);
  EXPECT_EQ(grid->cells[1].aux, 9);
  EXPECT_EQ(grid->cells[4].cluster, 255);
  ASSERT_EQ(grid->clusters.size(), 3u);
  EXPECT_EQ(grid->clusters[0].name, "Town");
  EXPECT_EQ(grid->clusters[0].number, 1u);
  EXPECT_EQ(grid->clusters[1].entries,
            (std::vector<GridClusterEntry>{GridClusterRef{1}, GridClusterModel{"van"}}));
  // Lookups by number take the first definition.
  EXPECT_EQ(cluster_car_models(*grid, 1), (Names{"taxi", "bus"}));
  // Entry "1" expands in place to cluster 1's models, before "van".
  EXPECT_EQ(cluster_car_models(*grid, 2), (Names{"taxi", "bus", "van"}));
  EXPECT_TRUE(cluster_car_models(*grid, 3).empty());
}

// Blank pieces are skipped. A piece loses its surrounding whitespace and then its outer quotes, so
// the first one becomes "2 , +1", and its numbers are trimmed and may carry a plus sign.
TEST(CarGrid, PiecesAreCutAtTabsAndLineEndsAndStrippedOfQuotes) {
  auto quoted = parse("\n\n  \"36,22\"  \r\n");
  ASSERT_FALSE(quoted);  // 792 cells are missing
  EXPECT_EQ(quoted.error().message(), "cargrid: grid truncated");
  auto grid = parse(" \"\"2 , +1\"\t1,2\t\"3,4\"\n\n 7,  name with space = a , \"b\" \n");
  ASSERT_TRUE(grid) << grid.error().full();
  EXPECT_EQ(grid->width, 2u);
  EXPECT_EQ(grid->height, 1u);
  EXPECT_EQ(grid->cells[1].cluster, 3);
  EXPECT_EQ(grid->cells[1].aux, 4);
  ASSERT_EQ(grid->clusters.size(), 1u);
  EXPECT_EQ(grid->clusters[0].name, "  name with space ");  // not trimmed
  EXPECT_EQ(grid->clusters[0].entries, (std::vector<GridClusterEntry>{GridClusterModel{"a"}, GridClusterModel{"\"b"}}));  // only the quote at the piece end goes
}

// Numbers are read at different widths: cell values must fit 8 bits, cluster numbers 32 bits,
// while the grid size accepts 4294967296 and fails only when 2^32 * 2^32 overflows the cell count.
TEST(CarGrid, ErrorMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "cargrid: no size"},
      {"\n\r\n\t  \n", "cargrid: no size"},
      {"36 22\n", "cargrid: bad size"},
      {"36,x\n", "invalid digit found in string"},
      {",2\n", "cannot parse integer from empty string"},
      {"-1,2\n", "invalid digit found in string"},
      {"+,2\n", "invalid digit found in string"},
      {"99999999999999999999,1\n", "number too large to fit in target type"},
      {"4294967296,4294967296\n", "cargrid: bad size"},  // the cell count overflows
      {"2,2\n1,1\n1,1\n1,1\n", "cargrid: grid truncated"},
      {"1,1\n12,300\n", "number too large to fit in target type"},
      {"1,1\n12\n", "cargrid: bad cell \"12\""},
      {"1,1\n1,1,1\n", "invalid digit found in string"},
      {"1,1\n1,1\nno comma here\n", "cargrid: bad cluster \"no comma here\""},
      {"1,1\n1,1\nx,name=a\n", "invalid digit found in string"},
      {"1,1\n1,1\n4294967296,name=a\n", "number too large to fit in target type"},
  };
  for (const auto& [text, message] : cases) expect_error(text, message);
}

// Only a name of exactly "END" stops parsing, with or without "=". Names are not trimmed, so "
// END" defines an ordinary cluster, as does "end". Text after the stop is not examined, so a
// malformed line there is harmless.
TEST(CarGrid, EndStopsTheDefinitions) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"1,1\n0,0\n1,a=x\n5,END\n2,b=y\nthis is ignored\n", 1},
      {"1,1\n0,0\n1,a=x\n5,END=1\n2,b=y\n", 1},
      {"1,1\n0,0\n1,a=x\n5,end\n2,b=y\n", 3},
      {"1,1\n0,0\n1,a=x\n5, END\n", 2},
      {"1,1\n0,0\n", 0},
  };
  for (const auto& [text, count] : cases) {
    auto grid = parse(text);
    ASSERT_TRUE(grid) << text << grid.error().full();
    EXPECT_EQ(grid->clusters.size(), count) << text;
  }
  auto lower = parse("1,1\n0,0\n5,end\n");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->clusters[0].name, "end");
  // Without "=" the whole rest of the piece is the name, and the cluster has no entries.
  EXPECT_TRUE(lower->clusters[0].entries.empty());
}

// An entry that parses as an unsigned 32-bit number is a reference, so "+7" qualifies while "-4"
// and 4294967296 become model names. Empty and blank entries are dropped, repeated models are
// kept, and a reference need not have a definition.
TEST(CarGrid, EntriesAreModelsOrClusterNumbers) {
  auto grid = parse("1,1\n0,0\n3,city=Taxi,+7, ,bus,,-4,4294967296,Bus\n");
  ASSERT_TRUE(grid) << grid.error().full();
  EXPECT_EQ(grid->clusters[0].entries,
            (std::vector<GridClusterEntry>{GridClusterModel{"taxi"}, GridClusterRef{7}, GridClusterModel{"bus"},
                                           GridClusterModel{"-4"}, GridClusterModel{"4294967296"},
                                           GridClusterModel{"bus"}}));
}

TEST(CarGrid, ReferencesAreFollowedDownToDepthSeven) {
  // Cluster k names model mk and refers to cluster k + 1, for k = 1 .. 10.
  CarGridSpec spec;
  spec.width = spec.height = 1;
  spec.cells = {{1, 0}};
  for (std::uint32_t k = 1; k <= 10; ++k)
    spec.clusters.push_back({k, "c" + std::to_string(k), {"M" + std::to_string(k), std::to_string(k + 1)}});
  spec.clusters.push_back({20, "self", {"loop", "20"}});
  auto grid = parse(cargrid_text(spec));
  ASSERT_TRUE(grid) << grid.error().full();
  // The starting cluster is depth 0 and depth 7 is still expanded, which gives eight models, m1 to
  // m8.
  EXPECT_EQ(cluster_car_models(*grid, 1), (Names{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
  // Seven models come before the depth limit: cluster 10 refers to 11, which is not defined and
  // adds nothing.
  EXPECT_EQ(cluster_car_models(*grid, 4), (Names{"m4", "m5", "m6", "m7", "m8", "m9", "m10"}));
  // A cycle is not detected as such; it ends at the depth limit after eight rounds.
  EXPECT_EQ(cluster_car_models(*grid, 20), Names(8, "loop"));

  Names out{"kept"};
  // Starting at depth 6 leaves two levels, m1 and m2, appended to what the vector already holds. A
  // start at depth 8 is beyond the limit and adds nothing.
  collect_cluster_car_models(*grid, 1, 6, out);
  EXPECT_EQ(out, (Names{"kept", "m1", "m2"}));
  collect_cluster_car_models(*grid, 1, 8, out);
  EXPECT_EQ(out.size(), 3u);
}

TEST(CarGrid, FanOutThroughSelfReferencesIsBounded) {
  // 64 references to itself would expand 64^7 times; the expansion budget stops it.
  std::string text = "1,1\n0,0\n9,wide=car";
  for (int i = 0; i < 64; ++i) text += ",9";
  auto grid = parse(text + "\n");
  ASSERT_TRUE(grid) << grid.error().full();
  const auto models = cluster_car_models(*grid, 9);
  // Each expansion adds one "car", so the size equals the number of expansions allowed, 65536.
  EXPECT_EQ(models.size(), std::size_t{1} << 16);
  EXPECT_EQ(models.front(), "car");
}

TEST(CarGrid, ClusterAtAWorldPoint) {
  // 36 x 22 cells, cell (row, column) naming cluster row + column... kept in u8 by using 1 + column.
  CarGridSpec spec;
  spec.width = 36;
  spec.height = 22;
  // The last row names cluster 100 in every column, so a "top" result shows that the row was
  // clamped to 21.
  for (std::uint32_t row = 0; row < 22; ++row)
    for (std::uint32_t col = 0; col < 36; ++col)
      spec.cells.push_back({static_cast<std::uint8_t>(row == 21 ? 100 : 1 + col), 0});
  for (std::uint32_t col = 0; col < 36; ++col) spec.clusters.push_back({1 + col, "col" + std::to_string(col), {"car"}});
  spec.clusters.push_back({100, "top", {}});
  auto grid = parse(cargrid_text(spec));
  ASSERT_TRUE(grid) << grid.error().full();
  struct Case {
    float x, z;
    std::optional<std::string_view> name;
  };
  // Cells are 250 units wide, starting at x = -4500 and z = -2250. For x = -4250 the column is 250
  // / 250 = 1. For z = 2999 the row is 5249 / 250 = 20.996, cut to 20, while z = 3250 gives 22 and
  // is clamped to 21. A NaN x falls into column 0.
  const Case cases[] = {
      {-4500, -2250, "col0"}, {-4375.1f, -2250, "col0"}, {-4250, -2250, "col1"}, {4499.9f, 0, "col35"},
      {1e9f, 0, "col35"},     {-1e9f, 0, "col0"},        {0, 1e9f, "top"},       {0, 3250, "top"},
      {-4500, 2999, "col0"},  {std::nanf(""), 0, "col0"}, {0, -1e9f, "col18"},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_cluster_at(*grid, c.x, 5.0f, c.z), c.name) << c.x << "," << c.z;

  // A narrower grid: column 35 is off it; a cell whose cluster has no definition gives none.
  auto narrow = parse("35,22\n");
  ASSERT_FALSE(narrow);
  CarGridSpec small;
  small.width = 35;
  small.height = 1;
  small.cells.assign(35, {7, 0});
  small.cells[0] = {8, 0};
  small.clusters = {{8, "eight", {}}};
  auto grid35 = parse(cargrid_text(small));
  ASSERT_TRUE(grid35) << grid35.error().full();
  // The column is clamped to the fixed 36-column layout, not to this grid's width, so x = 4499.9
  // gives column 35, which a 35-column grid lacks.
  EXPECT_EQ(grid_cluster_at(*grid35, 4499.9f, 0, -2250), std::nullopt);
  // Column 34 is on the grid, since 8500 / 250 = 34.
  EXPECT_EQ(grid_cluster_at(*grid35, 4000, 0, -2250), std::nullopt);  // cluster 7 is not defined
  EXPECT_EQ(grid_cluster_at(*grid35, -4500, 0, -2250), "eight");
  EXPECT_EQ(grid_cluster_at(*grid35, -4500, 0, -2000), std::nullopt);  // row 1 is off the grid
}

}  // namespace
}  // namespace brenvik::assets
