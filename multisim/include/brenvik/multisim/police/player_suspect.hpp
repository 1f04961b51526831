#pragma once
// How the police update reads one player: whether he drives a police car, his heading, the
// suspect his police (and the police of others) see, the zone he stands in, and the heat his
// notices carry.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/game/police/suspect.hpp"
#include "brenvik/multisim/police/police_update.hpp"

namespace brenvik::multisim {

// True for exactly "cvectra", "cfiesta", "ctransit" and "unmarked" (byte for byte).
bool is_police_car_model(std::string_view model);

// The player's heading on the ground, (x, 0, z) of unit length: his car's facing in a car, his
// facing on foot; (0, 0, 1) when that has no usable length.
Vec3 player_heading(const PolicePlayer& player, const PoliceSummary& summary);

// The player as the police see him. The car is described by its row among `car_models` (the
// first equal byte for byte) and its colour class (`car_color` / 3), only in a car with a model
// the table names.
game::Suspect player_suspect(const PolicePlayer& player, const PoliceSummary& summary,
                             std::span<const std::string> car_models);

// The zone mode at the player's position, looked up at its world x and z whatever the frame, so
// that a zone never depends on where the bubble's frame lies: 0, 3, or 2 outside every zone.
std::uint8_t police_zone(const Vec3& position, sim::FrameOrigin origin, std::uint8_t zone_class);

// The heat as the heat notice carries it: rounded, 0 to 100 (0 for a heat that is not a number).
std::uint8_t notice_heat(float heat);

}  // namespace brenvik::multisim
