// Connection threads that accept their next connection themselves: the admission they apply,
// their end after the idle time and at the stop, and the accept loop taking over after them.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "brenvik/mirror/lib/server.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

using namespace std::chrono_literals;

const std::string refusal =
    "HTTP/1.1 503 Service Unavailable\r\nserver: brenvik-mirror\r\ncontent-length: 0\r\n"
    "retry-after: 5\r\nconnection: close\r\n\r\n";

struct Served {
  testkit::TempDir dir;
  MirrorServer server;
  std::uint16_t port = 0;

  explicit Served(std::size_t max_connections) {
    auto listening = mirror_listen(*parse_socket_address("127.0.0.1:0"), dir.path(), max_connections, quick_timeouts());
    if (!listening) throw std::runtime_error(listening.error().full());
    server = std::move(*listening);
    port = server.listener.local_address()->port;
  }
  ~Served() { server.threads->stop(); }

  // The threads end after `idle_keep` without a connection.
  void keep_idle_threads_for(std::chrono::milliseconds idle_keep) {
    server.threads = *ConnectionThreads::create(server.listener, server.threads->shares(), idle_keep);
  }
  bool wait_idle(std::size_t count) const {
    for (int i = 0; i < 500 && server.threads->idle() != count; ++i) std::this_thread::sleep_for(10ms);
    return server.threads->idle() == count;
  }
};

void expect_served(RawClient& client) {
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

// A first connection while no thread waits: the accept loop takes it and starts a thread, which
// waits on the listener once the client has gone.
void serve_through_the_accept_loop(Served& s) {
  RawClient client(s.port);
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));  // a connection is accepted once it sends
  ASSERT_TRUE(mirror_accept_once(s.server));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST(MirrorConnectionThreads, AWaitingThreadRefusesPastTheLimitAndGoesOnWaiting) {
  Served s(1);
  serve_through_the_accept_loop(s);
  ASSERT_TRUE(s.wait_idle(1));
  ASSERT_EQ(s.server.live_connections->load(), 0u);

  s.server.live_connections->store(1);  // the one place is taken elsewhere
  {
    RawClient refused(s.port);
    ASSERT_TRUE(refused.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(refused.read_bytes(refusal.size() + 10), refusal);
    EXPECT_EQ(refused.read_end(), RawClient::End::clean);
  }
  EXPECT_EQ(s.server.live_connections->load(), 1u);
  EXPECT_EQ(s.server.threads->idle(), 1u);  // the refusing thread waits again

  s.server.live_connections->store(0);
  RawClient admitted(s.port);
  expect_served(admitted);
  EXPECT_EQ(s.server.threads->idle(), 0u);
  EXPECT_EQ(s.server.live_connections->load(), 1u);
}

TEST(MirrorConnectionThreads, AThreadEndsAfterItsIdleTimeAndTheAcceptLoopTakesOver) {
  Served s(4);
  s.keep_idle_threads_for(200ms);
  serve_through_the_accept_loop(s);
  ASSERT_TRUE(s.wait_idle(1));
  ASSERT_TRUE(s.wait_idle(0));  // nothing came within the idle time
  serve_through_the_accept_loop(s);
}

TEST(MirrorConnectionThreads, StoppingEndsTheWaitingThreadsAndTheAcceptLoop) {
  Served s(4);
  serve_through_the_accept_loop(s);
  ASSERT_TRUE(s.wait_idle(1));
  s.server.threads->stop();
  EXPECT_TRUE(s.wait_idle(0));
  EXPECT_FALSE(s.server.threads->wait_until_none_waits());
  EXPECT_FALSE(mirror_accept_once(s.server));
}

// The connection's settings as its socket holds them: read and write time-outs in
// milliseconds and no-delay.
using Settings = std::tuple<long, long, int>;

std::optional<Settings> settings_of(int fd) {
  const auto timeout_ms = [fd](int option) -> std::optional<long> {
    timeval tv{};
    socklen_t length = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, option, &tv, &length) != 0) return std::nullopt;
    return static_cast<long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  };
  int no_delay = 0;
  socklen_t length = sizeof no_delay;
  const auto read = timeout_ms(SO_RCVTIMEO), write = timeout_ms(SO_SNDTIMEO);
  if (!read || !write || ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length) != 0) return std::nullopt;
  return Settings{*read, *write, no_delay != 0};
}

TEST(MirrorConnectionThreads, EveryConnectionHasItsTimeOutsAndNoDelayWhicheverThreadAcceptsIt) {
  MirrorTimeouts timeouts = quick_timeouts();
  timeouts.read = 7s;  // whole seconds: the system keeps time-outs in its own ticks
  timeouts.write = 9s;
  TestMirror mirror(4, timeouts);
  const Settings expected{7'000, 9'000, 1};
  // The first connection is the accept loop's; while it is served the second one starts a
  // thread too; the third comes to a waiting thread.
  RawClient first(mirror.port());
  expect_served(first);
  RawClient second(mirror.port());
  expect_served(second);
  for (const RawClient* client : {&first, &second}) {
    const auto fd = client->server_end();
    ASSERT_TRUE(fd);
    EXPECT_EQ(settings_of(*fd), expected);
  }
  ASSERT_TRUE(first.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(first.read_response());
  ASSERT_TRUE(mirror.wait_live_at_most(1));
  for (int i = 0; i < 500 && mirror.idle_threads() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(mirror.idle_threads(), 0u);
  RawClient third(mirror.port());
  expect_served(third);
  const auto fd = third.server_end();
  ASSERT_TRUE(fd);
  EXPECT_EQ(settings_of(*fd), expected);
}

}  // namespace
}  // namespace brenvik::mirror::test
