// The replication loop over the real transport: a description goes out in every snapshot until
// the client acknowledges one that carried it; snapshots the client never acknowledges (lost on
// the way) leave it repeating.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../server/server_fixtures.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"

namespace brenvik::net::server::test {
namespace {

protocol::ClientState state_at(std::uint32_t sequence, float x_metres, std::uint32_t ack) {
  protocol::ClientState state;
  state.sequence = sequence;
  state.clock = 300;
  state.ack = ack;
  state.pose.position = {static_cast<std::int32_t>(std::lround(x_metres * 100.0f)), 0, 0};
  return state;
}

bool describes(const protocol::Snapshot& snapshot, std::uint32_t id) {
  return std::any_of(snapshot.entities.begin(), snapshot.entities.end(),
                     [&](const protocol::SnapshotEntity& e) { return e.id == id; });
}
bool shows(const protocol::Snapshot& snapshot, std::uint32_t id) {
  return std::any_of(snapshot.states.begin(), snapshot.states.end(),
                     [&](const protocol::EntityState& s) { return s.id == id; });
}

TEST(ReplicationLoop, AcknowledgementsEndTheDescriptionsAndUnacknowledgedSnapshotsRepeatThem) {
  Server server = sample_server();
  auto clients = connect_clients(server, 2);
  const auto all = raw(clients);
  join_all(server, all);
  TestClient& watcher = *clients[0];
  TestClient& walker = *clients[1];
  const std::uint32_t walker_player = server.clients.at(walker.id()).world_player;
  const std::uint32_t watcher_player = server.clients.at(watcher.id()).world_player;

  std::uint32_t sequence = 0;
  const auto round = [&](std::uint32_t watcher_ack) {
    ++sequence;
    watcher.send_state(state_at(sequence, 0.0f, watcher_ack));
    walker.send_state(state_at(sequence, 5.0f, 0));
    testkit::net::pump_rounds(server, all, 1);
  };

  // No acknowledgement: the walker's description comes in snapshot after snapshot.
  std::uint32_t walker_id = 0;
  std::size_t described = 0;
  for (int i = 0; i < 200 && described < 5; ++i) {
    round(0);
    if (!walker_id) {
      if (const auto id = entity_id_of(*server.table, player_key(walker_player))) walker_id = *id;
    }
    described = 0;
    for (const protocol::Snapshot& s : watcher.snapshots)
      if (walker_id && describes(s, walker_id)) ++described;
  }
  ASSERT_NE(walker_id, 0u);
  ASSERT_GE(described, 5u);
  // Once first described, every later snapshot describes it again while none is acknowledged.
  const auto first = std::find_if(watcher.snapshots.begin(), watcher.snapshots.end(),
                                  [&](const protocol::Snapshot& s) { return describes(s, walker_id); });
  for (auto s = first; s != watcher.snapshots.end(); ++s) EXPECT_TRUE(describes(*s, walker_id)) << s->tick;
  // The watcher never sees itself.
  const auto own = entity_id_of(*server.table, player_key(watcher_player));
  ASSERT_TRUE(own);
  for (const protocol::Snapshot& s : watcher.snapshots) EXPECT_FALSE(shows(s, *own) || describes(s, *own));

  // The acknowledgement of the last describing snapshot ends the description; the states go on.
  const std::uint32_t acked = watcher.snapshots.back().tick;
  watcher.snapshots.clear();
  for (int i = 0; i < 10; ++i) round(acked);
  std::size_t later = 0;
  for (const protocol::Snapshot& s : watcher.snapshots) {
    if (s.tick <= acked + 2) continue;  // sent before the acknowledgement arrived
    ++later;
    EXPECT_FALSE(describes(s, walker_id)) << s.tick;
    EXPECT_TRUE(shows(s, walker_id)) << s.tick;
  }
  EXPECT_GT(later, 3u);
}

}  // namespace
}  // namespace brenvik::net::server::test
