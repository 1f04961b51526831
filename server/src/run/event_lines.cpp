/*
 * Turns the server's events into log lines at info level. Each event is formatted by the overload
 * for its type, in a fixed form of type name, braces and named fields. Texts that came from
 * outside are quoted and clipped, and mod data is shown only as a size, so a client cannot flood
 * the log with one event.
 */
#include "brenvik/server/run/event_lines.hpp"

#include <fmt/format.h>

#include "brenvik/core/clipped_text.hpp"
#include "brenvik/core/log.hpp"
#include "run_logger.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::server {

namespace {

// The wrapped form marks the number as a player's, apart from plain numbers such as `handle`.
std::string player_no(std::uint32_t player) { return fmt::format("PlayerNo({})", player); }

// A mod message's data is the client's or the mod's and up to 64 KiB: the line shows its size.
std::string size_text(const std::vector<std::uint8_t>& data) { return fmt::format("{} bytes", data.size()); }

// Every text in an event came from outside: at most logged_text_characters of it are shown.
std::string outside(std::string_view text) { return core::quote_clipped(text); }

// The visitor for ServerEvent, with an overload for each event type; std::visit does not compile
// when a type has none. The doubled braces in the formats print as single ones.
struct EventText {
  std::string operator()(const net::server::server_event::Joined& e) const {
    return fmt::format("Joined {{ player: {}, name: {} }}", player_no(e.player), outside(e.name));
  }
  std::string operator()(const net::server::server_event::Left& e) const {
    return fmt::format("Left {{ player: {} }}", player_no(e.player));
  }
  std::string operator()(const net::server::server_event::Chat& e) const {
    return fmt::format("Chat {{ player: {}, text: {} }}", player_no(e.player), outside(e.text));
  }
  std::string operator()(const net::server::server_event::Mod& e) const {
    return fmt::format("Mod {{ player: {}, channel: {}, data: {} }}", player_no(e.player), outside(e.channel),
                       size_text(e.data));
  }
  // Player 3 killed by player 7 reads "Died { player: PlayerNo(3), by: Some(PlayerNo(7)) }"; a
  // death with no killer has "by: None".
  std::string operator()(const net::server::server_event::Died& e) const {
    return fmt::format("Died {{ player: {}, by: {} }}", player_no(e.player),
                       e.by ? fmt::format("Some({})", player_no(*e.by)) : std::string("None"));
  }
  std::string operator()(const net::server::server_event::Interact& e) const {
    return fmt::format("Interact {{ player: {}, owner: {}, handle: {}, action: {} }}", player_no(e.player),
                       outside(e.owner), e.handle, outside(e.action));
  }
  std::string operator()(const net::server::server_event::PickedUp& e) const {
    return fmt::format("PickedUp {{ player: {}, owner: {}, handle: {} }}", player_no(e.player), outside(e.owner),
                       e.handle);
  }
};

}  // namespace

std::string server_event_text(const net::server::ServerEvent& event) { return std::visit(EventText{}, event); }

// The level is asked first, so that with info switched off no text is built at all. The events are
// only read; the main loop hands the same ones to the mods afterwards.
void log_server_events(std::span<const net::server::ServerEvent> events) {
  if (!run_logger().enabled(core::log::Level::info)) return;
  for (const auto& event : events) run_logger().info("{}", server_event_text(event));
}

}  // namespace brenvik::server
