/*
 * Moves events out of the server and sorts them onto the queues of the mods, matching an event's
 * owner with a mod's name. The two server lists are first drained into one local list, which is
 * then offered to each mod in turn; a pick-up comes singly and goes straight to its mod. A queue
 * is trimmed right after the append, so it stays bounded even when its mod does not read it.
 */
#include "world_events.hpp"

#include <utility>
#include <vector>

#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/server-mods/dispatch/dispatch.hpp"

namespace brenvik::server_mods {
namespace {

struct OwnedEvent {
  std::string owner;
  WorldEvent event;
};

// Removes from the front, where the oldest entries are: 515 entries with a limit of 512 lose the
// first three. The size test also keeps the unsigned subtraction from wrapping round on a short
// queue.
template <class Queue>
void keep_newest(Queue& queue, std::size_t most) {
  if (queue.size() > most) queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - most));
}

std::vector<OwnedEvent> take_world_events(net::server::Server& server) {
  std::vector<OwnedEvent> events;
  if (server.mod_vehicles) {
    // The exchange empties the server's list, so an event is handed out once. The old list lives
    // until the loop ends, which lets the owner's name be moved out of it.
    for (net::server::VehicleEvent& e : std::exchange(server.mod_vehicles->events, {})) {
      WorldEvent event = e.kind == net::server::vehicle_gone ? WorldEvent(world_event::VehicleGone{e.id})
                                                             : WorldEvent(world_event::VehicleArrived{e.id});
      events.push_back({std::move(e.mod), event});
    }
  }
  if (server.registry) {
    for (net::server::Arrival& a : std::exchange(server.registry->arrival_events, {}))
      events.push_back({std::move(a.mod), world_event::Arrived{a.handle, a.blocked != 0}});
  }
  return events;
}

}  // namespace

void deliver_world_events(ServerModHost& host, net::server::Server& server) {
  const std::vector<OwnedEvent> events = take_world_events(server);
  for (ServerMod& mod : host.mods) {
    ModState& state = *mod.state;
    // Copied rather than moved, since another mod in the list could have the same name and gets
    // the event too.
    for (const OwnedEvent& e : events)
      if (e.owner == state.name) state.world_event_queue.push_back(e.event);
    keep_newest(state.world_event_queue, max_queued_world_events);
  }
}

void deliver_pickup(ServerModHost& host, std::string_view owner, std::uint32_t handle, std::uint32_t player) {
  for (ServerMod& mod : host.mods) {
    ModState& state = *mod.state;
    if (state.name != owner) continue;
    state.pickups_taken.push_back({handle, player});
    keep_newest(state.pickups_taken, max_queued_pickups);
    return;
  }
}

}  // namespace brenvik::server_mods
