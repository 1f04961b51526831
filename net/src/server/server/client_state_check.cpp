// The move check of a client's state and what an accepted state changes.
#include <cmath>
#include <cstdint>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/protocol/pose.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/server/server/world_motion.hpp"

namespace brenvik::net::server {
namespace {

float distance_metres(const protocol::Centimetres& a, const protocol::Centimetres& b) {
  const float dx = static_cast<float>(a[0]) / 100.0f - static_cast<float>(b[0]) / 100.0f;
  const float dy = static_cast<float>(a[1]) / 100.0f - static_cast<float>(b[1]) / 100.0f;
  const float dz = static_cast<float>(a[2]) / 100.0f - static_cast<float>(b[2]) / 100.0f;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The allowance a second of server time fills: the speed limit for a second and the slack.
float full_move_allowance(const Server& server) {
  return server.config.max_player_speed * move_spare_seconds + move_slack_metres;
}

// The distance the player may move now: the allowance left, plus what the server ticks since it
// was last counted buy at the speed limit, up to the speed limit × the spare second + the slack.
// The ticks of one update are the same for every state in it, so many states share one
// allowance, and a sequence jump buys nothing.
float move_allowance_now(const Server& server, const ClientRecord& client) {
  const float speed = server.config.max_player_speed;
  const float most = full_move_allowance(server);
  // Some nine hours of ticks fill any allowance of a sane speed limit; counting no more keeps the
  // product finite.
  const std::uint32_t passed =
      server.tick >= client.allowance_tick ? std::min<std::uint32_t>(server.tick - client.allowance_tick, 1u << 20) : 0;
  return std::min(most, client.move_allowance + speed * (static_cast<float>(passed) * tick_seconds));
}

void refuse_move(Server& server, ClientRecord& client) {
  ++client.refused_moves;
  if (!warning_due(client.move_warned_at, server.tick)) return;
  server_log().warn("net: player {}: impossible move refused ({} so far)", client.player_id, client.refused_moves);
}

void keep_clock_offset(Server& server, ClientRecord& client, const protocol::ClientState& state) {
  float x = server.server_frames + static_cast<float>(state.clock) / -100.0f;
  if (client.clock_base && std::fabs(x - client.clock_base->offset) < 30.0f) {
    const float c =
        client.clock_base->offset + (server.server_frames - client.clock_base->server_frames) * 0.1f * 0.033333335f;
    if (!std::isnan(c)) x = std::min(x, c);
  }
  client.clock_base = ClockBase{x, server.server_frames};
}

void push_shots(Server& server, const ClientRecord& client, const protocol::ClientState& state, std::uint32_t shots) {
  const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
  if (shots == 0 || !record) return;
  multisim::player_report::Shot shot;
  if (state.look) {
    shot.origin = record->has_camera
                      ? record->camera_position
                      : multisim::Vec3{record->position.x, record->position.y + 1.5f, record->position.z};
    shot.direction = record->look;
  } else {
    shot.origin = {record->position.x, record->position.y + 1.4f, record->position.z};
    const auto pose = protocol::decode_pose(state.pose);
    const glm::vec3 forward =
        protocol::rotate(protocol::normalized(pose ? pose->rotation : game::Quat{}), {0, 0, 1});
    const float length = std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z);
    shot.direction = length > 0 ? multisim::Vec3{forward.x / length, forward.y / length, forward.z / length}
                                : multisim::Vec3{0, 0, 1};
  }
  for (std::uint32_t i = 0; i < shots; ++i) multisim::player_queue_event(server.world, client.world_player, shot);
}

void write_player_state(Server& server, const ClientRecord& client, const protocol::ClientState& state) {
  auto [entry, made] = server.player_states.try_emplace(client.world_player);
  PlayerState& player = entry->second;
  if (made) {
    player.world_player = client.world_player;
    player.model = client.skin ? *client.skin : server.config.default_cast;
    player.rotation = protocol::encode_rotation(game::Quat{});
    player.player_id = client.player_id;
  }
  player.car = client.stored_car
                   ? std::optional<PlayerCar>(PlayerCar{client.stored_car->model, client.stored_car->value})
                   : std::nullopt;
  player.ride_flag = 0;
  player.status = state.status;
  player.rotation = {state.pose.index, state.pose.components};
  player.status_byte_3 = state.status_byte_3;
}

void acknowledge(ClientRecord& client, const protocol::ClientState& state) {
  if (client.replication) ack_sent_records(*client.replication, state.ack, state.ack_bits);
}

void accept_state(Server& server, ClientRecord& client, const protocol::ClientState& state) {
  acknowledge(client, state);
  client.last_state = state;
  keep_clock_offset(server, client, state);
  if (client.stored_car && state.controls && state.driving) client.stored_car->controls = state.controls;
  std::uint32_t shots = 0;
  if (client.last_shot_count) {
    const std::uint32_t left = shots_per_update - std::min(client.shots_this_update, shots_per_update);
    shots = std::min<std::uint32_t>(static_cast<std::uint8_t>(state.status.shots - *client.last_shot_count), left);
  }
  client.shots_this_update += shots;
  client.last_shot_count = state.status.shots;
  store_client_motion(server, client, state, 0.0f);
  push_shots(server, client, state, shots);
  write_player_state(server, client, state);
}

}  // namespace

void handle_client_state(Server& server, std::uint64_t client_id, ClientRecord& client,
                         const protocol::ClientState& state) {
  (void)client_id;
  if (!client.name) return;
  // A rotation the client cannot have meant: the state is dropped whole.
  if (!protocol::has_valid_rotation(state.pose)) return;
  float allowance = full_move_allowance(server);
  if (client.last_state) {
    const protocol::ClientState& last = *client.last_state;
    if (state.sequence <= last.sequence) return;
    allowance = move_allowance_now(server, client);
    const float moved = distance_metres(state.pose.position, last.pose.position);
    if (!(moved <= allowance)) {
      refuse_move(server, client);
      acknowledge(client, state);
      return;
    }
    allowance -= moved;
  }
  // The first state (or the first after a teleport) is taken wherever it puts the player, with a
  // full allowance from here.
  client.move_allowance = allowance;
  client.allowance_tick = server.tick;
  accept_state(server, client, state);
}

}  // namespace brenvik::net::server
