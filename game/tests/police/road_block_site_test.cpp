#include "brenvik/game/police/road_block_site.hpp"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::game {
namespace {

using namespace testkit::world;

RoadBlockSpec slot(float x, std::string name, std::uint8_t flags, std::uint32_t value = 0, float heading = 0) {
  RoadBlockSpec s;
  s.position = {x, 50, -x};
  s.name = std::move(name);
  s.flags = flags;
  s.value = value;
  s.word_a = std::bit_cast<std::uint32_t>(heading);
  return s;
}

// A tile of one run: a car, an empty slot, a plain value, an officer post, a marker, a nameless
// slot of other flags and a car whose heading bits are not a number.
testkit::Bytes road_block_tile() {
  TileWriter w;
  w.chunk("roadblk", road_blocks_chunk({slot(100, "cfiesta", 0, 0, 1.5f), std::nullopt, slot(0, "", 0, 77),
                                        slot(200, "", 2, 0, -0.5f), slot(300, "", 4), slot(0, "", 1, 78),
                                        slot(400, "cvectra", 0, 0, std::nanf(""))}));
  w.chunk("fileEnd", file_end_chunk({{}, 0, "", 1}));
  return w.bytes();
}

TEST(RoadBlockSite, FromTheRecordsOfATile) {
  const auto runs = assets::parse_road_blocks(road_block_tile());
  ASSERT_TRUE(runs) << runs.error().full();
  ASSERT_EQ(runs->size(), 1u);
  const RoadBlockSite site = road_block_site(12, {5, 0, 6}, (*runs)[0].blocks);
  EXPECT_EQ(site.id, 12u);
  EXPECT_EQ(site.position, (Vec3{5, 0, 6}));
  const std::vector<SetupItem> want{
      PlacedSetupItem{"cfiesta", 100, 50, -100, 1.5f, 0}, SetupValue{77},
      PlacedSetupItem{"", 200, 50, -200, -0.5f, 2},       PlacedSetupItem{"", 300, 50, -300, 0.0f, 4},
      SetupValue{78},                                     PlacedSetupItem{"cvectra", 400, 50, -400, 0.0f, 0},
  };
  EXPECT_EQ(site.items, want);
  EXPECT_TRUE(road_block_site(1, {}, {}).items.empty());
}

TEST(RoadBlockSite, TheTileIsASeedOfTheFuzzCorpus) {
  // The fuzz entry point starts from this tile; keep the committed seed in step with it.
  const testkit::Bytes tile = road_block_tile();
  std::FILE* f = std::fopen(BRENVIK_ROAD_BLOCK_SEED, "rb");
  ASSERT_NE(f, nullptr);
  testkit::Bytes seed(tile.size() + 1);
  const std::size_t n = std::fread(seed.data(), 1, seed.size(), f);
  std::fclose(f);
  seed.resize(n);
  EXPECT_EQ(seed, tile);
}

}  // namespace
}  // namespace brenvik::game
