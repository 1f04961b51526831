// Road blocks come from world tiles, which mods may replace: any bytes that read as a tile must
// give sites whose items are plain values or placed items with finite headings, one item per
// filled record at most, at a cost in proportion to the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "brenvik/assets/world/road_blocks.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/police/road_block_site.hpp"

namespace {

using namespace brenvik;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    core::log::set_filter(core::log::parse_filter("off", core::log::Level::off));
    return true;
  }();
  (void)quiet;
  const auto runs = assets::parse_road_blocks(std::span(data, size));
  if (!runs) return 0;
  std::uint32_t id = 0;
  for (const auto& run : *runs) {
    const game::RoadBlockSite site = game::road_block_site(id++, {1, 2, 3}, run.blocks);
    std::size_t filled = 0;
    for (const auto& record : run.blocks) filled += record.filled ? 1 : 0;
    require(site.items.size() == filled);
    for (const auto& item : site.items)
      if (const auto* placed = std::get_if<game::PlacedSetupItem>(&item)) {
        require(std::isfinite(placed->heading));
        require(!placed->model.empty() || placed->flags == 2 || placed->flags == 4);
      }
  }
  return 0;
}
