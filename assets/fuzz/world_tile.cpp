// World tiles come from the disc and from mods: parsing any bytes must end in a tile or an
// error, never a crash, a hang or an unbounded allocation. Placement and rebasing of whatever
// parses must hold too.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/world/placement.hpp"
#include "brenvik/assets/world/road_blocks.hpp"
#include "brenvik/assets/world/tile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::assets;
  const std::span<const std::uint8_t> bytes(data, size);
  auto tile = parse_world_tile(bytes);
  auto blocks = parse_road_blocks(bytes);
  if (tile && !blocks) std::abort();  // both walk the same chunks
  if (!tile) return 0;
  for (const TilePart& part : tile->parts) {
    (void)place_instance_collision(*tile, part);
    (void)place_tile_geometry(part);
    (void)place_instance_models(*tile, part);
    (void)is_interior_tile(part);
  }
  rebase_tiles(*tile, 100.0f, -5.0f, 250.0f);
  return 0;
}
