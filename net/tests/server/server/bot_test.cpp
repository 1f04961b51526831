// The in-process bots: their ids and links, a dropped end, and how a bot moves along the road
// graph and what state it sends: speeds, the one taxi request, successors, the turn back at dead
// ends, the windowed origin, the velocity and the view point.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../client/linked_bot.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server::test {
namespace {

namespace msg = protocol::client_msg;
using game::traffic::RoadGraph;
using game::traffic::RoadSegment;

// A straight segment from `from` along +z of `length` metres, with its successors.
RoadSegment straight(game::Vec3 from, float length, std::vector<game::traffic::SegmentId> next = {}) {
  RoadSegment segment;
  segment.points = {from, {from.x, from.y, from.z + length}};
  segment.lengths = {0, length};
  segment.length = length;
  segment.next = std::move(next);
  return segment;
}

multisim::BotRoads roads_of(std::vector<RoadSegment> segments, bool windowed = false, std::int32_t ox = 0,
                            std::int32_t oz = 0) {
  auto graph = std::make_shared<RoadGraph>();
  graph->segments = std::move(segments);
  return {graph, windowed, ox, oz};
}

// A bot on a linked end that the test serves; `number` from 1.
struct LinkedMover {
  LinkedBot linked;
  Bot bot;
  LinkedMover(multisim::BotRoads roads, std::uint32_t segment, float distance, std::uint32_t number,
              std::uint64_t driving)
      : bot(make_bot(nullptr, std::move(roads), segment, distance, number, driving)) {
    bot.client = std::move(linked.bot);
  }
  void tick(float dt = 1.0f / 30) {
    linked.server_round();
    bot_update(bot, dt);
  }
  void join() {
    tick();
    linked.queue_message(protocol::server_msg::Welcome{7, 1, "Test"});
    tick();
    ASSERT_TRUE(bot_joined(*bot.client));
  }
};

TEST(BotLinks, BotIdsCountDownFromTheTopAndTheSlotComesAfterTheUdpOne) {
  Server server;
  server.transports.emplace_back(transport::ConnectionManager(transport::connection_config()));  // as the UDP slot
  const auto first = connect_bot(server);
  const auto second = connect_bot(server);
  EXPECT_EQ(first->client_id(), 18'446'744'073'709'551'614ull);
  EXPECT_EQ(second->client_id(), 18'446'744'073'709'551'613ull);
  ASSERT_EQ(server.transports.size(), 2u);
  ASSERT_NE(in_process_link(server.transports[1]), nullptr);
  EXPECT_EQ(in_process_link(server.transports[1])->links.size(), 2u);
  EXPECT_EQ(in_process_link(server.transports[1])->next_bot, 2u);
  auto& connections = server.transports[1].connections;
  EXPECT_EQ(connections.next_event(), transport::ConnectionEvent(transport::ClientConnected{first->client_id()}));
  EXPECT_EQ(connections.next_event(), transport::ConnectionEvent(transport::ClientConnected{second->client_id()}));
}

TEST(BotLinks, ADroppedBotEndIsSeenAsDisconnectedInTheSameReceivePass) {
  InProcessTransport links;
  transport::ConnectionManager connections(transport::connection_config());
  auto first = link_bot(links, connections);
  auto second = link_bot(links, connections);
  while (connections.next_event()) {
  }
  const std::uint64_t gone = first->client_id();
  first.reset();
  receive_from_bots(links, connections);
  const auto event = connections.next_event();
  ASSERT_TRUE(event);
  const auto* disconnected = std::get_if<transport::ClientDisconnected>(&*event);
  ASSERT_NE(disconnected, nullptr);
  EXPECT_EQ(disconnected->client_id, gone);
  ASSERT_EQ(links.links.size(), 1u);
  EXPECT_EQ(links.links[0].client_id, second->client_id());
  EXPECT_FALSE(connections.is_connected(gone));
}

TEST(BotLinks, PacketsTheBotSentBeforeItsEndWentStillArrive) {
  LinkedBot linked;
  linked.tick();  // connects and sends the Hello
  linked.bot.reset();
  linked.connections.update(std::chrono::milliseconds(33));
  const auto messages = linked.sent_messages();
  EXPECT_TRUE(messages.empty()) << "the connection went with the link; its packets were read first";
  EXPECT_TRUE(linked.transport.links.empty());
}

struct MoverCase {
  const char* label;
  std::uint32_t number;
  std::uint64_t driving;
  float speed;
  std::size_t taxi_requests;
};

class Movers : public testing::TestWithParam<MoverCase> {};

TEST_P(Movers, SpeedAndTheTaxiRequest) {
  const MoverCase& c = GetParam();
  LinkedMover mover(roads_of({straight({0, 0, 0}, 1000)}), 0, 0, c.number, c.driving);
  EXPECT_EQ(mover.bot.speed, c.speed);
  mover.join();
  for (int i = 0; i < 30; ++i) mover.tick();
  const auto messages = mover.linked.sent_messages();
  const auto requests = of_kind<msg::EnterCar>(messages);
  ASSERT_EQ(requests.size(), c.taxi_requests);
  if (c.taxi_requests) {
    EXPECT_EQ(requests[0], (msg::EnterCar{std::nullopt, "taxi", 0}));
    EXPECT_TRUE(mover.linked.sent_states().back().driving);
  } else {
    EXPECT_FALSE(mover.linked.sent_states().back().driving);
  }
  EXPECT_NEAR(mover.bot.distance, c.speed * 32.0f / 30.0f, 1e-3);
}

// Three bots of which the first drives.
INSTANTIATE_TEST_SUITE_P(Cases, Movers,
                         testing::Values(MoverCase{"bot_1_drives", 1, 1, 12.0f, 1},
                                         MoverCase{"bot_2_walks", 2, 1, 1.5f, 0},
                                         MoverCase{"bot_3_walks", 3, 1, 1.5f, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BotMoves, NoTaxiIsAskedForBeforeTheJoin) {
  LinkedMover mover(roads_of({straight({0, 0, 0}, 1000)}), 0, 0, 1, 1);
  for (int i = 0; i < 5; ++i) mover.tick();
  EXPECT_FALSE(mover.bot.car_requested);
  EXPECT_TRUE(of_kind<msg::EnterCar>(mover.linked.sent_messages()).empty());
}

struct SuccessorCase {
  const char* label;
  std::uint32_t seed;
  std::uint32_t segment;  // ((seed * 1103515245 + 12345) mod 2^32 >> 16) mod 2, plus 1
};

class Successors : public testing::TestWithParam<SuccessorCase> {};

TEST_P(Successors, TheGeneratorPicksTheNextSegmentAndTheOvershootStays) {
  Bot bot = make_bot(nullptr, roads_of({straight({0, 0, 0}, 10, {1, 2}), straight({0, 0, 10}, 50),
                                        straight({0, 0, 10}, 50)}),
                     0, 9.5f, GetParam().seed, 0);
  bot.client = LinkedBot().bot;  // never joined: it only moves
  bot_update(bot, 1.0f);         // 1.5 m: 1 m past the end
  EXPECT_EQ(bot.segment, GetParam().segment);
  EXPECT_NEAR(bot.distance, 1.0f, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, Successors,
                         testing::Values(SuccessorCase{"seed_1", 1, 1}, SuccessorCase{"seed_4", 4, 2},
                                         SuccessorCase{"seed_6", 6, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// A road of 10 m along +z from node 1 to node 2 whose lane ends there; with `both_ways`, the
// lane back from node 2 to node 1 runs 3 m beside it.
multisim::BotRoads dead_end_road(bool both_ways) {
  auto graph = std::make_shared<RoadGraph>();
  RoadSegment up = straight({0, 0, 0}, 10);
  up.kind = game::traffic::Lane{0};
  up.start_node = 1;
  up.end_node = 2;
  graph->segments.push_back(up);
  graph->lanes_into_node[2] = {0};
  if (both_ways) {
    RoadSegment down;
    down.points = {{3, 0, 10}, {3, 0, 0}};
    down.lengths = {0, 10};
    down.length = 10;
    down.kind = game::traffic::Lane{1};
    down.start_node = 2;
    down.end_node = 1;
    graph->segments.push_back(down);
    graph->lanes_into_node[1] = {1};
  }
  return {graph, false, 0, 0};
}

struct DeadEndCase {
  const char* label;
  bool both_ways;
  std::uint32_t segment_after;         // the segment it goes back along
  protocol::Centimetres at_the_turn;   // 1 m past the end (half way across, or 1 m back)
  protocol::Centimetres after;         // 5 m on
};

class DeadEnds : public testing::TestWithParam<DeadEndCase> {};

TEST_P(DeadEnds, ABotTurnsBackAlongTheRoadItCameByAndKeepsSending) {
  const DeadEndCase& c = GetParam();
  LinkedMover mover(dead_end_road(c.both_ways), 0, 0, 2, 0);
  mover.join();
  (void)mover.linked.sent_states();
  mover.bot.distance = 9.5f;
  mover.bot.speed = 30.0f;  // 1 m a tick
  mover.tick();             // 0.5 m past the end
  mover.bot.speed = 15.0f;
  mover.tick();  // 1 m past the end
  auto states = mover.linked.sent_states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].pose.position, c.at_the_turn);
  for (int i = 0; i < 10; ++i) mover.tick();  // 5 m on
  states = mover.linked.sent_states();
  ASSERT_EQ(states.size(), 10u);
  EXPECT_EQ(mover.bot.segment, c.segment_after);
  EXPECT_EQ(states.back().pose.position, c.after);
  EXPECT_EQ(states.back().velocity, (protocol::Short3{0, 0, -1500})) << "heading back down the road";
  // Every step of the way is as long as the bot's speed takes it.
  protocol::Centimetres before = states[0].pose.position;
  for (const protocol::ClientState& state : states) {
    const float dx = float(state.pose.position[0] - before[0]), dz = float(state.pose.position[2] - before[2]);
    EXPECT_LE(std::hypot(dx, dz), 50.0f + 1);
    before = state.pose.position;
  }
}

// Across: 1 m of the 3 m turn, then the rest of it and 3 m down the lane back. Back along its
// own lane: 1 m back from the end, then 5 m more.
INSTANTIATE_TEST_SUITE_P(Cases, DeadEnds,
                         testing::Values(DeadEndCase{"to_the_lane_the_other_way", true, 1, {100, 0, 1000}, {300, 0, 700}},
                                         DeadEndCase{"back_along_its_own_lane", false, 0, {0, 0, 900}, {0, 0, 400}}),
                         [](const auto& info) { return std::string(info.param.label); });

// A one-way dead end of 10 m (segment 1, node 1 to node 2) reached by a lane of 10 m from node 0
// (segment 0); with `way_out`, a lane of 10 m leaves node 1 along +x as well (segment 2).
multisim::BotRoads one_way_dead_end(bool way_out) {
  auto graph = std::make_shared<RoadGraph>();
  RoadSegment in = straight({0, 0, -10}, 10, way_out ? std::vector<game::traffic::SegmentId>{1, 2}
                                                     : std::vector<game::traffic::SegmentId>{1});
  RoadSegment dead_end = straight({0, 0, 0}, 10);
  in.start_node = 0;
  in.end_node = dead_end.start_node = 1;
  dead_end.end_node = 2;
  graph->segments = {in, dead_end};
  if (way_out) {
    RoadSegment out;
    out.points = {{0, 0, 0}, {10, 0, 0}};
    out.lengths = {0, 10};
    out.length = 10;
    out.start_node = 1;
    out.end_node = 3;
    graph->segments.push_back(out);
  }
  for (std::uint32_t k = 0; k < graph->segments.size(); ++k) {
    graph->segments[k].kind = game::traffic::Lane{k};
    graph->lanes_into_node[graph->segments[k].end_node].push_back(k);
  }
  return {graph, false, 0, 0};
}

struct ReverseOutCase {
  const char* label;
  bool way_out;
  std::uint32_t segment_after;  // 16 m after the dead end's end
  bool backward_after;
  protocol::Centimetres after;
  protocol::Short3 velocity_after;
};

class ReverseOut : public testing::TestWithParam<ReverseOutCase> {};

// Back along the dead end to its start, the bot goes on out of it: along the way out, or back
// along the lane it came by; it never drives into the dead end again.
TEST_P(ReverseOut, ABotBacksOutOfAOneWayDeadEndAndDoesNotReturn) {
  const ReverseOutCase& c = GetParam();
  LinkedMover mover(one_way_dead_end(c.way_out), 1, 9.5f, 2, 0);
  mover.join();
  (void)mover.linked.sent_states();
  mover.bot.speed = 15.0f;  // 0.5 m a tick
  for (int i = 0; i < 32; ++i) mover.tick();  // to the end, 10 m back and 5.6 m on
  EXPECT_EQ(mover.bot.segment, c.segment_after);
  EXPECT_EQ(mover.bot.backward, c.backward_after);
  std::vector<protocol::ClientState> states = mover.linked.sent_states();
  ASSERT_EQ(states.size(), 32u);
  EXPECT_EQ(states.back().pose.position, c.after);
  EXPECT_EQ(states.back().velocity, c.velocity_after);
  for (int i = 0; i < 8; ++i) mover.tick();  // 4 m on
  const std::vector<protocol::ClientState> later = mover.linked.sent_states();
  states.insert(states.end(), later.begin(), later.end());
  protocol::Centimetres before = states[0].pose.position;
  for (std::size_t k = 0; k < states.size(); ++k) {
    const protocol::Centimetres& at = states[k].pose.position;
    if (k > 24) EXPECT_LE(at[2], 0) << "tick " << k << ": not into the dead end again";
    EXPECT_LE(std::hypot(float(at[0] - before[0]), float(at[2] - before[2])), 50.0f + 1) << "tick " << k;
    before = at;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReverseOut,
                         testing::Values(ReverseOutCase{"by_the_way_out", true, 2, false, {560, 0, 0}, {1500, 0, 0}},
                                         ReverseOutCase{"back_along_the_lane_in", false, 0, true, {0, 0, -560},
                                                        {0, 0, -1500}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BotMoves, ALoopOfEmptySegmentsCannotHoldTheUpdate) {
  RoadSegment empty = straight({0, 0, 0}, 0, {0});
  Bot bot = make_bot(nullptr, roads_of({empty}), 0, 0, 1, 1);
  bot.client = LinkedBot().bot;
  bot_update(bot, 1.0f);
  EXPECT_EQ(bot.distance, 0.0f);
}

TEST(BotState, AWindowedOriginPutsTheBotInWorldCentimetres) {
  Bot bot = make_bot(nullptr, roads_of({straight({10, 2, 5}, 10)}, true, 2048, -4096), 0, 0, 2, 0);
  const protocol::ClientState state = bot_state(bot);
  EXPECT_EQ(state.pose.position, (protocol::Centimetres{205'800, 200, -409'100}));
}

TEST(BotState, VelocityViewPointAndHeadingAlongPlusZ) {
  Bot bot = make_bot(nullptr, roads_of({straight({10, 2, 5}, 10)}), 0, 0, 1, 1);
  const protocol::ClientState state = bot_state(bot);
  EXPECT_EQ(state.velocity, (protocol::Short3{0, 0, 1200}));
  ASSERT_TRUE(state.camera);
  EXPECT_EQ(state.camera->position, (protocol::Centimetres{1000, 370, 100}));
  EXPECT_EQ(state.camera->direction, (protocol::Short3{0, 0, 32767}));
  EXPECT_EQ(state.pose.position, (protocol::Centimetres{1000, 200, 500}));
  const auto pose = protocol::decode_pose(state.pose);
  ASSERT_TRUE(pose);
  EXPECT_NEAR(std::fabs(pose->rotation.w), 1.0f, 1e-4) << "yaw 0 is no rotation";
  EXPECT_FALSE(state.driving) << "not in a car before the taxi is asked for";
  EXPECT_EQ(state.status_byte_3, 2);
}

TEST(BotState, HeadingAlongPlusXTurnsAQuarter) {
  RoadSegment east;
  east.points = {{0, 0, 0}, {10, 0, 0}};
  east.lengths = {0, 10};
  east.length = 10;
  Bot bot = make_bot(nullptr, roads_of({east}), 0, 0, 2, 0);
  const protocol::ClientState state = bot_state(bot);
  EXPECT_EQ(state.velocity, (protocol::Short3{150, 0, 0}));
  const auto pose = protocol::decode_pose(state.pose);
  ASSERT_TRUE(pose);
  EXPECT_NEAR(std::fabs(pose->rotation.y), std::sqrt(0.5f), 1e-3);
  EXPECT_NEAR(std::fabs(pose->rotation.w), std::sqrt(0.5f), 1e-3);
  ASSERT_TRUE(state.camera);
  EXPECT_EQ(state.camera->position, (protocol::Centimetres{-400, 170, 0}));
}

}  // namespace
}  // namespace brenvik::net::server::test
