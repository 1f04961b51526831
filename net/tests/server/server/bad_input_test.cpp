// What a client's bad input costs: undecodable and oversized message packets are dropped, and
// the warnings about them come at most once a second with the count since the last.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

using testkit::net::pump;
using testkit::net::pump_rounds;

std::vector<std::string> lines_with(const core::log::CaptureSink& capture, std::string_view part) {
  std::vector<std::string> found;
  for (const auto& text : capture.texts()) {
    if (text.find(part) != std::string::npos) found.push_back(text);
  }
  return found;
}

TEST(BadInput, UndecodableMessagesAreWarnedOnceASecondWithTheirCount) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  join_all(server, raw(clients));
  for (int i = 0; i < 10; ++i) clients[0]->send_raw(transport::kMessageChannel, {0xFF, 0x01});
  pump_rounds(server, raw(clients), 10);
  auto warned = lines_with(capture, "net: client 1: a message that does not decode");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "net: client 1: a message that does not decode (1 dropped)");
  pump_rounds(server, raw(clients), 30);
  clients[0]->send_raw(transport::kMessageChannel, {0xFF});
  pump_rounds(server, raw(clients), 10);
  warned = lines_with(capture, "net: client 1: a message that does not decode");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[1], "net: client 1: a message that does not decode (10 dropped)");
  EXPECT_TRUE(server.clients.contains(1));  // the client stays
}

TEST(BadInput, AMessagePacketOverTheCapIsDroppedUndecoded) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  join_all(server, raw(clients));
  server.events.clear();
  // A chat that would decode, made longer than the cap.
  protocol::Bytes chat =
      protocol::encode_client_message(protocol::client_msg::Chat{std::string(message_packet_limit, 'x')});
  ASSERT_GT(chat.size(), message_packet_limit);
  clients[0]->send_raw(transport::kMessageChannel, std::move(chat));
  ASSERT_TRUE(pump(
      server, raw(clients), [&] { return !lines_with(capture, "over its size").empty(); }, 600));
  EXPECT_TRUE(server.events.empty());
  // A shorter one is taken (and cut to 200 characters).
  clients[0]->send(protocol::client_msg::Chat{std::string(1000, 'y')});
  ASSERT_TRUE(pump(server, raw(clients), [&] { return !server.events.empty(); }));
  EXPECT_EQ(std::get<server_event::Chat>(server.events[0]).text, std::string(200, 'y'));
}

}  // namespace
}  // namespace brenvik::net::server::test
