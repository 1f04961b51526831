#pragma once
// The server's world events and taken pick-ups, each onto the queue of the mod that owns it.

#include <cstdint>
#include <string_view>

#include "brenvik/server-mods/loader/loader.hpp"

namespace brenvik::net::server {
struct Server;
}

namespace brenvik::server_mods {

// Takes the server's mod-vehicle events, then the registry's arrivals (both lists are left
// empty), and appends each to its owner's queue in that order; each queue keeps its newest 512.
// Events of no running mod are dropped.
void deliver_world_events(ServerModHost& host, net::server::Server& server);

// Onto the first running mod of that name, which keeps its newest 512; dropped without one.
void deliver_pickup(ServerModHost& host, std::string_view owner, std::uint32_t handle, std::uint32_t player);

}  // namespace brenvik::server_mods
