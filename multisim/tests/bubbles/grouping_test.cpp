/*
 * Checks how players are grouped into bubbles by distance and which changes are reported between
 * one call and the next. The grouping passed in is updated in place and carries the state that the
 * next call relies on: each player's last bubble, the groups and the last id handed out. Players
 * up to 400 m apart join, and those who shared a bubble last time hold together up to 500 m. A
 * group takes the old id most common among its members if it is still free, otherwise a fresh one.
 * The table covers single calls from a prepared state, and the last test runs several calls in a
 * row.
 */
#include "brenvik/multisim/bubbles/grouping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brenvik::multisim {
namespace {

using namespace bubble_change;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// Far beyond what a 32-bit cell number can hold, and also the value that a bound keeps when no
// coordinate has reached it.
constexpr float big = std::numeric_limits<float>::max();

// One group as it should stand after the call, its members in ascending order because the vectors
// are compared whole.
struct Expected {
  std::vector<std::uint32_t> members;
  std::uint32_t id;
};

// One call of group_bubbles: the state before it, the players given to it, and the state and
// changes expected after it.
struct Case {
  std::string name;
  // The grouping of the last call: player -> bubble, the bubbles' ids, the last id handed out.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> previous;
  // Needs to name each bubble used in previous, or grouping_of would build a state whose players
  // belong to a bubble without a group.
  std::vector<std::uint32_t> old_groups;
  std::uint32_t last_id;
  std::vector<PlayerPoint> players;
  std::vector<Expected> groups;  // ascending id
  // Compared as a list, so the order of the changes counts as well.
  std::vector<BubbleChange> changes;
  std::uint32_t last_id_after;
};

// Builds the state an earlier call would have left, with the player map and the group lists in
// agreement. Members come out in the order of c.previous, so the cases list players in ascending
// order. The groups' bounds are not filled in.
BubbleGrouping grouping_of(const Case& c) {
  BubbleGrouping g;
  g.last_id = c.last_id;
  for (const auto& [player, bubble] : c.previous) g.previous[player] = bubble;
  for (std::uint32_t id : c.old_groups) {
    BubbleGroup group;
    group.id = id;
    for (const auto& [player, bubble] : c.previous)
      if (bubble == id) group.members.push_back(player);
    g.groups.push_back(group);
  }
  return g;
}

// Makes a failed comparison readable. Each change holds one of the four kinds, so just one branch
// adds text for it: Split{5, {6}} gives "Split 5 into 6 ; ".
std::string shown(const std::vector<BubbleChange>& changes) {
  std::string out;
  const auto ids = [](const std::vector<std::uint32_t>& v) {
    std::string s;
    for (auto id : v) s += std::to_string(id) + " ";
    return s;
  };
  for (const auto& change : changes) {
    if (const auto* c = std::get_if<Created>(&change)) out += "Created " + std::to_string(c->id) + "; ";
    if (const auto* c = std::get_if<Removed>(&change)) out += "Removed " + std::to_string(c->id) + "; ";
    if (const auto* c = std::get_if<Split>(&change)) out += "Split " + std::to_string(c->id) + " into " + ids(c->into) + "; ";
    if (const auto* c = std::get_if<Merged>(&change)) out += "Merged " + std::to_string(c->id) + " from " + ids(c->from) + "; ";
  }
  return out;
}

// Distances are exact at the limits: offsets of 300 and 400 m make 500 m, which still holds an old
// bubble together, while 500.1 m splits it. Joining is transitive, so players at 0 and 600 m share
// a bubble through the one at 300 m.
TEST(GroupBubbles, EdgeCases) {
  // Fresh ids count on from last_id, not from the highest id in use: with bubble 9 and last_id 11,
  // the split gives 12. In the case of the taken lower id, the first group has four votes for 2
  // and takes it; the second has two for 2 and two for 4, and gets 4. Bubble 2 is then both merged
  // into 4 and split into it.
  const std::vector<Case> cases = {
      {"400 m apart join", {}, {}, 0, {{1, 0, 0, 0}, {2, 400, 0, 0}}, {{{1, 2}, 1}}, {Created{1}}, 1},
      {"400.1 m apart, no bubble yet: apart", {}, {}, 0, {{1, 0, 0, 0}, {2, 400.1f, 0, 0}},
       {{{1}, 1}, {{2}, 2}}, {Created{1}, Created{2}}, 2},
      {"400.1 m apart, one bubble last time: together", {{1, 5}, {2, 5}}, {5}, 5,
       {{1, 0, 0, 0}, {2, 400.1f, 0, 0}}, {{{1, 2}, 5}}, {}, 5},
      {"400.1 m apart, two bubbles last time: apart", {{1, 5}, {2, 6}}, {5, 6}, 6,
       {{1, 0, 0, 0}, {2, 0, 0, 400.1f}}, {{{1}, 5}, {{2}, 6}}, {}, 6},
      {"500 m apart, one bubble last time: together", {{1, 5}, {2, 5}}, {5}, 5,
       {{1, 0, 0, 0}, {2, 300, 0, 400}}, {{{1, 2}, 5}}, {}, 5},
      {"500.1 m apart, one bubble last time: split, the lower id keeps it", {{1, 5}, {2, 5}}, {5}, 5,
       {{1, 0, 0, 0}, {2, 500.1f, 0, 0}}, {{{1}, 5}, {{2}, 6}}, {Split{5, {6}}}, 6},
      {"a player who drifted to 520 m", {{3, 9}, {4, 9}}, {9}, 11,
       {{3, -260, 0, 0}, {4, 260, 0, 0}}, {{{3}, 9}, {{4}, 12}}, {Split{9, {12}}}, 12},
      {"a chain joins through its middle", {}, {}, 0, {{1, 0, 0, 0}, {2, 300, 0, 0}, {3, 600, 0, 0}},
       {{{1, 2, 3}, 1}}, {Created{1}}, 1},
      {"no players: every bubble removed", {{1, 3}, {2, 8}}, {3, 8}, 8, {}, {}, {Removed{3}, Removed{8}}, 8},
      {"ties of 3 and 3 from bubble 7: the lower first member keeps it", {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}},
       {7}, 9, {{1, 5000, 0, 0}, {2, 0, 0, 0}, {3, 5000, 0, 10}, {4, 10, 0, 0}, {5, 5000, 0, 20}, {6, 20, 0, 0}},
       {{{1, 3, 5}, 7}, {{2, 4, 6}, 10}}, {Split{7, {10}}}, 10},
      {"votes tie 2 to 2: the lower id is kept", {{1, 4}, {2, 4}, {3, 2}, {4, 2}}, {2, 4}, 4,
       {{1, 0, 0, 0}, {2, 10, 0, 0}, {3, 20, 0, 0}, {4, 30, 0, 0}}, {{{1, 2, 3, 4}, 2}}, {Merged{2, {4}}}, 4},
      {"votes tie but the lower id is taken by an earlier group",
       {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 4}, {6, 4}, {7, 2}, {8, 2}}, {2, 4}, 4,
       {{1, 0, 0, 0}, {2, 10, 0, 0}, {3, 20, 0, 0}, {4, 30, 0, 0},
        {5, 9000, 0, 0}, {6, 9010, 0, 0}, {7, 9020, 0, 0}, {8, 9030, 0, 0}},
       {{{1, 2, 3, 4}, 2}, {{5, 6, 7, 8}, 4}}, {Merged{4, {2}}, Split{2, {4}}}, 4},
      {"a new player without a vote joins a group and changes nothing", {{1, 3}}, {3}, 3,
       {{1, 0, 0, 0}, {2, 100, 0, 0}}, {{{1, 2}, 3}}, {}, 3},
      {"the most votes win over the lower id", {{1, 2}, {2, 5}, {3, 5}}, {2, 5}, 5,
       {{1, 0, 0, 0}, {2, 10, 0, 0}, {3, 20, 0, 0}}, {{{1, 2, 3}, 5}}, {Merged{5, {2}}}, 5},
      {"a NaN coordinate joins no one through distance", {}, {}, 0, {{1, nan, 0, 0}, {2, 0, 0, 0}},
       {{{1}, 1}, {{2}, 2}}, {Created{1}, Created{2}}, 2},
      {"a NaN coordinate even within one old bubble", {{1, 4}, {2, 4}}, {4}, 4, {{1, 0, 0, nan}, {2, 0, 0, 0}},
       {{{1}, 4}, {{2}, 5}}, {Split{4, {5}}}, 5},
      {"cells saturated at the 32-bit limits join by distance only", {}, {}, 0,
       {{1, big, 0, 0}, {2, big, 0, 300}, {3, -big, 0, 0}, {4, 3e12f, 0, -3e12f}},
       {{{1, 2}, 1}, {{3}, 2}, {{4}, 3}}, {Created{1}, Created{2}, Created{3}}, 3},
      {"the fresh id wraps at 32 bits", {}, {}, 0xFFFFFFFFu, {{1, 0, 0, 0}}, {{{1}, 0}}, {Created{0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BubbleGrouping g = grouping_of(c);
    const auto changes = group_bubbles(g, c.players);
    EXPECT_EQ(changes, c.changes) << shown(changes);
    // A differing count must end the test here, because the loop indexes both lists.
    ASSERT_EQ(g.groups.size(), c.groups.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(g.groups[i].id, c.groups[i].id) << i;
      EXPECT_EQ(g.groups[i].members, c.groups[i].members) << i;
      // The player map must already show the new bubbles, since the next call takes its votes from
      // it.
      for (std::uint32_t member : g.groups[i].members) EXPECT_EQ(g.previous.at(member), g.groups[i].id);
    }
    // Players who left must not linger in the map.
    EXPECT_EQ(g.previous.size(), c.players.size());
    EXPECT_EQ(g.last_id, c.last_id_after);
  }
}

// A group's bounds are taken per axis, so a player with one NaN coordinate still counts on the
// other axis.
TEST(GroupBubbles, BoundsSkipNaNCoordinates) {
  BubbleGrouping g;
  const std::vector<PlayerPoint> players = {{1, nan, 0, 5}, {2, 1000, 0, 1000}, {3, 1100, 0, 1200}, {4, 1050, 0, nan}};
  group_bubbles(g, players);
  ASSERT_EQ(g.groups.size(), 3u);
  // Players 2 and 3 join and, the larger group, take id 1; 4 has no z, so its distances are NaN.
  const BubbleGroup& pair = g.groups[0];
  EXPECT_EQ(pair.members, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(pair.min_x, 1000);
  EXPECT_EQ(pair.max_x, 1100);
  EXPECT_EQ(pair.min_z, 1000);
  EXPECT_EQ(pair.max_z, 1200);
  const BubbleGroup& alone = g.groups[1];  // player 1: no x at all
  EXPECT_EQ(alone.members, std::vector<std::uint32_t>{1});
  // With no x to count, the range stays inverted, its minimum above its maximum, so it contains no
  // point.
  EXPECT_EQ(alone.min_x, big);
  EXPECT_EQ(alone.max_x, -big);
  EXPECT_EQ(alone.min_z, 5);
  EXPECT_EQ(alone.max_z, 5);
  // Also a group of one, and after player 1 because its first member is higher.
  EXPECT_EQ(g.groups[2].members, std::vector<std::uint32_t>{4});
  EXPECT_EQ(g.groups[2].min_x, 1050);
  EXPECT_EQ(g.groups[2].min_z, big);
  EXPECT_EQ(g.groups[2].max_z, -big);
}

// Takes one grouping through three calls, so each step depends on the ids and the map left by the
// one before.
TEST(GroupBubbles, ChangeListsPutCreatedAndMergedFirstThenRemovedAndSplitByOldId) {
  BubbleGrouping g;
  // Pairs first, then by first member: bubbles 1 {1, 2}, 2 {5, 6}, 3 {3}, 4 {4}.
  group_bubbles(g, std::vector<PlayerPoint>{{1, 0, 0, 0}, {2, 10, 0, 0}, {3, 5000, 0, 0}, {4, 10000, 0, 0},
                                            {5, 15000, 0, 0}, {6, 15300, 0, 0}});
  ASSERT_EQ(g.groups.size(), 4u);
  EXPECT_EQ(g.groups[0].members, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(g.groups[1].members, (std::vector<std::uint32_t>{5, 6}));
  // The pair 5 and 6 is numbered before the single players 3 and 4, because larger groups choose
  // first.
  EXPECT_EQ(g.groups[1].id, 2u);
  EXPECT_EQ(g.previous.at(3), 3u);
  EXPECT_EQ(g.previous.at(4), 4u);
  // Player 3 comes to bubble 1, player 4 leaves, 5 and 6 part, player 7 appears.
  const auto changes = group_bubbles(g, std::vector<PlayerPoint>{{1, 0, 0, 0}, {2, 10, 0, 0}, {3, 20, 0, 0},
                                                                 {5, 15000, 0, 0}, {6, 16000, 0, 0}, {7, 30000, 0, 0}});
  // Group {1, 2, 3} has two votes for 1 and one for 3, so it keeps 1 and bubble 3 counts as
  // merged, not removed. Players 5 and 6 are now 1000 m apart: 5 keeps id 2 as the lower member, 6
  // gets the fresh id 5 and player 7 gets 6. Bubble 4 has no one left.
  EXPECT_EQ(changes, (std::vector<BubbleChange>{Merged{1, {3}}, Created{6}, Split{2, {5}}, Removed{4}})) << shown(changes);
  ASSERT_EQ(g.groups.size(), 4u);
  EXPECT_EQ(g.groups[0].id, 1u);
  EXPECT_EQ(g.groups[0].members, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(g.groups[1].id, 2u);
  EXPECT_EQ(g.groups[1].members, std::vector<std::uint32_t>{5});
  EXPECT_EQ(g.groups[2].id, 5u);
  EXPECT_EQ(g.groups[2].members, std::vector<std::uint32_t>{6});
  EXPECT_EQ(g.groups[3].id, 6u);
  EXPECT_FALSE(g.previous.contains(4));
  EXPECT_EQ(g.last_id, 6u);

  // The larger part keeps the id; the smaller gets a fresh one; the old bubbles left go.
  const auto next = group_bubbles(g, std::vector<PlayerPoint>{{1, 0, 0, 0}, {2, 3000, 0, 0}, {3, 3010, 0, 0}});
  // Players 2 and 3 outnumber player 1, so they keep id 1 although player 1 is the lower member.
  // Player 1 gets 7, not one of the ids given up earlier.
  EXPECT_EQ(next, (std::vector<BubbleChange>{Split{1, {7}}, Removed{2}, Removed{5}, Removed{6}})) << shown(next);
  ASSERT_EQ(g.groups.size(), 2u);
  EXPECT_EQ(g.groups[0].id, 1u);
  EXPECT_EQ(g.groups[0].members, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(g.groups[1].id, 7u);
  EXPECT_EQ(g.groups[1].members, std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace brenvik::multisim
