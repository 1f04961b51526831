#pragma once
// The network game server: the shared world, the transports and their connections, one record
// per connected client and what the server replicates of each player, the replicated entity
// table, the placed entities, the mod vehicles, and the counters of the fixed 30 Hz step.
//
// Everything here runs on the main thread. `server_update` (server_update.hpp) is the
// server's part of one main-loop tick.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/protocol/ids.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "brenvik/net/server/server/net_server_config.hpp"
#include "brenvik/net/server/server/owned.hpp"
#include "brenvik/net/server/server/server_event.hpp"
#include "brenvik/net/server/server/update_phases.hpp"
#include "brenvik/net/server/vehicles/player_cars.hpp"
#include "brenvik/net/transport/connection_manager.hpp"

namespace brenvik::net::transport {
class UdpLink;
}
namespace brenvik::net::modsync {
struct Offering;
}

namespace brenvik::net::server {

// A second of the server's fixed 30 Hz step, in ticks of Server::tick: the window of the
// per-second bounds on what a mod makes and on its refusal lines.
inline constexpr std::uint32_t second_ticks = 30;

struct EntityTable;     // the replicated entities of the last pass (replication/entity_table.hpp)
struct EntityRegistry;  // the entities that mods and players placed, and the server models
struct ModVehicles;     // the vehicles that server mods placed, and their events (vehicles/mod_vehicles.hpp)
struct InProcessTransport;  // the bots' in-memory links (server/bot_links.hpp)

// One transport with the connections it carries. The UDP link for game clients comes first;
// the bots' in-process link is added beside it.
struct TransportSlot {
  transport::ConnectionManager connections;
  std::variant<std::unique_ptr<transport::UdpLink>, std::unique_ptr<InProcessTransport>> link;

  explicit TransportSlot(transport::ConnectionManager manager);
  TransportSlot(TransportSlot&&) noexcept;
  TransportSlot& operator=(TransportSlot&&) noexcept;
  ~TransportSlot();
};

// The slot's link of either kind, or none.
transport::UdpLink* udp_link(const TransportSlot& slot);
InProcessTransport* in_process_link(const TransportSlot& slot);

// Car controls that came with a car the server placed, kept until the table gives the car a
// wire id (at most 300 ticks).
struct PendingControls {
  std::uint32_t bubble = 0;
  game::CarId car;
  protocol::PackedCarControlState controls{};
  std::uint32_t tick = 0;
};

// A server mod's sends dropped because a client's message channel had no room for them, and the
// tick of the last warning about them (at most one a second).
struct ModSendDrops {
  std::uint64_t dropped = 0;         // all along
  std::uint64_t unwarned = 0;        // since the last warning
  std::optional<std::uint32_t> warned_at;
};

struct Server {
  multisim::MultisimWorld world;
  NetServerConfig config;
  std::vector<TransportSlot> transports;
  // The slot that carries each client; set when its record is made, dropped with it.
  std::map<std::uint64_t, std::size_t> client_transport;
  Owned<EntityTable> table = no_part<EntityTable>();
  Owned<EntityRegistry> registry = no_part<EntityRegistry>();
  Owned<ModVehicles> mod_vehicles = no_part<ModVehicles>();
  std::vector<PendingControls> pending_controls;
  std::vector<PlayerCarPlaced> player_cars;  // the cars players left in the world, oldest first
  std::map<std::uint32_t, protocol::PackedCarControlState> reported_controls;  // by wire id
  std::vector<ServerEvent> events;              // of the current update; the program takes them
  std::unique_ptr<modsync::Offering> offering;  // none when nothing is offered
  // Ordered by key, so that every walk over the players is the same from run to run.
  std::map<std::uint64_t, ClientRecord> clients;                         // by client id
  std::map<std::uint32_t, PlayerState> player_states;                    // by world player
  UpdatePhases phases;  // the updates' phases and world steps, summed until the statistics read them
  // From this many joined clients their snapshots are made on the frame pool (the same bytes).
  std::size_t replication_pool_from = 8;
  // From this many bubbles the table's pass makes their records on the frame pool (the same table).
  std::size_t table_pool_from = 2;
  protocol::Sky sky;
  std::map<std::string, ModSendDrops, std::less<>> mod_send_drops;  // by mod name
  std::uint32_t next_player_id = 0;  // the last id handed out
  std::uint32_t tick = 0;            // world steps so far
  float step_accumulator = 0;        // seconds not yet stepped
  float server_frames = 0;           // the server time in ticks at the start of the update

  Server();
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();
};

}  // namespace brenvik::net::server
