/*
 * Maps a world position to a radio division by finding the nearest point on the x/z plane, height
 * ignored. The points are a built-in list unless a replacement has been set, and each lookup also
 * reports which kind was used. One process-wide table holds the replacement; lookups share its
 * lock and setting it takes the lock alone.
 */
#include "brenvik/game/police/radio/divisions.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace brenvik::game {
namespace {

constexpr std::array<RadioDivisionPoint, 13> builtin_points{{
    {-1375, -625, 1},
    {375, -875, 2},
    {1625, -1625, 3},
    {3375, -1375, 4},
    {3625, -125, 5},
    {1875, -375, 5},
    {125, -125, 6},
    {-625, 375, 7},
    {-1875, 875, 0},
    {-1125, 1875, 0},
    {125, 1125, 8},
    {1875, 875, 9},
    {3125, 875, 9},
}};

struct DivisionTable {
  std::shared_mutex lock;
  std::optional<std::vector<RadioDivisionPoint>> mod_points;  // none: the built-in points
};

DivisionTable& table() {
  static DivisionTable t;
  return t;
}

// Not-a-number counts as larger than every number.
bool nearer(float a, float b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

// Needs at least one point, since points[best] is read even after an empty loop.
std::uint8_t nearest_division(std::span<const RadioDivisionPoint> points, float x, float z) {
  std::size_t best = 0;
  float best_distance = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float dx = x - points[i].x;
    const float dz = z - points[i].z;
    const float distance = dx * dx + dz * dz;
    // Ties keep the earlier point. If x or z is not a number, the first point wins.
    if (i == 0 || nearer(distance, best_distance)) {
      best = i;
      best_distance = distance;
    }
  }
  return points[best].division;
}

}  // namespace

std::span<const RadioDivisionPoint> builtin_radio_divisions() { return builtin_points; }

void set_radio_divisions(std::optional<std::vector<RadioDivisionPoint>> points) {
  // This must come before the filter: an empty list restores the built-in points, but a list
  // emptied by the filter stays in use and yields division 0.
  if (points && points->empty()) points.reset();
  if (points) std::erase_if(*points, [](const RadioDivisionPoint& p) { return p.division > max_radio_division; });
  DivisionTable& t = table();
  std::unique_lock held(t.lock);
  t.mod_points = std::move(points);
}

bool radio_mod_divisions_in_use() {
  DivisionTable& t = table();
  std::shared_lock held(t.lock);
  return t.mod_points.has_value();
}

std::uint8_t radio_division_at(float x, float y, float z) { return radio_division_lookup(x, y, z).division; }

RadioDivisionLookup radio_division_lookup(float x, float /*y*/, float z) {
  DivisionTable& t = table();
  // Held until return because points refers into the table.
  std::shared_lock held(t.lock);
  if (!t.mod_points) return {nearest_division(builtin_points, x, z), false};
  const std::vector<RadioDivisionPoint>& points = *t.mod_points;
  if (points.empty()) return {0, true};
  if (points.size() == 1) return {points.front().division, true};
  return {nearest_division(points, x, z), true};
}

}  // namespace brenvik::game
