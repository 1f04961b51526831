// What a client sees move on the sample city: two simulated minutes of a server with traffic and
// pedestrians, four bots of which two drive, and a test client over UDP standing in the middle.
// Every entity of every snapshot moves between two of its states only as far as its reported
// velocities and the ticks between allow, and its reported speed agrees with that motion; a
// teleport only comes as a new entity (a removal, a respawn). No bot move is refused.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <unordered_map>

#include "../server/bot_world.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::server::test {
namespace {

constexpr float tick_time = testkit::net::test_tick_seconds;
// The velocities of gaps between two states of one entity up to this many ticks are checked:
// over longer ones a pedestrian may have stopped and started again between them. The fastest
// plausible motion is checked at every gap.
constexpr std::uint32_t longest_gap = 15;
constexpr float speed_share = 0.25f;  // of the reported speed
constexpr float speed_slack = 1.0f;   // metres per second

struct Seen {
  std::uint32_t tick = 0;
  glm::vec3 position{};
  glm::vec3 velocity{};
  std::uint8_t state = 0;
};

struct MotionFault {
  protocol::EntityClass kind{};
  std::uint32_t id = 0, from_tick = 0, to_tick = 0;
  Seen before, after;
  float moved = 0;
};

float length_of(const glm::vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// No entity moves faster than this in a state, whatever velocity it reports: a running walker or
// a car on the city's streets, a body thrown by a car (knocked) as fast as the car; a jump across
// the street never. A velocity is the motion since the tick before, so a jump under one id shows
// only here.
constexpr std::uint8_t knocked_state = 8;
float fastest(protocol::EntityClass kind, std::uint8_t state) {
  if (kind != protocol::EntityClass::Person) return 20.0f;
  return state == knocked_state ? 20.0f : 8.0f;
}

// Follows every entity of the snapshots in tick order and keeps the pairs of states whose motion
// disagrees with the velocities they report.
struct MotionWatch {
  std::unordered_map<std::uint32_t, protocol::EntityClass> kinds;
  std::unordered_map<std::uint32_t, Seen> last;
  std::vector<MotionFault> faults;
  std::uint32_t newest = 0;
  std::uint64_t pairs = 0, states = 0;

  void add(const protocol::Snapshot& snapshot) {
    if (snapshot.tick <= newest) return;  // late: its states are older than the ones followed
    newest = snapshot.tick;
    for (std::uint32_t id : snapshot.removed) {
      kinds.erase(id);
      last.erase(id);
    }
    for (const protocol::SnapshotEntity& entity : snapshot.entities) {
      const auto known = kinds.find(entity.id);
      if (known != kinds.end() && known->second != entity.kind) last.erase(entity.id);
      kinds[entity.id] = entity.kind;
    }
    for (const protocol::EntityState& state : snapshot.states) {
      ++states;
      const Seen now{snapshot.tick, protocol::decode_position(state.pose.position),
                     protocol::decode_velocity(state.velocity), state.state};
      const auto found = last.find(state.id);
      if (found != last.end()) check(state.id, found->second, now);
      last[state.id] = now;
    }
  }

  // The motion expected between two states is the mean of their velocities over the time between
  // (which follows a turn as well as a change of speed), or the later velocity over that time (a
  // velocity that tells the motion that led to it); the motion seen may differ from one of them by
  // a quarter of the larger speed or 1 m/s, whichever is more, over the time between.
  void check(std::uint32_t id, const Seen& before, const Seen& after) {
    const std::uint32_t gap = after.tick - before.tick;
    if (gap == 0) return;
    ++pairs;
    const float seconds = static_cast<float>(gap) * tick_time;
    const glm::vec3 moved = after.position - before.position;
    const float limit = std::max(fastest(kinds[id], before.state), fastest(kinds[id], after.state));
    const float speed = std::max(length_of(before.velocity), length_of(after.velocity));
    if (std::max(length_of(moved) / seconds, speed) > limit) {
      faults.push_back({kinds[id], id, before.tick, after.tick, before, after, length_of(moved)});
      return;
    }
    if (gap > longest_gap) return;
    const glm::vec3 mean = (before.velocity + after.velocity) * (0.5f * seconds);
    const glm::vec3 led = after.velocity * seconds;
    // A turn or a change of speed between the two states makes either guess miss: a steady turn
    // of up to half a circle by less than a third of the change of velocity over the time between.
    // A change of activity may hold the motion for the tick of the change.
    const float allowed =
        (std::max(speed_share * speed, speed_slack) + length_of(after.velocity - before.velocity) / 3) * seconds +
        (before.state != after.state ? speed * tick_time : 0.0f) +
        // The ticks between two snapshots the client did not see moved as no velocity says.
        speed_slack * static_cast<float>(gap - 1) * tick_time;
    if (std::min(length_of(moved - mean), length_of(moved - led)) > allowed)
      faults.push_back({kinds[id], id, before.tick, after.tick, before, after, length_of(moved)});
  }
};

std::string describe(const MotionFault& f) {
  std::ostringstream out;
  out << "entity " << f.id << " (class " << int(f.kind) << ") ticks " << f.from_tick << "->" << f.to_tick << ": ("
      << f.before.position.x << ", " << f.before.position.y << ", " << f.before.position.z << ") state "
      << int(f.before.state) << " |v| " << length_of(f.before.velocity) << " -> (" << f.after.position.x << ", "
      << f.after.position.y << ", " << f.after.position.z << ") state " << int(f.after.state) << " |v| "
      << length_of(f.after.velocity) << ", moved " << f.moved << " m";
  return out.str();
}

NetServerConfig city_config() {
  NetServerConfig config = bot_server_config();
  config.world_options.traffic_on = true;
  config.world_options.peds_on = true;
  return config;
}

// The acknowledgement of the snapshots received: the newest tick and the 32 before it.
std::pair<std::uint32_t, std::uint32_t> acknowledgement(const std::vector<std::uint32_t>& ticks) {
  if (ticks.empty()) return {0, 0};
  const std::uint32_t newest = *std::max_element(ticks.begin(), ticks.end());
  std::uint32_t bits = 0;
  for (std::uint32_t t : ticks)
    if (t < newest && newest - t <= 32) bits |= 1u << (newest - t - 1);
  return {newest, bits};
}

TEST(ReplicatedMotion, EveryEntityMovesAsItsVelocityAndTheTicksAllowForTwoMinutes) {
  BotWorld world{sample_server(city_config()), sample_roads(), {}};
  world.add_bots(4, 2);
  auto clients = connect_clients(world.server, 1);
  TestClient& client = *clients[0];
  join_all(world.server, raw(clients));
  client.snapshots.clear();

  MotionWatch watch;
  std::vector<std::uint32_t> received;
  std::uint32_t sequence = 0;
  const auto elapsed = std::chrono::duration_cast<transport::Duration>(std::chrono::duration<double>(tick_time));
  for (int t = 0; t < 2 * 60 * 30; ++t) {
    protocol::ClientState state;
    state.sequence = ++sequence;
    state.clock = 300;
    std::tie(state.ack, state.ack_bits) = acknowledgement(received);
    client.send_state(state);
    world.tick();
    client.update(elapsed);
    pollfd wait{client.udp().fd(), POLLIN, 0};
    ::poll(&wait, 1, 1);
    for (const protocol::Snapshot& snapshot : client.snapshots) {
      received.push_back(snapshot.tick);
      watch.add(snapshot);
    }
    client.snapshots.clear();
    if (received.size() > 64) received.erase(received.begin(), received.end() - 64);
  }

  ASSERT_TRUE(world.all_joined());
  EXPECT_GT(watch.states, 2u * 60 * 30 * 20) << "the client saw the city's cars and pedestrians";
  EXPECT_GT(watch.pairs, watch.states / 2);
  std::map<std::pair<int, int>, std::size_t> by_kind_and_state;
  for (const MotionFault& f : watch.faults) ++by_kind_and_state[{int(f.kind), int(f.after.state)}];
  for (const auto& [key, count] : by_kind_and_state)
    ADD_FAILURE() << count << " states of class " << key.first << " in state " << key.second
                  << " move against their velocity";
  std::map<std::pair<int, int>, std::size_t> shown;
  for (const MotionFault& f : watch.faults)
    if (shown[{int(f.kind), int(f.after.state)}]++ < 3) ADD_FAILURE() << describe(f);
  for (std::size_t k = 0; k < world.bots.size(); ++k)
    EXPECT_EQ(world.server.clients.at(first_bot_id - k).refused_moves, 0u) << "bot " << k + 1;
}

}  // namespace
}  // namespace brenvik::net::server::test
