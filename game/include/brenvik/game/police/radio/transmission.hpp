#pragma once
// The police radio's transmissions: the recorded clips, one after another, in which one of two
// dispatcher voices names a message, the player's city division, car and direction and the
// state of the chase. The server only chooses clip numbers; the client plays them.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/core/rng.hpp"

namespace brenvik::game {

struct RadioClip {
  std::uint32_t clip = 0;
  std::uint32_t variation = 0;  // 1 to 3: which take of the clip
  bool operator==(const RadioClip&) const = default;
};

struct RadioVehicle {
  std::uint32_t model = 0;  // the car's model number
  std::uint32_t group = 0;  // its group value, 0 to 2
  float heading_x = 0;      // the player's horizontal heading
  float heading_y = 0;
  float heading_z = 0;
};

// What the radio is told about the player.
struct RadioDescription {
  std::optional<RadioVehicle> vehicle;  // none on foot
  float x = 0, y = 0, z = 0;            // world position
  float heat = 0;
  bool pursued = false;
};

// The clips of one transmission of `message` in `voice` (0 or 1; any other value speaks as 1).
// A full transmission takes five draws from `rng`, the short messages 993, 1299 and 2006 two.
std::vector<RadioClip> radio_transmission(std::uint32_t message, std::uint32_t voice, core::XorShift64Star& rng,
                                          const RadioDescription& description);

// The class (1 to 57) of a car model number for the radio's car description, or none.
std::optional<std::uint8_t> radio_car_class(std::uint32_t model);

}  // namespace brenvik::game
