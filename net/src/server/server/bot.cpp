#include "brenvik/net/server/server/bot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/net/protocol/pose.hpp"

namespace brenvik::net::server {
namespace {

constexpr float view_back = 4.0f;  // metres behind the body along the heading
constexpr float view_up = 1.7f;
constexpr std::uint8_t bot_pose_byte = 2;

// Rounded half away from zero, saturated; not a number gives 0.
std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  return static_cast<std::int32_t>(std::clamp(rounded, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

std::int16_t saturate_i16(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

protocol::Centimetres world_centimetres(const multisim::BotRoads& roads, float x, float y, float z) {
  if (roads.windowed) {
    return {saturate_i32((double(roads.origin_x) + double(x)) * 100.0), saturate_i32(double(y) * 100.0),
            saturate_i32((double(roads.origin_z) + double(z)) * 100.0)};
  }
  // Single precision, as the graph's own points.
  return {saturate_i32(double(std::round(x * 100.0f))), saturate_i32(double(std::round(y * 100.0f))),
          saturate_i32(double(std::round(z * 100.0f)))};
}

void request_taxi(Bot& bot) {
  if (!bot.driving || bot.car_requested || !bot_joined(*bot.client)) return;
  bot.car_requested = true;
  protocol::client_msg::EnterCar enter;
  enter.model = "taxi";
  bot_send_message(*bot.client, enter);
}

std::uint32_t next_successor(Bot& bot, std::size_t successors) {
  bot.seed = bot.seed * 1103515245u + 12345u;
  std::uint32_t k = bot.seed >> 16;
  if (k >= successors) k %= static_cast<std::uint32_t>(successors);
  return k;
}

float turn_length(const BotTurn& turn) { return game::distance(turn.from, turn.to); }

// The length of what the bot travels now: its turn, or its segment.
float piece_length(const Bot& bot) {
  if (bot.turn) return turn_length(*bot.turn);
  return game::traffic::segment_length(*bot.roads.graph, bot.segment);
}

// The lane of the same road the other way: from the dead end's end node back to its start node.
std::optional<std::uint32_t> lane_the_other_way(const game::traffic::RoadGraph& graph, std::uint32_t dead_end) {
  const game::traffic::RoadSegment& lane = graph.segments[dead_end];
  if (!std::holds_alternative<game::traffic::Lane>(lane.kind)) return std::nullopt;
  const auto into_start = graph.lanes_into_node.find(lane.start_node);
  if (into_start == graph.lanes_into_node.end()) return std::nullopt;
  for (const std::uint32_t other : into_start->second) {
    if (other != dead_end && graph.segments[other].start_node == lane.end_node) return other;
  }
  return std::nullopt;
}

// Whether taking `segment` drives the bot straight back into the dead end it reversed out of.
bool leads_into(const game::traffic::RoadGraph& graph, std::uint32_t segment, std::uint32_t dead_end) {
  const auto& next = graph.segments[segment].next;
  return segment == dead_end || (next.size() == 1 && next[0] == dead_end);
}

// Reversed back to the start of its segment (a dead end with no lane the other way), the bot
// goes on out of the start node by a way that does not lead back in, else reverses on along a
// lane leading into the start node, else (nothing leads there) drives its own segment again.
void reverse_out(Bot& bot) {
  const game::traffic::RoadGraph& graph = *bot.roads.graph;
  const game::traffic::RoadSegment& here = graph.segments[bot.segment];
  const auto into_start = graph.lanes_into_node.find(here.start_node);
  if (into_start != graph.lanes_into_node.end()) {
    for (const std::uint32_t in : into_start->second)
      for (const std::uint32_t out : graph.segments[in].next) {
        if (leads_into(graph, out, bot.segment)) continue;
        bot.backward = false;
        bot.turn = BotTurn{here.points.front(), graph.segments[out].points.front(), out};
        return;
      }
    for (const std::uint32_t in : into_start->second) {
      if (in == bot.segment) continue;
      bot.turn = BotTurn{here.points.front(), graph.segments[in].points.back(), in};  // and on backwards
      return;
    }
  }
  bot.backward = false;
}

// At the end of what it travelled, the bot takes the next piece: a successor at random, or at a
// dead end the turn across to the lane the other way, else the way back along its own segment
// and then out of the dead end.
void take_next_piece(Bot& bot) {
  const game::traffic::RoadGraph& graph = *bot.roads.graph;
  if (bot.turn) {
    bot.segment = bot.turn->lane;
    bot.turn.reset();
    return;
  }
  if (bot.backward) {
    reverse_out(bot);
    return;
  }
  const auto& next = graph.segments[bot.segment].next;
  if (!next.empty()) {
    bot.segment = next[next_successor(bot, next.size())];
    return;
  }
  if (const auto other = lane_the_other_way(graph, bot.segment)) {
    const game::traffic::RoadSegment& here = graph.segments[bot.segment];
    const game::traffic::RoadSegment& there = graph.segments[*other];
    bot.turn = BotTurn{here.points.back(), there.points.front(), *other};
    return;
  }
  bot.backward = true;
}

void move_along(Bot& bot, float dt) {
  bot.distance += dt * bot.speed;
  for (int hop = 0; hop < bot_max_hops; ++hop) {
    const float length = piece_length(bot);
    if (!(bot.distance > length)) return;
    bot.distance -= length;
    take_next_piece(bot);
  }
  bot.distance = 0;  // a loop of empty segments: start the one reached
}

// Where the bot is and which way it goes.
game::traffic::SegmentPlace bot_place(const Bot& bot) {
  if (bot.turn) {
    const float length = turn_length(*bot.turn);
    const game::Vec3 d = bot.turn->to - bot.turn->from;
    const float k = length > 0 ? std::clamp(bot.distance / length, 0.0f, 1.0f) : 1.0f;
    const game::Vec3 unit = length > 0 ? d * (1 / length) : game::Vec3{0, 0, 1};
    return {bot.turn->from + d * k, unit};
  }
  const game::traffic::RoadSegment& segment = bot.roads.graph->segments[bot.segment];
  if (!bot.backward) return game::traffic::segment_point_at(segment, bot.distance);
  const float length = game::traffic::segment_length(*bot.roads.graph, bot.segment);
  game::traffic::SegmentPlace place = game::traffic::segment_point_at(segment, std::max(length - bot.distance, 0.0f));
  place.direction = place.direction * -1.0f;
  return place;
}

}  // namespace

Bot make_bot(std::unique_ptr<BotClient> client, multisim::BotRoads roads, std::uint32_t segment, float distance,
             std::uint32_t number, std::uint64_t driving_bots) {
  Bot bot;
  bot.client = std::move(client);
  bot.roads = std::move(roads);
  bot.segment = segment;
  bot.distance = distance;
  bot.driving = number <= driving_bots;
  bot.speed = bot.driving ? bot_driving_speed : bot_walking_speed;
  bot.seed = number;
  return bot;
}

protocol::ClientState bot_state(const Bot& bot) {
  const auto place = bot_place(bot);
  const auto& p = place.point;
  float ex = 0, ez = 1;
  const float factor = 1.0f / std::sqrt(place.direction.x * place.direction.x + place.direction.z * place.direction.z);
  if (std::isfinite(factor) && factor > 0) {
    ex = place.direction.x * factor;
    ez = place.direction.z * factor;
  }
  const float yaw = std::atan2(ex, ez);

  protocol::ClientState state;
  state.pose.position = world_centimetres(bot.roads, p.x, p.y, p.z);
  const protocol::EncodedRotation rotation =
      protocol::encode_rotation({0.0f, std::sin(yaw / 2), 0.0f, std::cos(yaw / 2)});
  state.pose.index = rotation.index;
  state.pose.components = rotation.components;
  state.velocity = {saturate_i16(double(bot.speed * ex * 100.0f)), 0, saturate_i16(double(bot.speed * ez * 100.0f))};
  protocol::Camera camera;
  camera.position = world_centimetres(bot.roads, p.x - view_back * ex, p.y + view_up, p.z - view_back * ez);
  const float unit = 1.0f / std::sqrt(ex * ex + ez * ez);
  if (std::isfinite(unit) && unit > 0) {
    camera.direction = {saturate_i16(double(ex * unit * 32767.0f)), 0, saturate_i16(double(ez * unit * 32767.0f))};
  }
  state.camera = camera;
  state.driving = bot.driving && bot.car_requested;
  state.status_byte_3 = bot_pose_byte;
  return state;
}

void bot_update(Bot& bot, float dt) {
  const float step = dt > 0 ? dt : 0.0f;
  request_taxi(bot);
  move_along(bot, step);
  bot_client_update(*bot.client, dt, bot_state(bot));
}

}  // namespace brenvik::net::server
