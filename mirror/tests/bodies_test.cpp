// Bodies of several pieces: every byte arrives, the connection goes on or ends as asked, and the
// socket is never left corked after a body.

#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

// Bigger than the socket buffers, so that the sending waits for the client in the middle.
constexpr std::size_t large_size = 6 * 1024 * 1024 + 5;

std::string random_bytes(std::size_t size) {
  std::mt19937_64 generator(size);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

TEST(MirrorBodies, ACorkHoldsUntilReleasedOrGone) {
  auto listener = listen_tcp(*parse_socket_address("127.0.0.1:0"), 4);
  ASSERT_TRUE(listener);
  RawClient client(listener->local_address()->port);
  auto accepted = accept_connection(*listener);
  ASSERT_TRUE(accepted && *accepted);
  const Socket& server = (*accepted)->socket;
  EXPECT_EQ(client.server_end_corked(), false);
  {
    Cork cork(server);
    EXPECT_TRUE(cork.active());
    EXPECT_EQ(client.server_end_corked(), true);
    EXPECT_TRUE(cork.release());
    EXPECT_EQ(client.server_end_corked(), false);
    // Released once, the cork leaves the socket alone from then on.
    ASSERT_TRUE(server.set_cork(true));
    EXPECT_TRUE(cork.release());
    EXPECT_EQ(client.server_end_corked(), true);
    ASSERT_TRUE(server.set_cork(false));
  }
  {
    Cork cork(server);
    EXPECT_EQ(client.server_end_corked(), true);
  }
  EXPECT_EQ(client.server_end_corked(), false);
}

TEST(MirrorBodies, LargeBodiesArriveExactAndTheNextRequestIsAnsweredUncorked) {
  TestMirror mirror;
  const std::string contents = random_bytes(large_size);
  const std::string name = mirror.add_blob(1, contents);
  struct Case {
    const char* method;
    const char* range;  // the whole blob when empty
    std::size_t start, count;
  };
  const Case cases[] = {
      {"GET", "", 0, large_size},
      {"GET", "bytes=8192-", 8192, large_size - 8192},  // starts on a piece boundary
      {"GET", "bytes=-16384", large_size - 16384, 16384},  // exactly two pieces
      {"GET", "bytes=100-8292", 100, 8193},  // one piece and one byte
      {"GET", "bytes=3-1048578", 3, 1048576},
      {"HEAD", "", 0, large_size},
  };
  RawClient client(mirror.port());
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} {}", c.method, c.range);
    const std::string field = *c.range ? fmt::format("Range: {}\r\n", c.range) : "";
    ASSERT_TRUE(client.send(fmt::format("{} /blobs/{} HTTP/1.1\r\n{}\r\n", c.method, name, field)));
    const bool head_only = std::string_view(c.method) == "HEAD";
    auto response = client.read_response(head_only);
    ASSERT_TRUE(response) << label;
    EXPECT_EQ(response->field("content-length"), std::to_string(c.count)) << label;
    if (!head_only) {
      EXPECT_TRUE(response->body == contents.substr(c.start, c.count)) << label;
    }
    // The next answer on the connection comes after the whole body, and by then the body's
    // cork is gone: nothing that follows waits for a segment to fill.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    auto next = client.read_response();
    ASSERT_TRUE(next) << label;
    EXPECT_EQ(next->body, "brenvik-mirror\n") << label;
    EXPECT_EQ(client.server_end_corked(), false) << label;
  }
}

TEST(MirrorBodies, LargeBodiesEndTheConnectionWhenAsked) {
  TestMirror mirror;
  const std::string contents = random_bytes(large_size);
  const std::string name = mirror.add_blob(2, contents);
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1", "Connection: close\r\n"},
      {"HTTP/1.0", ""},
      {"HTTP/1.0", "Range: bytes=1-\r\n"},
  };
  for (const auto& [version, fields] : cases) {
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send(fmt::format("GET /blobs/{} {}\r\n{}\r\n", name, version, fields)));
    auto response = client.read_response();
    ASSERT_TRUE(response) << version << " " << fields;
    EXPECT_EQ(response->field("connection"), "close");
    const std::size_t start = response->status == 206 ? 1 : 0;
    EXPECT_TRUE(response->body == contents.substr(start)) << version << " " << fields;
    EXPECT_EQ(client.read_end(), RawClient::End::clean) << version << " " << fields;
  }
}

}  // namespace
}  // namespace brenvik::mirror::test
