#pragma once
// The server's configuration: one record filled from the defaults and the command line, read by
// every start-up step.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/socket_address.hpp"
#include "brenvik/net/protocol/server_message.hpp"

namespace brenvik::server {

using core::parse_socket_address;
using core::SocketAddress;
using net::protocol::PlayerMapMode;

// One line, no line break at its end.
inline constexpr std::string_view server_usage =
    "brenvik-server [--iso PATH] [--bind ADDR:PORT] [--public ADDR:PORT]... [--name NAME] "
    "[--max-players N] [--bots N] [--driving-bots N] [--bots-at X,Z] [--mods DIR] [--client-entities] "
    "[--player-map off|near|all] [--client-mods DIR] [--mod-mirror URL]... [--publish-mods DIR] "
    "[--key FILE] [--hosted] [--settings FILE] [--game-mods DIR] [--with ID,...] [--vanilla] [--cache DIR]";

// An absolute world position in metres, on the ground plane.
struct BotsAt {
  float x = 0;
  float z = 0;
  bool operator==(const BotsAt&) const = default;
};

// Paths are kept exactly as typed: nothing is expanded, resolved or tested while parsing.
struct ServerConfig {
  std::optional<std::filesystem::path> iso;
  SocketAddress bind;                     // 0.0.0.0:7777
  std::vector<SocketAddress> public_addresses;  // --public, in the order given
  std::string name = "The Brenvik";
  std::uint64_t max_players = 64;         // at least bots + 1 after parsing
  std::uint64_t bots = 0;
  std::uint64_t driving_bots = 0;         // at most bots after parsing
  std::optional<BotsAt> bots_at;
  std::filesystem::path server_mods_dir;  // default: server_mods_root_default()
  bool client_entities = false;
  PlayerMapMode player_map = PlayerMapMode::off;
  std::optional<std::filesystem::path> client_mods;
  std::vector<std::string> mod_mirrors;   // each begins "https://", in the order given
  std::optional<std::filesystem::path> publish_mods;
  std::optional<std::filesystem::path> key;
  bool hosted = false;
  std::optional<std::filesystem::path> settings;
  std::optional<std::filesystem::path> game_mods;
  std::optional<std::vector<std::string>> with_mods;  // an empty list: no game mods
  std::optional<std::filesystem::path> cache;
};

// The default root of the WebAssembly server mods: $XDG_DATA_HOME, else $HOME/.local/share,
// else the working folder, joined with brenvik-ostrave/server-mods.
std::filesystem::path server_mods_root_default();

ServerConfig server_config_default();

// "off", "near" or "all", ignoring the case of ASCII letters.
std::optional<PlayerMapMode> parse_player_map_mode(std::string_view text);

// Reads the arguments after the program name over the defaults. Help, an unknown argument, a
// missing or bad value and an argument that is not UTF-8 are errors; the help request's message
// is the usage text alone.
core::Result<ServerConfig> parse_server_args(std::span<const std::string> args);

// The key file: --key as typed, else brenvik-ostrave/server.key in the user's data folder, else
// in the user's own temporary folder.
core::Result<std::filesystem::path> server_key_path(const ServerConfig& config);

}  // namespace brenvik::server
