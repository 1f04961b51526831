// The list of connections waiting for a request head: the longest waiting is ended first, and an
// ended wait is off the list for good.

#include "brenvik/mirror/lib/waiting_heads.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace brenvik::mirror {
namespace {

// Both ends of a connected pair of sockets, closed when it goes.
struct SocketPair {
  std::array<int, 2> fds{-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0); }
  ~SocketPair() {
    for (int fd : fds) ::close(fd);
  }
  // Whether the far end sees the end of the stream (the near end was shut down).
  bool far_end_closed() const {
    char byte;
    return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
};

TEST(WaitingHeads, TheLongestWaitingIsEndedFirst) {
  WaitingHeads heads;
  SocketPair a, b, c;
  auto wait_a = std::make_unique<WaitingHeads::Wait>(heads, a.fds[0]);
  auto wait_b = std::make_unique<WaitingHeads::Wait>(heads, b.fds[0]);
  auto wait_c = std::make_unique<WaitingHeads::Wait>(heads, c.fds[0]);
  EXPECT_EQ(heads.count(), 3u);

  ASSERT_TRUE(heads.evict_oldest());
  EXPECT_TRUE(a.far_end_closed());
  EXPECT_FALSE(b.far_end_closed());
  EXPECT_FALSE(wait_a->end());  // its connection must end now
  EXPECT_EQ(heads.count(), 2u);

  EXPECT_TRUE(wait_b->end());  // its head came: it is answered, off the list
  EXPECT_EQ(heads.count(), 1u);
  ASSERT_TRUE(heads.evict_oldest());
  EXPECT_TRUE(c.far_end_closed());
  EXPECT_FALSE(b.far_end_closed());
  EXPECT_FALSE(wait_c->end());
  EXPECT_FALSE(heads.evict_oldest());  // none waits
  EXPECT_EQ(heads.count(), 0u);

  // A wait that goes without an explicit end leaves the list too.
  {
    WaitingHeads::Wait again(heads, b.fds[0]);
    EXPECT_EQ(heads.count(), 1u);
  }
  EXPECT_EQ(heads.count(), 0u);
  EXPECT_FALSE(heads.evict_oldest());
  EXPECT_FALSE(b.far_end_closed());
}

}  // namespace
}  // namespace brenvik::mirror
