// The limit on live connections and the 503 refusal.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

const std::string refusal =
    "HTTP/1.1 503 Service Unavailable\r\nserver: brenvik-mirror\r\ncontent-length: 0\r\n"
    "retry-after: 5\r\nconnection: close\r\n\r\n";

// An admitted connection that has been answered once and stays open.
void expect_served(RawClient& client) {
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

// Waits (up to 5 s) for `count` idle connection threads.
bool wait_idle_threads(const TestMirror& mirror, std::size_t count) {
  for (int i = 0; i < 500 && mirror.idle_threads() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return mirror.idle_threads() == count;
}

TEST(MirrorLimit, AThreadWhoseConnectionEndedServesTheNextOne) {
  TestMirror mirror(4);
  for (int round = 0; round < 3; ++round) {
    {
      RawClient client(mirror.port());
      expect_served(client);
      EXPECT_EQ(mirror.idle_threads(), 0u) << round;  // the one thread is busy with this client
    }
    ASSERT_TRUE(mirror.wait_live_at_most(0));
    ASSERT_TRUE(wait_idle_threads(mirror, 1)) << round;  // and waits for the next, never a second
  }
  // Two at once: the waiting thread takes one, a new thread the other.
  {
    RawClient a(mirror.port()), b(mirror.port());
    expect_served(a);
    expect_served(b);
    EXPECT_EQ(mirror.idle_threads(), 0u);
  }
  ASSERT_TRUE(mirror.wait_live_at_most(0));
  EXPECT_TRUE(wait_idle_threads(mirror, 2));
}

// Asks for a blob far larger than the socket buffers and reads only the head: the connection's
// thread stays busy sending its body until the client goes.
void start_long_answer(RawClient& client, const std::string& name) {
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n\r\n"));
  auto head = client.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
}

TEST(MirrorLimit, TheThirdOfTwoBeingAnsweredIsRefusedAndAdmittedOnceOneEnds) {
  TestMirror mirror(2);
  const std::string name = mirror.add_blob(1, std::string(32 * 1024 * 1024, 'b'));
  auto first = std::make_unique<RawClient>(mirror.port());
  RawClient second(mirror.port());
  start_long_answer(*first, name);
  start_long_answer(second, name);
  EXPECT_EQ(mirror.live(), 2u);
  {
    RawClient third(mirror.port());
    // The request is sent before the refusal is read: it must not turn the answer into a reset.
    ASSERT_TRUE(third.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(third.read_bytes(refusal.size() + 10), refusal);
    EXPECT_EQ(third.read_end(), RawClient::End::clean);
    // The refused socket is still read for a moment after its sending side closed.
    EXPECT_TRUE(third.send("more"));
  }
  EXPECT_EQ(mirror.live(), 2u);
  first.reset();
  ASSERT_TRUE(mirror.wait_live_at_most(1));
  RawClient fourth(mirror.port());
  expect_served(fourth);
}

// At the limit, connections that only wait for a request head (a head that has not ended, an
// idle kept-alive connection) give their places to newcomers, the longest waiting first.
TEST(MirrorLimit, ConnectionsWaitingForAHeadGiveTheirPlacesToNewcomers) {
  TestMirror mirror(2);
  RawClient slow(mirror.port());
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nx-slow: "));  // a head that never ends
  for (int i = 0; i < 500 && mirror.live() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(mirror.live(), 1u);
  // The count of live connections rises when a connection is admitted, before its thread has
  // begun to read the head: the slow one must be waiting before the idle one, or the idle one
  // would be the longest waiting.
  ASSERT_TRUE(mirror.wait_heads_waiting(1));
  RawClient idle(mirror.port());
  expect_served(idle);  // kept alive: waits for its next head
  EXPECT_EQ(mirror.live(), 2u);
  // A connection waits again only once its thread has sent the answer and come back for the
  // next head; the order of the waits is what the test is about, so each is awaited.
  ASSERT_TRUE(mirror.wait_heads_waiting(2));

  RawClient newcomer(mirror.port());
  expect_served(newcomer);
  EXPECT_EQ(slow.read_end(), RawClient::End::clean);  // the longest waiting made room
  ASSERT_TRUE(mirror.wait_heads_waiting(2));
  expect_served(idle);  // the idle one kept its place
  ASSERT_TRUE(mirror.wait_heads_waiting(2));

  // Now the newcomer has waited longest: the next one takes its place.
  RawClient another(mirror.port());
  expect_served(another);
  EXPECT_EQ(newcomer.read_end(), RawClient::End::clean);
  expect_served(idle);
  EXPECT_TRUE(mirror.wait_live_at_most(2));
}

TEST(MirrorLimit, ALimitOfZeroRefusesEveryConnection) {
  TestMirror mirror(0);
  for (int i = 0; i < 3; ++i) {
    RawClient client(mirror.port());
    EXPECT_EQ(client.read_bytes(refusal.size()), refusal);
    EXPECT_EQ(client.read_end(), RawClient::End::clean);
  }
  EXPECT_EQ(mirror.live(), 0u);
}

TEST(MirrorLimit, AClientLeavingInsideABodyGivesItsPlaceBack) {
  TestMirror mirror(1);
  const std::string name = mirror.add_blob(1, std::string(16 * 1024 * 1024, 'b'));
  {
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read_bytes(9), "HTTP/1.1 ");
  }
  ASSERT_TRUE(mirror.wait_live_at_most(0));
  RawClient next(mirror.port());
  expect_served(next);
}

TEST(MirrorLimit, ABlobThatShrinksWhileSentEndsTheConnection) {
  TestMirror mirror;
  const std::size_t size = 32 * 1024 * 1024;
  const std::string name = mirror.add_blob(2, std::string(size, 's'));
  RawClient client(mirror.port());
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n\r\n"));
  auto head = client.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->field("connection"), "keep-alive");
  // Socket buffers hold a few MiB: most of the body is still to be read from the file.
  std::filesystem::resize_file(mirror.blobs_dir() / name, 100'000);
  std::size_t received = 0;
  for (std::string piece; !(piece = client.read_bytes(1 << 20)).empty();) received += piece.size();
  EXPECT_LT(received, size);
  EXPECT_GE(received, 100'000u);
  EXPECT_EQ(client.read_end(), RawClient::End::clean);
}

TEST(MirrorLimit, BackoffGrowsOnFailuresAndResetsOnSuccess) {
  using std::chrono::milliseconds;
  AcceptBackoff backoff;
  std::vector<long> delays;
  for (int i = 0; i < 9; ++i) delays.push_back(backoff.after_failure().count());
  EXPECT_EQ(delays, (std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  backoff.after_success();
  EXPECT_EQ(backoff.after_failure(), milliseconds(10));
}

}  // namespace
}  // namespace brenvik::mirror::test
