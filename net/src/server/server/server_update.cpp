/*
 * Runs one update of the server, from incoming packets to outgoing ones. server_update first pumps
 * the transports and applies the connects and disconnects they report, then drops overdue clients
 * and reads what the rest sent. Next it runs as many fixed steps as the accumulated time allows,
 * and last it queues blob pieces and flushes the transports, so that whatever was queued by then
 * leaves in the same update. The stages share the client records and the client-to-transport map
 * in Server; a record must exist before its client's packets can be read.
 */
#include "brenvik/net/server/server/server_update.hpp"

#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/modsync/offering/blobs.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"
#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/bot_links.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "brenvik/net/server/server/client_departure.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::net::server {
namespace {

using transport::ClientConnected;
using transport::ClientDisconnected;

// Pairs a connection event with the index of the transport that reported it; client_disconnected
// needs that index to tell whether the event concerns the recorded client.
struct SlotEvent {
  std::size_t slot = 0;
  transport::ConnectionEvent event;
};

transport::Duration as_duration(float seconds) {
  return std::chrono::duration_cast<transport::Duration>(std::chrono::duration<double>(double(seconds)));
}

// Gathers the events of all transports before any is handled, so no client is added or removed in
// the middle of this loop. Events of one slot keep their order.
std::vector<SlotEvent> pump_transports(Server& server, transport::Duration elapsed) {
  std::vector<SlotEvent> events;
  for (std::size_t i = 0; i < server.transports.size(); ++i) {
    TransportSlot& slot = server.transports[i];
    slot.connections.update(elapsed);
    if (auto* udp = udp_link(slot)) transport::poll_transport(*udp, elapsed, slot.connections);
    if (auto* bots = in_process_link(slot)) receive_from_bots(*bots, slot.connections);
    while (auto event = slot.connections.next_event()) events.push_back({i, std::move(*event)});
  }
  return events;
}

// The next player id: past 2^32 - 1 the counter starts again at 1, skipping the ids that a
// record, a player state or a world player still holds.
std::uint32_t next_free_player_id(Server& server) {
  const auto in_use = [&](std::uint32_t id) {
    if (server.player_states.contains(id) || server.world.player_table.contains(id)) return true;
    for (const auto& [client_id, client] : server.clients) {
      if (client.player_id == id || client.world_player == id) return true;
    }
    return false;
  };
  std::uint32_t id = server.next_player_id;
  // The search starts after the last id given, so a freed id is not handed out again straight
  // away. With 7 given last and 8 and 9 in use, it stops at 10. Coming back to the starting id
  // also ends it.
  do {
    id = id == UINT32_MAX ? 1 : id + 1;
  } while (in_use(id) && id != server.next_player_id);
  server.next_player_id = id;
  return id;
}

void client_connected(Server& server, std::size_t slot, std::uint64_t client_id) {
  auto& connections = server.transports[slot].connections;
  // The client id is the key of both maps, so a second transport cannot bring in a client under an
  // id already taken; the first holder keeps it.
  if (server.clients.contains(client_id)) {
    server_log().info("net: client {} refused: the id is in use", client_id);
    connections.disconnect(client_id);
    return;
  }
  if (server.clients.size() >= server.config.max_players) {
    server_log().info("net: client {} refused: the server is full", client_id);
    connections.disconnect(client_id);
    return;
  }
  const std::uint32_t player_id = next_free_player_id(server);
  server_log().info("net: client {} connected as player {}", client_id, player_id);
  ClientRecord record;
  record.world_player = player_id;
  record.player_id = player_id;
  // The wait for a Hello is measured from this tick in disconnect_silent_joiners.
  record.connected_at = server.tick;
  Replication replication;
  replication.player_id = player_id;
  record.replication = make_owned<Replication>(std::move(replication));
  server.clients.insert_or_assign(client_id, std::move(record));
  server.client_transport[client_id] = slot;
}

// Only the transport that carries the client may end it. A client refused because its id was in
// use on another transport also reports a disconnect, and without the slot check that would remove
// the client already in the game.
void client_disconnected(Server& server, std::size_t slot, const ClientDisconnected& event) {
  const auto carrier = server.client_transport.find(event.client_id);
  if (carrier == server.client_transport.end() || carrier->second != slot) return;
  remove_client(server, event.client_id, event.reason);
}

void handle_connection_events(Server& server, const std::vector<SlotEvent>& events) {
  for (const SlotEvent& slot_event : events) {
    if (const auto* connected = std::get_if<ClientConnected>(&slot_event.event)) {
      client_connected(server, slot_event.slot, connected->client_id);
    } else {
      client_disconnected(server, slot_event.slot, std::get<ClientDisconnected>(slot_event.event));
    }
  }
}

// Lets the grace ticks pass before a refused client is cut off: refused at tick 100 with a grace
// of 30, it would go at tick 131. Widening to 64 bits keeps a narrower tick sum from wrapping. The
// ids are gathered first because disconnecting can change the map being walked.
void disconnect_refused(Server& server) {
  std::vector<std::uint64_t> due;
  for (const auto& [id, client] : server.clients) {
    if (client.refused_at && std::uint64_t{server.tick} > std::uint64_t{*client.refused_at} + refusal_grace_ticks) {
      due.push_back(id);
    }
  }
  for (const std::uint64_t id : due) disconnect_client(server, id);
}

void disconnect_silent_joiners(Server& server) {
  std::vector<std::uint64_t> due;
  for (const auto& [id, client] : server.clients) {
    // Refused clients are left to disconnect_refused, which has its own grace. This limit is
    // inclusive: the client goes once exactly hello_wait_ticks have passed.
    if (!client.name && !client.refused_at && server.tick - client.connected_at >= hello_wait_ticks) due.push_back(id);
  }
  for (const std::uint64_t id : due) disconnect_client(server, id, "no Hello within 10 s");
}

void read_messages(Server& server, transport::ConnectionManager& connections, std::uint64_t client_id,
                   ClientRecord& client) {
  while (auto packet = connections.receive_message(client_id, transport::kMessageChannel)) {
    handle_message_packet(server, client_id, client, *packet);
  }
}

void read_states(Server& server, transport::ConnectionManager& connections, std::uint64_t client_id,
                 ClientRecord& client) {
  while (auto packet = connections.receive_message(client_id, transport::kStateChannel)) {
    handle_state_packet(server, client_id, client, *packet);
  }
}

void read_clients(Server& server) {
  // Works from a copy of the ids and looks each one up again, so handling one client's packets may
  // change the map without upsetting the walk.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : server.clients) ids.push_back(id);
  for (const std::uint64_t id : ids) {
    auto* connections = client_connections(server, id);
    const auto found = server.clients.find(id);
    if (!connections || found == server.clients.end()) continue;
    ClientRecord& client = found->second;
    if (client.refused_at) {
      // A refused client's packets are received and thrown away, which empties its channels
      // without acting on anything in them.
      while (connections->receive_message(id, transport::kMessageChannel)) {
      }
      while (connections->receive_message(id, transport::kStateChannel)) {
      }
      continue;
    }
    // Messages go before states, so a state packet is handled with whatever the messages of this
    // update have already changed.
    read_messages(server, *connections, id, client);
    read_states(server, *connections, id, client);
  }
}

// Sends queued blobs in pieces, one transfer at a time per client, for as long as the blob channel
// has room. A transfer cut short stays at the front with its offset and goes on in the next
// update.
void serve_blob_pieces(Server& server) {
  if (!server.offering) return;
  for (auto& [id, client] : server.clients) {
    while (!client.blob_queue.empty()) {
      BlobTransfer& transfer = client.blob_queue.front();
      auto* connections = client_connections(server, id);
      if (!connections || !connections->is_connected(id)) break;
      if (connections->available_memory(id, transport::kBlobChannel) < blob_channel_room) break;
      auto chunk = modsync::read_blob_chunk(*server.offering, transfer.hash, transfer.offset, blob_piece_bytes);
      if (!chunk) {
        // The hash is copied because transfer refers to the queue's front and dies with pop_front.
        const protocol::Sha256 hash = transfer.hash;
        client.blob_queue.pop_front();
        send_to_client(server, id, transport::kBlobChannel,
                       protocol::encode_server_message(protocol::server_msg::BlobUnavailable{hash}));
        continue;
      }
      // The piece carries the offset where it starts, so that is saved before the transfer moves
      // on. With 1000-byte pieces, a blob of 2500 bytes would go out at offsets 0, 1000 and 2000.
      const std::uint64_t offset = transfer.offset;
      transfer.offset += chunk->bytes.size();
      // An empty chunk also ends the transfer; otherwise the offset would stand still and the loop
      // would send the same piece again.
      const bool done = chunk->bytes.empty() || transfer.offset >= chunk->total;
      protocol::server_msg::BlobPiece piece{transfer.hash, offset, chunk->total, std::move(chunk->bytes)};
      if (done) client.blob_queue.pop_front();
      send_to_client(server, id, transport::kBlobChannel, protocol::encode_server_message(piece));
    }
  }
}

void send_packets(Server& server) {
  for (TransportSlot& slot : server.transports) {
    if (auto* udp = udp_link(slot)) udp->flush(slot.connections);
    if (auto* bots = in_process_link(slot)) send_to_bots(*bots, slot.connections);
  }
}

}  // namespace

void handle_message_packet(Server& server, std::uint64_t client_id, ClientRecord& client,
                           std::span<const std::uint8_t> packet) {
  // The size is checked before decoding, so an oversized packet costs no decoding work.
  if (packet.size() > message_packet_limit) {
    note_dropped(server, client, client_id, "a message packet over its size");
    return;
  }
  auto message = protocol::decode_client_message(packet);
  if (!message) {
    note_dropped(server, client, client_id, "a message that does not decode", core::log::Level::warn);
    return;
  }
  handle_client_message(server, client_id, std::move(*message));
}

void handle_state_packet(Server& server, std::uint64_t client_id, ClientRecord& client,
                         std::span<const std::uint8_t> packet) {
  // A state that does not decode is dropped without a note, unlike a message.
  if (auto state = protocol::decode_client_state(packet)) handle_client_state(server, client_id, client, *state);
}

void server_update(Server& server, float elapsed) {
  const float e = elapsed > 0 ? elapsed : 0.0f;  // NaN counts as 0 too
  const transport::Duration duration = as_duration(e);
  // The time in ticks, with the fraction: at tick 100, with half a tick left over and one tick
  // elapsed, it is 101.5. It is set before the cap below, so it counts the whole elapsed time.
  server.server_frames = static_cast<float>(server.tick) + (server.step_accumulator + e) / tick_seconds;
  PhaseClock clock(server.phases);

  handle_connection_events(server, pump_transports(server, duration));
  clock.lap(UpdatePhase::reads);
  disconnect_refused(server);
  disconnect_silent_joiners(server);
  // Cleared before any packet of this update is handled, so no count carries over from the last
  // update.
  for (auto& [id, client] : server.clients) client.shots_this_update = 0;
  read_clients(server);
  clock.lap(UpdatePhase::clients);

  // The cap bounds how many steps one update can run after a long stall; time beyond it is
  // dropped, not caught up later.
  server.step_accumulator = std::min(server.step_accumulator + e, most_stepped_seconds);
  // What is left, less than one tick, stays for the next update: 2.5 ticks give two steps and keep
  // half a tick.
  while (server.step_accumulator >= tick_seconds) {
    server.step_accumulator -= tick_seconds;
    server_step(server);  // times its own phases
    // Without the restart, the time of the step would be counted again in the blobs phase.
    clock.restart();
  }
  serve_blob_pieces(server);
  clock.lap(UpdatePhase::blobs);
  send_packets(server);
  clock.lap(UpdatePhase::sends);
  ++server.phases.updates;
}

}  // namespace brenvik::net::server
