// What three clients send the server, from any bytes: coded messages and raw message packets,
// states with any sequence, clock and acknowledgements and raw state packets, with world steps
// between. Nothing may crash; what the server drops from a client that has not joined leaves the
// records, the placed entities and the world's players as they were; records and world players
// agree, and every per-client list stays within its bound.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::net;
using namespace brenvik::net::server;

const assets::AssetFs& sample_disc() {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = [] {
    const auto image = dir / "sample.iso";
    if (!testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, image)) std::abort();
    auto opened = testkit::open_disc_fs(image);
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  return fs;
}

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool done() const { return at >= bytes.size(); }
  std::uint8_t u8() { return at < bytes.size() ? bytes[at++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{u8()} << (8 * i);
    return v;
  }
  std::vector<std::uint8_t> take(std::size_t n) {
    n = std::min(n, bytes.size() - std::min(at, bytes.size()));
    std::vector<std::uint8_t> out(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return out;
  }
};

Server make_server() {
  NetServerConfig config = net_server_config_default();
  config.world_options.load_at_once = true;
  config.world_options.traffic_on = false;
  config.world_options.peds_on = false;
  config.world_options.police_on = false;
  config.world_mods = {"streets@1"};
  auto made = new_server_world(sample_disc(), config);
  if (!made) std::abort();
  Server server = std::move(*made);
  server.transports.emplace_back(transport::ConnectionManager(transport::connection_config()));
  for (std::uint64_t id = 1; id <= 3; ++id) {
    server.transports[0].connections.add_connection(id);
    ClientRecord record;
    record.player_id = record.world_player = static_cast<std::uint32_t>(id);
    Replication replication;
    replication.player_id = record.player_id;
    record.replication = make_owned<Replication>(std::move(replication));
    server.clients.emplace(id, std::move(record));
    server.client_transport[id] = 0;
  }
  server.next_player_id = 3;
  return server;
}

// What a dropped input must leave as it was (the counters of drops aside).
std::string digest(const Server& server) {
  std::string out;
  for (const auto& [id, client] : server.clients) {
    out += std::to_string(id) + ":" + client.name.value_or("-") + ":" +
           std::to_string(client.last_state ? client.last_state->sequence : 0) + ":" +
           std::to_string(client.refused_at.value_or(0)) + ":" + std::to_string(client.blob_queue.size()) + ":" +
           std::to_string(client.health) + ":" + std::to_string(client.refused_moves) + ";";
  }
  out += "|" + std::to_string(server.player_states.size()) + "|" + std::to_string(server.events.size()) + "|" +
         std::to_string(server.registry->entities.size()) + "|";
  for (const auto& [id, player] : server.world.player_table) out += std::to_string(id) + ",";
  return out;
}

void check_bounds(const Server& server) {
  for (const auto& [id, player] : server.world.player_table) {
    bool has_client = false;
    for (const auto& [client_id, client] : server.clients) has_client = has_client || client.world_player == id;
    if (!has_client) std::abort();
    if (player.reports.size() > multisim::queued_reports_limit) std::abort();
  }
  for (const auto& [id, state] : server.player_states) {
    if (!server.world.player_table.contains(id)) std::abort();
  }
  for (const auto& [id, client] : server.clients) {
    if (client.blob_queue.size() > blob_queue_limit) std::abort();
  }
}

protocol::ClientState state_from(Reader& in) {
  protocol::ClientState state;
  state.sequence = in.u32();
  state.clock = in.u32();
  state.ack = in.u32();
  state.ack_bits = in.u32();
  for (auto& c : state.pose.position) c = static_cast<std::int32_t>(in.u32() % 20001) - 10000;
  state.pose.index = in.u8() % 5;
  state.status.shots = in.u8();
  state.status.flags = in.u8();
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    core::log::set_filter(core::log::parse_filter("off", core::log::Level::off));
    return true;
  }();
  (void)quiet;
  Server server = make_server();
  Reader in{{data, size}};
  for (int op = 0; op < 256 && !in.done(); ++op) {
    const std::uint8_t code = in.u8();
    const std::uint64_t id = 1 + code % 3;
    ClientRecord& client = server.clients.at(id);
    const bool joined = client.name.has_value();
    const std::string before = digest(server);
    bool dropped = false;
    switch ((code / 3) % 6) {
      case 0: {  // a raw message packet
        const auto bytes = in.take(in.u8() * 4u);
        const bool hello = !bytes.empty() && bytes[0] == 0;
        handle_message_packet(server, id, client, bytes);
        dropped = !joined && !hello;
        break;
      }
      case 1: {  // a Hello with or without the server's world mods
        auto hello = protocol::client_msg::Hello{};
        const std::vector<std::uint8_t> name = in.take(in.u8() % 32);
        hello.name.assign(name.begin(), name.end());
        if (in.u8() % 4 != 0) hello.mods = server.config.world_mods;
        handle_message_packet(server, id, client, protocol::encode_client_message(hello));
        break;
      }
      case 2: {  // a coded state
        const protocol::ClientState state = state_from(in);
        handle_state_packet(server, id, client, protocol::encode_client_state(state));
        dropped = !joined || state.pose.index > 3;
        break;
      }
      case 3: {  // a raw state packet
        const auto bytes = in.take(in.u8());
        handle_state_packet(server, id, client, bytes);
        dropped = !joined;
        break;
      }
      case 4:
        server_step(server);
        break;
      default: {  // a chat, mod message or blob request
        const std::uint8_t kind = in.u8() % 3;
        protocol::ClientMessage message = protocol::client_msg::Chat{std::string(in.u8(), 'c')};
        if (kind == 1) message = protocol::client_msg::ModMessage{std::string(in.u8() % 80, 'm'), in.take(in.u8())};
        if (kind == 2) message = protocol::client_msg::FetchBlob{{}, in.u32()};
        handle_message_packet(server, id, client, protocol::encode_client_message(message));
        dropped = !joined;
        break;
      }
    }
    if (dropped && digest(server) != before) std::abort();
    check_bounds(server);
  }
  return 0;
}
