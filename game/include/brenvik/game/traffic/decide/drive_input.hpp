#pragma once
// The controls a traffic order hands to a physical car: the vehicle step's own input record.

#include "brenvik/game/vehicle/car/state.hpp"

namespace brenvik::game::traffic {

using DriveInput = game::DriveInput;

}  // namespace brenvik::game::traffic
