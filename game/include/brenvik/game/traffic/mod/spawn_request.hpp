#pragma once
// A car asked for by a caller, waiting in the spawn queue until its model is loaded.

#include <cstdint>
#include <optional>
#include <string>

#include "brenvik/game/traffic/decide/driving_order.hpp"
#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::game::traffic {

struct CarSpawnRequest {
  CarId car;
  std::string model;  // matched without regard to ASCII case
  DrivingOrder order;
  std::optional<float> heading;  // yaw, atan2(dx, dz)
  std::optional<std::uint32_t> paint_index;
  Vec3 position;
  std::uint8_t kept = 0;
  std::uint8_t mode = 0;
  std::uint32_t waited_steps = 0;  // traffic steps spent queued with the model not registered
};

}  // namespace brenvik::game::traffic
