/*
 * Takes a leaving client out of the server: his record and transport entry go first, then his cars
 * return to traffic, then his player and entities leave the world, and last the others are told.
 */
#include "brenvik/net/server/server/client_departure.hpp"

#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/vehicles/player_cars.hpp"

namespace brenvik::net::server {

void remove_client(Server& server, std::uint64_t client_id, std::string_view reason) {
  const auto found = server.clients.find(client_id);
  if (found == server.clients.end()) return;
  // The record is moved out before the erase because the steps below still read its ids, car and
  // name.
  ClientRecord client = std::move(found->second);
  server.clients.erase(found);
  server.client_transport.erase(client_id);
  server_log().info("net: player {} ({}) left: {}", client.player_id, client.name ? *client.name : std::string("?"),
                    reason);
  if (client.in_car) return_car_to_traffic(server, *client.in_car);
  hand_player_cars_to_traffic(server, client.world_player);
  multisim::remove_player(server.world, client.world_player);
  server.player_states.erase(client.world_player);
  if (server.registry) remove_owner_entities(*server.registry, entity_owner::Client{client.player_id}, server.world);
  // A client who has no name yet leaves without an event or a broadcast.
  if (client.name) {
    server.events.push_back(server_event::Left{client.player_id});
    broadcast_server_message(server, protocol::server_msg::PlayerLeft{client.player_id});
  }
}

}  // namespace brenvik::net::server
