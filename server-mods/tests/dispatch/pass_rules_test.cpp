// The rules of every call that a mod cannot see for itself: each call starts with the whole fuel,
// `tick` gets its dt unchanged, every mod of a pass sees the view from the pass's start, and the
// handles a mod may hold are bounded.
#include "brenvik/net/server/server/server_operations.hpp"
#include "brenvik/server-mods/wasm/abi.hpp"
#include "dispatch_fixture.hpp"

namespace brenvik::server_mods {
namespace {

using PassRules = Dispatch;

// 30 M units of fill each tick: a second call without its fuel set again would run out.
TEST_P(PassRules, EveryCallStartsWithTheWholeFuel) {
  load({{"m", {{"tick", "fill 1000000 30"}}}});
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_TRUE(host.stopped.empty()) << host.stopped[0].reason;
  EXPECT_EQ(lines_of("m"), (Lines{"[m] tick", "[m] tick", "[m] tick"}));
}

TEST_P(PassRules, TickGetsItsDtUnchangedZeroIncluded) {
  load({{"m", {{"tick", "dt"}}}});
  for (const float dt : {0.0f, 0.25f, 1.0f / 30}) {
    SCOPED_TRACE(dt);
    sink.clear();
    tick({}, dt);
    EXPECT_EQ(lines_of("m"), (Lines{"[m] tick", fmt::format("[m] dt {}", std::bit_cast<std::uint32_t>(dt))}));
  }
}

// The first mod's set-health changes the player at once; the second still sees the pass's view.
TEST_P(PassRules, ASecondModSeesTheViewFromBeforeTheFirstModsCommands) {
  proto::ClientState s;
  s.sequence = 1;
  s.clock = 300;
  s.pose.position = {1000, 0, 2000};
  client->send_state(s);
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return !srv::players_info(server).empty(); }));
  load({{"a", {{"tick", "health 150"}}}, {"b", {}}});
  ASSERT_EQ(srv::players_info(server).at(0).health, 100.0f);
  srv::set_player_health(server, player, 40);  // raised again by a's command below
  tick();
  EXPECT_EQ(srv::players_info(server).at(0).health, 100.0f);  // 150 held to the most
  ASSERT_EQ(state("b").view.players.size(), 1u);
  EXPECT_EQ(state("b").view.players[0].health, 40.0f);
  EXPECT_EQ(state("a").view.players[0].health, 40.0f);
}

// Handles live across calls: 5,000 more each tick reach the bound in the fourteenth.
TEST_P(PassRules, AModHoldingTooManyHandlesIsStopped) {
  load({{"m", {{"tick", "hold 5000"}}}});
  const int ticks_within = int(wasm::max_handles / 5000);
  for (int i = 0; i < ticks_within; ++i) tick();
  EXPECT_TRUE(host.stopped.empty());
  tick();
  ASSERT_EQ(host.stopped.size(), 1u);
  EXPECT_NE(host.stopped[0].reason.find(fmt::format("more than {} handles", wasm::max_handles)), std::string::npos)
      << host.stopped[0].reason;
}

// 255 lines of 1,000 bytes each tick: 64 KiB of them a second of server time, then one line of
// what was dropped.
TEST_P(PassRules, AModsLogIsBoundedTo64KiBASecond) {
  load({{"m", {{"tick", "log 1000 255"}}}});
  std::size_t lines = 0;  // of the mod's 1,000 bytes
  for (int t = 0; t < 60; ++t) {
    server.tick = std::uint32_t(t);
    tick();
    for (const std::string& l : lines_of("m")) lines += l.size() > 1000 ? 1 : 0;
    sink.clear();
  }
  server.tick = 60;
  tick();
  const Lines last = lines_of("m");
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last[0], fmt::format("[m] {} bytes of log lines dropped in one second", (255 * 30 - 65) * 1000));
  EXPECT_EQ(lines, 2u * 65);  // 65 lines of 1,000 bytes in each of the two seconds
  EXPECT_LE(lines * 1000, 2 * max_log_bytes_per_second);
}

INSTANTIATE_TEST_SUITE_P(Engines, PassRules, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
