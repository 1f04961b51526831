// The socket's batched calls on loopback: more datagrams than one batch, their sizes and
// senders, and a datagram longer than its buffer.
#include <poll.h>

#include <gtest/gtest.h>

#include "brenvik/net/transport/udp_socket.hpp"
#include "support.hpp"

namespace brenvik::net::transport {
namespace {

void wait_readable(const UdpSocket& socket) {
  pollfd fd{socket.fd(), POLLIN, 0};
  ::poll(&fd, 1, 100);
}

TEST(UdpSocket, BatchedSendsAndReceivesCarryEveryDatagram) {
  UdpSocket sender = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0)).value();
  UdpSocket receiver = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0)).value();
  ASSERT_TRUE(receiver.set_nonblocking());
  const SocketAddress to = receiver.local_address().value();
  const SocketAddress from = sender.local_address().value();
  // 150 datagrams of sizes 1 to 150, and one of 3000 bytes: three batches.
  std::vector<Bytes> payloads;
  for (std::size_t i = 1; i <= 150; ++i) payloads.push_back(test::pattern(i, static_cast<std::uint8_t>(i)));
  payloads.push_back(test::pattern(3000));
  std::vector<OutgoingDatagram> out;
  for (const Bytes& p : payloads) out.push_back({to, p});
  ASSERT_TRUE(sender.send_many(out));

  constexpr std::size_t kStride = 2000;
  std::vector<std::uint8_t> buffers(kStride * kDatagramBatch);
  std::array<Datagram, kDatagramBatch> got{};
  std::vector<Bytes> received;
  for (int attempt = 0; attempt < 50 && received.size() < payloads.size(); ++attempt) {
    wait_readable(receiver);
    const std::size_t count = receiver.receive_many(buffers, kStride, got).value();
    EXPECT_LE(count, kDatagramBatch);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(got[i].from, from);
      const std::size_t kept = std::min(got[i].size, kStride);
      Bytes bytes(buffers.begin() + static_cast<std::ptrdiff_t>(i * kStride),
                  buffers.begin() + static_cast<std::ptrdiff_t>(i * kStride + kept));
      if (got[i].size > kStride) bytes.resize(got[i].size);  // cut: only the size is known
      received.push_back(std::move(bytes));
    }
  }
  ASSERT_EQ(received.size(), payloads.size());
  for (std::size_t i = 0; i < 150; ++i) EXPECT_EQ(received[i], payloads[i]) << i;
  EXPECT_EQ(received[150].size(), 3000u);  // its size is reported beyond the 2000-byte buffer
  EXPECT_EQ(receiver.receive_many(buffers, kStride, got).value(), 0u);
}

}  // namespace
}  // namespace brenvik::net::transport
