// The example mod of server-mods/examples, built as its author builds it (build.sh: clang, then
// the component made from host.wit), loaded into a server whose traffic runs and played through
// by a client over 127.0.0.1: it greets a joining player, counts him in its storage and spawns a
// car for "!car".
#include <cstdlib>

#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/testkit/process.hpp"
#include "dispatch_fixture.hpp"

namespace brenvik::server_mods {
namespace {

namespace cm = proto::client_msg;
using ExampleMod = Dispatch;

// The environment the build needs: the tools on the PATH and the caches under HOME.
std::map<std::string, std::string> build_env() {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME", "XDG_CACHE_HOME", "BRENVIK_NODE_MODULES"})
    if (const char* value = std::getenv(name)) env[name] = value;
  return env;
}

TEST_P(ExampleMod, TheGreeterGreetsCountsAndSpawnsACar) {
  const std::filesystem::path examples = BRENVIK_SERVER_MODS_EXAMPLES;
  const std::filesystem::path folder = root.path() / "mods" / "greeter";
  std::filesystem::create_directories(folder);
  const auto built = testkit::run_program(examples / "build.sh", {(examples / "greeter/greeter.c").string(),
                                                                  (folder / "mod.wasm").string()},
                                          build_env(), root.path());
  ASSERT_EQ(built.status, 0) << built.out << built.err;

  ASSERT_NO_FATAL_FAILURE(run_traffic());
  auto loaded = load_server_mods(root.path() / "mods", {host_bodies, store_factory(wasm::testing::selected_engine(GetParam()))});
  ASSERT_TRUE(loaded) << loaded.error().full();
  host = std::move(*loaded);
  ASSERT_EQ(host.mods.size(), 1u) << (host.stopped.empty() ? "" : host.stopped[0].reason);
  start_server_mods(host, server);
  EXPECT_EQ(lines_of("greeter"), (Lines{"[greeter] greeter ready"}));

  // Bob joins over UDP: he is greeted alone and counted.
  auto bob = testkit::net::TestClient::connect(testkit::net::server_address(server), 2);
  const std::vector<testkit::net::TestClient*> both = {client.get(), bob.get()};
  ASSERT_TRUE(testkit::net::pump(server, both, [&] { return bob->connected() && server.clients.contains(2); }));
  bob->send(testkit::net::test_hello("bob", server.config.world_mods));
  ASSERT_TRUE(testkit::net::pump(server, both, [&] { return server.clients.at(2).name.has_value(); }));
  tick(std::exchange(server.events, {}));
  ASSERT_TRUE(testkit::net::pump(server, both, [&] { return !bob->received<proto::server_msg::Chat>().empty(); }));
  EXPECT_EQ(bob->received<proto::server_msg::Chat>()[0].text, "Welcome, bob! You are player number 1 on this server.");
  EXPECT_TRUE(client->received<proto::server_msg::Chat>().empty());
  EXPECT_EQ(state("greeter").storage.at("joined"), "1");

  // Ann asks for a car: it stands beside her, and she is told.
  client->send(cm::Chat{"!car"});
  ASSERT_TRUE(testkit::net::pump(server, both, [&] {
    for (const auto& e : server.events)
      if (std::holds_alternative<ev::Chat>(e)) return true;
    return false;
  }));
  tick(std::exchange(server.events, {}));
  EXPECT_EQ(srv::mod_car_count(*server.mod_vehicles, "greeter"), 1u);
  ASSERT_TRUE(testkit::net::pump(server, both, [&] {
    for (const auto& chat : client->received<proto::server_msg::Chat>())
      if (!chat.from) return true;
    return false;
  }));
  std::vector<std::string> told;
  for (const auto& chat : client->received<proto::server_msg::Chat>())
    if (!chat.from) told.push_back(chat.text);
  EXPECT_EQ(told, std::vector<std::string>{"Here is your car."});
  for (int i = 0; i < 5; ++i) server_tick();
  EXPECT_EQ(state("greeter").vehicles.size(), 1u);
  EXPECT_TRUE(host.stopped.empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, ExampleMod, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
