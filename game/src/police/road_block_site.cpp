/*
 * Turns the filled records of a map tile into a road block site, keeping their order.
 */
#include "brenvik/game/police/road_block_site.hpp"

#include <bit>
#include <cmath>

namespace brenvik::game {

RoadBlockSite road_block_site(std::uint32_t id, const Vec3& centre, std::span<const assets::TileRoadBlock> records) {
  RoadBlockSite site;
  site.id = id;
  site.position = centre;
  for (const assets::TileRoadBlock& r : records) {
    if (!r.filled) continue;
    if (r.name.empty() && r.flags != 2 && r.flags != 4) {
      site.items.emplace_back(SetupValue{r.value});
      continue;
    }
    // word_a carries the bits of a float, not a number to convert; infinity and NaN become heading
    // 0.
    const float heading = std::bit_cast<float>(r.word_a);
    site.items.emplace_back(PlacedSetupItem{r.name, r.x, r.y, r.z, std::isfinite(heading) ? heading : 0.0f, r.flags});
  }
  return site;
}

}  // namespace brenvik::game
