#pragma once
// An in-process bot: its client, and where it is on the shared road graph. Every tick it moves
// along the graph (driving or walking), picks a successor at random at each segment's end, asks
// once for a taxi when it drives, and sends its player's state through its client. At a dead end
// it turns back along the road it came by: across to the lane the other way, or, on a road with
// no such lane, back along its own.

#include <cstdint>
#include <memory>
#include <optional>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/multisim/bots/bot_roads.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/server/client/bot_client.hpp"

namespace brenvik::net::server {

inline constexpr float bot_driving_speed = 12.0f;  // metres per second
inline constexpr float bot_walking_speed = 1.5f;
// Segment ends passed in one update at most, so that a loop of empty segments cannot hold it.
inline constexpr int bot_max_hops = 1024;

// The turn at a dead end onto the lane the other way: a straight line from the dead end's last
// point to that lane's first.
struct BotTurn {
  game::Vec3 from, to;
  std::uint32_t lane = 0;
};

struct Bot {
  std::unique_ptr<BotClient> client;
  multisim::BotRoads roads;  // shared; positions relative to the origin when windowed
  std::uint32_t segment = 0;
  float distance = 0;        // metres travelled along the segment (or the turn)
  std::optional<BotTurn> turn;
  bool backward = false;     // going back along `segment`, from its end towards its start
  float speed = bot_walking_speed;
  std::uint32_t seed = 1;    // the random generator's state, from the bot's number
  bool driving = false;
  bool car_requested = false;
};

// Bot number `number` (from 1) on `roads` at (segment, distance); the first `driving_bots`
// numbers drive.
Bot make_bot(std::unique_ptr<BotClient> client, multisim::BotRoads roads, std::uint32_t segment, float distance,
             std::uint32_t number, std::uint64_t driving_bots);

// The state a bot at its place sends (before its client fills in the sequence, clock and acks).
protocol::ClientState bot_state(const Bot& bot);

// One tick of one bot, right after the server update.
void bot_update(Bot& bot, float dt);

}  // namespace brenvik::net::server
