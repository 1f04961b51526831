// What clients can put in the server's log, over the real transport: their texts are shown to a
// bounded length, and many leaving at once log nothing for the messages that could not reach
// the others who left.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/protocol/describe.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

using testkit::net::pump;
using testkit::net::pump_rounds;

// The longest line of the capture that holds `part`; 0 when none does.
std::size_t longest_line_with(const core::log::CaptureSink& capture, std::string_view part) {
  std::size_t longest = 0;
  for (const std::string& text : capture.texts())
    if (text.find(part) != std::string::npos) longest = std::max(longest, text.size());
  return longest;
}

TEST(LogBounds, FiftyClientsLeavingTogetherLogNoError) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  NetServerConfig config = testkit::net::test_server_config();
  config.max_players = 50;
  Server server = sample_server(config);
  auto clients = connect_clients(server, 50);
  join_all(server, raw(clients));
  ASSERT_EQ(server.clients.size(), 50u);
  capture.clear();
  for (const auto& client : clients) client->disconnect();
  ASSERT_TRUE(pump(server, {}, [&] { return server.clients.empty(); }));
  std::size_t errors = 0, left = 0;
  for (const core::log::Record& record : capture.records()) {
    errors += record.level == core::log::Level::error;
    left += record.text.find(") left: ") != std::string::npos;
  }
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(left, 50u);
}

// A Hello's mod API and a refused Hello's list of mods are the client's: at most 200 characters of
// each reach the line, with the size of what was cut.
TEST(LogBounds, AHellosModApiAndARefusedHellosModsAreShownShort) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto clients = connect_clients(server, 2);
  auto long_api = testkit::net::test_hello("Api", server.config.world_mods);
  long_api.mod_api = std::string(100'000, 'v');
  clients[0]->send(long_api);
  std::vector<std::string> mods;
  for (int i = 0; i < 5000; ++i) mods.push_back("mod" + std::to_string(i) + "@1.0.0");
  clients[1]->send(testkit::net::test_hello("Many", mods));
  ASSERT_TRUE(pump(server, raw(clients), [&] {
    return server.clients.at(1).name.has_value() && server.clients.at(2).refused_at.has_value();
  }));
  const std::size_t api_line = longest_line_with(capture, "(mod API ");
  EXPECT_GT(api_line, 200u);
  EXPECT_LT(api_line, 400u);
  EXPECT_TRUE(capture.contains("\u2026\" (100000 bytes))"));
  const std::size_t refused_line = longest_line_with(capture, "refused: their world is [");
  EXPECT_GT(refused_line, 200u);
  EXPECT_LT(refused_line, 1000u);
  EXPECT_TRUE(capture.contains("(5000 mods)"));
}

// Empty entries cost their quotes and separators: as many of them as a Hello may hold (a list of
// 16,384, some 64 KB of line if they cost nothing) still make a short line.
TEST(LogBounds, ARefusedHelloOfManyEmptyModsIsShownShort) {
  const std::size_t most = protocol::WireListCap<std::string>::value;
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  clients[0]->send(testkit::net::test_hello("Empty", std::vector<std::string>(most)));
  ASSERT_TRUE(pump(server, raw(clients), [&] { return server.clients.at(1).refused_at.has_value(); }));
  const std::size_t refused_line = longest_line_with(capture, "refused: their world is [");
  EXPECT_GT(refused_line, 200u);
  EXPECT_LT(refused_line, 1000u);
  EXPECT_TRUE(capture.contains(fmt::format("({} mods)", most)));
}

// One hostile client sending, every tick for five seconds, fifty each of messages that do not
// decode, mod messages and requests for cars of a model that does not exist, and an impossible
// move: the log takes under 10 KB a second of it.
TEST(LogBounds, AHostileClientAtFullRateLogsUnderTenKilobytesASecond) {
  namespace msg = protocol::client_msg;
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  join_all(server, raw(clients));
  TestClient& hostile = *clients[0];
  capture.clear();
  // Each decodes, so that each reaches its own handler.
  const std::vector<protocol::ClientMessage> messages = {
      msg::ModMessage{"hostile", std::vector<std::uint8_t>(500, 7)},
      msg::EnterCar{std::nullopt, "nosuchcar", 0},
      msg::ParkCar{"nosuchcar", 0, {}, std::nullopt},
  };
  for (const protocol::ClientMessage& message : messages) {
    const auto decoded = protocol::decode_client_message(protocol::encode_client_message(message));
    ASSERT_TRUE(decoded) << decoded.error().message();
  }
  constexpr int kTicks = 150;  // five seconds
  constexpr int kEachPerTick = 50;
  for (int tick = 0; tick < kTicks; ++tick) {
    for (int i = 0; i < kEachPerTick; ++i) {
      hostile.send_raw(transport::kMessageChannel, {0xFF, 0x01});
      for (const protocol::ClientMessage& message : messages) hostile.send(message);
    }
    protocol::ClientState jump;
    jump.sequence = static_cast<std::uint32_t>(tick + 1);
    jump.clock = 300;
    jump.pose.position = {tick % 2 == 0 ? 0 : 1'000'000, 0, 0};  // 10 km to and fro
    hostile.send_state(jump);
    pump_rounds(server, raw(clients), 1);
  }
  ASSERT_TRUE(server.clients.contains(1));
  EXPECT_GT(server.clients.at(1).refused_moves, 0u);
  std::size_t bytes = 0;
  for (const std::string& text : capture.texts()) bytes += text.size();
  EXPECT_LT(static_cast<double>(bytes) / (kTicks * testkit::net::test_tick_seconds), 10'000.0) << bytes << " bytes";
}

}  // namespace
}  // namespace brenvik::net::server::test
