/*
 * Checks that numeric socket addresses are read, shown and compared as expected, and that other
 * text is refused with one fixed message. Parsing gives a family, an address and a port; to_string
 * gives text that parses back to an equal value.
 */
#include "brenvik/core/socket_address.hpp"

#include <gtest/gtest.h>

namespace brenvik::core {
namespace {

TEST(SocketAddress, NumericFormsReadAndShowBack) {
  struct Case {
    const char* text;
    const char* shown;
    SocketAddress::Family family;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"0.0.0.0:7777", "0.0.0.0:7777", SocketAddress::Family::v4, 7777},
      {"192.168.1.5:0", "192.168.1.5:0", SocketAddress::Family::v4, 0},
      {"[::1]:7777", "[::1]:7777", SocketAddress::Family::v6, 7777},
      {"[2001:DB8::1]:65535", "[2001:db8::1]:65535", SocketAddress::Family::v6, 65535},
      {"[::ffff:1.2.3.4]:9", "[::ffff:1.2.3.4]:9", SocketAddress::Family::v6, 9},
  };
  // The shown form may differ from the input, as with DB8 becoming db8, so it is parsed again and
  // must equal the first result.
  for (const auto& c : cases) {
    const auto address = parse_socket_address(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(address->to_string(), c.shown);
    EXPECT_EQ(address->family, c.family) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(*parse_socket_address(c.shown), *address) << c.text;
  }
}

TEST(SocketAddress, EveryOtherTextIsRefused) {
  // Ports are limited to 65535 and 000080 is refused despite its small value. Host names are not
  // looked up, IPv6 needs brackets, and surrounding spaces are not trimmed.
  for (const char* text : {"", ":80", "1.2.3:80", "1.2.3.4.5:80", "01.2.3.4:80", "1.2.3.4:", "1.2.3.4:+80",
                           "1.2.3.4:65536", "1.2.3.4:000080", "1.2.3.4", "[::1]", "[::1]80", "::1:7777",
                           "[1.2.3.4]:80", "localhost:7777", " 1.2.3.4:80", "1.2.3.4:80 "}) {
    const auto address = parse_socket_address(text);
    ASSERT_FALSE(address.has_value()) << text;
    EXPECT_EQ(address.error().message(), "invalid socket address syntax") << text;
  }
}

TEST(SocketAddress, EqualityComparesFamilyAddressAndPort) {
  const auto a = *parse_socket_address("10.0.0.1:1");
  EXPECT_EQ(a, *parse_socket_address("10.0.0.1:1"));
  EXPECT_NE(a, *parse_socket_address("10.0.0.1:2"));
  EXPECT_NE(a, *parse_socket_address("10.0.0.2:1"));
  // The same IPv4 address in its IPv6-mapped form is unequal, because the family is part of the
  // value.
  EXPECT_NE(a, *parse_socket_address("[::ffff:10.0.0.1]:1"));
}

}  // namespace
}  // namespace brenvik::core
