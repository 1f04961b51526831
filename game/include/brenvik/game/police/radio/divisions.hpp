#pragma once
// The police radio's city divisions: a built-in table of points over the city, or the points
// that one mod supplies, set once at start-up. A position's division is that of the nearest
// point. The table sits behind its own read-write lock; a lookup holds the read lock only for
// its own time.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brenvik::game {

struct RadioDivisionPoint {
  float x = 0;  // world metres
  float z = 0;
  std::uint8_t division = 0;  // 0 to 9
  bool operator==(const RadioDivisionPoint&) const = default;
};

inline constexpr std::uint8_t max_radio_division = 9;

// The 13 built-in points, in table order.
std::span<const RadioDivisionPoint> builtin_radio_divisions();

// Replaces the mod points: none or an empty list restores the built-in points; otherwise the
// points of a division above 9 are dropped, the rest keep their order, and the result stands
// even when nothing is left of it.
void set_radio_divisions(std::optional<std::vector<RadioDivisionPoint>> points);

// Whether a mod's points (possibly none left after dropping) are in use.
bool radio_mod_divisions_in_use();

// The division at a world position (y unused): with a mod list, 0 when it is empty and the one
// point's division when it has one; else the nearest point by horizontal squared distance, a
// not-a-number distance counting as farthest, the earlier point winning a tie.
std::uint8_t radio_division_at(float x, float y, float z);

// The division at a position and whether a mod's points are in use, read under one hold of the
// lock (a transmission needs both).
struct RadioDivisionLookup {
  std::uint8_t division = 0;
  bool mod_points = false;
  bool operator==(const RadioDivisionLookup&) const = default;
};
RadioDivisionLookup radio_division_lookup(float x, float y, float z);

}  // namespace brenvik::game
