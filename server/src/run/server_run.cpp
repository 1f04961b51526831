/*
 * Builds a running server from the command line, runs it and takes it apart again. Start-up goes
 * from the configuration and the server key through the client mods on offer, the disc with the
 * game mods, the world, the socket, the bots and the server mods to the console and the ready
 * line. Each step uses what earlier ones put into the ServerRun, and the first error ends the
 * chain. Since the run owns what was built, a failure half-way releases it in the same order as a
 * normal shutdown.
 */
#include "brenvik/server/run/server_run.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "run_logger.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/graph/drive_side.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/apply.hpp"
#include "brenvik/multisim/bots/bot_roads.hpp"
#include "brenvik/multisim/bots/spawn_points.hpp"
#include "brenvik/net/modsync/offer/server_key.hpp"
#include "brenvik/net/modsync/offering/blobs.hpp"
#include "brenvik/net/modsync/offering/mirrors.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"
#include "brenvik/net/server/client/bot_client.hpp"
#include "brenvik/net/server/models/model_registry.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/net/server/server/bot_links.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/transport/udp_link.hpp"
#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/dispatch/dispatch.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/server/run/loop_clock.hpp"
#include "brenvik/server/run/main_loop.hpp"

namespace brenvik::server {

// The bots' roads and the server's world are both read from `applied.fs`, so this has to be filled
// before either is made and is released after both.
struct ServerGame {
  mods::ActiveMods active;
  mods::AppliedMods applied;
};

namespace {

// What the server sends itself when no mirror holds a mod: at most this many bytes of files and
// manifests together.
constexpr std::uint64_t served_limit_bytes = 20ull * 1024 * 1024;
// The first two apply to bots placed around the --bots-at point, the last to bots spread over the
// whole map.
constexpr float bots_at_radius = 400.0f, bots_at_spacing = 20.0f, spread_spacing = 150.0f;

double mib(std::uint64_t bytes) { return double(bytes) / 1048576.0; }

std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const auto& text : texts) quoted.push_back(core::quote(text));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// Compares digests, not names: a mod is served when its digest is in the offering's list of what
// the server sends itself.
bool is_served(const net::modsync::Offering& offering, const net::modsync::OfferingMod& mod) {
  for (const auto& digest : offering.served) {
    if (digest == mod.offered.digest) return true;
  }
  return false;
}

// Manifests count as well: a served mod of 5 MiB with a manifest of 1 MiB adds 6 MiB. Mods that
// come from a mirror add nothing.
std::uint64_t served_bytes(const net::modsync::Offering& offering) {
  std::uint64_t total = 0;
  for (const auto& mod : offering.mods) {
    if (!is_served(offering, mod)) continue;
    total += mod.offered.size + (mod.manifest_bytes ? mod.manifest_bytes->size() : 0);
  }
  return total;
}

// The loaded car model's drive side: switched when the mods ask for left-hand drive, a model the
// mods built left-hand drive counting as such already.
void mark_drive_side(assets::BntModel& model, std::string_view lower_name) {
  // Asked for anew with each model, so the answer is the one in force when the model is loaded.
  const mods::DriveSide side = mods::drive_side();
  game::traffic::mark_model_drive_side(model, lower_name, side.left_hand_drive, side.left_hand_models);
}

// Looks at the IP alone; the port plays no part.
bool unspecified_ip(const core::SocketAddress& address) { return address.ip == core::SocketAddress{}.ip; }

// Needs run.game, run.server and run.world in place. The roads are built once, spawn points are
// picked on them, and each point gets a client connected straight to the server and a bot that
// steers it.
core::Result<void> add_bots(ServerRun& run) {
  const ServerConfig& config = run.config;
  std::optional<multisim::BotsAt> bots_at;
  if (config.bots_at) bots_at = multisim::BotsAt{config.bots_at->x, config.bots_at->z};
  auto roads = multisim::build_bot_roads(run.game->applied.fs, bots_at);
  if (!roads) return std::unexpected(roads.error());
  std::vector<multisim::BotSpawn> spawns;
  if (bots_at) {
    // The centre is worked out from the roads and the wanted point, and the search then runs
    // around that centre rather than around the raw coordinates.
    const multisim::BotsAt centre = multisim::bot_spawn_centre(*roads, *bots_at);
    spawns = multisim::pick_bot_spawn_points(*roads->graph, config.bots, centre.x, centre.z, bots_at_radius,
                                             bots_at_spacing);
  } else {
    spawns = multisim::spread_bot_spawn_points(*roads->graph, config.bots, spread_spacing);
  }
  // Numbers start at 1, so the first bot is "Bot 1".
  std::uint32_t number = 0;
  for (const multisim::BotSpawn& spawn : spawns) {
    ++number;
    auto client = net::server::new_bot_client(net::server::connect_bot(*run.server), fmt::format("Bot {}", number));
    // The bots carry the server's own list of world mods, just as players need the same mods to
    // join.
    net::server::set_bot_client_mods(*client, run.world);
    run.bots.push_back(net::server::make_bot(std::move(client), *roads, spawn.segment, spawn.distance, number,
                                             config.driving_bots));
  }
  // What was made: the roads may hold fewer spawn points than bots were asked for.
  run_logger().info("{} bots ({} driving)", run.bots.size(), std::min<std::uint64_t>(config.driving_bots, run.bots.size()));
  return {};
}

// Loads the server mods of the configured root into stores of the engine chosen once here, and
// runs their `start`.
core::Result<void> start_mods(ServerRun& run) {
  // Must run after the server exists, because `start` is given the server. A root that cannot be
  // loaded fails the whole start-up.
  const std::filesystem::path& root = run.config.server_mods_dir;
  const auto engine = server_mods::wasm::Engine::select(server_mods::wasm::EngineSettings{});
  const server_mods::ModHostSetup setup{server_mods::host_bodies, server_mods::store_factory(engine)};
  auto host = server_mods::load_server_mods(root, setup);
  if (!host) return std::unexpected(host.error());
  // Stored in the run before the mods start, so they start with the host at its final address, and
  // release finds it from then on.
  run.mod_host = std::make_unique<server_mods::ServerModHost>(std::move(*host));
  std::vector<std::string> names;
  for (const server_mods::ServerMod& mod : run.mod_host->mods) names.push_back(mod.state->name);
  run_logger().info("server mods from {}: {}", root.string(), quoted_list(names));
  server_mods::start_server_mods(*run.mod_host, *run.server);
  return {};
}

// Fails the start-up when the line cannot be written, since whoever waits for it would never learn
// the port.
core::Result<void> write_ready_line(std::ostream& out, std::uint16_t port) {
  // Cleared first, so that a leftover from an earlier call is not reported as the cause; a stream
  // that fails without setting errno gets the general text.
  errno = 0;
  out << "ready " << port << '\n';
  // Without the flush the line could stay in the buffer, and a failed write would go unnoticed
  // here.
  out.flush();
  if (!out) {
    const int error = errno;
    return core::fail("writing the ready line: {}", error != 0 ? std::strerror(error) : "the output failed");
  }
  return {};
}

}  // namespace

// These are defined here and not in the header, where the types behind the unique_ptrs are only
// declared: destroying such a pointer needs the complete type.
ServerRun::ServerRun() = default;
ServerRun::ServerRun(ServerRun&&) noexcept = default;
ServerRun& ServerRun::operator=(ServerRun&&) noexcept = default;
ServerRun::~ServerRun() { release(); }

// Each step leaves its member empty, so a second call does nothing; the destructor relies on this
// after run_server has already released. Members that start-up never reached are passed over.
void ServerRun::release() {
  // The console first: the thread ends at its next send. Then the server mods, whose changed
  // storage is written here, the bots, whose links the server holds the other ends of, the server
  // with its socket, and the game data.
  console.reset();
  // The host must still be whole when it is dropped, which is why the pointer is reset only
  // afterwards.
  if (mod_host) {
    server_mods::drop_server_mod_host(*mod_host);
    mod_host.reset();
  }
  bots.clear();
  // Before the game data, from which the server's world was opened.
  server.reset();
  game.reset();
}

// On any error the local `run` is destroyed on return, which releases what was built up to then.
// The order of the steps matters: cheap checks of the configuration and the offered mods come
// before the slow opening of the disc, and the ready line comes last.
core::Result<std::unique_ptr<ServerRun>> start_server(std::span<const std::string> args, std::ostream& out,
                                                      const StartOptions& options) {
  auto run = std::make_unique<ServerRun>();
  auto config = parse_server_args(args);
  if (!config) return std::unexpected(config.error());
  run->config = std::move(*config);
  // Stays valid to the end, because the run lives on the heap and only the pointer to it is
  // returned.
  const ServerConfig& cfg = run->config;

  auto key_path = server_key_path(cfg);
  if (!key_path) return std::unexpected(key_path.error());
  auto key = net::modsync::load_or_make_server_key(*key_path);
  if (!key) return std::unexpected(key.error());
  net::modsync::Offering offering;
  offering.key = *key;
  run_logger().info("server key {} ({})", net::modsync::server_key_fingerprint(**key), key_path->string());

  // Read at this point for the cache folder alone, which the offering needs; the folder and the
  // list of game mods are taken further down.
  auto first_mods = load_game_mod_config(cfg);
  if (!first_mods) return std::unexpected(first_mods.error());
  const std::filesystem::path offer_folder = first_mods->cache_dir / "server-offer";

  if (cfg.client_mods) {
    auto offered = net::modsync::build_offering(offering, *cfg.client_mods, offer_folder);
    if (!offered) return std::unexpected(offered.error());
    run_logger().info("{} client mod(s) from {} offered to players", *offered, cfg.client_mods->string());
  }
  // Publishing ends the start-up here, before any disc is looked for. The run goes back without a
  // server, and run_server takes that as nothing to loop over.
  if (cfg.publish_mods) {
    auto published = net::modsync::publish_blobs(offering, *cfg.publish_mods);
    if (!published) return std::unexpected(published.error());
    run_logger().info("published {} new blob(s), {:.1f} MiB, into {}: upload it to the mirror", published->count,
                mib(published->bytes), cfg.publish_mods->string());
    return run;
  }

  // Comes before the size check, which concerns only the mods that no mirror holds.
  if (auto checked = net::modsync::check_mirrors(offering, cfg.mod_mirrors); !checked) {
    return std::unexpected(checked.error());
  }
  // Three unmirrored mods of 8 MiB come to 24 MiB and are refused; exactly 20 MiB still passes.
  if (const std::uint64_t served = served_bytes(offering); served > served_limit_bytes) {
    return core::fail(
        "the session mods on no mirror come to {:.1f} MiB; the server sends at most {} MiB itself: put them on a "
        "mirror (--mod-mirror, --publish-mods)",
        mib(served), served_limit_bytes / 1048576);
  }
  net::modsync::fill_blob_map(offering);
  if (!offering.mods.empty()) {
    // With five mods offered and two of them served, the line reads three from the mirrors and two
    // sent by the server.
    const std::size_t sent = std::size_t(std::count_if(offering.mods.begin(), offering.mods.end(),
                                                       [&](const auto& mod) { return is_served(offering, mod); }));
    run_logger().info("{} mod(s) offered: {} from the mirrors {}, {} sent by the server", offering.mods.size(),
                offering.mods.size() - sent, quoted_list(offering.mirrors), sent);
  }

  // --iso goes before whatever the general search for the disc finds.
  std::optional<std::filesystem::path> iso = cfg.iso;
  if (!iso) iso = assets::resolve_iso_path();
  if (!iso) return core::fail("no game disc: pass --iso, set BRENVIK_ISO or iso_path in config/settings.ron");

  auto game_mods = load_game_mod_config(cfg);
  if (!game_mods) return std::unexpected(game_mods.error());
  run->game_mods = std::move(*game_mods);
  run->game = std::make_unique<ServerGame>();
  run->game->active = mods::resolve_active_mods(run->game_mods.mods_dir, run->game_mods.active_mods);
  mods::log_active_mods(run->game->active);

  // The time logged below covers the disc, the game mods and the world together.
  const auto opening = std::chrono::steady_clock::now();
  auto disc = assets::open_disc(*iso);
  // The path is added to the error, so the message shows which disc was meant.
  if (!disc) return std::unexpected(disc.error().context(iso->string()));
  // Takes over the opened disc; from here on the game is read through `applied.fs`.
  auto applied = mods::apply_mods_to_game(run->game->active, std::move(*disc), run->game_mods.cache_dir, false);
  if (!applied) return std::unexpected(applied.error());
  run->game->applied = std::move(*applied);

  // Taken from the mods that were really applied. It must be known before the server and the bots
  // are made, since both are given the list.
  run->world = mods::world_mod_labels(run->game->applied.mods.active);
  if (!run->world.empty()) {
    run_logger().info("world: {} (players need the same)", fmt::join(run->world, ", "));
  } else {
    run_logger().info("world: the disc's London");
  }

  net::server::NetServerConfig net_config = net::server::net_server_config(net::server::ConfiguredNetValues{
      cfg.name, run->world, cfg.max_players, cfg.client_entities, cfg.player_map});
  net_config.world_options.left_hand_drive = mods::left_hand_drive();
  // Passed as a function, so that the world can mark car models itself, without the mods library
  // being called from there directly.
  net_config.world_options.mark_drive_side = mark_drive_side;
  for (const mods::ModVehicle& vehicle : run->game->applied.vehicles) {
    net_config.world_options.mod_vehicles.push_back(vehicle.name);
  }
  auto server = net::server::new_server_world(run->game->applied.fs, std::move(net_config));
  if (!server) return std::unexpected(server.error());
  run->server = std::make_unique<net::server::Server>(std::move(*server));

  // Maps a mod's id to its folder. Should an id occur twice, the later mod's folder stays.
  std::map<std::string, std::filesystem::path, std::less<>> folders;
  for (const auto& mod : run->game->applied.mods.active) folders[mod.id()] = mod.folder;
  // A server without an entity registry has no place for models and goes without.
  if (run->server->registry) run->server->registry->models = net::server::new_model_registry(std::move(folders));
  run_logger().info("world opened in {:.1f} s",
              std::chrono::duration<float>(std::chrono::steady_clock::now() - opening).count());

  // Bound only after the world is open, so a disc or mod that fails has not yet taken the port.
  auto link = net::transport::bind_server_transport(cfg.bind, cfg.public_addresses, cfg.max_players);
  if (!link) return std::unexpected(link.error());
  // Read now, because the link is moved into the server below; the ready line needs the addresses
  // again at the end.
  const std::vector<core::SocketAddress> addresses = net::transport::server_transport_addresses(**link);
  std::vector<std::string> shown;
  for (const auto& address : addresses) shown.push_back(address.to_string());
  run_logger().info("{} listening on [{}]", core::quote(cfg.name), fmt::join(shown, ", "));
  // Only a warning: the server still starts, for instance for its bots.
  if (cfg.public_addresses.empty() && unspecified_ip(cfg.bind)) {
    run_logger().warn("no client can join {}: pass --public HOST:PORT", cfg.bind.to_string());
  }
  net::server::add_udp_endpoint(*run->server, std::move(*link));

  if (cfg.bots > 0) {
    // The bots connect to the server inside this process and do not pass through the socket.
    if (auto added = add_bots(*run); !added) return std::unexpected(added.error());
  }
  // The local offering is empty after this move and must not be used further down. With no mods on
  // offer the server's pointer stays null.
  if (!offering.mods.empty()) run->server->offering = std::make_unique<net::modsync::Offering>(std::move(offering));
  // Started after the bots are connected, so a mod's `start` meets a server that already has them.
  if (auto started = start_mods(*run); !started) return std::unexpected(started.error());

  if (options.console) {
    // Near the end, so no thread is left reading standard input when an earlier step fails.
    ConsoleStart console = spawn_console_thread(cfg.hosted);
    if (!console.receiver) return core::fail("{}", console.error);
    run->console = std::move(console.receiver);
  }
  // Written last: whoever reads the line can count on the steps before it having succeeded.
  if (cfg.hosted) {
    // The first address of the bound socket gives the port; the configured one is used only when
    // there are no addresses.
    const std::uint16_t port = addresses.empty() ? cfg.bind.port : addresses.front().port;
    if (auto written = write_ready_line(out, port); !written) return std::unexpected(written.error());
  }
  return run;
}

// Starts with the default options, so the console reads standard input. The run is released before
// success is returned, not at some later point, so the mods' storage has been written by then.
core::Result<void> run_server(std::span<const std::string> args, std::ostream& out, LoopClock& clock) {
  auto run = start_server(args, out);
  if (!run) return std::unexpected(run.error());
  // A run that only published blobs has no server and goes straight to the release.
  if ((*run)->server) run_main_loop(**run, clock);
  (*run)->release();
  return {};
}

int server_main(int argc, char** argv) {
  core::log::init(core::log::Level::info);
  // Installed before start-up: a stop signal during the slow opening is remembered, and the loop
  // ends in its first tick. A second one ends the process at once.
  install_stop_signals();
  std::vector<std::string> args;
  // The program's own name, the first entry, is skipped, since the parser would refuse it as an
  // unknown argument.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (auto done = run_server(args, std::cout, steady_loop_clock()); !done) {
    core::report("brenvik-server", done.error());
    return 1;
  }
  return 0;
}

}  // namespace brenvik::server
