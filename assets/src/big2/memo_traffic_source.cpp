/*
 * Reads, parses and validates the traffic network through get_or_load under one key; a file
 * without the trn2 magic gives a null pointer, not an error.
 */
#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/big2/versioned.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/trn2.hpp"

namespace brenvik::assets {

core::Result<std::shared_ptr<const TrafficSource>> memo_trn2_traffic_source(const AssetFs& fs) {
  // The slot holds "no source" too, so a plain-form disc is read only once.
  using Slot = std::optional<TrafficSource>;
  auto slot = BRENVIK_TRY(get_or_load<Slot>(fs, "big2/traffic-source", [](const AssetFs& assets) -> core::Result<Slot> {
    const auto bytes = BRENVIK_TRY(read_patched_file(assets, "traffic/trafficnetwork.dat"));
    if (!starts_with(bytes, trn2_magic)) return Slot{};
    auto source = BRENVIK_TRY(parse_trn2_traffic(bytes));
    BRENVIK_CHECK(validate_traffic_network(source.network));
    return Slot{std::move(source)};
  }));
  if (!slot->has_value()) return std::shared_ptr<const TrafficSource>();
  // The aliasing constructor points at the source inside the slot but shares ownership of the
  // whole slot, which therefore lives as long as the returned pointer.
  return std::shared_ptr<const TrafficSource>(slot, &**slot);
}

}  // namespace brenvik::assets
