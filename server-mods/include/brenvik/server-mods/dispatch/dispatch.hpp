#pragma once
// Running the server mods on the server, from the main thread: `start` once after loading, then
// once a tick the world events onto each mod's queue, the export of each server event and `tick`.
// Every export call is one call pass over the running mods: one view of the world for the pass,
// each mod's own vehicles and entities just before its call, fresh fuel and budgets, its queued
// commands carried out right after it. A mod whose call failed stops after the pass; changed
// storage is written every 5 s and when the host is dropped.

#include <vector>

#include "brenvik/net/server/server/server_event.hpp"
#include "brenvik/server-mods/loader/loader.hpp"

namespace brenvik::net::server {
struct Server;
}

namespace brenvik::server_mods {

// Most world events and taken pick-ups that wait for one mod; the newest are kept.
inline constexpr std::size_t max_queued_world_events = 512;
inline constexpr std::size_t max_queued_pickups = 512;
// Seconds of `time` per server step: the single-precision value of 1/30.
inline constexpr float seconds_per_step = 1.0f / 30.0f;

// One call pass of `start`; nothing else.
void start_server_mods(ServerModHost& host, net::server::Server& server);

// One tick: the world events the server gathered (both of its lists are left empty), the tick's
// server events in their order, `tick` with `dt` unchanged, then the periodic storage write.
void tick_server_mods(ServerModHost& host, net::server::Server& server,
                      const std::vector<net::server::ServerEvent>& events, float dt);

// Writes the changed storage of the running mods, then releases them, the stopped list and the
// shared car models. Mods that stopped were written when they stopped.
void drop_server_mod_host(ServerModHost& host);

}  // namespace brenvik::server_mods
