// Binding the server's UDP link, its public addresses and limits, and the network defaults.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/core/socket_address.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::net::transport {
namespace {

// Binds real UDP links and checks which addresses they report, how a failed bind is worded and
// where the player limit lies, then covers address parsing, the default channel settings and the
// connection manager's events. Most binds ask for port 0, so the system picks a free port and the
// tests do not collide; a test that needs a taken port reads the real one back from the first
// link's local address. The last two tests open no link: they compare plain settings and drain an
// event queue.
TEST(Bind, WithoutPublicAddressesTheBoundAddressIsAnnounced) {
  const auto link = bind_server_transport("127.0.0.1:0", {}, 8);
  ASSERT_TRUE(link) << link.error().full();
  const auto addresses = server_transport_addresses(**link);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], (*link)->local_address());
  EXPECT_EQ(addresses[0].to_string().rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(addresses[0].port, 0);

  const auto any = bind_server_transport("0.0.0.0:0", {}, 8);
  ASSERT_TRUE(any);
  // The wildcard address is announced as it stands, with only port 0 replaced by the port the
  // system chose.
  EXPECT_EQ((*any)->public_addresses()[0].to_string(), fmt::format("0.0.0.0:{}", (*any)->local_address().port));
}

TEST(Bind, TheServerConfigurationsAddressesAreTakenAsTheyAre) {
  // The server's configuration holds core's socket addresses, parsed from --bind and --public.
  const core::SocketAddress bind = core::parse_socket_address("127.0.0.1:0").value();
  const std::vector<core::SocketAddress> announced = {core::parse_socket_address("203.0.113.5:7777").value(),
                                                      core::parse_socket_address("[2001:db8::1]:7778").value()};
  const auto link = bind_server_transport(bind, announced, 8);
  ASSERT_TRUE(link) << link.error().full();
  EXPECT_EQ(server_transport_addresses(**link),
            (std::vector{*parse_socket_address("203.0.113.5:7777"), *parse_socket_address("[2001:db8::1]:7778")}));
  EXPECT_EQ((*link)->local_address().to_string().rfind("127.0.0.1:", 0), 0u);
}

TEST(Bind, TheUnspecifiedAddressOnTheDefaultPort) {
  const auto link = bind_server_transport(SocketAddress::v4(0, 0, 0, 0, 7777), {}, 64);
  // Only an occupied port skips the test. The last entry of the error chain is the system's
  // reason, so any other bind failure still reaches the assertion below.
  if (!link && link.error().chain().back().find("in use") != std::string::npos)
    GTEST_SKIP() << "port 7777 is taken on this machine";
  ASSERT_TRUE(link) << link.error().full();
  EXPECT_EQ(server_transport_addresses(**link), std::vector{SocketAddress::v4(0, 0, 0, 0, 7777)});
}

TEST(Bind, GivenPublicAddressesAreAnnouncedInOrder) {
  const std::vector<SocketAddress> given = {*parse_socket_address("203.0.113.7:7777"),
                                            *parse_socket_address("[2001:db8::1]:7778")};
  const auto link = bind_server_transport("127.0.0.1:0", given, 8);
  ASSERT_TRUE(link);
  // Vector equality checks the order too. The link is bound to loopback on another port, so none
  // of the bound address leaks into the list.
  EXPECT_EQ(server_transport_addresses(**link), given);
}

TEST(Bind, PortInUseFailsWithTheAddressAndTheSystemsReason) {
  const auto first = bind_server_transport("127.0.0.1:0", {}, 8);
  ASSERT_TRUE(first);
  // The first link must stay alive to keep its port taken. Its local address carries the real
  // port; asking for port 0 again would simply get another free one.
  const std::string address = (*first)->local_address().to_string();
  const auto second = bind_server_transport(address, {}, 8);
  ASSERT_FALSE(second);
  ASSERT_EQ(second.error().chain().size(), 2u);
  EXPECT_EQ(second.error().message(), "binding " + address);
  // 98 is Linux's EADDRINUSE, so this expected text is tied to that platform.
  EXPECT_EQ(second.error().root_cause(), "Address already in use (os error 98)");
}

TEST(Bind, PortInUseAtASocketAddressFailsWithThatAddress) {
  const auto first = bind_server_transport("127.0.0.1:0", {}, 8);
  ASSERT_TRUE(first);
  const SocketAddress taken = (*first)->local_address();
  const auto second = bind_server_transport(taken, {}, 8);
  ASSERT_FALSE(second);
  ASSERT_EQ(second.error().chain().size(), 2u);
  EXPECT_EQ(second.error().message(), "binding " + taken.to_string());
  EXPECT_EQ(second.error().root_cause(), "Address already in use (os error 98)");
  // The port is still held by the first link, so getting the limit's message here shows that the
  // player count is checked first.
  EXPECT_EQ(bind_server_transport(taken, {}, 1025).error().full(),
            "max players 1025 is above the transport's limit of 1024");
}

TEST(Bind, AnAddressThatStandsForNoneFails) {
  // The .invalid top-level domain is reserved and never resolves, so the lookup fails without
  // depending on a real host.
  const auto link = bind_server_transport("none.invalid:7777", {}, 8);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().full(), "binding none.invalid:7777: could not resolve to any addresses");
}

TEST(Bind, MoreThan1024PlayersAreRefusedBeforeBinding) {
  // The limit is inclusive: 1024 players bind, 1025 do not.
  const auto first = bind_server_transport("127.0.0.1:0", {}, 1024);
  ASSERT_TRUE(first);
  // The same port again: the player limit is refused before the bind could fail.
  const auto refused = bind_server_transport((*first)->local_address().to_string(), {}, 1025);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "max players 1025 is above the transport's limit of 1024");
}

TEST(Bind, SocketAddressesParseAndPrint) {
  // The refusals cover a missing or empty port, a port one above 65535, IPv6 without brackets,
  // IPv4 inside brackets and an address of three parts.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"0.0.0.0:7777", true}, {"127.0.0.1:65535", true}, {"[::1]:7777", true}, {"[::]:0", true},
               {"1.2.3.4", false},     {"1.2.3.4:65536", false},  {"::1:7777", false},  {"[1.2.3.4]:1", false},
               {"1.2.3:4", false},     {"1.2.3.4:", false}};
  for (const auto& c : cases) {
    const auto address = parse_socket_address(c.text);
    EXPECT_EQ(address.has_value(), c.valid) << c.text;
    if (address) {
      EXPECT_EQ(address->to_string(), c.text);
    }
  }
  // An IPv4-mapped IPv6 address is not folded into its IPv4 form, so the two compare as different
  // addresses.
  EXPECT_NE(*parse_socket_address("[::ffff:1.2.3.4]:1"), *parse_socket_address("1.2.3.4:1"));
}

TEST(NetworkDefaults, ConnectionConfigIsTheGamesChannelLayout) {
  const ConnectionSettings settings = connection_config();
  EXPECT_EQ(settings, connection_config());
  EXPECT_EQ(settings.bytes_per_tick, 60'000u);
  EXPECT_EQ(settings.server_channels, settings.client_channels);
  ASSERT_EQ(settings.server_channels.size(), 3u);
  // Durations are in nanoseconds, so 250'000'000 is 250 ms; 4'194'304 bytes is 4 MiB.
  const ChannelSettings expected[] = {
      {0, Delivery::unreliable, Duration{0}, 4'194'304},
      {1, Delivery::reliable_ordered, Duration{250'000'000}, 4'194'304},
      {2, Delivery::reliable_ordered, Duration{250'000'000}, 4'194'304},
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(settings.server_channels[i], expected[i]);
}

TEST(ConnectionManager, SendingToAnUnknownClientIsLoggedAndDropped) {
  core::log::CaptureSink capture;
  ConnectionManager connections(connection_config());
  connections.send_message(99, kMessageChannel, {1});
  EXPECT_TRUE(capture.contains("Tried to send a message to invalid client 99"));
  EXPECT_TRUE(connections.add_connection(99));
  // The refused duplicate queues no event: after the one connect event below, the next in the
  // queue is the disconnect.
  EXPECT_FALSE(connections.add_connection(99));
  EXPECT_EQ(std::get<ClientConnected>(*connections.next_event()).client_id, 99u);
  connections.remove_connection(99, "gone");
  EXPECT_EQ(*connections.next_event(), ConnectionEvent(ClientDisconnected{99, "gone"}));
  EXPECT_FALSE(connections.next_event());
  // Removing a client that is already gone leaves the queue empty, so a disconnect is reported
  // once, with the first reason.
  connections.remove_connection(99, "twice");
  EXPECT_FALSE(connections.next_event());
}

}  // namespace
}  // namespace brenvik::net::transport
