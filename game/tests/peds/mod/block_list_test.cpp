#include "brenvik/game/peds/mod/block_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "peds_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

// A record that counts the live ones and owns memory, so that a missed or doubled destructor
// shows (and under the sanitizers, a use after free).
struct Counted {
  static inline int live = 0;
  std::string text;
  explicit Counted(int v) : text(std::to_string(v) + std::string(40, '#')) { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
};

TEST(BlockList, GrowingPastBlocksMovesNoRecord) {
  BlockList<Counted> list;
  std::vector<const Counted*> places;
  for (int i = 0; i < 5 * static_cast<int>(BlockList<Counted>::block_size) + 3; ++i) {
    list.emplace_back(i);
    places.push_back(&list.back());
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(&list[i], places[i]) << i;
    EXPECT_EQ(list[i].text.substr(0, std::to_string(i).size()), std::to_string(i));
  }
  EXPECT_EQ(list.capacity(), 6 * BlockList<Counted>::block_size);
}

// A seeded run of the operations the pedestrians use (append, remove by moving the last record
// into the hole, copy, move, clear) against a vector doing the same.
TEST(BlockList, FollowsAVectorThroughASeededRun) {
  Counted::live = 0;
  {
    std::mt19937 rng(56);
    BlockList<Counted> list;
    std::vector<std::string> plain;
    for (int op = 0; op < 20000; ++op) {
      const unsigned r = rng() % 100;
      if (r < 60 || plain.empty()) {
        list.emplace_back(op);
        plain.push_back(list.back().text);
      } else if (r < 97) {
        const std::size_t hole = rng() % plain.size();
        list[hole] = std::move(list.back());
        list.pop_back();
        plain[hole] = std::move(plain.back());
        plain.pop_back();
      } else if (r < 98) {
        BlockList<Counted> copy = list;
        list = std::move(copy);
      } else if (r < 99) {
        BlockList<Counted> moved(std::move(list));
        list = moved;
      } else {
        list.shrink_to_fit();
      }
      ASSERT_EQ(list.size(), plain.size());
      ASSERT_EQ(Counted::live, static_cast<int>(plain.size()));
    }
    ASSERT_EQ(list.size(), plain.size());
    std::size_t i = 0;
    for (const Counted& c : list) EXPECT_EQ(c.text, plain[i++]);
    EXPECT_EQ(static_cast<std::size_t>(list.end() - list.begin()), plain.size());
    const auto it = std::find_if(list.begin(), list.end(), [&](const Counted& c) { return c.text == plain.back(); });
    EXPECT_EQ(static_cast<std::size_t>(it - list.begin()), plain.size() - 1);
    EXPECT_THROW((void)list.at(plain.size()), std::out_of_range);
    list.clear();
    EXPECT_EQ(Counted::live, 0);
    for (int k = 0; k < 300; ++k) list.emplace_back(k);
  }
  EXPECT_EQ(Counted::live, 0);  // the destructor ends every record
}

// The step in which the record list grows from 2048 to 4096 records moved every record (and
// paused the tick for it); now the records stay where they are.
TEST(BlockList, ThePedestrianListKeepsItsRecordsInPlaceWhenItGrows) {
  PedsState state = state_on(one_lane());
  for (int i = 0; i < 2048; ++i) state.peds.push_back(new_ped(state, take_ped_id(state), 0, {0, 0, 0}, 0));
  const Ped* first = &state.peds[0];
  const Ped* last = &state.peds[2047];
  state.peds.push_back(new_ped(state, take_ped_id(state), 0, {0, 0, 0}, 0));
  EXPECT_EQ(&state.peds[0], first);
  EXPECT_EQ(&state.peds[2047], last);
  EXPECT_EQ(state.peds.size(), 2049u);
}

}  // namespace
}  // namespace brenvik::game
