// The table's storage kept from pass to pass, held equal to the plain forms: the flat index of
// ids against a hash map through resets, growth past the room asked for, id 0 and misses; and a
// table whose index, grid and slots are reused over many passes against what each pass's records
// alone say.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/id_positions.hpp"
#include "table_fixture.hpp"

namespace brenvik::net::server {
namespace {

TEST(TableStorage, FlatIndexEqualsAHashMap) {
  std::mt19937 random(85);
  IdPositions flat;
  for (int round = 0; round < 200; ++round) {
    const std::size_t room = random() % 300;
    flat.reset(room);
    std::unordered_map<std::uint32_t, std::size_t> plain;
    // Up to twice the room, ids from a small range (repeats) or anywhere, 0 among them.
    const std::size_t count = random() % (2 * room + 2);
    const std::uint32_t range = random() % 2 ? 500 : UINT32_MAX;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t id = random() % 50 == 0 ? 0 : std::uint32_t(random()) % range;
      flat.insert_or_assign(id, i);
      plain.insert_or_assign(id, i);
    }
    ASSERT_EQ(flat.size(), plain.size()) << round;
    ASSERT_EQ(flat.empty(), plain.empty()) << round;
    for (const auto& [id, position] : plain) ASSERT_EQ(flat.at(id), position) << round << " id " << id;
    for (int probe = 0; probe < 200; ++probe) {
      const std::uint32_t id = std::uint32_t(random()) % (range == 500 ? 1000 : UINT32_MAX);
      ASSERT_EQ(flat.contains(id), plain.contains(id)) << round << " id " << id;
    }
  }
  EXPECT_THROW((void)flat.at(123456789), std::out_of_range);
}

TEST(TableStorage, ReusedTableEqualsEachPassAlone) {
  std::mt19937 random(86);
  EntityTable table;
  std::vector<std::uint32_t> numbers(400);
  std::vector<glm::vec3> places(numbers.size());
  std::uint32_t next = 1;
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = next++;
  for (std::uint32_t tick = 1; tick <= 300; ++tick) {
    // Passes shrink and grow (the grid's cells empty and fill), records move between cells and
    // are replaced by new ones.
    const std::size_t count = tick % 50 < 5 ? random() % 20 : 200 + random() % 200;
    std::vector<test::Spec> specs;
    for (std::size_t i = 0; i < count; ++i) {
      if (random() % 30 == 0) numbers[i] = next++;
      places[i] = {float(random() % 1000) - 500.0f, 0, float(random() % 1000) - 500.0f};
      specs.push_back({car_key(1, numbers[i]), places[i]});
    }
    test::run_pass(table, specs, tick);
    ASSERT_EQ(table.entities.size(), count);
    ASSERT_EQ(table.index.size(), count);
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint32_t>> cells;
    std::set<std::uint32_t> slots;
    for (std::size_t i = 0; i < count; ++i) {
      const NetEntity& record = table.entities[i];
      ASSERT_EQ(table.index.at(record.id), i);
      ASSERT_EQ(entity_by_id(table, record.id), &record);
      const GridCell cell = grid_cell_of(record.world.x, record.world.z);
      cells[{cell.x, cell.z}].push_back(std::uint32_t(i));
      ASSERT_LT(record.slot, table.slot_count);
      slots.insert(record.slot);
    }
    ASSERT_EQ(slots.size(), count) << tick;
    ASSERT_EQ(table.grid.size(), cells.size()) << tick;  // no empty cell is kept
    for (const auto& [cell, positions] : cells) {
      const auto found = table.grid.find({cell.first, cell.second});
      ASSERT_NE(found, table.grid.end()) << tick;
      ASSERT_EQ(found->second, positions) << tick;
    }
    ASSERT_EQ(table.ids.size(), count) << tick;
    ASSERT_EQ(table.history.size(), count) << tick;
  }
  EXPECT_LE(table.slot_count, 400u + 40u);
}

}  // namespace
}  // namespace brenvik::net::server
