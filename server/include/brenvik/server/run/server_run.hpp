#pragma once
// The server program's run: start-up from the command line to the ready line, the main loop, and
// the release of what start-up built in a fixed order however the run ends.

#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server/config/game_mod_config.hpp"
#include "brenvik/server/config/server_config.hpp"
#include "brenvik/server/run/console.hpp"

namespace brenvik::net::server {
struct Server;
struct Bot;
}

namespace brenvik::server_mods {
struct ServerModHost;
}

namespace brenvik::server {

class LoopClock;
struct ServerGame;  // the opened disc with the game mods over it (server_run.cpp)

// What start-up built. Released console first, then the server mods (their changed storage
// written), the bots, the server, and last the game data and the configuration.
struct ServerRun {
  ServerConfig config;
  GameModConfig game_mods;
  std::vector<std::string> world;  // "id@version" of the active mods that change the world
  std::unique_ptr<ServerGame> game;
  std::unique_ptr<net::server::Server> server;
  std::vector<net::server::Bot> bots;
  std::unique_ptr<server_mods::ServerModHost> mod_host;
  std::optional<ConsoleReceiver> console;

  ServerRun();
  ServerRun(ServerRun&&) noexcept;
  ServerRun& operator=(ServerRun&&) noexcept;
  ~ServerRun();
  // Releases in the shutdown order; the destructor does the same.
  void release();
};

struct StartOptions {
  bool console = true;  // start the console thread on standard input (tests pass lines themselves)
};

// Start-up up to and including the ready line (written to `out` with --hosted). A run that only
// publishes client-mod blobs ends here: the result then holds no server.
core::Result<std::unique_ptr<ServerRun>> start_server(std::span<const std::string> args, std::ostream& out,
                                                      const StartOptions& options = {});

// Start-up, the main loop and the shutdown.
core::Result<void> run_server(std::span<const std::string> args, std::ostream& out, LoopClock& clock);

// The program: the logger from the environment, the run, the exit status (0, or 1 after one
// "brenvik-server: ..." line on standard error).
int server_main(int argc, char** argv);

}  // namespace brenvik::server
