#pragma once
// The versioned TRN2 form of the traffic network, read with its full-precision positions.

#include <cstdint>
#include <span>

#include "brenvik/assets/big2/traffic_source.hpp"

namespace brenvik::assets {

// Reads the whole file (magic included); does not validate.
core::Result<TrafficSource> parse_trn2_traffic(std::span<const std::uint8_t> bytes);

}  // namespace brenvik::assets
