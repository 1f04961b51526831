// The mirror's debug lines: what they say and that client text in them is escaped.

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

namespace log = core::log;

// Each test runs with the mirror's debug lines let through and reads them back from `capture`.
// TearDown installs a fixed filter, not the one found before SetUp.
class MirrorLogging : public ::testing::Test {
 protected:
  void SetUp() override { log::set_filter(log::parse_filter("brenvik_mirror=debug", log::Level::info)); }
  void TearDown() override { log::set_filter(log::parse_filter("", log::Level::info)); }

  // Waits for a line that contains `part`.
  std::optional<std::string> line_with(std::string_view part) {
    // The line comes from a thread of the mirror and may land after the client has its answer,
    // hence the polling, about 3 s in all. The earliest match wins, so `part` must not occur in an
    // earlier line of the same test.
    for (int i = 0; i < 300; ++i) {
      for (const auto& text : capture.texts())
        if (text.find(part) != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  log::CaptureSink capture;
};

// The client's own local address is what the mirror sees as its peer, so the expected prefix can
// be built on this side.
std::string peer_of(const RawClient& client) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return core::from_sockaddr(reinterpret_cast<const sockaddr*>(&address), length).value().to_string();
}

TEST_F(MirrorLogging, RequestLinesNameThePeerAndItsClaimEscaped) {
  TestMirror mirror;
  const std::string name = mirror.add_blob(1, std::string(1000, 'x'));
  RawClient client(mirror.port());
  const std::string peer = peer_of(client);
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  EXPECT_EQ(line_with(" 206 "), fmt::format("{}: GET /blobs/{} 206 (10 of 1000 bytes)", peer, name));

  // The status of this answer is not checked here, but a 416 for it would be found first below and
  // fail the comparison.
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\nRange: bytes=\"5000\"-\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\nRange: bytes=5000-\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  EXPECT_EQ(line_with(" 416 "),
            fmt::format("{}: GET /blobs/{} 416 (Some(\"bytes=5000-\") of 1000)", peer, name));

  ASSERT_TRUE(client.send("GET /a\x01\x1b[2Jb HTTP/1.1\r\ncf-connecting-ip: 203.0.113.9\x1b[31m\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  const auto line = line_with(" 404");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, fmt::format("{} (cf-connecting-ip \"203.0.113.9\\u{{1b}}[31m\"): GET /a\\u{{1}}\\u{{1b}}[2Jb 404",
                               peer));
}

TEST_F(MirrorLogging, AnEndedConnectionIsLoggedWithThePeerAndTheError) {
  TestMirror mirror;
  RawClient client(mirror.port());
  const std::string peer = peer_of(client);
  // The field is complete but the head is not, so the expected line carries the peer without the
  // claim.
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\ncf-connecting-ip: 198.51.100.1\r\n"));
  client.close_write();
  const auto line = line_with("inside a request head");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, peer + ": the stream ended inside a request head");
}

}  // namespace
}  // namespace brenvik::mirror::test
