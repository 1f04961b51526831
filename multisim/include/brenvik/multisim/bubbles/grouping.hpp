#pragma once
// Bubble grouping: the players near one another are simulated together. Each step the players'
// ground positions are sorted into groups (a pair joins within the join distance, or within the
// longer keep distance when both were in one bubble last time), each group takes the id of the
// previous bubble most of its players came from, and the differences to the last grouping are
// reported as bubble changes for the step to act on.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

namespace brenvik::multisim {

// A player handed to grouping: its id and world position (metres); only x and z are used.
struct PlayerPoint {
  std::uint32_t id = 0;
  float x = 0, y = 0, z = 0;
};

struct BubbleGroup {
  std::vector<std::uint32_t> members;  // player ids, ascending
  float min_x = 0, min_z = 0, max_x = 0, max_z = 0;
  std::uint32_t id = 0;
  bool operator==(const BubbleGroup&) const = default;
};

// The grouping state the world keeps between steps.
struct BubbleGrouping {
  std::vector<BubbleGroup> groups;                          // of the last call, ascending id
  std::unordered_map<std::uint32_t, std::uint32_t> previous;  // player id -> bubble id of the last call
  float radius = 200;  // metres: pairs join within 2 radius
  float margin = 50;   // metres: pairs of one bubble stay within 2 (radius + margin)
  std::uint32_t last_id = 0;  // the last bubble id handed out
};

namespace bubble_change {
// A bubble none of whose players had one before.
struct Created {
  std::uint32_t id = 0;
  bool operator==(const Created&) const = default;
};
// A previous bubble that no group continues or takes players from.
struct Removed {
  std::uint32_t id = 0;
  bool operator==(const Removed&) const = default;
};
// A previous bubble whose players went to several groups: `into` the other groups' ids, ascending.
struct Split {
  std::uint32_t id = 0;
  std::vector<std::uint32_t> into;
  bool operator==(const Split&) const = default;
};
// A group whose players came from several previous bubbles: `from` the others, ascending.
struct Merged {
  std::uint32_t id = 0;
  std::vector<std::uint32_t> from;
  bool operator==(const Merged&) const = default;
};
}  // namespace bubble_change

// Alternatives in tag order: Created 0, Removed 1, Split 2, Merged 3.
using BubbleChange =
    std::variant<bubble_change::Created, bubble_change::Removed, bubble_change::Split, bubble_change::Merged>;

// Regroups `players` (ascending id) and returns the changes: every Created and Merged in group
// order, then every Removed and Split in ascending previous id. `groups` and `previous` are
// replaced by this call's grouping; `last_id` counts the fresh ids handed out.
std::vector<BubbleChange> group_bubbles(BubbleGrouping& grouping, std::span<const PlayerPoint> players);

}  // namespace brenvik::multisim
