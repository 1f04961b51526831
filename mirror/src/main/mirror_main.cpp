/*
 * Turns the command line into a running mirror. Options are laid over the defaults, the blob
 * folder is chosen and the listener opened, and then the accept loop takes over. An error in any
 * of the steps before the loop travels up as a Result and ends the process in mirror_main.
 */
#include "brenvik/mirror/main/mirror_main.hpp"

#include <csignal>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mirror/lib/logger.hpp"
#include "brenvik/mirror/lib/server.hpp"

namespace brenvik::mirror {

using core::Result;

MirrorConfig default_mirror_config() {
  MirrorConfig config;
  // Every IPv4 interface, unless --bind says otherwise. The parse result is used unchecked, so an
  // edited literal must still parse.
  config.bind = *parse_socket_address("0.0.0.0:7778");
  return config;
}

Result<std::filesystem::path> default_mirror_dir() {
  // The temporary folder is only the fallback when there is no data home; the call fails only if
  // neither is found.
  if (auto data = core::data_home()) return *data / "brenvik-ostrave" / "mirror";
  const auto temp = BRENVIK_TRY_CTX(core::user_temp_dir(), "finding a folder for the mirror");
  return temp / "brenvik-ostrave" / "mirror";
}

// The caller has already stepped past the option, so `next` points at its value. Whatever stands
// there is taken, even another option: `--dir --bind` names a folder "--bind".
Result<std::string> option_value(ArgWalk& walk, std::string_view option) {
  if (walk.next >= walk.args.size()) return core::fail("{} needs a value\n{}", option, usage_line);
  return walk.args[walk.next++];
}

namespace {

// An unsigned machine word: an optional "+", then decimal digits.
Result<std::size_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // "+8" goes on as "8", while "+", "++8" and "+-8" fail here, before parse_int sees what
    // follows the first sign.
    if (text.empty() || text.starts_with('+') || text.starts_with('-'))
      return core::fail("invalid digit found in string");
  }
  return core::parse_int<std::size_t>(text);
}

}  // namespace

Result<MirrorConfig> parse_mirror_args(std::span<const std::string> args) {
  MirrorConfig config = default_mirror_config();
  ArgWalk walk{args};
  while (walk.next < args.size()) {
    const std::string& arg = args[walk.next++];
    // Help travels as an error too, so mirror_main needs no separate path for it.
    if (arg == "-h" || arg == "--help") return core::fail(std::string(usage_line));
    // The name is checked before a value is taken, so an unknown last argument is reported as
    // unknown and not as lacking a value.
    if (arg != "--dir" && arg != "--bind" && arg != "--max-connections")
      return core::fail("unknown argument {}\n{}", core::quote(core::decode_utf8_lossy(arg)), usage_line);
    const auto value = option_value(walk, arg);
    if (!value) return std::unexpected(value.error());
    if (arg == "--dir") {
      config.dir = std::filesystem::path(*value);
    } else if (arg == "--bind") {
      config.bind = BRENVIK_TRY_CTX(parse_socket_address(*value), "--bind");
    } else {
      config.max_connections = BRENVIK_TRY_CTX(parse_count(*value), "--max-connections");
    }
  }
  return config;
}

namespace {

// `dir` is set before listening starts, so that mirror_main can name the chosen folder in its log.
Result<MirrorServer> start(const MirrorConfig& config, std::filesystem::path& dir) {
  dir = config.dir ? *config.dir : BRENVIK_TRY(default_mirror_dir());
  return mirror_listen(config.bind, dir, config.max_connections);
}

}  // namespace

void mirror_main(int argc, char** argv) {
  core::log::init(core::log::Level::info);
  // A peer that goes away mid-write is an error of that write, never a signal to the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The program name is skipped; with an argc of 0 the min keeps the range empty instead of
  // starting past its end.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto config = parse_mirror_args(args);
  if (!config) core::exit_with("brenvik-mirror", config.error());
  std::filesystem::path dir;
  auto server = start(*config, dir);
  if (!server) core::exit_with("brenvik-mirror", server.error());

  // Asked of the socket because a bind to port 0 leaves the choice of port to the system. If that
  // fails, the configured address is shown.
  const auto local = server->listener.local_address();
  const std::string shown = local ? local->to_string() : config->bind.to_string();
  mirror_log().info("serving {} blob(s) from {} on http://{}", count_blobs(*server->blobs_dir),
                    server->blobs_dir->string(), shown);
  mirror_log().info("publish into it with `brenvik-server --publish-mods {}`; new blobs are served as they land",
                    dir.string());
  mirror_accept_loop(*server);
}

}  // namespace brenvik::mirror
