// Every datagram that reaches the server's socket goes through these readers first: the
// request, the encrypted packets of both roles, the tokens, and the server's state machine.
// Encrypted inputs are sealed with the fixed test key of 32 bytes of 0x11.
#include <cstdlib>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::transport;
  using namespace brenvik::net::transport::netcode;
  const std::span<const std::uint8_t> input(data, size);
  Key key;
  key.fill(0x11);
  std::array<std::uint8_t, kMaxPayload> plain{};
  ReplayWindow window;
  (void)read_request(input, kProtocolId);
  for (const Role role : {Role::server, Role::client}) {
    const auto read = read_packet(input, kProtocolId, key, role, &window, plain);
    if (read && packet_type(read->packet) == PacketType::payload &&
        std::get<PayloadPacket>(read->packet).payload.size() > kMaxPayload)
      std::abort();
  }
  (void)read_public_token(input);
  if (size >= kPrivatePlainSize) (void)read_private_token(input.first<kPrivatePlainSize>());

  // A server with one slot hears the datagram from a stranger: whatever it answers is no larger
  // than what it was sent.
  std::size_t largest_reply = 0;
  Server server({std::chrono::seconds(1'700'000'000), 1, kProtocolId, {SocketAddress::v4(127, 0, 0, 1, 7777)}, kUnsecureKey},
                [&largest_reply](const SocketAddress&, std::span<const std::uint8_t> bytes) {
                  largest_reply = std::max(largest_reply, bytes.size());
                });
  (void)server.process(SocketAddress::v4(127, 0, 0, 1, 40000), input);
  if (largest_reply > size) std::abort();
  return 0;
}
