// What the dispatcher costs per tick: eight copies of the scripted mod on a test server on the
// sample city with 16 test clients joined, ten server events a tick (joins and leaves, chats, mod
// messages, a death, an interaction, a pick-up), every mod's `tick` reading the players and the
// time and sending a chat line. Prints the mean and p99 microseconds of tick_server_mods on each
// engine (goals on the compiled engine: a mean of at most 1 ms, a p99 of at most 2 ms), then the
// tick in which one of the eight spins through its whole fuel.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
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
namespace ev = net::server::server_event;
using Clock = std::chrono::steady_clock;

namespace {

// Eight mods; the one named "m3" runs `hostile_tick` in its `tick`.
ServerModHost load_mods(const testkit::TempDir& root, const std::string& folder, const wasm::Engine& engine,
                        std::string_view hostile_tick) {
  for (int i = 0; i < 8; ++i) {
    const std::string name = fmt::format("{}/m{}", folder, i);
    root.write(name + "/mod.wasm", fixture_bytes("scripted.wasm"));
    root.write(name + "/state.json",
               fmt::format(R"({{"tick": "{}", "chat": "none"}})", i == 3 ? hostile_tick : std::string_view("look 1")));
  }
  auto host = load_server_mods(root.path() / folder, {host_bodies, store_factory(engine)});
  if (!host || host->mods.size() != 8) {
    std::fprintf(stderr, "loading the mods failed\n");
    std::exit(1);
  }
  return std::move(*host);
}

std::vector<net::server::ServerEvent> tick_events(std::uint32_t player, std::uint32_t tick) {
  const std::uint32_t p = player + tick % 16;
  return {ev::Joined{p, "bot"},
          ev::Chat{p, "hello there"},
          ev::Chat{p, "a second line"},
          ev::Chat{p, "and a third"},
          ev::Mod{p, "race", {'s', 't', 'a', 'r', 't'}},
          ev::Mod{p, "race", {'l', 'a', 'p'}},
          ev::Died{p, player},
          ev::Interact{p, "m2", 1, "open"},
          ev::PickedUp{p, "m5", tick},
          ev::Left{p}};
}

void run(const char* label, const wasm::Engine& engine, net::server::Server& server, std::uint32_t player,
         bool with_goals) {
  testkit::TempDir root;
  ServerModHost host = load_mods(root, "good", engine, "look 1");
  start_server_mods(host, server);
  std::vector<double> micros;
  constexpr std::uint32_t ticks = 600;
  for (std::uint32_t t = 0; t < ticks; ++t) {
    const auto events = tick_events(player, t);
    const auto begin = Clock::now();
    tick_server_mods(host, server, events, 1.0f / 30);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  drop_server_mod_host(host);
  double sum = 0;
  for (double m : micros) sum += m;
  std::sort(micros.begin(), micros.end());
  const double mean = sum / micros.size(), p99 = micros[micros.size() * 99 / 100];
  std::printf("%-12s 8 mods, 10 events a tick: tick_server_mods mean %8.1f us  p99 %8.1f us\n", label, mean, p99);
  if (with_goals)
    std::printf("%-12s goals: mean <= 1000 us %s, p99 <= 2000 us %s\n", label, verdict(mean, 1000), verdict(p99, 2000));

  ServerModHost spinning = load_mods(root, "spin", engine, "spin");
  const auto begin = Clock::now();
  tick_server_mods(spinning, server, tick_events(player, 0), 1.0f / 30);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  std::printf("%-12s the tick in which one of the eight spends its whole fuel: %8.1f ms (%zu stopped)\n", label, ms,
              spinning.stopped.size());
}

}  // namespace

int main() {
  core::log::set_filter(core::log::parse_filter("error", core::log::Level::error));
  testkit::TempDir disc_dir;
  auto disc = testkit::written_disc_fs(BRENVIK_MAKE_SAMPLE_DISC, disc_dir / "sample.iso");
  if (!disc) {
    std::fprintf(stderr, "%s\n", disc.error().full().c_str());
    return 1;
  }
  net::server::NetServerConfig config = testkit::net::test_server_config();
  config.max_players = 16;
  net::server::Server server = testkit::net::make_test_server(*disc, config);
  std::vector<std::unique_ptr<testkit::net::TestClient>> clients;
  std::vector<testkit::net::TestClient*> all;
  for (std::uint64_t id = 1; id <= 16; ++id) {
    clients.push_back(testkit::net::TestClient::connect(testkit::net::server_address(server), id));
    all.push_back(clients.back().get());
  }
  testkit::net::pump(server, all, [&] { return server.clients.size() == 16; });
  for (auto& c : clients) c->send(testkit::net::test_hello(fmt::format("p{}", c->id()), server.config.world_mods));
  testkit::net::pump(server, all, [&] {
    return std::all_of(server.clients.begin(), server.clients.end(), [](const auto& c) { return c.second.name.has_value(); });
  });
  // Each player's world record comes with his first state; the views then list all 16.
  for (std::size_t i = 0; i < clients.size(); ++i) {
    net::protocol::ClientState state;
    state.sequence = 1;
    state.clock = 300;
    state.pose.position = net::protocol::encode_position({1000.0f + 10.0f * static_cast<float>(i), 0, 2000});
    clients[i]->send_state(state);
  }
  testkit::net::pump(server, all, [&] { return net::server::players_info(server).size() == 16; }, 900);
  std::printf("%zu players in every view\n", net::server::players_info(server).size());
  const std::uint32_t player = server.clients.begin()->second.player_id;

  run("interpreter", wasm::Engine::interpreter(), server, player, false);
  wasm::AotSettings settings;
  settings.cache_dir = disc_dir / "code";  // compiled afresh, outside the user's cache
  auto aot = wasm::AotEngine::open(settings);
  if (!aot) {
    std::printf("compiled     not run: %s (goals missed)\n", aot.error().full().c_str());
    return 0;
  }
  run("compiled", wasm::Engine::compiled(*aot), server, player, true);
  return 0;
}
