// Snapshots that fit one packet: far from the origin a state's pose codes larger than near it,
// so a selection within its budget may code above one packet's message and be sliced. The
// states left out to fit keep their priority, new entities among them stay new and a removal
// their taking ended stays; the first state always goes. A client standing 3 km out in the
// generated city, with its traffic and pedestrians around it, gets every snapshot whole in one
// packet, each with at least 40 states.
#include <gtest/gtest.h>

#include <algorithm>

#include "../server/server_fixtures.hpp"
#include "brenvik/net/server/replication/interest.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/transport/channel_packet.hpp"
#include "table_fixture.hpp"

namespace brenvik::net::server::test {
namespace {

// Ten cars 10 m apart along x from the client at the origin, sent and acknowledged at tick 1.
struct TenCars {
  EntityTable table;
  Replication r;
  std::vector<std::uint32_t> ids;
  TenCars() {
    std::vector<test::Spec> specs;
    for (std::uint32_t i = 0; i < 10; ++i) specs.push_back({car_key(1, i), {10.0f * float(i), 0, 0}});
    test::run_pass(table, specs, 1);
    protocol::Snapshot first = replicate_for_client(r, table, 1, 0, {0, 0, 0});
    (void)fit_snapshot_to_packet(r, first);
    ack_sent_records(r, 1, 0);
    for (std::uint32_t i = 0; i < 10; ++i) ids.push_back(test::id_of(table, car_key(1, i)));
  }
};

std::vector<std::uint32_t> state_ids(const protocol::Snapshot& s) {
  std::vector<std::uint32_t> out;
  for (const auto& state : s.states) out.push_back(state.id);
  return out;
}

TEST(SnapshotPacketFit, TheLowestPriorityStatesGoUntilItFitsAndKeepTheirPriority) {
  TenCars c;
  std::vector<test::Spec> specs;
  for (std::uint32_t i = 0; i < 10; ++i) specs.push_back({car_key(1, i), {10.0f * float(i), 0, 0}});
  test::run_pass(c.table, specs, 2);
  protocol::Snapshot s = replicate_for_client(c.r, c.table, 2, 0, {0, 0, 0});
  ASSERT_EQ(s.states.size(), 10u);
  const std::size_t whole = protocol::encode_snapshot(s).size();
  const std::vector<std::uint32_t> order = state_ids(s);  // highest priority first
  const std::size_t limit = whole - 1;
  const protocol::Bytes bytes = fit_snapshot_to_packet(c.r, s, limit);
  EXPECT_LE(bytes.size(), limit);
  EXPECT_EQ(bytes, protocol::encode_snapshot(s));
  ASSERT_LT(s.states.size(), 10u);
  ASSERT_GE(s.states.size(), 1u);
  EXPECT_EQ(state_ids(s), std::vector<std::uint32_t>(order.begin(), order.begin() + s.states.size()));
  for (std::size_t k = 0; k < order.size(); ++k)
    EXPECT_EQ(c.r.known.at(order[k]).last_sent, k < s.states.size() ? 2u : 1u) << k;
  // At the next tick a state left out is two ticks stale, one sent is one.
  auto walk = interest_candidates(c.table, {0, 0, 0}, 250.0f, 0, c.r.known, 3);
  std::size_t ranked = 0;
  while (const auto candidate = walk.next()) {
    const std::size_t k = std::find(order.begin(), order.end(), candidate->entity->id) - order.begin();
    const float stale = k < s.states.size() ? 1.0f : 2.0f;
    EXPECT_FLOAT_EQ(candidate->priority, stale / (1 + candidate->entity->world.x / 25)) << k;
    ++ranked;
  }
  EXPECT_EQ(ranked, 10u);
}

TEST(SnapshotPacketFit, TheFirstStateAlwaysGoes) {
  TenCars c;
  std::vector<test::Spec> specs;
  for (std::uint32_t i = 0; i < 10; ++i) specs.push_back({car_key(1, i), {10.0f * float(i), 0, 0}});
  test::run_pass(c.table, specs, 2);
  protocol::Snapshot s = replicate_for_client(c.r, c.table, 2, 0, {0, 0, 0});
  const std::uint32_t first = s.states.front().id;
  (void)fit_snapshot_to_packet(c.r, s, 1);
  ASSERT_EQ(s.states.size(), 1u);
  EXPECT_EQ(s.states.front().id, first);
}

TEST(SnapshotPacketFit, ANewEntityLeftOutStaysNewAndARemovalItsTakingEndedStays) {
  TenCars c;
  // Car 9 leaves the radius (a removal, never acknowledged) and comes back; car 10 is new.
  std::vector<test::Spec> specs;
  for (std::uint32_t i = 0; i < 9; ++i) specs.push_back({car_key(1, i), {10.0f * float(i), 0, 0}});
  specs.push_back({car_key(1, 9), {400, 0, 0}});
  test::run_pass(c.table, specs, 2);
  protocol::Snapshot away = replicate_for_client(c.r, c.table, 2, 0, {0, 0, 0});
  (void)fit_snapshot_to_packet(c.r, away);
  ASSERT_TRUE(c.r.removals.contains(c.ids[9]));
  specs.back() = {car_key(1, 9), {240, 0, 0}};
  specs.push_back({car_key(1, 10), {200, 0, 0}});
  test::run_pass(c.table, specs, 3);
  const std::uint32_t fresh = test::id_of(c.table, car_key(1, 10));
  protocol::Snapshot s = replicate_for_client(c.r, c.table, 3, 0, {0, 0, 0});
  // Both new, the nearer first: the new car, then car 9 (which ends its removal).
  ASSERT_EQ(s.entities.size(), 2u);
  ASSERT_EQ(s.states[0].id, fresh);
  ASSERT_EQ(s.states[1].id, c.ids[9]);
  EXPECT_FALSE(c.r.removals.contains(c.ids[9]));
  (void)fit_snapshot_to_packet(c.r, s, 1);
  ASSERT_EQ(s.states.size(), 1u);
  ASSERT_EQ(s.entities.size(), 1u);
  EXPECT_EQ(s.entities.front().id, fresh);
  EXPECT_TRUE(c.r.known.contains(fresh));
  EXPECT_FALSE(c.r.known.contains(c.ids[9])) << "new again next tick";
  EXPECT_TRUE(c.r.removals.contains(c.ids[9])) << "its removal goes on until the client has it";
  const protocol::Snapshot next = replicate_for_client(c.r, c.table, 4, 0, {0, 0, 0});
  EXPECT_EQ(next.states.front().id, c.ids[9]);
  EXPECT_EQ(next.entities.front().id, c.ids[9]);
}

const assets::AssetFs& generated_disc() {
  static const assets::AssetFs fs = open_disc_fs(generated_city_image());
  return fs;
}

TEST(SnapshotPacketFit, AClientThreeKilometresOutGetsEverySnapshotInOnePacket) {
  NetServerConfig config = testkit::net::test_server_config();
  config.world_options.traffic_on = true;
  config.world_options.peds_on = true;
  Server server = testkit::net::make_test_server(generated_disc(), config);
  auto clients = connect_clients(server, 1);
  const auto all = raw(clients);
  join_all(server, all);
  TestClient& client = *clients[0];

  std::uint32_t sequence = 0, newest = 0;
  const auto round = [&] {
    protocol::ClientState state;
    state.sequence = ++sequence;
    state.clock = 300;
    state.ack = newest;
    state.pose.position = {300'000, 0, 300'000};
    client.send_state(state);
    testkit::net::pump_rounds(server, all, 1);
    for (const protocol::Snapshot& s : client.snapshots) newest = std::max(newest, s.tick);
  };
  for (int i = 0; i < 10 * 30; ++i) round();  // the city fills around the player
  client.snapshots.clear();
  for (int i = 0; i < 10 * 30; ++i) round();

  ASSERT_GT(client.snapshots.size(), 250u);
  std::size_t sliced = 0, fewest = SIZE_MAX, largest = 0;
  for (const protocol::Snapshot& s : client.snapshots) {
    const std::size_t bytes = protocol::encode_snapshot(s).size();
    largest = std::max(largest, bytes);
    if (bytes > transport::kSliceSize) ++sliced;
    fewest = std::min(fewest, s.states.size());
  }
  EXPECT_EQ(sliced, 0u) << "of " << client.snapshots.size() << " snapshots; the largest codes in " << largest
                        << " bytes";
  EXPECT_GE(fewest, 40u);
}

}  // namespace
}  // namespace brenvik::net::server::test
