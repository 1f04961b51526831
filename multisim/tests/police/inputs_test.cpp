// The step's other inputs: the frame's road blocks merged into each player's police when their
// revision changes (the list only grows), and the traffic's events of the tick handed to the
// police step.
#include <gtest/gtest.h>

#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

sim::RoadBlockGroup group(std::uint32_t id) {
  sim::RoadBlockGroup g;
  g.id = id;
  g.centre = {float(id), 0, 0};
  assets::TileRoadBlock car;
  car.filled = true;
  car.name = "cfiesta";
  car.x = 100.0f * id;
  g.records = {car, assets::TileRoadBlock{}};
  return g;
}

std::vector<std::uint32_t> site_ids(const PlayerPolice& record) {
  std::vector<std::uint32_t> ids;
  for (const game::RoadBlockSite& site : record.state.road_block_sites) ids.push_back(site.id);
  return ids;
}

TEST(PoliceInputs, RoadBlocksAreMergedByRevisionAndOnlyGrow) {
  test::PoliceBubble bubble;
  bubble.police_on = false;
  PlayerPolice& record = bubble.join(test::walker(1, {0, 0, 0}));
  bubble.update();  // not loaded yet
  EXPECT_TRUE(record.state.road_block_sites.empty());
  EXPECT_FALSE(record.road_block_revision.has_value());

  bubble.road_block_groups = {group(5), group(6)};
  bubble.road_block_revision = 1;
  bubble.update();
  EXPECT_EQ(site_ids(record), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(record.road_block_revision, std::optional<std::uint64_t>(1));
  // The site is the police's own reading of the tile records: the empty slot is skipped.
  ASSERT_EQ(record.state.road_block_sites[0].items.size(), 1u);
  EXPECT_EQ(record.state.road_block_sites[0].position, (Vec3{5, 0, 0}));

  bubble.road_block_groups = {group(7)};  // the same revision: not read again
  bubble.update();
  EXPECT_EQ(site_ids(record), (std::vector<std::uint32_t>{5, 6}));

  bubble.road_block_groups = {group(6), group(7)};
  bubble.road_block_revision = 2;
  bubble.update();
  EXPECT_EQ(site_ids(record), (std::vector<std::uint32_t>{5, 6, 7}));

  bubble.road_block_revision.reset();  // no list: the sites stay
  bubble.update();
  EXPECT_EQ(site_ids(record), (std::vector<std::uint32_t>{5, 6, 7}));
  EXPECT_EQ(record.road_block_revision, std::optional<std::uint64_t>(2));
}

TEST(PoliceInputs, TheTrafficsEventsReachThePoliceStep) {
  test::PoliceBubble bubble;
  PlayerPolice& record = bubble.join(test::driver(1, {0, 0, 0}, {1, 0, 0}));
  bubble.unit(1, 901, game::tactic::Chase{}, {30, 0, 0});
  // The player's car rams the unit's car: an offence of kind 8 (3 heat).
  game::traffic::event::Hit hit;
  hit.striker_kind = 1;
  hit.struck_kind = 0;
  hit.struck = 901;
  hit.closing_speed = 5;
  bubble.traffic.events = {game::traffic::TrafficEvent{1, hit}};
  bubble.update();
  EXPECT_FLOAT_EQ(record.state.peak_heat, 3.0f);
  EXPECT_EQ(bubble.traffic.events.size(), 1u);  // read, not taken
}

}  // namespace
}  // namespace brenvik::multisim
