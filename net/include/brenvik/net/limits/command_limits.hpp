#pragma once
// The argument limits of the commands that server mods and game clients put into the shared
// world: one entity command, one sky setting. The host imports run them before they queue a
// command and the network server runs them again when it applies one, so the same limits hold
// whichever side asks. Each gives nothing when the value is acceptable, else the message of the
// first limit it breaks; neither changes anything.
//
// The protocol's variants stand for the kinds the limits speak of: `LedMatrix` is the LED matrix
// command (columns `width`, rows `height`, colour r, g, b `offset`, brightness `size`), `Vehicle`
// the attachment to a vehicle (offset `position`, yaw `value`), `MadeOf` the material command;
// `Say::value` is the line's seconds, `Clip` {`a` speed, `b` fade}, `Watch::value` the radius and
// `Solid::extent` {`x` mass, `y` derail energy, `z` snap energy}, present only with a mass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "brenvik/net/protocol/entity_command.hpp"
#include "brenvik/net/protocol/server_message.hpp"

namespace brenvik::net::limits {

inline constexpr float place_bound = 100'000;  // coordinates, yaws and seconds stay below it
inline constexpr std::size_t max_text_chars = 120;
inline constexpr std::size_t max_interactions = 8;
inline constexpr std::size_t max_interaction_id_bytes = 32;
inline constexpr float max_interaction_range = 10;
inline constexpr std::size_t max_name_bytes = 64;  // person, prop, weapon, clip, material, chain node
inline constexpr std::size_t max_model_part_bytes = 48;
inline constexpr float max_marker_radius = 50;
inline constexpr float max_model_scale = 100;
inline constexpr std::uint32_t max_pickup_rounds = 9999;
inline constexpr std::size_t max_path_points = 1024;
inline constexpr float max_path_speed = 100;
inline constexpr float max_drive_accel = 10;
inline constexpr float max_clip_speed = 10;
inline constexpr float max_fade_seconds = 5;
inline constexpr float max_watch_radius = 50;
inline constexpr std::uint32_t max_matrix_side = 512;
inline constexpr std::uint32_t max_matrix_leds = 32'768;
inline constexpr float max_matrix_brightness = 50;
inline constexpr float max_attach_offset = 50;
inline constexpr std::size_t max_chain_nodes = 16;
inline constexpr float max_solid_mass = 1'000'000;
inline constexpr std::uint8_t sky_palettes = 50;
inline constexpr float max_snow_depth = 0.4F;

std::optional<std::string> validate_command_args(const protocol::EntityCommand& command);
std::optional<std::string> validate_sky(const protocol::Sky& sky);

}  // namespace brenvik::net::limits
