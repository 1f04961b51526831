#pragma once
// The server event log: one info line per event of a tick, the event's debug text.

#include <span>
#include <string>
#include <variant>

#include "brenvik/net/server/server/server_event.hpp"

namespace brenvik::server {

// "Joined { player: PlayerNo(3), name: \"Ann\" }" and the like: texts quoted, bytes as a
// decimal list, an absent killer as None.
std::string server_event_text(const net::server::ServerEvent& event);

void log_server_events(std::span<const net::server::ServerEvent> events);

}  // namespace brenvik::server
