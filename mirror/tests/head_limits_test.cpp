// Checks of the request head and the orderly close after a rejection.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

using namespace std::chrono_literals;

std::string rejection(std::string_view status_line) {
  return fmt::format("HTTP/1.1 {}\r\nserver: brenvik-mirror\r\ncontent-length: 0\r\nconnection: close\r\n\r\n",
                     status_line);
}

// A request for "/" whose head takes exactly `size` bytes.
std::string head_of_size(std::size_t size) {
  const std::string start = "\r\nGET / HTTP/1.1\r\nx-pad: ";  // a skipped blank line counts too
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

TEST(MirrorHead, SixteenKibibytesAreAcceptedOneMoreByteIsRejected) {
  TestMirror mirror;
  {
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send(head_of_size(16384)));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  {
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send(head_of_size(16385)));
    EXPECT_EQ(client.read_bytes(200), rejection("431 Request Header Fields Too Large"));
    EXPECT_EQ(client.read_end(), RawClient::End::clean);
  }
  {
    // One endless line is cut off at the limit too.
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send("GET /" + std::string(20000, 'a')));
    EXPECT_EQ(client.read_bytes(200), rejection("431 Request Header Fields Too Large"));
  }
}

TEST(MirrorHead, MalformedRequestsAreRejectedAndClosed) {
  struct Case {
    const char* request;
    const char* status_line;
  };
  const Case cases[] = {
      {"GET /  HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {" GET / HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1 \r\n\r\n", "400 Bad Request"},
      {"GET /\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: x\r\n  folded continuation\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "400 Bad Request"},
      {"GET / HTTP/1.1\r\ncontent-length: 00\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\ncontent-length:\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "400 Bad Request"},
      {"POST /blobs/x HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello", "400 Bad Request"},
      {"GET / HTTP/2.0\r\n\r\n", "505 HTTP Version Not Supported"},
      {"GET / http/1.1\r\n\r\n", "505 HTTP Version Not Supported"},
      {"GET / HTTP/2.0\r\nno colon\r\n\r\n", "505 HTTP Version Not Supported"},  // version first
  };
  TestMirror mirror;
  for (const auto& c : cases) {
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send(c.request));
    EXPECT_EQ(client.read_bytes(200), rejection(c.status_line)) << c.request;
    EXPECT_EQ(client.read_end(), RawClient::End::clean) << c.request;
  }
}

TEST(MirrorHead, FieldsThatAreFineDoNotReject) {
  TestMirror mirror;
  RawClient client(mirror.port());
  const char* heads[] = {
      "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "GET / HTTP/1.1\r\n : empty name is ignored\r\n\r\n",
      "GET / HTTP/1.1\r\n\tx-indented: read as a field of its own\r\n\r\n",
      "\r\n\n\r\nGET / HTTP/1.1\r\n\r\n",
  };
  for (const char* head : heads) {
    ASSERT_TRUE(client.send(head));
    auto response = client.read_response();
    ASSERT_TRUE(response) << head;
    EXPECT_EQ(response->status, 200) << head;
  }
}

TEST(MirrorHead, TheRejectionReachesAClientThatKeepsSending) {
  TestMirror mirror;
  RawClient client(mirror.port());
  // The bad head and a pile of data behind it: without the drain, closing over unread data
  // would reset the connection and could wipe out the answer.
  ASSERT_TRUE(client.send("GET / HTTP/9\r\n\r\n" + std::string(200'000, 'z')));
  std::this_thread::sleep_for(100ms);  // a reset would arrive before the answer is read
  EXPECT_EQ(client.read_bytes(200), rejection("505 HTTP Version Not Supported"));
  // The mirror's sending side is closed first while it still reads what this client sends.
  EXPECT_EQ(client.read_end(), RawClient::End::clean);
  EXPECT_TRUE(client.send("still accepted"));
}

TEST(MirrorHead, TheDrainStopsAfterOneMebibyte) {
  MirrorTimeouts timeouts = quick_timeouts();
  timeouts.drain_read = 60s;
  timeouts.drain = 60s;  // only the byte bound can end this drain
  TestMirror mirror(4, timeouts);
  RawClient client(mirror.port());
  ASSERT_TRUE(client.send("BAD\r\n\r\n"));
  EXPECT_EQ(client.read_bytes(200), rejection("400 Bad Request"));
  const std::string chunk(64 * 1024, 'z');
  std::size_t sent = 0;
  while (sent < 256u * 1024 * 1024 && client.send(chunk)) sent += chunk.size();
  // Socket buffers hold a few MiB at most; a drain without bound would take all 256 MiB.
  EXPECT_LT(sent, 64u * 1024 * 1024);
  EXPECT_TRUE(mirror.wait_live_at_most(0));
}

TEST(MirrorHead, TheDrainHasADeadlineOfItsOwn) {
  MirrorTimeouts timeouts = quick_timeouts();
  timeouts.drain_read = 60s;
  timeouts.drain = 300ms;
  TestMirror mirror(4, timeouts);
  RawClient client(mirror.port());
  ASSERT_TRUE(client.send("BAD\r\n\r\n"));
  EXPECT_EQ(client.read_bytes(200), rejection("400 Bad Request"));
  // A byte now and then keeps each read of the drain short, but not the whole drain.
  bool cut = false;
  for (int i = 0; i < 200 && !cut; ++i) {
    cut = !client.send("z") || mirror.live() == 0;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(mirror.wait_live_at_most(0));
}

TEST(MirrorHead, AHeadSentByteByByteRunsIntoTheHeadDeadline) {
  MirrorTimeouts timeouts = quick_timeouts();
  timeouts.read = 60s;
  timeouts.head = 300ms;
  TestMirror mirror(4, timeouts);
  RawClient client(mirror.port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n"));
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = !client.send("x") || mirror.live() == 0;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(mirror.wait_live_at_most(0));
  EXPECT_NE(client.read_end(), RawClient::End::more_data);  // no answer to an unfinished head
}

TEST(MirrorHead, AnIdleConnectionEndsAfterTheReadTimeout) {
  MirrorTimeouts timeouts = quick_timeouts();
  timeouts.read = 200ms;
  TestMirror mirror(4, timeouts);
  RawClient client(mirror.port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  EXPECT_EQ(client.read_end(), RawClient::End::clean);
  EXPECT_TRUE(mirror.wait_live_at_most(0));
}

TEST(MirrorHead, AClientThatLeavesInsideAHeadGetsNoAnswer) {
  TestMirror mirror;
  RawClient client(mirror.port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n"));
  client.close_write();
  EXPECT_EQ(client.read_end(), RawClient::End::clean);
  EXPECT_TRUE(mirror.wait_live_at_most(0));
}

}  // namespace
}  // namespace brenvik::mirror::test
