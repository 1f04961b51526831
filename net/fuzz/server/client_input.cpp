// What three clients send the server, from any bytes: coded messages and raw message packets,
// states with any sequence, clock and acknowledgements and raw state packets, every in-game
// message naming the cars, players, placed entities and pickups of the table, with world steps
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
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/net_entity.hpp"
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

// Turns each input into up to 256 operations on a small server built anew for it, over a sample
// disc that is made once and kept for the whole process. An operation picks one of three clients
// and either passes a packet to the server's message or state handler or steps the world. A digest
// taken before the operation is compared with one taken after it when the packet had to be
// dropped, and the bounds are checked after every operation. The entity table must be filled
// before messages are built, because they take their ids from it, and it is filled again after
// each step.
const assets::AssetFs& sample_disc() {
  // Declared before fs so that it is destroyed after it: the image's directory outlives the file
  // system opened on it.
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

// Reads past the end give zeros or fewer bytes instead of failing, so an operation cut off by the
// end of the input still runs to completion. The position does not go beyond the size.
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool done() const { return at >= bytes.size(); }
  std::uint8_t u8() { return at < bytes.size() ? bytes[at++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    // Lowest byte first: 01 02 00 00 gives 1 + 512 = 513.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{u8()} << (8 * i);
    return v;
  }
  std::vector<std::uint8_t> take(std::size_t n) {
    // Cuts the request to what is left: with 10 bytes, 7 of them read, a request for 8 gives 3.
    // The inner min keeps the unsigned subtraction from wrapping.
    n = std::min(n, bytes.size() - std::min(at, bytes.size()));
    std::vector<std::uint8_t> out(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return out;
  }
};

// Sets up the records by hand instead of going through a connection, so the handlers can be called
// directly. No client has a name yet, which is what counts as not joined until a Hello is
// accepted.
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
  // The connection, the record and the transport index must all be entered under the same id, and
  // the player and world player ids are made equal to it.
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
  // Matches the highest player id given out above, as next_entity_id does for the entities below.
  server.next_player_id = 3;
  // Pickups and props of a server mod and of a client, with an interaction each.
  for (std::uint32_t id = 1; id <= 4; ++id) {
    PlacedEntity placed;
    // Odd ids are pickups and even ids props, while 1 and 2 belong to the mod and 3 and 4 to
    // client 1, so each owner has one of each kind.
    if (id % 2) {
      placed.def.kind = protocol::entity_kind::Pickup{"pickup/ammo", 5};
    } else {
      placed.def.kind = protocol::entity_kind::Prop{"props/box", false};
    }
    placed.def.position = {static_cast<float>(id), 0, 0};
    placed.def.interactions = {{"use", "Use", 2.0f}};
    placed.owner = id <= 2 ? EntityOwner{entity_owner::Mod{"shop"}} : EntityOwner{entity_owner::Client{1}};
    placed.handle = id;
    server.registry->entities.emplace(id, std::move(placed));
  }
  server.registry->next_entity_id = 4;
  return server;
}

// The table as a pass would make it: cars of a bubble, the players on foot and at the wheel,
// the placed entities, all near the origin.
void fill_table(Server& server) {
  // Entities are added between the start and the finish of a pass. The placed ones are read from
  // the registry, so a new pass follows what has been added or removed there since.
  TablePass pass = begin_table_pass(*server.table, {});
  const auto add = [&](EntityKey key, protocol::EntityClass kind, const char* model, glm::vec3 at,
                       std::optional<std::uint32_t> player = std::nullopt) {
    NetEntity entity;
    entity.key = key;
    entity.kind = kind;
    entity.model = intern_entity_name(*server.table, model);
    entity.player = player;
    entity.world = at;
    add_entity(pass, std::move(entity));
  };
  for (std::uint32_t car = 1; car <= 3; ++car) {
    add(car_key(1, car), protocol::EntityClass::Car, "taxi01", {static_cast<float>(car * 3), 0, 0});
  }
  for (std::uint32_t player = 1; player <= 3; ++player) {
    add(player_key(player), protocol::EntityClass::Player, "cast/mark.bnt", {0, 0, static_cast<float>(player)}, player);
    add(own_model_key(player), protocol::EntityClass::Car, "hatch01", {1, 0, static_cast<float>(player)}, player);
  }
  add(ped_key(1, 9), protocol::EntityClass::Person, "ped", {2, 0, 2});
  add(officer_key(1, 4), protocol::EntityClass::Officer, "cop", {2, 0, 3});
  for (const auto& [id, placed] : server.registry->entities) {
    // Props are entered with the class and model of a pickup as well; only the key and the
    // position come from the placed entity.
    add(placed_key(id), protocol::EntityClass::Pickup, "pickup/ammo",
        {placed.def.position[0], placed.def.position[1], placed.def.position[2]});
  }
  finish_table_pass(pass, server.tick);
}

std::uint32_t any_id(Reader& in, const Server& server) {
  const auto& entities = server.table->entities;
  const std::uint8_t pick = in.u8();
  // One byte value in eight gives a raw id, which will mostly name nothing; the rest choose from
  // the table. With 15 entities, byte 17 takes the one at index 2, and byte 16 reads four more
  // bytes as the id.
  if (entities.empty() || pick % 8 == 0) return in.u32();
  return entities[pick % entities.size()].id;
}

protocol::Centimetres near_point(Reader& in) {
  // Gives -1280 to 1270 cm on the two level axes and 0 to 70 cm in height, so points fall around
  // the entities that fill_table puts near the origin.
  return {static_cast<std::int32_t>(in.u8()) * 10 - 1280, static_cast<std::int32_t>(in.u8() % 8) * 10,
          static_cast<std::int32_t>(in.u8()) * 10 - 1280};
}

protocol::NetPose any_pose(Reader& in) {
  protocol::NetPose pose;
  pose.position = near_point(in);
  // Goes up to 4 on purpose: an index above 3 is no valid rotation, and the server must drop the
  // message or state that carries it.
  pose.index = in.u8() % 5;
  return pose;
}

float any_float(Reader& in) {
  const std::uint32_t bits = in.u32();
  // One value in seven is used as the raw bits of a float. The others become -1000.00 to 1000.00
  // in steps of 0.01; bits of 1, for example, give -999.99. Once the input has ended the bits are
  // 0, which gives 0.
  if (bits % 7 == 0) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;  // NaN, infinities and the rest
  }
  return static_cast<float>(static_cast<std::int32_t>(bits % 200001) - 100000) / 100.0f;
}

// The braces matter: they fix the order of evaluation from left to right, so the same input gives
// the same numbers with any compiler.
protocol::Metres3 any_metres(Reader& in) { return {any_float(in), any_float(in), any_float(in)}; }

// One in-game message of every variant, naming what the table holds.
protocol::ClientMessage ingame_message(Reader& in, const Server& server) {
  namespace msg = protocol::client_msg;
  protocol::PackedCarControlState controls{};
  // Read before the kind is known, so these bytes are used up by every message, including those
  // without controls.
  for (auto& b : controls) b = in.u8();
  switch (in.u8() % 13) {
    case 0: {
      const std::uint8_t how = in.u8();
      // Bit 1 adds a target, bit 2 adds a model, and bit 4 chooses which model name. A value of 3
      // gives a target with the bad name, and 6 gives Taxi01 without a target.
      return msg::EnterCar{how & 1 ? std::optional(any_id(in, server)) : std::nullopt,
                           how & 2 ? std::optional<std::string>(how & 4 ? "Taxi01" : "no good!") : std::nullopt,
                           in.u32()};
    }
    case 1:
      return msg::RequestCar{in.u8() % 2 ? std::optional(any_pose(in)) : std::nullopt};
    case 2:
      return msg::ParkCar{in.u8() % 2 ? "HATCH01" : std::string(33, 'a'), in.u32(), any_pose(in),
                          in.u8() % 2 ? std::optional(controls) : std::nullopt};
    case 3:
      return msg::CarInput{any_id(in, server), controls};
    case 4: {
      msg::Hit hit;
      // From four ticks behind the server to three ahead, so hits from the past and from the
      // future are both tried.
      hit.tick = server.tick + in.u8() % 8 - 4;
      hit.target = any_id(in, server);
      hit.kind = in.u8();
      hit.amount = any_float(in);
      hit.position = near_point(in);
      return hit;
    }
    case 5:
      return msg::CarBump{any_id(in, server), any_metres(in), any_metres(in), any_float(in)};
    case 6:
      return msg::SitInCar{in.u8() % 2 ? std::optional(any_id(in, server)) : std::nullopt};
    case 7:
      return msg::RunOver{any_id(in, server), any_float(in)};
    case 8:
      return msg::Ride{in.u8() % 2 ? std::optional(any_id(in, server)) : std::nullopt};
    case 9:
      // The placed entities offer "use" from make_server; none of them offers "open".
      return msg::Interact{any_id(in, server), in.u8() % 2 ? "use" : "open"};
    case 10: {
      protocol::entity_cmd::Spawn spawn;
      spawn.id = in.u8();
      spawn.entity.kind = protocol::entity_kind::Prop{"props/box", false};
      return msg::Entity{spawn};
    }
    case 11:
      return msg::PickUp{any_id(in, server)};
    default:
      return msg::Throw{in.u32(), near_point(in), any_metres(in)};
  }
}

// What a dropped input must leave as it was (the counters of drops aside).
std::string digest(const Server& server) {
  std::string out;
  for (const auto& [id, client] : server.clients) {
    // refused_at and refused_moves are included, so a dropped packet may neither mark the client
    // as refused nor count as a refused move.
    out += std::to_string(id) + ":" + client.name.value_or("-") + ":" +
           std::to_string(client.last_state ? client.last_state->sequence : 0) + ":" +
           std::to_string(client.refused_at.value_or(0)) + ":" + std::to_string(client.blob_queue.size()) + ":" +
           std::to_string(client.health) + ":" + std::to_string(client.refused_moves) + ":" +
           (client.stored_car ? client.stored_car->model : "-") + ":" + std::to_string(client.in_car.value_or(0)) +
           ":" + std::to_string(client.ride.value_or(0)) + ";";
  }
  // Player states, events and controls are compared by count, but world players and placed
  // entities by id too, so replacing one with another is noticed.
  out += "|" + std::to_string(server.player_states.size()) + "|" + std::to_string(server.events.size()) + "|" +
         std::to_string(server.registry->entities.size()) + "|";
  for (const auto& [id, player] : server.world.player_table) out += std::to_string(id) + ",";
  for (const auto& [id, placed] : server.registry->entities) out += std::to_string(id) + ";";
  out += "|" + std::to_string(server.reported_controls.size()) + "|" + std::to_string(server.pending_controls.size());
  return out;
}

// Runs after every operation, dropped or not. The check goes from world player to client and not
// back, because a client that has not joined has a record but need not have a player in the world.
void check_bounds(const Server& server) {
  for (const auto& [id, player] : server.world.player_table) {
    bool has_client = false;
    for (const auto& [client_id, client] : server.clients) has_client = has_client || client.world_player == id;
    if (!has_client) std::abort();
    if (player.reports.size() > multisim::queued_reports_limit) std::abort();
  }
  for (const auto& [id, state] : server.player_states) {
    // A state kept for a player who is no longer in the world would be a leftover.
    if (!server.world.player_table.contains(id)) std::abort();
  }
  for (const auto& [id, client] : server.clients) {
    if (client.blob_queue.size() > blob_queue_limit) std::abort();
  }
}

protocol::ClientState state_from(Reader& in) {
  protocol::ClientState state;
  // Sequence, clock and acknowledgements take the full 32-bit range, so old, repeated and far
  // future values all occur.
  state.sequence = in.u32();
  state.clock = in.u32();
  state.ack = in.u32();
  state.ack_bits = in.u32();
  // Limits each coordinate to between -10000 and 10000 cm, which is 100 m either way.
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
  // Built again for each input, so a failure can be repeated from its bytes alone.
  Server server = make_server();
  fill_table(server);
  Reader in{{data, size}};
  for (int op = 0; op < 256 && !in.done(); ++op) {
    const std::uint8_t code = in.u8();
    // One byte chooses both the client and the operation. For 17, 17 % 3 = 2 gives client 3, and
    // 17 / 3 = 5 gives an in-game message. The values 0 to 20 cover each pairing once.
    const std::uint64_t id = 1 + code % 3;
    // at() throws if the record is gone, so a client's record has to survive whatever came before.
    ClientRecord& client = server.clients.at(id);
    // Must be read before the packet is handled, since a Hello can give the client its name.
    const bool joined = client.name.has_value();
    const std::string before = digest(server);
    bool dropped = false;
    switch ((code / 3) % 7) {
      case 0: {  // a raw message packet
        const auto bytes = in.take(in.u8() * 4u);
        // A first byte of 0 marks a Hello, which may change a client that has not joined, so such
        // a packet is not expected to be dropped.
        const bool hello = !bytes.empty() && bytes[0] == 0;
        handle_message_packet(server, id, client, bytes);
        dropped = !joined && !hello;
        break;
      }
      case 1: {  // a Hello with or without the server's world mods
        auto hello = protocol::client_msg::Hello{};
        const std::vector<std::uint8_t> name = in.take(in.u8() % 32);
        hello.name.assign(name.begin(), name.end());
        // Three in four carry the mods the server has, and the others name none. Either way
        // dropped stays false, because a Hello may change the record.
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
        // Raw bytes may happen to decode, so for a client that has joined only the bounds are
        // checked.
        dropped = !joined;
        break;
      }
      case 4:
        server_step(server);
        // Brings the table up to date with the new tick and the registry, so later messages pick
        // from current entities.
        fill_table(server);
        break;
      case 5: {  // an in-game message; one without a rotation is dropped whole
        const protocol::ClientMessage message = ingame_message(in, server);
        handle_message_packet(server, id, client, protocol::encode_client_message(message));
        // A client that has joined may change the server with a valid message, so the digest is
        // compared only for one that has not, or for a bad rotation.
        dropped = !joined || !protocol::poses_valid(message);
        break;
      }
      default: {  // a chat, mod message or blob request
        const std::uint8_t kind = in.u8() % 3;
        // The length byte is read for every kind, even when the chat is then replaced by one of
        // the other two.
        protocol::ClientMessage message = protocol::client_msg::Chat{std::string(in.u8(), 'c')};
        if (kind == 1) message = protocol::client_msg::ModMessage{std::string(in.u8() % 80, 'm'), in.take(in.u8())};
        if (kind == 2) message = protocol::client_msg::FetchBlob{{}, in.u32()};
        handle_message_packet(server, id, client, protocol::encode_client_message(message));
        dropped = !joined;
        break;
      }
    }
    // The handlers return nothing that is looked at here, so a drop is judged by its effect: the
    // digest must be the same as before.
    if (dropped && digest(server) != before) std::abort();
    check_bounds(server);
  }
  return 0;
}
