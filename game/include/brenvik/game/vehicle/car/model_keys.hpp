#pragma once
// The traffic's model record of a car from its table row, its constants and the number of
// paint variants its textures hold.

#include <cstdint>

#include "brenvik/game/traffic/mod/traffic_model.hpp"

namespace brenvik::game {

TrafficModel car_row_keys(const assets::CarRow& row, VehicleParams params, std::uint32_t texture_variants);

}  // namespace brenvik::game
