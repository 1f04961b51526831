#pragma once
// The vehicle file `vehicle.ron` of a mod's vehicle folder: how the car behaves, how it is
// painted and how it joins the street traffic. Every key is optional; reading fills in only the
// defaults of `left_hand_drive`, `paints` and the `traffic` record, and checks nothing beyond
// the form of the values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/ron/parser.hpp"

namespace brenvik::mods {

namespace ron = core::ron;
using core::Result;

// Which wheels are driven.
enum class Drive : std::uint8_t { Front, Rear, All };

// How the car joins the street traffic.
struct Traffic {
  std::uint32_t weight = 1;            // entries in each district's list of cars
  std::vector<std::string> districts;  // car clusters of the car grid
  std::optional<std::uint32_t> max_active;
  bool operator==(const Traffic&) const = default;
};

using Paint = std::array<float, 3>;  // red, green, blue factors

struct VehicleDef {
  std::optional<std::string> model;  // relative to the vehicle folder
  std::optional<std::string> like;
  std::optional<std::string> name;
  std::optional<float> mass;
  std::optional<float> power;
  std::optional<float> max_rev;
  std::optional<float> top_speed;
  std::optional<Drive> drive;
  std::optional<float> brakes;
  std::optional<float> cog;
  std::optional<float> suspension;
  std::optional<float> damper;
  std::optional<float> steering;
  std::optional<float> grip;
  std::optional<float> damage;
  std::optional<std::string> engine_sound;
  std::optional<Traffic> traffic;
  bool left_hand_drive = false;
  std::vector<Paint> paints;
  std::optional<std::string> paints_from;
  bool operator==(const VehicleDef&) const = default;
};

Result<void> read(ron::Parser& p, Drive& out);
Result<void> read(ron::Parser& p, Traffic& out);
Result<void> read(ron::Parser& p, VehicleDef& out);

// The whole text of one `vehicle.ron`, read with implicit optional values switched on (an
// optional value may be written bare). The error is the reader's, with line and column.
Result<VehicleDef> read_vehicle_def(std::string_view text);

}  // namespace brenvik::mods
