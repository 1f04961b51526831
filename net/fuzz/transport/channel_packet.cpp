// Channel packets arrive from every connected peer. A packet that decodes codes back to bytes
// that decode the same; a connection fed the packet keeps its bounds.
#include <cstdlib>

#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::transport;
  const std::span<const std::uint8_t> input(data, size);
  if (const auto packet = decode_channel_packet(input)) {
    Bytes bytes;
    encode_channel_packet(*packet, bytes);
    const auto again = decode_channel_packet(bytes);
    if (!again) std::abort();
    Bytes twice;
    encode_channel_packet(*again, twice);
    if (twice != bytes || bytes.size() > input.size()) std::abort();  // shortest varints only shrink
  }
  Connection connection(connection_config(), Side::server);
  connection.process_packet(input);
  connection.update(std::chrono::milliseconds(1));
  for (const std::uint8_t channel : {kStateChannel, kMessageChannel})
    if (connection.received_memory(channel) > 4u * 1024 * 1024) std::abort();
  (void)connection.packets_to_send();
  return 0;
}
