/*
 * Checks that a position gets the radio division of its nearest point, first from the built-in
 * table and then from a table set by a mod. set_radio_divisions swaps the table that later lookups
 * read, so the tests share that state and the fixture puts the built-in points back after each
 * one. The last test swaps tables while a second thread looks positions up.
 */
#include "brenvik/game/police/radio/divisions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace brenvik::game {
namespace {

class RadioDivisions : public ::testing::Test {
 protected:
  void TearDown() override { set_radio_divisions(std::nullopt); }
};

TEST_F(RadioDivisions, BuiltInPoints) {
  ASSERT_EQ(builtin_radio_divisions().size(), 13u);
  EXPECT_FALSE(radio_mod_divisions_in_use());
  struct Case {
    float x, z;
    std::uint8_t division;
  };
  // A position need not lie on a point: (0, 0) goes to the point at (125, -125), and the row at
  // -1e6 shows that being far away still gives a division. In the tie row both points are 375 away
  // on x and 250 on z.
  const Case cases[] = {
      {0, 0, 6},          {-1375, -625, 1}, {375, -875, 2},    {1625, -1625, 3}, {3375, -1375, 4},
      {3600, -100, 5},    {1875, -375, 5},  {-625, 375, 7},    {-1875, 875, 0},  {-1125, 1875, 0},
      {125, 1125, 8},     {1875, 875, 9},   {3125, 875, 9},    {-1e6f, -1e6f, 1},
      // Halfway between (125, -125) division 6 and (-625, 375) division 7 the earlier point wins.
      {-250, 125, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(radio_division_at(c.x, 99, c.z), c.division) << c.x << "," << c.z;
  // A position that is not a number is as far from every point: the first point wins.
  EXPECT_EQ(radio_division_at(std::nanf(""), 0, 0), 1);
}

TEST_F(RadioDivisions, TheLookupTellsWhosePointsGaveTheDivision) {
  EXPECT_EQ(radio_division_lookup(0, 0, 0), (RadioDivisionLookup{6, false}));
  set_radio_divisions(std::vector<RadioDivisionPoint>{{0, 0, 3}, {1000, 0, 4}});
  EXPECT_EQ(radio_division_lookup(900, 0, 0), (RadioDivisionLookup{4, true}));
  set_radio_divisions(std::vector<RadioDivisionPoint>{{0, 0, 5}});
  EXPECT_EQ(radio_division_lookup(900, 0, 0), (RadioDivisionLookup{5, true}));
  set_radio_divisions(std::vector<RadioDivisionPoint>{{0, 0, 12}});  // nothing left, still the mod's
  EXPECT_EQ(radio_division_lookup(0, 0, 0), (RadioDivisionLookup{0, true}));
  set_radio_divisions(std::nullopt);
  // Division 0 is also a built-in division, so the flag is what tells this result from the emptied
  // mod table above.
  EXPECT_EQ(radio_division_lookup(-1875, 0, 875), (RadioDivisionLookup{0, false}));
}

TEST_F(RadioDivisions, ModPoints) {
  set_radio_divisions(std::vector<RadioDivisionPoint>{{0, 0, 3}, {100, 0, 10}, {1000, 0, 4}, {-1000, 0, 9}});
  EXPECT_TRUE(radio_mod_divisions_in_use());
  EXPECT_EQ(radio_division_at(90, 0, 0), 3);  // the point of division 10 was dropped
  EXPECT_EQ(radio_division_at(900, 0, 0), 4);
  EXPECT_EQ(radio_division_at(-600, 0, 0), 9);

  set_radio_divisions(std::vector<RadioDivisionPoint>{{500, 500, 2}});
  EXPECT_EQ(radio_division_at(-3000, 0, 9000), 2);

  // Only divisions above 9: the mod list stands, empty, and every lookup gives 0.
  set_radio_divisions(std::vector<RadioDivisionPoint>{{0, 0, 10}, {5, 5, 12}});
  EXPECT_TRUE(radio_mod_divisions_in_use());
  EXPECT_EQ(radio_division_at(0, 0, 0), 0);
  // The built-in points give 9 here, so 0 shows that an emptied mod table does not fall back to
  // them.
  EXPECT_EQ(radio_division_at(1875, 0, 875), 0);

  // An empty list, and none, bring the built-in points back.
  set_radio_divisions(std::vector<RadioDivisionPoint>{});
  EXPECT_FALSE(radio_mod_divisions_in_use());
  EXPECT_EQ(radio_division_at(1875, 0, 875), 9);
  set_radio_divisions(std::vector<RadioDivisionPoint>{{0, 0, 1}, {10, 0, 2}});
  set_radio_divisions(std::nullopt);
  EXPECT_FALSE(radio_mod_divisions_in_use());
  EXPECT_EQ(radio_division_at(0, 0, 0), 6);
}

TEST_F(RadioDivisions, ReadersDuringAReplacementSeeOneTableOrTheOther) {
  // The origin is division 6 in the built-in table and 3 in this one, so another value would mean
  // a half-replaced table.
  const std::vector<RadioDivisionPoint> mod = {{0, 0, 3}, {10000, 0, 4}};
  std::atomic<bool> stop = false;
  std::atomic<int> odd = 0;
  std::thread reader([&] {
    while (!stop) {
      const std::uint8_t d = radio_division_at(0, 0, 0);
      if (d != 6 && d != 3) ++odd;
    }
  });
  // Odd turns install the mod table, the last one (1999) included, so the built-in points return
  // in TearDown.
  for (int i = 0; i < 2000; ++i) set_radio_divisions(i % 2 ? std::optional(mod) : std::nullopt);
  stop = true;
  reader.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace brenvik::game
