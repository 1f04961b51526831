/*
 * Looks up a mode number for a place from a fixed table of circles, each tied to a progress value
 * and a selector. The first entry that passes all its tests decides, so table order matters.
 */
#include "brenvik/game/path/zones.hpp"

namespace brenvik::game {

// Around (3625, -1155) with the selector set, progress up to 40 matches 0x181 and gives 0, while
// 41 and above matches 0x150 and gives 3.
const std::array<ProgressZone, 34> progress_zones = {{
    {-2080, -350, 150, 0x141, 29}, {-2080, -350, 150, 0x290, 28}, {-2080, -350, 150, 0x150, 30},
    {840, -188, 150, 0x250, 3},    {840, -188, 150, 0x150, 31},   {228, -118, 150, 0x250, 6},
    {228, -118, 150, 0x150, 33},   {-2406, 550, 150, 0x250, 9},   {-2406, 550, 150, 0x150, 35},
    {330, 115, 150, 0x250, 9},     {330, 115, 150, 0x150, 40},    {3625, -1155, 150, 0x281, 27},
    {3625, -1155, 150, 0x181, 40}, {3625, -1155, 150, 0x150, 41}, {99, 75, 150, 0x250, 20},
    {99, 75, 150, 0x150, 47},      {3866, -1565, 150, 0x281, 21}, {3866, -1565, 150, 0x250, 22},
    {3866, -1565, 150, 0x181, 46}, {3866, -1565, 150, 0x150, 47}, {3029, 800, 150, 0x281, 24},
    {3029, 800, 150, 0x181, 39},   {3029, 800, 150, 0x250, 25},   {3029, 800, 150, 0x150, 40},
    {-1442, 209, 150, 0x250, 27},  {-1442, 209, 150, 0x150, 52},  {1438, -2062, 150, 0x250, 27},
    {1438, -2062, 150, 0x150, 52}, {4174, 1195, 150, 0x250, 6},   {4174, 1195, 150, 0x150, 33},
    {2170, 910, 150, 0x250, 18},   {2170, 910, 150, 0x150, 47},   {1407, -2078, 200, 0x501, 41},
    {-1433, 234, 100, 0x601, 27},
}};

std::uint8_t zone_mode_at(float x, float z, std::optional<std::uint32_t> progress, bool selector) {
  // Absent progress counts as 103, above every value in the table, so "at least" entries pass
  // while "at most" and "equal" entries fail.
  const std::uint32_t p = progress.value_or(103);
  for (const auto& zone : progress_zones) {
    const std::uint32_t f = zone.flags;
    // Flag tests: 0x040 needs progress at or above the entry's, 0x080 at or below, 0x400 equal;
    // 0x100 needs the selector set and 0x200 needs it clear.
    if ((f & 0x040) && p < zone.progress) continue;
    if ((f & 0x080) && p > zone.progress) continue;
    if ((f & 0x100) && !selector) continue;
    if ((f & 0x200) && selector) continue;
    if ((f & 0x400) && p != zone.progress) continue;
    const float dx = x - zone.x, dz = z - zone.z;
    if (!(dx * dx + dz * dz < zone.radius * zone.radius)) continue;
    if (f & 0x001) return 0;
    if (f & 0x010) return 3;
    return 2;
  }
  return 2;
}

}  // namespace brenvik::game
