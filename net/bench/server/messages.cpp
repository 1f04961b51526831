// The in-game messages and the server mods' operations on the sample city: 64 joined clients
// standing in one bubble with its traffic, the table of a real pass and 256 placed entities.
// Prints, per in-game variant and per mod operation, the median and the slowest handling in
// microseconds. Each variant is timed on a path that does its work: a command on an entity the
// client placed, a pickup that is taken, a hit that costs health, a run-over at speed, a throw
// that reaches the other 63; after each handling (untimed) the row checks that it did that work
// (the car placed or taken, the controls noted, the health lost, the seat taken, the event, the
// box moved, the pickup gone) and ends the benchmark with a message if one did not. Goals: every variant at most 20 us (median; the two that place a car
// at most 100 us), so that a message from each of 64 players costs under 2 ms a tick; each row
// says "met" or "missed".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/geometric.hpp>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/net_entity.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/client_ingame.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/mod_sends.hpp"
#include "brenvik/net/server/server/server_operations.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/vehicles/player_cars.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "sample_bench.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::net::server;
using Clock = std::chrono::steady_clock;
namespace protocol = brenvik::net::protocol;
namespace msg = protocol::client_msg;

constexpr std::string_view kUsage =
    "usage: bench-net-server-messages [--runs N] [--park-seconds N]\n"
    "\n"
    "Times each in-game client message and each server mod operation on the sample city with 64\n"
    "clients, the bubble's traffic and 256 placed entities; prints the median and slowest handling\n"
    "in microseconds.\n"
    "Then steps the city with one client that sends ParkCar every tick and without, and prints the\n"
    "world step of each and their ratio.\n"
    "  --runs N           timed handlings per message kind (default 500)\n"
    "  --park-seconds N   seconds of server time of each ParkCar run (default 600)\n"
    "  --help             show this text\n";

constexpr int kClients = 64;

Server sample_server(const testkit::TempDir& dir, int clients = kClients) {
  assets::AssetFs fs = bench::sample_asset_fs(dir);
  NetServerConfig config = net_server_config_default();
  config.world_options.load_at_once = true;
  config.world_options.police_on = false;
  config.client_entities = true;
  auto made = new_server_world(std::move(fs), config);
  if (!made) {
    std::fprintf(stderr, "bench-net-server-messages: %s\n", made.error().full().c_str());
    std::exit(1);
  }
  Server server = std::move(*made);
  server.transports.emplace_back(net::transport::ConnectionManager(net::transport::connection_config()));
  for (std::uint64_t id = 1; id <= static_cast<std::uint64_t>(clients); ++id) {
    server.transports[0].connections.add_connection(id);
    ClientRecord record;
    record.player_id = record.world_player = static_cast<std::uint32_t>(id);
    record.name = "player" + std::to_string(id);
    Replication replication;
    replication.player_id = record.player_id;
    record.replication = make_owned<Replication>(std::move(replication));
    server.clients.emplace(id, std::move(record));
    server.client_transport[id] = 0;
    PlayerState state;
    state.world_player = state.player_id = static_cast<std::uint32_t>(id);
    server.player_states.emplace(state.world_player, state);
  }
  server.next_player_id = static_cast<std::uint32_t>(clients);
  for (std::uint32_t id = 1; id <= 256; ++id) {
    PlacedEntity placed;
    placed.def.kind = id % 4 ? protocol::EntityKind{protocol::entity_kind::Prop{"props/box", false}}
                             : protocol::EntityKind{protocol::entity_kind::Pickup{"pickup/ammo", 5}};
    placed.def.position = {static_cast<float>(id % 16) * 3, 0, static_cast<float>(id / 16) * 3};
    placed.def.interactions = {{"use", "Use", 2.0f}};
    placed.owner = entity_owner::Mod{"bench"};
    placed.handle = id;
    server.registry->entities.emplace(id, std::move(placed));
  }
  server.registry->next_entity_id = 256;
  return server;
}

// Stands every player near the origin and steps until the bubble has its traffic and the table
// its cars.
void settle(Server& server) {
  for (int step = 0; step < 120; ++step) {
    for (std::uint32_t id = 1; id <= kClients; ++id) {
      multisim::PlayerMotion motion;
      motion.position = {static_cast<float>(id % 8) * 2, 0, static_cast<float>(id / 8) * 2};
      multisim::set_player_state(server.world, id, motion, {0, 0});
    }
    server_step(server);
  }
}

// The record of the kind nearest to the players' corner, so that the messages pass their reach.
const NetEntity* nearest_of(const Server& server, EntityKeyKind kind) {
  const NetEntity* best = nullptr;
  for (const NetEntity& entity : server.table->entities) {
    if (entity.key.kind != kind) continue;
    if (!best || glm::length(entity.world) < glm::length(best->world)) best = &entity;
  }
  return best;
}

void reset_windows(ClientRecord& client) {
  client.hit_window_start = client.hits_in_window = 0;
  client.throw_window_start = client.throws_in_window = 0;
  client.mod_window = client.car_request_window = MessageWindow{};
}

struct Figures {
  double median = 0, slowest = 0;
};

// `prepare` runs before each timed handling and `done` after it, both untimed; `done` says whether
// the handling did its work, and a row some of whose handlings did not ends the benchmark.
Figures time_runs(const char* name, int runs, const std::function<void(int)>& once,
                  const std::function<void(int)>& prepare = {}, const std::function<bool(int)>& done = {}) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(runs));
  int worked = 0;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare(i);
    const auto start = Clock::now();
    once(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    worked += !done || done(i);
  }
  if (worked != runs) {
    std::fprintf(stderr, "bench-net-server-messages: %s: %d of %d handlings did not do their work\n", name,
                 runs - worked, runs);
    std::exit(1);
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us.back()};
}

// The mean world step (ms) of `seconds` of server time, after 10 s not counted, of one client
// standing by the origin and sending ParkCar every tick when `park`, of cars placed in turn in
// twenty places 3 m apart beside him; and the physical cars of the bubble's traffic at the end.
struct ParkRun {
  double world_ms = 0;
  std::uint64_t bodies = 0;
};

ParkRun park_run(const testkit::TempDir& dir, int seconds, bool park) {
  Server server = sample_server(dir, 1);
  multisim::PlayerMotion motion;
  motion.position = {0, 0, 0};
  const int warm_up = 300, ticks = seconds * 30;
  double world_seconds = 0;
  for (int t = 0; t < warm_up + ticks; ++t) {
    multisim::set_player_state(server.world, 1, motion, {0, 0});
    if (park) {
      const glm::vec3 at{static_cast<float>(t % 20) * 3.0f - 30.0f, 0, 12};
      handle_client_message(server, 1, msg::ParkCar{"hatch01", 1, protocol::encode_pose(at, {}), std::nullopt});
    }
    const UpdatePhases before = server.phases;
    server_step(server);
    if (t >= warm_up) world_seconds += phases_since(before, server.phases)[UpdatePhase::world];
  }
  if (park && server.player_cars.size() != cars_per_player) {
    std::fprintf(stderr, "bench-net-server-messages: the ParkCar run kept %zu cars, not %zu\n",
                 server.player_cars.size(), cars_per_player);
    std::exit(1);
  }
  std::uint64_t bodies = 0;
  for (const auto& [id, bubble] : server.world.bubble_map)
    if (bubble.traffic) bodies += bubble.traffic->traffic.body_count;
  return {world_seconds * 1e3 / ticks, bodies};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 500, park_seconds = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(std::string(kUsage).c_str(), stdout);
      return 0;
    }
    if ((arg == "--runs" || arg == "--park-seconds") && i + 1 < argc) {
      (arg == "--runs" ? runs : park_seconds) = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    std::fprintf(stderr, "bench-net-server-messages: unknown argument %s\n\n%s", argv[i], std::string(kUsage).c_str());
    return 1;
  }
  core::log::set_filter(core::log::parse_filter("off", core::log::Level::off));
  testkit::TempDir dir;
  Server server = sample_server(dir);
  settle(server);
  const NetEntity* car_record = nearest_of(server, EntityKeyKind::Car);
  const NetEntity* player_record = nearest_of(server, EntityKeyKind::Player);
  const NetEntity* placed_record = nearest_of(server, EntityKeyKind::Placed);
  if (!car_record || !player_record || !placed_record) {
    std::fprintf(stderr, "bench-net-server-messages: the table has no car, player or placed entity\n");
    return 1;
  }
  const std::uint32_t car = car_record->id, placed = placed_record->id;
  const glm::vec3 car_at = car_record->world;
  std::printf(
      "bench-net-server-messages: %zu table records, %zu placed entities, %d clients; the nearest car %.1f m out\n",
      server.table->entities.size(), server.registry->entities.size(), kClients, glm::length(car_at));
  // Every player stands by that car, at the wheel of his own, for the car messages' reach.
  for (std::uint32_t id = 1; id <= kClients; ++id) {
    multisim::PlayerMotion motion;
    motion.position = {car_at.x + 2, car_at.y, car_at.z};
    motion.driving = true;
    multisim::set_player_state(server.world, id, motion, {0, 0});
  }
  const glm::vec3 spot{car_at.x + 2, car_at.y, car_at.z};
  // The placed record becomes a pickup by the players, taken again and again.
  PlacedEntity& pickup = server.registry->entities.at(placed_record->key.a);
  pickup.def.position = {spot.x, spot.y, spot.z};
  pickup.def.kind = protocol::entity_kind::Pickup{"pistol", 5};
  const PlacedEntity pickup_copy = pickup;
  const std::uint32_t pickup_id = placed_record->key.a;
  // Every player holds a pistol (35 m, 1 a hit, 0.25 s) and has placed a box of his own.
  for (auto& [id, client] : server.clients) {
    protocol::ClientState state;
    state.status.weapon = game::weapon_wire_id(game::weapon::pistol);
    client.last_state = state;
    protocol::entity_cmd::Spawn spawn;
    spawn.id = 1;
    spawn.entity.kind = protocol::entity_kind::Prop{"props/box", false};
    spawn.entity.position = {spot.x, spot.y, spot.z};
    handle_client_message(server, id, msg::Entity{spawn});
  }
  // A step puts the players where they now stand into the table.
  server_step(server);
  std::vector<std::uint32_t> player_ids(kClients + 1, 0);  // wire id by world player
  for (const NetEntity& entity : server.table->entities) {
    if (entity.key.kind == EntityKeyKind::Player && entity.key.a <= kClients) player_ids[entity.key.a] = entity.id;
  }

  const auto verdict = [](double median, double goal) { return median <= goal ? "met" : "missed"; };
  // `done` (client i's record, i) says that the handling did what the row times.
  const auto message_kind = [&](const char* name, auto make, const std::function<bool(ClientRecord&, int)>& done,
                                const std::function<void(int)>& prepare = {}, double goal = 20.0) {
    const auto client_of = [&](int i) -> ClientRecord& {
      return server.clients.at(1 + static_cast<std::uint64_t>(i % kClients));
    };
    const Figures f = time_runs(
        name, runs,
        [&](int i) {
          const std::uint64_t id = 1 + static_cast<std::uint64_t>(i % kClients);
          ClientRecord& client = server.clients.at(id);
          reset_windows(client);
          handle_client_message(server, id, make(client, i));
        },
        prepare, done ? std::function<bool(int)>([&](int i) { return done(client_of(i), i); }) : nullptr);
    std::printf("%-12s median %8.3f us, slowest %9.3f us  (goal median <= %.0f us: %s)\n", name, f.median, f.slowest,
                goal, verdict(f.median, goal));
  };
  // The player that client i's message aims at: the next one round.
  const auto other_player = [&](int i) { return player_ids[1 + (i + 1) % kClients]; };
  const auto heal = [&](int i) {
    for (auto& [id, client] : server.clients) {
      client.health = 100;
      client.dead.reset();
    }
    ClientRecord& attacker = server.clients.at(1 + static_cast<std::uint64_t>(i % kClients));
    attacker.hit_credit = hit_credit_most;
  };
  const auto pose_near = [](float x) { return protocol::encode_pose({x, 0, 0}, {}); };
  const auto health_lost = [&](std::uint64_t id) { return server.clients.at(id).health < 100; };
  const auto placed_a_car = [&](ClientRecord& client, int) {
    return !client.stored_car && !server.player_cars.empty() &&
           server.player_cars.back().world_player == client.world_player;
  };
  const auto box_of = [&](const ClientRecord& client) -> const PlacedEntity* {
    for (const auto& [id, placed] : server.registry->entities)
      if (placed.owner == EntityOwner{entity_owner::Client{client.player_id}}) return &placed;
    return nullptr;
  };
  std::size_t events_before = 0;
  const auto note_events = [&](int) { events_before = server.events.size(); };
  message_kind(
      "EnterCar", [&](ClientRecord&, int) { return msg::EnterCar{std::nullopt, "taxi01", 1}; },
      [&](ClientRecord& client, int) { return client.stored_car.has_value(); });
  message_kind(
      "RequestCar",
      [&](ClientRecord& client, int) {
        client.stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
        return msg::RequestCar{pose_near(3)};
      },
      placed_a_car, {}, 100.0);
  message_kind(
      "ParkCar",
      [&](ClientRecord&, int i) {
        return msg::ParkCar{"hatch01", 1, pose_near(static_cast<float>(i % 20)), std::nullopt};
      },
      placed_a_car, {}, 100.0);
  message_kind(
      "CarInput", [&](ClientRecord&, int) { return msg::CarInput{car, {}}; },
      [&](ClientRecord&, int) { return server.reported_controls.contains(car); },
      [&](int) { server.reported_controls.clear(); });
  message_kind(
      "Hit",
      [&](ClientRecord&, int i) {
        msg::Hit hit;
        hit.tick = server.tick;
        hit.target = other_player(i);
        hit.amount = 1;
        hit.position = protocol::encode_position(spot);
        return hit;
      },
      [&](ClientRecord&, int i) { return health_lost(1 + static_cast<std::uint64_t>((i + 1) % kClients)); }, heal);
  message_kind("CarBump", [&](ClientRecord&, int) { return msg::CarBump{car, {1, 0, 0}, {100, 0, 0}, 0.5f}; }, {});
  message_kind(
      "SitInCar", [&](ClientRecord&, int i) { return msg::SitInCar{i % 2 ? std::optional(car) : std::nullopt}; },
      [&](ClientRecord& client, int i) { return client.in_car == (i % 2 ? std::optional(car) : std::nullopt); });
  message_kind(
      "RunOver", [&](ClientRecord&, int) { return msg::RunOver{car, 20}; },
      [&](ClientRecord& client, int) { return client.health < 100; }, heal);
  message_kind("Ride", [&](ClientRecord&, int) { return msg::Ride{std::nullopt}; }, {});
  message_kind(
      "Interact", [&](ClientRecord&, int) { return msg::Interact{placed, "use"}; },
      [&](ClientRecord&, int) { return server.events.size() == events_before + 1; }, note_events);
  message_kind(
      "Entity",
      [&](ClientRecord&, int i) {
        protocol::entity_cmd::Place place;
        place.id = 1;  // the box the client placed
        place.position = {spot.x, spot.y, spot.z + static_cast<float>(i % 4)};
        return msg::Entity{place};
      },
      [&](ClientRecord& client, int i) {
        const PlacedEntity* box = box_of(client);
        return box && box->def.position[2] == spot.z + static_cast<float>(i % 4);
      });
  message_kind(
      "PickUp", [&](ClientRecord&, int) { return msg::PickUp{placed}; },
      [&](ClientRecord&, int) { return !server.registry->entities.contains(pickup_id); },
      [&](int) { server.registry->entities.insert_or_assign(pickup_id, pickup_copy); });
  message_kind("Throw", [&](ClientRecord&, int) { return msg::Throw{1, protocol::encode_position(spot), {1, 1, 1}}; },
               {});

  const auto operation = [&](const char* name, const std::function<void(int)>& once) {
    const Figures f = time_runs(name, runs, once);
    std::printf("%-12s median %8.3f us, slowest %9.3f us\n", name, f.median, f.slowest);
  };
  const std::vector<std::uint8_t> data(64, 1);
  operation("chat", [&](int) { send_chat(server, "bench", std::nullopt, "hello everyone"); });
  operation("mod-message", [&](int i) { send_mod_message(server, "bench", 1 + i % kClients, "hud", data); });
  operation("set-health", [&](int i) { set_player_health(server, 1 + i % kClients, 100); });
  operation("give-weapon", [&](int i) { (void)give_weapon(server, 1 + i % kClients, WeaponGiven{"ak47", 30}); });
  operation("teleport", [&](int i) { teleport_player(server, 1 + i % kClients, {1, 0, 1}); });
  operation("set-sky", [&](int i) {
    protocol::Sky sky;
    sky.rain = static_cast<float>(i % 2);
    (void)set_sky(server, sky);
  });
  operation("park-car", [&](int i) { (void)park_car(server, "hatch01", {static_cast<float>(i % 20), 0, 5}, 0); });
  operation("players", [&](int) { (void)players_info(server); });

  const ParkRun without = park_run(dir, park_seconds, false);
  const ParkRun with = park_run(dir, park_seconds, true);
  const double ratio = with.world_ms / without.world_ms;
  std::printf("ParkCar every tick, 1 client, %d s: world step %.3f ms without (%llu physical cars), %.3f ms with "
              "(%llu), ratio %.2f (goal at most 1.2: %s)\n",
              park_seconds, without.world_ms, static_cast<unsigned long long>(without.bodies), with.world_ms,
              static_cast<unsigned long long>(with.bodies), ratio, ratio <= 1.2 ? "met" : "missed");
  return 0;
}
