// The host functions' cost: each import called from the compiled probe mod (lift, body, lower),
// beside a call of `time`, `players` with 64 players in the view, and each command applied on a
// test server on the sample city whose traffic runs, with a client joined, so that the player
// commands reach a player and park-car places its car. Prints the median microseconds of each; goals: every import
// within 2 µs of `time`, `players` of 64 within 10 µs, every applied command within 20 µs.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/protocol/entity_command.hpp"
#include "brenvik/server-mods/commands/apply.hpp"
#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"

using namespace brenvik;
using namespace brenvik::server_mods;
using wasm::ComponentValue;
using Clock = std::chrono::steady_clock;

namespace {

// The float's 32 bits, widened with zeros, so that floats and integers share one argument list:
// f(1) is 0x3f800000. A plain 0 in the lists below serves as 0.0 too, since its bits are the same.
std::uint64_t f(float v) { return std::bit_cast<std::uint32_t>(v); }

// Sorts its own copy, so the caller's figures keep their order. An even count gives the upper of
// the two middle values: index 15 of 30 batches, 150 of 300 runs. The vector must hold at least
// one figure.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The loaded mod and the address in its memory that the pointer arguments are built from. `arena`
// is 0 until main has read it from the mod's start line, so the import table must be built after
// that.
struct Probe {
  ServerMod mod;
  std::uint32_t arena = 0;

  // The probe's message for one import call; encoded once, called many times.
  std::vector<ComponentValue> message(std::string_view import, const std::vector<std::uint64_t>& args,
                                      std::string_view image) const {
    // Everything travels as hex text: 8 digits for the number of arguments, 16 for each argument,
    // 2 for each image byte. `log` with two arguments and "hello" makes 8 + 32 + 10 = 50 digits.
    std::string data = fmt::format("{:08x}", args.size());
    for (std::uint64_t a : args) data += fmt::format("{:016x}", a);
    // Taken as unsigned char, so that a byte formats as a number from 0 to 255 and fills exactly
    // two digits.
    for (unsigned char b : image) data += fmt::format("{:02x}", b);
    return {ComponentValue::scalar(0), ComponentValue::string(std::string(import)), ComponentValue::string(data)};
  }

  // Median microseconds of one call of the import, over batches of 100 (the probe's own decoding
  // of its message included, alike for every import).
  double time_import(std::string_view import, const std::vector<std::uint64_t>& args, std::string_view image) {
    // Built before the clock starts, so the cost of writing the hex text stays out of the figures.
    const auto call = message(import, args, image);
    std::vector<double> batches;
    for (int batch = 0; batch < 30; ++batch) {
      // Opened once a batch, not once a call: the 100 calls share one begun mod call. Clearing the
      // commands keeps what one batch queued from piling up into the next.
      begin_mod_call(*mod.state);
      mod.state->commands.clear();
      const auto t0 = Clock::now();
      for (int i = 0; i < 100; ++i) {
        // Set anew for each call, so that none starts on what the calls before it left of the
        // budget. This falls inside the timed stretch, alike for every import, and so drops out of
        // the difference to `time`.
        mod.instance->store().set_fuel(wasm::fuel_per_call);
        if (!mod.instance->call("message", call)) {
          std::fprintf(stderr, "%.*s failed\n", int(import.size()), import.data());
          // Does not end the bench: main prints -1 as this import's figure and goes on to the
          // next.
          return -1;
        }
      }
      // A batch that took 250 µs counts as 2.5 µs a call; sharing two clock readings among 100
      // calls keeps their own cost out of so small a figure.
      batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 100);
      // Drained queries stay drained; the view's world events are put back for the next batch.
    }
    return median(batches);
  }
};

}  // namespace

int main() {
  core::log::set_filter(core::log::parse_filter("", core::log::Level::warn));
  testkit::TempDir dir;
  const std::filesystem::path folder = dir / "probe";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / "probe.wasm", folder / "mod.wasm");
  wasm::EngineSettings settings;
  // Inside the fresh temporary folder, so no compiled code from an earlier run is picked up.
  settings.aot.cache_dir = dir / "code";
  const wasm::Engine engine = wasm::Engine::select(settings);
  if (engine.kind() != wasm::EngineKind::aot) std::printf("note: no compiled engine here; the interpreter's figures\n");
  auto loaded = load_server_mod(ModHostSetup{host_bodies, store_factory(engine)}, "probe", folder);
  if (!loaded) {
    std::fprintf(stderr, "probe: %s\n", loaded.error().full().c_str());
    return 1;
  }
  Probe probe{std::move(*loaded)};
  // A reference into the state the mod holds: what is filled in here is what the imports answer
  // from.
  ModView& view = probe.mod.state->view;
  for (std::uint32_t i = 1; i <= 64; ++i)
    view.players.push_back({i, fmt::format("player{}", i), {float(i), 0, 0}, i % 2 == 0, 100});
  // "banshee" is the model that the `park-car` and `spawn-vehicle` imports below name, with its
  // length of 7.
  view.car_models = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"banshee", "saloon01"});
  view.vehicle_by_player = {{1, "banshee"}};
  view.weapon_by_player = {{1, "pistol"}};
  view.player_range = 200;
  // The arena's address, from the probe's start line.
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
  {
    // The sink must exist before `start` is called, since the arena's address is read from the
    // records it gathers during that call.
    core::log::CaptureSink sink;
    begin_mod_call(*probe.mod.state);
    (void)probe.mod.instance->call("start", {});
    // The prefix is 14 characters long, so substr(14) begins at the address, which is read as
    // hexadecimal.
    for (const auto& r : sink.records())
      if (r.text.starts_with("[probe] arena=")) probe.arena = std::stoul(r.text.substr(14), nullptr, 16);
  }
  core::log::set_filter(core::log::parse_filter("", core::log::Level::warn));  // log lines measured unwritten
  // `a` is where the image's bytes lie and `r`, 32 KiB further on, is passed where an import wants
  // a place for its result, clear of the image.
  const std::uint64_t a = probe.arena, r = a + 0x8000;

  // Arguments are in lowered form: a string is an address and a length, an optional value a flag
  // and then the value. `chat` with {0, 0, a, 5} names no player and sends the 5 bytes at `a`.
  struct Import {
    std::string_view name;
    std::vector<std::uint64_t> args;
    std::string image;
  };
  // Made by count, because a literal of zero bytes would end at its first one. `move-along` passes
  // it as a list of one point, {a, 1}.
  const std::string point(12, '\0');
  // `time` must stay first: its figure becomes the base that each later line is compared with.
  const std::vector<Import> imports = {
      {"time", {}, ""},
      {"log", {a, 5}, "hello"},
      {"players", {r}, ""},
      {"chat", {0, 0, a, 5}, "hello"},
      {"send", {0, 0, a, 2, a, 5}, "hello"},
      {"kick", {1, a, 5}, "hello"},
      {"teleport", {1, f(1), f(2), f(3)}, ""},
      {"set-health", {1, f(50)}, ""},
      {"vehicle", {1, r}, ""},
      {"park-car", {a, 7, f(10), 0, 0, 0, r}, "banshee"},
      {"set-skin", {1, 1, a, 5}, "hello"},
      {"restrain", {1, 1}, ""},
      {"set-time", {1, 4, 1, f(0.5f), r}, ""},
      {"set-weather", {1, f(0.5f), r}, ""},
      {"give-weapon", {1, a, 3, 5, r}, "bat"},
      {"take-weapon", {1}, ""},
      {"weapon", {1, r}, ""},
      {"place", {1, f(1), f(2), f(3), f(0), r}, ""},
      {"behave", {1, 0, 0, 0, 0, 0, r}, ""},
      {"set-interactions", {1, a, 0, r}, ""},
      {"say", {1, a, 5, f(2), r}, "hello"},
      {"remove", {1, r}, ""},
      {"spawn-vehicle", {1, a, 7, f(10), 0, 0, 0, 0, 0, 0, 0, 0, r}, "banshee"},
      {"drive-to", {1, f(1), f(2), f(3), r}, ""},
      {"remove-vehicle", {1}, ""},
      {"tag-vehicle", {1, 1, a, 5, r}, "hello"},
      {"vehicles", {r}, ""},
      {"move-along", {1, a, 1, f(2), 0, 0, 0, 0, 0, r}, point},
      {"halt", {1, r}, ""},
      {"tag", {1, 1, a, 5, r}, "hello"},
      {"entities", {r}, ""},
      {"events", {r}, ""},
      {"place-pickup", {1, a, 3, 0, 0, f(1), f(2), f(3), r}, "bat"},
      {"pickups-taken", {r}, ""},
      {"sky", {r}, ""},
  };
  std::printf("imports from the %s mod, median µs per call (goal: within 2 of time; players of 64 within 10)\n",
              engine.kind() == wasm::EngineKind::aot ? "compiled" : "interpreted");
  // The worst starts at 0, so an import cheaper than `time` never becomes it, and the name stays
  // empty if none costs more.
  double base = 0, worst_over_time = 0, players = 0;
  std::string worst;
  for (const Import& i : imports) {
    const double us = probe.time_import(i.name, i.args, i.image);
    if (i.name == "time") base = us;
    std::printf("  %-16s %7.3f  (%+.3f)\n", std::string(i.name).c_str(), us, us - base);
    // `players` has a goal of its own and is left out of the search for the worst.
    if (i.name == "players") players = us;
    else if (us - base > worst_over_time) worst_over_time = us - base, worst = i.name;
  }
  auto met = [](double figure, double goal) { return figure <= goal ? "met" : "not met"; };
  std::printf("  most over time: %s %+.3f (goal <= 2: %s); players of 64: %.3f (goal <= 10: %s)\n", worst.c_str(),
              worst_over_time, met(worst_over_time, 2), players, met(players, 10));
  std::printf("  spawn and spawn-model take their records by pointer and are not measured here\n");
  {
    // The body of `players` alone, without the lowering into the mod's memory.
    auto body = host_bodies(*probe.mod.state, "players");
    std::vector<double> runs;
    for (int i = 0; i < 300; ++i) {
      const auto t0 = Clock::now();
      // The answer lives until the end of the round, so freeing it falls after the second clock
      // reading and is not counted.
      auto out = body({});
      runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!out) return 1;
    }
    std::printf("  players' body alone (64 players): %.3f\n", median(runs));
    // Refilling the answer of the call before, as the lowered import does.
    const auto* refilling = body.target<wasm::RefillingBody>();
    // Null if `body` holds another kind of callable. The pointer reaches into `body`, which has to
    // outlive the loop below.
    if (!refilling) return 1;
    // Declared outside the loop, so that each round is handed the answer of the one before. Only
    // the first round fills an empty value, which the median of 300 hides.
    ComponentValue kept;
    runs.clear();
    for (int i = 0; i < 300; ++i) {
      const auto t0 = Clock::now();
      const auto ok = refilling->refill({}, kept);
      runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!ok) return 1;
    }
    std::printf("  players' body refilling its last answer: %.3f\n", median(runs));
  }

  // Each command applied on a test server.
  const std::filesystem::path image = dir / "sample.iso";
  if (!testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, image)) return 1;
  auto disc = testkit::open_disc_fs(image);
  if (!disc) return 1;
  auto config = testkit::net::test_server_config();
  config.world_options.traffic_on = true;
  net::server::Server server = testkit::net::make_test_server(*disc, config);
  // A player standing at the origin, where the commands act.
  auto client = testkit::net::TestClient::connect(testkit::net::server_address(server), 1);
  // Each wait ends when the server shows the effect of the step before: the connection, then the
  // name from the hello, then a listed player after the first state. A wait that fails ends the
  // bench.
  if (!testkit::net::pump(server, {client.get()}, [&] { return client->connected() && server.clients.contains(1); }))
    return 1;
  client->send(testkit::net::test_hello("ann", server.config.world_mods));
  if (!testkit::net::pump(server, {client.get()}, [&] { return server.clients.at(1).name.has_value(); })) return 1;
  // Player commands take this id, not the 1 under which the server keeps the client.
  const std::uint32_t player = server.clients.at(1).player_id;
  net::protocol::ClientState standing;
  standing.sequence = 1;
  standing.clock = 300;
  client->send_state(standing);
  if (!testkit::net::pump(server, {client.get()}, [&] { return !net::server::players_info(server).empty(); })) return 1;
  testkit::net::pump_rounds(server, {client.get()}, 30);  // the bubble's traffic comes
  namespace mc = mod_command;
  namespace cmd = net::protocol::entity_cmd;
  namespace proto = net::protocol;
  const proto::NetEntity person{proto::entity_kind::Person{"cast/ped_cop.bnt"}, {1, 0, 1}, 0, proto::behaviour::Hold{}, {},
                                std::nullopt, true};
  // The order matters, as all rows act on one server: `entity place` uses the number 1 that
  // `entity spawn` filled, and `drive-to` the vehicle 1 of `spawn-vehicle`.
  const std::vector<std::pair<std::string, ModCommand>> commands = {
      {"chat", mc::Chat{std::nullopt, "hello"}},
      {"send", mc::Send{std::nullopt, "ch", "data"}},
      {"teleport", mc::Teleport{player, {1, 2, 3}}},
      {"set-health", mc::SetHealth{player, 50}},
      {"park-car", mc::ParkCar{"saloon01", {0, 0, 10}, 0}},
      {"set-skin", mc::SetSkin{player, std::nullopt}},
      {"restrain", mc::Restrain{player, true}},
      {"set-time", mc::SetTime{4, 0.5f}},
      {"set-weather", mc::SetWeather{0.5f}},
      {"give-weapon", mc::GiveWeapon{player, mc::WeaponGift{"bat", 1}}},
      {"entity spawn", mc::Entity{cmd::Spawn{1, person}}},
      {"entity place", mc::Entity{cmd::Place{1, {2, 0, 2}, 0}}},
      {"spawn-vehicle", mc::SpawnVehicle{1, "saloon01", {0, 0, 0}, 0, std::nullopt, false}},
      {"drive-to", mc::DriveTo{1, {1, 0, 1}}},
      {"remove-vehicle", mc::RemoveVehicle{1}},
      {"tag-vehicle", mc::TagVehicle{1, std::string("t")}},
      {"tag", mc::Tag{1, std::string("t")}},
      {"kick", mc::Kick{player, "bye"}},  // last: the player is on his way out after it
  };
  core::log::set_filter(core::log::parse_filter("", core::log::Level::off));  // refusals measured unwritten
  // A bare state without a loaded mod: the commands are built here and handed straight to the
  // server, so no call into a mod is in these figures. All rows share it.
  ModState state;
  state.name = "bench";
  std::printf("commands applied on the test server (a client joined), median µs (goal: within 20)\n");
  double slowest = 0;
  for (const auto& [name, command] : commands) {
    std::vector<double> runs;
    for (int i = 0; i < 300; ++i) {
      begin_mod_call(state);
      // Applying consumes the vector, so each run needs a new one; it is copied before the clock
      // starts.
      std::vector<ModCommand> one = {command};
      const auto t0 = Clock::now();
      apply_mod_commands(server, state, std::move(one));
      runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::printf("  %-16s %7.3f\n", name.c_str(), median(runs));
    // The slowest by median, so a single slow run does not decide the goal.
    slowest = std::max(slowest, median(runs));
  }
  std::printf("  slowest command: %.3f (goal <= 20: %s)\n", slowest, slowest <= 20 ? "met" : "not met");
  // A missed goal is only printed; the exit code 1 is kept for steps that failed.
  return 0;
}
