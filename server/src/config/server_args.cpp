// The command line of brenvik-server, read by hand: its usage text, option names and messages
// are fixed.

#include <algorithm>
#include <array>

#include "brenvik/core/text.hpp"
#include "brenvik/server/config/server_config.hpp"

namespace brenvik::server {
namespace {

using core::Result;

// Options that take the next argument as their value. A name listed here also needs a branch in
// apply_value, which does nothing for a name it has no branch for.
constexpr std::array<std::string_view, 18> value_options = {
    "--iso",   "--bind",        "--public",   "--name",     "--max-players", "--bots",
    "--driving-bots", "--bots-at", "--mods",  "--player-map", "--client-mods", "--mod-mirror",
    "--publish-mods", "--key",   "--settings", "--game-mods", "--with",       "--cache"};
// Options that stand alone. They are looked up before the value options, so the argument after one
// is read as an option again.
constexpr std::array<std::string_view, 3> flag_options = {"--client-entities", "--hosted", "--vanilla"};

bool is_one_of(std::string_view arg, std::span<const std::string_view> names) {
  for (const auto name : names)
    if (arg == name) return true;
  return false;
}

// The argument in double quotes, its control characters escaped; an argument here is valid UTF-8.
std::string quote_arg(std::string_view text) { return core::quote_argument(text); }

Result<std::uint64_t> parse_count(std::string_view text) { return core::parse_int<std::uint64_t>(text); }

// Trimmed first, so the blank after the comma in "12.5, -40" does no harm.
Result<float> parse_coordinate(std::string_view text) { return core::parse_f32(core::trim(text)); }

// Cuts at the first comma: "12.5,-40" gives x 12.5 and z -40. Whatever follows that comma, further
// commas included, goes to the number parser as z.
Result<BotsAt> parse_bots_at(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return core::fail("--bots-at X,Z");
  BotsAt at;
  at.x = BRENVIK_TRY_CTX(parse_coordinate(text.substr(0, comma)), "--bots-at");
  at.z = BRENVIK_TRY_CTX(parse_coordinate(text.substr(comma + 1)), "--bots-at");
  return at;
}

// Pieces between commas, trimmed, the empty ones dropped.
std::vector<std::string> parse_id_list(std::string_view text) {
  std::vector<std::string> ids;
  // Traced for " a,,b ,": the pieces are "a", "", "b" and "", and the list becomes "a" and "b".
  // Order and duplicates are kept.
  for (;;) {
    const auto comma = text.find(',');
    // Without a comma, find gives npos, and substr then takes the whole rest as the last piece.
    const auto piece = core::trim(text.substr(0, comma));
    if (!piece.empty()) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

// Stores one value option. --public and --mod-mirror add to a list when repeated; the other
// options overwrite, so the last one given counts. Values that need parsing are checked here,
// while paths and the name are stored as given.
Result<void> apply_value(ServerConfig& config, std::string_view option, const std::string& value) {
  if (option == "--iso") {
    config.iso = value;
  } else if (option == "--bind") {
    config.bind = BRENVIK_TRY_CTX(parse_socket_address(value), "--bind");
  } else if (option == "--public") {
    config.public_addresses.push_back(BRENVIK_TRY_CTX(parse_socket_address(value), "--public"));
  } else if (option == "--name") {
    config.name = value;
  } else if (option == "--max-players") {
    config.max_players = BRENVIK_TRY_CTX(parse_count(value), "--max-players");
  } else if (option == "--bots") {
    config.bots = BRENVIK_TRY_CTX(parse_count(value), "--bots");
  } else if (option == "--driving-bots") {
    config.driving_bots = BRENVIK_TRY_CTX(parse_count(value), "--driving-bots");
  } else if (option == "--bots-at") {
    config.bots_at = BRENVIK_TRY(parse_bots_at(value));
  } else if (option == "--mods") {
    config.server_mods_dir = value;
  } else if (option == "--player-map") {
    const auto mode = parse_player_map_mode(value);
    if (!mode) return core::fail("--player-map {}: off, near or all", quote_arg(value));
    config.player_map = *mode;
  } else if (option == "--client-mods") {
    config.client_mods = value;
  } else if (option == "--mod-mirror") {
    // The comparison is exact, so a scheme in capitals is refused too.
    if (!value.starts_with("https://")) return core::fail("--mod-mirror {}: a mirror must be https://", quote_arg(value));
    config.mod_mirrors.push_back(value);
  } else if (option == "--publish-mods") {
    config.publish_mods = value;
  } else if (option == "--key") {
    config.key = value;
  } else if (option == "--settings") {
    config.settings = value;
  } else if (option == "--game-mods") {
    config.game_mods = value;
  } else if (option == "--with") {
    // Replaces the list as a whole. --vanilla writes the same field, so of --with and --vanilla
    // the later one on the command line decides.
    config.with_mods = parse_id_list(value);
  } else if (option == "--cache") {
    config.cache = value;
  }
  return {};
}

// An independent test for each flag; the caller has already checked that the option is in
// flag_options.
void apply_flag(ServerConfig& config, std::string_view option) {
  if (option == "--client-entities") config.client_entities = true;
  if (option == "--hosted") config.hosted = true;
  // An empty list that has been set: the command line then names the active mods, and names none.
  if (option == "--vanilla") config.with_mods = std::vector<std::string>{};
}

// Gives the argument at `next` and moves `next` past it. The caller must have checked that one is
// left. The result points into `args`, so it holds only as long as they do. Invalid UTF-8 stops
// the parse here, which is what lets the later messages quote the argument directly.
Result<const std::string*> take(std::span<const std::string> args, std::size_t& next) {
  const std::string& arg = args[next++];
  if (!core::is_valid_utf8(arg))
    return core::fail("argument {} is not valid UTF-8", core::quote(core::decode_utf8_lossy(arg)));
  return &arg;
}

}  // namespace

// Starts from the defaults and lets the arguments overwrite them from left to right; the first bad
// one ends the parse. Limits that involve two options are checked after the loop, so the order of
// --bots and --max-players does not matter.
Result<ServerConfig> parse_server_args(std::span<const std::string> args) {
  ServerConfig config = server_config_default();
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = *BRENVIK_TRY(take(args, next));
    // The usage text travels as an error, so asking for help ends start-up and gives exit status
    // 1.
    if (arg == "-h" || arg == "--help") return core::fail(std::string(server_usage));
    if (is_one_of(arg, flag_options)) {
      apply_flag(config, arg);
      continue;
    }
    if (!is_one_of(arg, value_options)) return core::fail("unknown argument {}\n{}", quote_arg(arg), server_usage);
    if (next == args.size()) return core::fail("{} needs a value\n{}", arg, server_usage);
    // The value is taken whatever it looks like: "--name --hosted" names the server "--hosted" and
    // sets no flag.
    const std::string& value = *BRENVIK_TRY(take(args, next));
    BRENVIK_CHECK(apply_value(config, arg, value));
  }
  // The bots are players: more bots than players is a command line that cannot be kept.
  if (config.bots > config.max_players) {
    return core::fail("--bots {}: more than --max-players {} allows (bots are players)", config.bots,
                      config.max_players);
  }
  // Raised only after the check above, which sees the number as given: --max-players 0 with no
  // bots becomes 1, while --max-players 0 with --bots 1 is refused.
  config.max_players = std::max<std::uint64_t>(config.max_players, 1);
  // Too many driving bots are cut down rather than refused: --bots 2 --driving-bots 5 gives two,
  // both driving.
  config.driving_bots = std::min(config.driving_bots, config.bots);
  return config;
}

}  // namespace brenvik::server
