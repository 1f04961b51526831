/*
 * Carries out actions on players, their cars and the sky. Player actions find the client by player
 * id, change its record and then tell that client; a sky change goes to all clients. Parking runs
 * in two stages: park_spot checks the request and picks the nearest player without changing
 * anything, then park_car_at has place_car spawn the car in that player's bubble. Refusals come
 * back as text, and an empty result means success.
 */
#include "brenvik/net/server/server/player_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/limits/command_limits.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/server/client_ingame.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/world_motion.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::net::server {

// The client is told only when the state changes, so repeating the call sends and logs nothing.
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

// Gives a car that no client sits in back to the traffic. The entity id is turned into a bubble
// and car id through the entity table, and a missing table, key, bubble or traffic ends the call
// quietly.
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
    // Only an ambient car under the halt order is released. Cars from place_car are spawned in
    // mode_placed, so while they stay in that mode they keep their halt.
    if (game::traffic::driving_order_eq(car.order, game::traffic::halt_order) &&
        car.mode == game::traffic::mode_ambient) {
      car.order = game::traffic::order::None{};
      car.replan_timer = 0;
    }
    return;
  }
}

namespace {

ClientRecord* client_of_player(Server& server, std::uint32_t player_id, std::uint64_t* client_id = nullptr) {
  for (auto& [id, client] : server.clients) {
    if (client.player_id != player_id) continue;
    if (client_id) *client_id = id;
    return &client;
  }
  return nullptr;
}

// Accepts "cast/", a stem of 1 to 55 characters and ".bnt", so 10 to 64 characters in all:
// "cast/mark.bnt" passes with the stem "mark". The stem allows no dot or slash, so a name cannot
// step into another folder.
bool cast_file_name(std::string_view name) {
  constexpr std::string_view prefix = "cast/", suffix = ".bnt";
  // Checked first, because the stem's length below is a subtraction that would wrap for a name
  // shorter than prefix and suffix together.
  if (name.size() < prefix.size() + 1 + suffix.size() || name.size() > prefix.size() + 55 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view stem = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(stem.begin(), stem.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// Two optional values agree when both are absent or both present and equal (NaN never is).
template <typename T>
bool same_field(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

// An absent skin returns the player to the default cast. The file is checked before the player, so
// a bad name is reported even for an unknown player.
ActionError set_player_skin(Server& server, std::uint32_t player_id, std::optional<std::string> skin) {
  if (skin) {
    *skin = core::ascii_lowercase(*skin);
    if (!cast_file_name(*skin) || !assets::asset_exists(server.world.assets, *skin)) {
      return fmt::format("no cast file {}", *skin);
    }
  }
  std::uint64_t client_id = 0;
  ClientRecord* client = client_of_player(server, player_id, &client_id);
  if (!client) return fmt::format("no player {}", player_id);
  if (client->skin == skin) return std::nullopt;
  client->skin = skin;
  // The player may have no state yet; the client record above holds the skin either way.
  if (const auto state = server.player_states.find(client->world_player); state != server.player_states.end()) {
    state->second.model = skin ? *skin : server.config.default_cast;
  }
  // The skin is moved from here, so this has to stay the last use of it.
  send_message_to_client(server, client_id, protocol::server_msg::Skin{std::move(skin)});
  return std::nullopt;
}

void teleport_player(Server& server, std::uint32_t player_id, const game::Vec3& position) {
  // Infinite or NaN coordinates have no centimetre value to send, so the call is dropped before
  // anything changes.
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) return;
  std::uint64_t client_id = 0;
  ClientRecord* client = client_of_player(server, player_id, &client_id);
  if (!client) return;
  // The next state is taken without the move check: the client is somewhere else now.
  client->last_state.reset();
  send_message_to_client(server, client_id,
                         protocol::server_msg::Teleport{
                             {to_centimetres(position.x), to_centimetres(position.y), to_centimetres(position.z)}});
}

ActionError set_sky(Server& server, const protocol::Sky& sky) {
  // Checked before the comparison and the store, so a refused sky leaves the current one standing.
  if (auto error = limits::validate_sky(sky)) return error;
  const protocol::Sky& now = server.sky;
  if (same_field(sky.palette, now.palette) && same_field(sky.night, now.night) && same_field(sky.rain, now.rain) &&
      same_field(sky.snow, now.snow) && same_field(sky.snow_depth, now.snow_depth)) {
    // An unchanged sky is a success, but is neither logged nor broadcast.
    return std::nullopt;
  }
  server.sky = sky;
  server_log().info("net: sky {}", protocol::sky_text(sky));
  broadcast_server_message(server, protocol::server_msg::SkyChange{sky});
  return std::nullopt;
}

std::expected<ParkSpot, std::string> park_spot(const Server& server, std::string_view model,
                                               const game::Vec3& position, float yaw) {
  const auto name = car_model_name(model);
  if (!name || !car_table_row(server, *name)) {
    return std::unexpected(fmt::format("no car model {}", core::ascii_lowercase(model)));
  }
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) || !std::isfinite(yaw)) {
    return std::unexpected("not a place");
  }
  // The nearest world player with a client, a tie to the lower id. Each client is looked at once
  // (not each world player against every client), so a flood of parks costs the clients each.
  const float radius = server.world.options.bubble_radius;
  std::optional<std::uint32_t> nearest;
  float nearest_distance = 0;
  for (const auto& [id, client] : server.clients) {
    const std::uint32_t world_player = client.world_player;
    const multisim::PlayerMotion* motion = world_motion_of(multisim::player_record(server.world, world_player));
    if (!motion) continue;
    const float dx = motion->position.x - position.x, dy = motion->position.y - position.y,
                dz = motion->position.z - position.z;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negation so that a NaN distance is skipped as well; a distance equal to the
    // radius still counts.
    if (!(distance <= radius)) continue;
    // The tie rule makes the choice independent of the order of the clients: players 7 and 3 both
    // at 10 m give 3.
    if (!nearest || distance < nearest_distance || (distance == nearest_distance && world_player < *nearest)) {
      nearest = world_player;
      nearest_distance = distance;
    }
  }
  if (!nearest) return std::unexpected(fmt::format("no player within {} m", radius));
  return ParkSpot{*name, *nearest};
}

ActionError park_car(Server& server, std::string_view model, const game::Vec3& position, float yaw,
                     PlayerCarPlaced* placed) {
  auto spot = park_spot(server, model, position, yaw);
  if (!spot) return std::move(spot.error());
  return park_car_at(server, std::move(*spot), position, yaw, placed);
}

ActionError park_car_at(Server& server, ParkSpot spot, const game::Vec3& position, float yaw,
                        PlayerCarPlaced* placed) {
  // A turn about the vertical y axis. A yaw of π/2 gives about (0, 0.707, 0, 0.707), which turns
  // forward (0, 0, 1) into (1, 0, 0), and place_car's atan2(1, 0) gets π/2 back.
  const game::Quat rotation{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  // Parked with owner 0, no controls and a kept value of 1.
  const auto car = place_car(server, spot.world_player, std::move(spot.model), 0, position, rotation, std::nullopt, 1);
  if (!car) return "no traffic there yet";
  if (placed) *placed = *car;
  return std::nullopt;
}

// Compares file names without regard to ASCII case. The pointer leads into the world's car table,
// so it must not outlive it; null means no table or no such row.
const assets::CarRow* car_table_row(const Server& server, std::string_view model) {
  const auto& table = server.world.car_table;
  if (!table) return nullptr;
  const auto row = std::find_if(table->begin(), table->end(), [&](const assets::CarRow& row) {
    return core::equals_ignoring_ascii_case(row.file, model);
  });
  return row == table->end() ? nullptr : &*row;
}

// Spawns a halted car in the bubble the world player stands in. Nothing is placed when the player
// has no bubble or the bubble has no traffic.
std::optional<PlayerCarPlaced> place_car(Server& server, std::uint32_t world_player, std::string model,
                                         std::uint32_t owner, const game::Vec3& position,
                                         const game::Quat& rotation,
                                         std::optional<protocol::PackedCarControlState> controls, std::uint8_t kept) {
  const auto bubble_id = multisim::player_bubble_id(server.world.grouping, world_player);
  if (!bubble_id) return std::nullopt;
  multisim::Bubble* bubble = multisim::bubble_by_id(server.world, *bubble_id);
  if (!bubble || !bubble->traffic) return std::nullopt;
  const glm::vec3 forward = protocol::rotate(rotation, {0, 0, 1});
  game::traffic::CarSpawnRequest request;
  request.model = std::move(model);
  request.order = game::traffic::halt_order;
  // Only the heading survives from the rotation; pitch and roll are not passed on.
  request.heading = std::atan2(forward.x, forward.z);
  // Traffic works in the bubble's own frame, so the world position is converted first.
  request.position = multisim::to_bubble_frame(server.world, *bubble_id, position);
  request.kept = kept;
  request.mode = game::traffic::mode_placed;
  const game::CarId car = game::traffic::spawn_owned_car(bubble->traffic->traffic, std::move(request), owner);
  // A name or place the traffic refuses gives no car: nothing was placed.
  if (car.value == 0) return std::nullopt;
  // Queued only once the car exists, since the entry needs its id; the tick records when it was
  // queued.
  if (controls) server.pending_controls.push_back({*bubble_id, car, *controls, server.tick});
  return PlayerCarPlaced{world_player, *bubble_id, car};
}

}  // namespace brenvik::net::server
