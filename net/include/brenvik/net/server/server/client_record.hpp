#pragma once
// The server's record of one connected client, from the transport's connection to its
// disconnection, and what the server replicates of each player to the others.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/server/server/owned.hpp"

namespace brenvik::net::server {

struct Replication;  // the client's entity replication (replication/replication.hpp)

// One blob being served to a client, piece by piece from `offset`.
struct BlobTransfer {
  std::array<std::uint8_t, 32> hash{};  // SHA-256 of the blob
  std::uint64_t offset = 0;
  bool operator==(const BlobTransfer&) const = default;
};

// The car that the server handed the player to drive.
struct StoredCar {
  std::string model;
  std::optional<protocol::PackedCarControlState> controls;
  std::uint32_t value = 0;
  float half_length = 0;
  float half_width = 0;
  bool operator==(const StoredCar&) const = default;
};

// A client's clock offset in ticks, and the server time at which it was set.
struct ClockBase {
  float offset = 0;
  float server_frames = 0;
};

inline constexpr std::size_t blob_queue_limit = 64;

// A client's messages of one kind within a window of 30 ticks from `start`.
struct MessageWindow {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
};

struct ClientRecord {
  std::deque<BlobTransfer> blob_queue;  // at most blob_queue_limit
  std::optional<std::string> name;      // set by an accepted Hello: the client has joined
  std::optional<StoredCar> stored_car;
  std::optional<std::string> skin;          // a server mod's cast file for him; none: the default
  std::optional<float> dead;                // seconds since the death
  std::optional<std::uint32_t> ride;        // the world player whose car he rides along in
  std::optional<std::uint32_t> in_car;      // the wire id of the world car he sits in
  std::optional<std::uint32_t> refused_at;  // the tick his Hello was refused at
  std::uint32_t connected_at = 0;           // the tick his connection was reported at
  Owned<Replication> replication = no_part<Replication>();
  std::optional<ClockBase> clock_base;
  std::optional<protocol::ClientState> last_state;  // the last accepted one
  // The distance the player may still move, in metres, as of `allowance_tick`: only server time
  // buys it (at the speed limit, up to a second's worth and the slack), whatever the sequence
  // numbers say and however many states arrive in one update.
  float move_allowance = 0;
  std::uint32_t allowance_tick = 0;
  // Warnings about refused moves: at most one a second.
  std::optional<std::uint32_t> move_warned_at;  // tick
  std::uint32_t world_player = 0;
  std::uint32_t player_id = 0;
  std::uint32_t refused_moves = 0;
  float health = 100.0f;
  std::optional<std::uint8_t> last_shot_count;
  // Shots fired by this update's states: many states in one update fire no more than one may.
  std::uint32_t shots_this_update = 0;
  bool hello_seen = false;
  std::array<std::uint8_t, 32> challenge{};  // of the accepted Hello
  std::uint32_t hit_window_start = 0, hits_in_window = 0;
  // Hits the weapon's fire interval still allows, as of `hit_credit_tick`: server time buys one
  // a fire interval, up to two (one early, for hits that arrive together).
  float hit_credit = 2.0f;
  std::uint32_t hit_credit_tick = 0;
  std::uint32_t refused_hits = 0;
  std::optional<std::uint32_t> hit_warned_at;  // tick of the last warning about refused hits
  std::uint32_t throw_window_start = 0, throws_in_window = 0;
  MessageWindow hello_window;
  MessageWindow chat_window;
  MessageWindow mod_window;  // ModMessage and Interact together
  MessageWindow car_request_window;  // ParkCar and RequestCar together
  // Warnings about this client's dropped messages: at most one a second, with the count since.
  std::optional<std::uint32_t> warned_at;  // tick
  std::uint32_t unwarned_drops = 0;
  bool restrained = false;
  bool restrained_by_arrest = false;
};

// The car a player drives, as the others see it.
struct PlayerCar {
  std::string model;
  std::uint32_t value = 0;
  bool operator==(const PlayerCar&) const = default;
};

// What the server replicates of one player, written from each accepted state.
struct PlayerState {
  std::uint32_t world_player = 0;
  std::string model;  // the skin, or the default cast, when the entry was made
  std::optional<PlayerCar> car;
  std::uint32_t ride_flag = 0;  // 1: `ride_player` holds the wire id of the car ridden in
  std::uint32_t ride_player = 0;
  protocol::PlayerStatus status;
  protocol::EncodedRotation rotation;  // the pose's, as the wire carries it
  std::uint32_t player_id = 0;
  std::uint8_t status_byte_3 = 0;
};

}  // namespace brenvik::net::server
