#pragma once
// The brenvik-mirror program: options, start-up and the accept loop.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/socket.hpp"

namespace brenvik::mirror {

inline constexpr std::string_view usage_line =
    "brenvik-mirror [--bind ADDR:PORT] [--dir DIR] [--max-connections N]";

struct MirrorConfig {
  SocketAddress bind;                     // default 0.0.0.0:7778
  std::optional<std::filesystem::path> dir;  // unset: default_mirror_dir()
  std::size_t max_connections = 256;
};

MirrorConfig default_mirror_config();

// The user's data folder joined with brenvik-ostrave/mirror, else the user's own temporary
// folder joined with the same.
core::Result<std::filesystem::path> default_mirror_dir();

// The argument walk over the command line after the program name.
struct ArgWalk {
  std::span<const std::string> args;
  std::size_t next = 0;
};

// Takes the next argument, whatever it looks like, as the value of `option`.
core::Result<std::string> option_value(ArgWalk& walk, std::string_view option);

// Fills the options from the defaults and the command line; the help request is an error
// whose message is the usage line.
core::Result<MirrorConfig> parse_mirror_args(std::span<const std::string> args);

// Starts the mirror and serves for good; a start-up error ends the process with status 1.
[[noreturn]] void mirror_main(int argc, char** argv);

}  // namespace brenvik::mirror
