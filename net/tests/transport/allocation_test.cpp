// What strangers and forged counts can make the transport allocate, measured by counting every
// allocation of the process while a check runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "support.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> allocated_bytes{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting) {
    ++allocations;
    allocated_bytes += size;
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brenvik::net::transport {
namespace {

struct Counted {
  Counted() {
    allocations = 0;
    allocated_bytes = 0;
    counting = true;
  }
  ~Counted() { counting = false; }
};

TEST(Allocation, PacketsFromUnknownAddressesAllocateNothing) {
  using namespace netcode;
  std::size_t replies = 0;
  Server server({std::chrono::seconds(1'700'000'000), 4, kProtocolId, {SocketAddress::v4(127, 0, 0, 1, 7777)}, kUnsecureKey},
                [&replies](const SocketAddress&, std::span<const std::uint8_t>) { ++replies; });
  Key key;
  key.fill(0x11);
  const std::array<std::uint8_t, 100> payload{};  // apart from the packet: a payload may not lie in the output
  std::array<std::uint8_t, kMaxPacketSize> packet{};
  const std::size_t size = write_packet(PayloadPacket{payload}, 3, kProtocolId, key, packet);
  const Bytes junk(1078, 0x05);
  const Bytes bad_request(1077, 0);
  Bytes foreign_request(1078, 0);  // right size, no version
  {
    Counted counted;
    for (std::uint16_t port = 1; port < 200; ++port) {
      const SocketAddress stranger = SocketAddress::v4(10, 0, 0, 1, port);
      (void)server.process(stranger, std::span(packet).first(size));
      (void)server.process(stranger, junk);
      (void)server.process(stranger, bad_request);
      (void)server.process(stranger, foreign_request);
    }
    EXPECT_EQ(allocations.load(), 0u);
  }
  // A request whose header passes but whose token does not open costs its error text, no more.
  RequestPacket forged;
  forged.expire_timestamp = 1'800'000'000;
  const RequestBytes request = write_request(forged);
  {
    Counted counted;
    for (std::uint16_t port = 1; port < 200; ++port) (void)server.process(SocketAddress::v4(10, 0, 0, 2, port), request);
    EXPECT_LE(allocations.load(), 199u * 2);
  }
  EXPECT_EQ(replies, 0u);
}

TEST(Allocation, AMillionSlicesAllocateNoMoreThanThePacket) {
  const Bytes piece(1200, 9);
  for (const bool reliable : {false, true}) {
    Connection connection(connection_config(), Side::server);
    Bytes packet;
    encode_channel_packet(Slice{reliable, 0, reliable ? kMessageChannel : kStateChannel, 0, 0, 1'000'000, piece}, packet);
    {
      Counted counted;
      connection.process_packet(packet);
      EXPECT_LT(allocated_bytes.load(), 4096u) << reliable;  // a reason text at most, never 1.2 GB
    }
    EXPECT_EQ(connection.is_disconnected(), reliable);
  }
}

TEST(Allocation, SliceClaimsAllocateWithTheBytesReceived) {
  // One 10-byte packet per channel claims a 4 MiB message; what it costs is its own slice and
  // the bookkeeping of one message, not the claim.
  Connection connection(connection_config(), Side::server);
  std::vector<Bytes> packets;
  for (const std::uint8_t channel : {kStateChannel, kMessageChannel, kBlobChannel}) {
    packets.emplace_back();
    encode_channel_packet(Slice{channel != kStateChannel, channel, channel, 0, 3494, 3495, test::hex("01")}, packets.back());
  }
  {
    Counted counted;
    for (const Bytes& packet : packets) connection.process_packet(packet);
    EXPECT_LT(allocated_bytes.load(), 4096u);
  }
  EXPECT_FALSE(connection.is_disconnected());
}

}  // namespace
}  // namespace brenvik::net::transport
