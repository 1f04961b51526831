/*
 * Turns a vehicle part's name into its number, first through a table of known names, then by
 * reading a part_ number; a name that fits neither gives nullopt, which the importer answers with
 * a warning and the body part.
 */
#include <array>
#include <utility>

#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"

namespace brenvik::assets {
namespace {

// The wheel_ names are aliases: wheel_fl and tyre_fl both give 21.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 26> kParts = {{
    {"body", 0},      {"boot", 6},      {"door_fl", 9},   {"door_fr", 10},  {"steering", 13},  {"cabin", 15},
    {"windscreen", 20}, {"tyre_fl", 21}, {"tyre_fr", 22}, {"tyre_rl", 23},  {"tyre_rr", 24},   {"wheel_fl", 21},
    {"wheel_fr", 22}, {"wheel_rl", 23}, {"wheel_rr", 24}, {"rim_fl", 25},   {"rim_fr", 26},    {"rim_rl", 27},
    {"rim_rr", 28},   {"lamp_fl", 29},  {"lamp_fr", 30},  {"lamp_rl", 31},  {"lamp_rr", 32},   {"lightbar", 33},
    {"window_rl", 35}, {"window_rr", 36},
}};

// "part_" and a hexadecimal number from 0 to ff: an optional "+", then hex digits.
std::optional<std::uint8_t> numbered_part(std::string_view name) {
  if (!name.starts_with("part_")) return std::nullopt;
  std::string_view digits = name.substr(5);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    // Capital hex digits are refused here; the importer lowercases names beforehand.
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
    // Tested after each digit, so a long number stops early instead of overflowing: 100 reaches
    // 256 and is refused.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::uint8_t> vehicle_part_number(std::string_view name) {
  for (const auto& [part, number] : kParts)
    if (part == name) return number;
  return numbered_part(name);
}

}  // namespace brenvik::assets
