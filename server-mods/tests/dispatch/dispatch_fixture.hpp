#pragma once
// The dispatcher's test fixture on both engines: copies of the scripted mod, each folder one mod
// whose actions its state.json names, run by start_server_mods and tick_server_mods on a test
// server on the sample city with a client joined over 127.0.0.1. Every call of the scripted mod
// logs its export and arguments, so the log lines are the calls in their order.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/server-mods/commands/apply.hpp"
#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/dispatch/dispatch.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "dispatch_support.hpp"
#include "sample_city_server.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods {

namespace ev = net::server::server_event;
namespace proto = net::protocol;
namespace srv = net::server;
using core::log::Level;
using Lines = std::vector<std::string>;
using testing::join_ann;
using testing::sample_disc;

// A mod's actions: export name to its words.
using Script = std::map<std::string, std::string>;

inline std::string state_json(const Script& script) {
  std::string out = "{";
  for (const auto& [name, words] : script) out += fmt::format("{}\"{}\": \"{}\"", out.size() > 1 ? ", " : "", name, words);
  return out + "}";
}

class Dispatch : public wasm::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    core::log::set_filter(core::log::parse_filter("brenvik_server_mods=info,warn", Level::info));
    server = testkit::net::make_test_server(sample_disc());
    ASSERT_NO_FATAL_FAILURE(join_ann(server, client, player));
    server.events.clear();
  }
  void TearDown() override { core::log::set_filter(core::log::parse_filter("", Level::info)); }

  // A server on the sample city whose traffic and pedestrians run, ann joined and standing at `at` (world
  // metres), so that cars can be parked and spawned beside her; without `ambient`, no ambient car
  // or pedestrian comes, so that nothing but the test touches the cars it places.
  void run_traffic(proto::Metres3 at = {10, 0, 20}, bool ambient = true) {
    client.reset();
    auto config = testkit::net::test_server_config();
    config.world_options.traffic_on = true;
    config.world_options.peds_on = true;
    if (!ambient) {
      config.world_options.traffic_density = 0;
      config.world_options.ped_density = 0;
    }
    server = testkit::net::make_test_server(sample_disc(), config);
    ASSERT_NO_FATAL_FAILURE(join_ann(server, client, player));
    proto::ClientState s;
    s.sequence = 1;
    s.clock = 300;
    s.pose.position = {int(at[0] * 100), int(at[1] * 100), int(at[2] * 100)};
    client->send_state(s);
    ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return !srv::players_info(server).empty(); }));
    server.events.clear();
  }

  // One server tick as the program runs it: the network update, then the mods' pass; the client
  // answers after it. The seconds the server's update and the mods' pass took.
  double server_tick() {
    const auto begin = std::chrono::steady_clock::now();
    srv::server_update(server, testkit::net::test_tick_seconds);
    tick(std::exchange(server.events, {}));
    const double busy = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    client->update(std::chrono::duration_cast<net::transport::Duration>(
        std::chrono::duration<double>(testkit::net::test_tick_seconds)));
    return busy;
  }

  // The mods in load order (folder names sort as given).
  void load(const std::vector<std::pair<std::string, Script>>& mods, std::string_view wasm = "scripted.wasm") {
    folder = fmt::format("run{}", ++runs);  // a fresh root for each load of one test
    for (const auto& [name, script] : mods) {
      root.write(folder + "/" + name + "/mod.wasm", fixture_bytes(wasm));
      root.write(folder + "/" + name + "/state.json", state_json(script));
    }
    std::filesystem::create_directories(root.path() / folder);
    auto loaded = load_server_mods(root.path() / folder, {host_bodies, store_factory(wasm::testing::selected_engine(GetParam()))});
    ASSERT_TRUE(loaded) << loaded.error().full();
    host = std::move(*loaded);
    ASSERT_EQ(host.mods.size(), mods.size());
    sink.clear();
  }

  ModState& state(std::string_view name) {
    for (ServerMod& m : host.mods)
      if (m.state->name == name) return *m.state;
    ADD_FAILURE() << "no running mod " << name;
    static ModState none;
    return none;
  }
  std::filesystem::path state_file(std::string_view name) const { return root.path() / folder / name / "state.json"; }

  // The mods' lines (their calls, stop warnings), in order.
  Lines lines() const {
    Lines out;
    for (const auto& r : sink.records())
      if (r.target == "brenvik_server_mods") out.push_back(r.text);
    return out;
  }
  // The lines of one mod's calls.
  Lines lines_of(std::string_view name) const {
    Lines out;
    const std::string prefix = fmt::format("[{}] ", name);
    for (const std::string& l : lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

  // The state files the host's writer was given are written.
  void writes_done() {
    if (host.writer) host.writer->wait();
  }

  void tick(const std::vector<srv::ServerEvent>& events = {}, float dt = 1.0f / 30) {
    tick_server_mods(host, server, events, dt);
  }

  core::log::CaptureSink sink;
  testkit::TempDir root;
  std::string folder;
  int runs = 0;
  srv::Server server;
  std::unique_ptr<testkit::net::TestClient> client;
  std::uint32_t player = 0;
  ServerModHost host;
};

}  // namespace brenvik::server_mods
