/*
 * Turns each decoded client message into a server event, a reply or a broadcast.
 * handle_client_message is the entry: it looks up the ClientRecord, lets nothing but a Hello
 * through until the client has a name, and applies the message windows before it dispatches. A
 * Hello is either refused, which leaves the record nameless, or accepted, which sets the name and
 * sends the newcomer the state of the session. Blob requests are only queued here, and message
 * kinds with no branch of their own go to handle_ingame_message. Dropped messages are counted in
 * the record and logged at a limited rate.
 */
#include "brenvik/net/server/server/client_messages.hpp"

#include <fmt/format.h>

#include "brenvik/core/clipped_text.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/modsync/offer/session_mods.hpp"
#include "brenvik/net/modsync/offering/blobs.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"
#include "brenvik/net/server/server/client_ingame.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::server {
namespace {

namespace msg = protocol::client_msg;
namespace out = protocol::server_msg;

std::string_view variant_name(const protocol::ClientMessage& message) {
  // The variant's index picks the name, so the names must stand in the order of the alternatives
  // of ClientMessage. The assert below catches a missing or extra name, but not two that are
  // swapped.
  static constexpr std::string_view names[] = {"Hello",    "Chat",   "ModMessage", "EnterCar", "RequestCar", "ParkCar",
                                               "CarInput", "Hit",    "CarBump",    "SitInCar", "RunOver",    "Ride",
                                               "Interact", "Entity", "FetchBlob",  "PickUp",   "Throw"};
  static_assert(std::size(names) == std::variant_size_v<protocol::ClientMessage>);
  return names[message.index()];
}

// ["a@1", "b@2"], each entry quoted; the client's list is shown to about
// logged_text_characters characters, its quotes and separators counted with its entries (so
// that many empty entries cost as much as long ones), then "… (n mods)".
std::string mods_list_text(const std::vector<std::string>& mods) {
  // With room for 10, "a@1" and "b@2" cost 3 + 4 each: the first leaves 3, the second is shown
  // whole and brings room to 0, and a third entry is replaced by the ellipsis and the count.
  constexpr std::size_t kQuotesAndSeparator = 4;
  std::string text = "[";
  std::size_t room = core::logged_text_characters;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (room == 0) return fmt::format("{}, \u2026] ({} mods)", text, mods.size());
    if (i > 0) text += ", ";
    const std::size_t characters = std::min(room, mods[i].size());
    text += core::quote_clipped(mods[i], characters);
    room -= std::min(room, characters + kQuotesAndSeparator);
  }
  return text + "]";
}

void send_blob_message(Server& server, std::uint64_t client_id, const protocol::ServerMessage& message) {
  send_to_client(server, client_id, transport::kBlobChannel, protocol::encode_server_message(message));
}

void refuse_hello(Server& server, std::uint64_t client_id, ClientRecord& client, const std::string& name,
                  const msg::Hello& hello, std::string text) {
  // The log gets a clipped text while the client gets the whole of it. The text is moved into the
  // message last, after the log has read it. The name is left unset, so the client may try another
  // Hello within its window.
  server_log().info("net: player {} ({}) refused: their world is {}: {}", client.player_id, name,
                    mods_list_text(hello.mods), core::clip_text(text));
  client.refused_at = server.tick;
  send_message_to_client(server, client_id, out::Refused{std::move(text)});
}

// The order matters: the present players are collected first, then the record is marked as joined,
// then the newcomer is sent its Welcome ahead of all the rest. The record must exist, as at()
// throws otherwise.
void accept_hello(Server& server, std::uint64_t client_id, const std::string& name, const msg::Hello& hello) {
  ClientRecord& client = server.clients.at(client_id);
  const std::uint32_t player_id = client.player_id;
  server_log().info("net: player {} is {} (mod API {})", player_id, name, core::quote_clipped(hello.mod_api));
  std::vector<out::PlayerJoined> joined;
  // Collected before client.name is set, so the newcomer is not in its own list. Clients that have
  // not yet joined have no name and are left out.
  for (const auto& [id, other] : server.clients) {
    if (other.name) joined.push_back({other.player_id, *other.name});
  }
  client.name = name;
  client.hello_seen = true;
  client.challenge = hello.challenge;

  send_message_to_client(server, client_id, out::Welcome{player_id, server.tick, server.config.name});
  for (auto& player : joined) send_message_to_client(server, client_id, std::move(player));
  send_message_to_client(server, client_id, out::SessionRules{server.config.client_entities, server.config.player_map});
  const protocol::Sky& sky = server.sky;
  // A sky with all of these fields zero or unset is not sent.
  if (sky.palette || sky.night || sky.rain || sky.snow || sky.snow_depth) {
    send_message_to_client(server, client_id, out::SkyChange{sky});
  }
  if (server.offering && !server.offering->mods.empty()) {
    // The offer is made anew for each client, since it is signed over the challenge that came in
    // this client's Hello.
    send_message_to_client(server, client_id,
                           out::Offer{modsync::make_signed_offer(*server.offering, client.challenge, server.config.name,
                                                                 server.config.world_mods)});
  }
  server.events.push_back(server_event::Joined{player_id, name});
  broadcast_server_message(server, out::PlayerJoined{player_id, name});
}

// The name is settled before the mods are compared, so that a refusal can be logged with it. A
// text from session_mods_text means the worlds do not match; no text means the client may join.
void handle_hello(Server& server, std::uint64_t client_id, ClientRecord& client, const msg::Hello& hello) {
  const std::string name = player_name(hello.name, client.player_id);
  if (auto text = modsync::session_mods_text(server.config.world_mods, hello.mods)) {
    refuse_hello(server, client_id, client, name, hello, std::move(*text));
    return;
  }
  accept_hello(server, client_id, name, hello);
}

void handle_chat(Server& server, const ClientRecord& client, const msg::Chat& chat) {
  std::string text = clean_text(chat.text, chat_characters);
  server.events.push_back(server_event::Chat{client.player_id, text});
  broadcast_server_message(server, out::Chat{client.player_id, std::move(text)});
}

void handle_fetch_blob(Server& server, std::uint64_t client_id, const msg::FetchBlob& fetch) {
  // A read at offset 0 of length 0 serves only to ask whether the offering has this blob.
  if (!server.offering || !modsync::read_blob_chunk(*server.offering, fetch.hash, 0, 0)) {
    send_blob_message(server, client_id, out::BlobUnavailable{fetch.hash});
    return;
  }
  const auto found = server.clients.find(client_id);
  if (found == server.clients.end()) return;
  auto& queue = found->second.blob_queue;
  // A repeated request replaces the queued transfer of the same blob, so it restarts at the new
  // offset from the back of the queue. Erasing before the size check lets a client with a full
  // queue still move one of its own transfers.
  std::erase_if(queue, [&](const BlobTransfer& transfer) { return transfer.hash == fetch.hash; });
  if (queue.size() >= blob_queue_limit) return;
  queue.push_back({fetch.hash, fetch.offset});
}

}  // namespace

// The limit counts the code points kept, not bytes, and dropped control characters cost nothing:
// "a", a newline and "b" with a limit of 2 give "ab". next_code_point moves pos on, so the
// continue below cannot stall the loop.
std::string clean_text(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size() && count < limit) {
    const char32_t cp = core::next_code_point(text, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    core::append_utf8(kept, cp);
    ++count;
  }
  return kept;
}

std::string player_name(std::string_view hello_name, std::uint32_t player_id) {
  std::string name = clean_text(hello_name, name_characters);
  // Trimming only decides whether anything visible is left; a name that passes keeps its outer
  // spaces. A name of spaces alone from player 7 becomes "Player 7".
  if (core::trim(name).empty()) return fmt::format("Player {}", player_id);
  return name;
}

// A fixed window that starts at the first message after the previous one ran out. With a limit of
// 3, the first three messages in a window return true and the fourth false; refused ones are
// counted too. A tick before the window's start is taken as inside it, which avoids an unsigned
// underflow.
bool count_in_window(MessageWindow& window, std::uint32_t tick, std::uint32_t limit) {
  const std::uint32_t since = tick >= window.start ? tick - window.start : 0;
  if (since < message_window_ticks) {
    ++window.count;
    return window.count <= limit;
  }
  window.start = tick;
  window.count = 1;
  return window.count <= limit;
}

// Returning true also records the tick, so ask only when the warning will really be written. A
// tick earlier than the last warning counts as due.
bool warning_due(std::optional<std::uint32_t>& warned_at, std::uint32_t tick) {
  if (warned_at && tick >= *warned_at && tick - *warned_at < message_window_ticks) return false;
  warned_at = tick;
  return true;
}

// Drops that are not logged add up until the next line: after one logged drop and five silent
// ones, the next due warning says 6 dropped, and the count starts again from 0.
void note_dropped(Server& server, ClientRecord& client, std::uint64_t client_id, std::string_view why,
                  core::log::Level level) {
  ++client.unwarned_drops;
  if (!warning_due(client.warned_at, server.tick)) return;
  server_log().log(level, "net: client {}: {} ({} dropped)", client_id, why, client.unwarned_drops);
  client.unwarned_drops = 0;
}

void handle_client_message(Server& server, std::uint64_t client_id, protocol::ClientMessage message) {
  const auto found = server.clients.find(client_id);
  if (found == server.clients.end()) return;
  ClientRecord& client = found->second;
  if (!client.name && !std::holds_alternative<msg::Hello>(message)) {
    server_log().debug("net: client {}: {} before Hello", client_id, variant_name(message));
    return;
  }
  // Counts the message as well as testing it, so it must run once per message. It logs the drop
  // itself, and the caller has only to return.
  const auto over_window = [&](MessageWindow& window, std::uint32_t limit) {
    if (count_in_window(window, server.tick, limit)) return false;
    note_dropped(server, client, client_id, fmt::format("{} over its window", variant_name(message)));
    return true;
  };
  if (auto* hello = std::get_if<msg::Hello>(&message)) {
    // A joined player keeps his name and world: a later Hello changes nothing.
    if (client.name) return note_dropped(server, client, client_id, "Hello after the join", core::log::Level::debug);
    if (over_window(client.hello_window, hellos_per_window)) return;
    handle_hello(server, client_id, client, *hello);
  } else if (auto* chat = std::get_if<msg::Chat>(&message)) {
    if (over_window(client.chat_window, chats_per_window)) return;
    handle_chat(server, client, *chat);
  } else if (auto* mod = std::get_if<msg::ModMessage>(&message)) {
    if (over_window(client.mod_window, mod_messages_per_window)) return;
    // Tested after the window, so oversized messages use up the client's allowance as well.
    if (mod->channel.size() > mod_channel_limit || mod->data.size() > mod_data_limit) {
      note_dropped(server, client, client_id, "a mod message over its size");
      return;
    }
    server.events.push_back(server_event::Mod{client.player_id, std::move(mod->channel), std::move(mod->data)});
  } else if (auto* fetch = std::get_if<msg::FetchBlob>(&message)) {
    handle_fetch_blob(server, client_id, *fetch);
  } else {
    handle_ingame_message(server, client_id, message);
  }
}

}  // namespace brenvik::net::server
