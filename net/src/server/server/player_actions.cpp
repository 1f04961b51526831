#include "brenvik/net/server/server/player_actions.hpp"

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/net/server/server/server_sends.hpp"

namespace brenvik::net::server {

void restrain_player(Server& server, std::uint32_t player_id, bool restrained) {
  for (auto& [id, client] : server.clients) {
    if (client.player_id != player_id) continue;
    if (client.restrained == restrained) return;
    client.restrained = restrained;
    server_log().info("net: player {} {}", player_id, restrained ? "restrained" : "released");
    send_message_to_client(server, id, protocol::server_msg::Restrained{restrained});
    return;
  }
}

void return_car_to_traffic(Server& server, std::uint32_t car_id) {
  for (const auto& [id, client] : server.clients) {
    if (client.in_car == car_id) return;
  }
  if (!server.table) return;
  const auto key = entity_key_of(*server.table, car_id);
  if (!key || key->kind != EntityKeyKind::Car) return;
  multisim::Bubble* bubble = multisim::bubble_by_id(server.world, key->a);
  if (!bubble || !bubble->traffic) return;
  for (game::traffic::TrafficCar& car : bubble->traffic->traffic.cars) {
    if (car.id.value != key->b) continue;
    if (game::traffic::driving_order_eq(car.order, game::traffic::halt_order) &&
        car.mode == game::traffic::mode_ambient) {
      car.order = game::traffic::order::None{};
      car.replan_timer = 0;
    }
    return;
  }
}

}  // namespace brenvik::net::server
