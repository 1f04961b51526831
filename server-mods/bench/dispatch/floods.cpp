// What a mod's flood of parked or spawned cars costs the server's tick: the server on the sample
// traffic and pedestrians running and one client joined beside the cars, a well-behaved mod beside
// the flood, on the compiled engine. Prints the lower quartile of the tick (the network update and
// the mods' pass), the least of three runs, and beside it the slowest tick of the three, for
//   the server without the flooding mod (the well-behaved mod alone),
//   the world holding the flooding mod's 64 cars at rest (parked once at its start),
//   a flood of 100 parks a tick asking for the same 64 places each tick (the mod's own calls),
//   a flood of 100 parks a tick whose 64 places move each tick, so that no car can be kept (the
//     parks queued for the mod as its calls queue them, after its pass),
//   a flood of 100 spawns a tick at those moving places, each under its place's number, so that
//     each would replace the mod's vehicle there, the places to one side of the client in one
//     second and to the other in the next, so that each second's spawns make cars (queued as the
//     moving parks are),
// and each flood's tick as a multiple of the first two, with "met"/"missed" beside the goal of at
// most 1.5 times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/server-mods/commands/apply.hpp"
#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/dispatch/dispatch.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "dispatch/dispatch_support.hpp"

using namespace brenvik;
using namespace brenvik::server_mods;
namespace srv = net::server;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double goal = 1.5;
constexpr int warm_ticks = 60, measured_ticks = 300;

struct Run {
  const assets::AssetFs& disc;
  const wasm::Engine& engine;
  testkit::TempDir root;
  int folders = 0;
};

// A server with traffic and pedestrians whose one client stands at (10, 0, 20).
srv::Server traffic_server(const assets::AssetFs& disc, std::unique_ptr<testkit::net::TestClient>& client) {
  auto config = testkit::net::test_server_config();
  config.world_options.traffic_on = true;
  config.world_options.peds_on = true;
  srv::Server server = testkit::net::make_test_server(disc, config);
  client = testkit::net::TestClient::connect(testkit::net::server_address(server), 1);
  testkit::net::pump(server, {client.get()}, [&] { return client->connected() && server.clients.contains(1); });
  client->send(testkit::net::test_hello("ann", server.config.world_mods));
  testkit::net::pump(server, {client.get()}, [&] { return server.clients.at(1).name.has_value(); });
  net::protocol::ClientState s;
  s.sequence = 1;
  s.clock = 300;
  s.pose.position = {1000, 0, 2000};
  client->send_state(s);
  testkit::net::pump(server, {client.get()}, [&] { return !srv::players_info(server).empty(); });
  server.events.clear();
  return server;
}

// A run's lower quartile and slowest of the tick's milliseconds.
struct TickFigures {
  double quartile = 1e9;
  double slowest = 0;
  // The least lower quartile and the slowest tick of the runs so far.
  void take(const TickFigures& run) {
    quartile = std::min(quartile, run.quartile);
    slowest = std::max(slowest, run.slowest);
  }
};

// The tick's milliseconds, with the server's mods given by folder name and state.json;
// `after_pass` runs after each tick's mods' pass, inside the tick.
TickFigures tick_figures(Run& run, const std::vector<std::pair<std::string, std::string>>& mods,
                     const std::function<void(srv::Server&, ServerModHost&, int)>& after_pass = {}) {
  std::unique_ptr<testkit::net::TestClient> client;
  srv::Server server = traffic_server(run.disc, client);
  const std::string folder = fmt::format("run{}", ++run.folders);
  for (const auto& [name, state] : mods) {
    run.root.write(folder + "/" + name + "/mod.wasm", fixture_bytes("scripted.wasm"));
    run.root.write(folder + "/" + name + "/state.json", state);
  }
  auto host = load_server_mods(run.root.path() / folder, {host_bodies, store_factory(run.engine)});
  if (!host || host->mods.size() != mods.size()) {
    std::fprintf(stderr, "loading the mods failed\n");
    std::exit(1);
  }
  start_server_mods(*host, server);
  std::vector<double> ms;
  for (int t = 0; t < warm_ticks + measured_ticks; ++t) {
    const auto begin = Clock::now();
    srv::server_update(server, testkit::net::test_tick_seconds);
    tick_server_mods(*host, server, std::exchange(server.events, {}), 1.0f / 30);
    if (after_pass) after_pass(server, *host, t);
    if (t >= warm_ticks) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    client->update(std::chrono::duration_cast<net::transport::Duration>(
        std::chrono::duration<double>(testkit::net::test_tick_seconds)));
  }
  drop_server_mod_host(*host);
  const double slowest = *std::max_element(ms.begin(), ms.end());
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 4, ms.end());
  return {ms[ms.size() / 4], slowest};
}

}  // namespace

int main(int argc, char** argv) {
  // "without", "rest", "same", "moving" or "spawn" runs that one condition alone (for a profiler).
  const std::string_view only = argc > 1 ? argv[1] : "";
  core::log::set_filter(core::log::parse_filter("error", core::log::Level::error));
  testkit::TempDir disc_dir;
  auto disc = testkit::written_disc_fs(BRENVIK_MAKE_SAMPLE_DISC, disc_dir / "sample.iso");
  if (!disc) {
    std::fprintf(stderr, "%s\n", disc.error().full().c_str());
    return 1;
  }
  wasm::AotSettings settings;
  settings.cache_dir = disc_dir / "code";
  auto aot = wasm::AotEngine::open(settings);
  if (!aot) {
    std::printf("compiled engine not run: %s (goals missed)\n", aot.error().full().c_str());
    return 0;
  }
  const wasm::Engine engine = wasm::Engine::compiled(*aot);
  Run run{*disc, engine, {}, 0};
  std::string model;
  {
    std::unique_ptr<testkit::net::TestClient> client;
    const srv::Server server = traffic_server(*disc, client);
    model = server.world.car_table->front().file;
    std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  }
  const std::string good = R"({"tick": "look 1"})";
  const auto flood_moving = [&](srv::Server& server, ServerModHost& host, int t) {
    for (ServerMod& mod : host.mods)
      if (mod.state->name == "flood") apply_mod_commands(server, *mod.state, moving_parks(model, t));
  };
  const auto spawn_moving = [&](srv::Server& server, ServerModHost& host, int t) {
    for (ServerMod& mod : host.mods)
      if (mod.state->name == "flood") apply_mod_commands(server, *mod.state, moving_spawns(model, t));
  };
  const std::string rest = fmt::format(R"({{"start": "park {} {}"}})", srv::max_mod_vehicles, model);
  const std::string flood = fmt::format(R"({{"tick": "park 100 {}"}})", model);
  if (only == "without") tick_figures(run, {{"good", good}});
  if (only == "rest") tick_figures(run, {{"good", good}, {"rest", rest}});
  if (only == "same") tick_figures(run, {{"flood", flood}, {"good", good}});
  if (only == "moving") tick_figures(run, {{"flood", R"({"tick": "look 1"})"}, {"good", good}}, flood_moving);
  if (only == "spawn") tick_figures(run, {{"flood", R"({"tick": "look 1"})"}, {"good", good}}, spawn_moving);
  if (!only.empty()) return 0;
  // The five are measured in turn three times, each figure the least of its three: the machine's
  // other work only adds to a tick.
  TickFigures without, at_rest, same, moving, spawning;
  for (int round = 0; round < 3; ++round) {
    without.take(tick_figures(run, {{"good", good}}));
    at_rest.take(tick_figures(run, {{"good", good}, {"rest", rest}}));
    same.take(tick_figures(run, {{"flood", flood}, {"good", good}}));
    moving.take(tick_figures(run, {{"flood", R"({"tick": "look 1"})"}, {"good", good}}, flood_moving));
    spawning.take(tick_figures(run, {{"flood", R"({"tick": "look 1"})"}, {"good", good}}, spawn_moving));
  }
  std::printf("lower quartile of the tick over %d ticks (slowest tick of the three runs): without the mod %.3f ms "
              "(%.3f ms), the mod's %zu cars at rest %.3f ms (%.3f ms)\n",
              measured_ticks, without.quartile, without.slowest, srv::max_mod_vehicles, at_rest.quartile,
              at_rest.slowest);
  for (const auto& [label, tick] : {std::pair{"park flood, same places", same},
                                     std::pair{"park flood, moving places", moving},
                                     std::pair{"spawn flood, moving places", spawning}})
    std::printf("%s: %.3f ms (slowest %.3f ms), %.2fx of the world at rest (goal <= %.1f): %s, %.2fx of the server "
                "without the mod (goal <= %.1f): %s\n",
                label, tick.quartile, tick.slowest, tick.quartile / at_rest.quartile, goal,
                verdict(tick.quartile / at_rest.quartile, goal), tick.quartile / without.quartile, goal,
                verdict(tick.quartile / without.quartile, goal));
  return 0;
}
