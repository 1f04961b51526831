// Channel packets arrive from every connected peer. A packet that decodes codes back to bytes
// that decode the same; an acknowledgement read straight into its runs is refused, or gives the
// runs, exactly as the whole decoder's; a connection fed the packet keeps its bounds.
#include <algorithm>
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
  if (!input.empty() && input[0] == static_cast<std::uint8_t>(ChannelPacketType::ack)) {
    constexpr std::uint64_t kNewest = 3000, kWindow = 256;
    const auto whole = decode_channel_packet(input);
    const auto runs = decode_ack_runs(input, kNewest, kWindow);
    if (whole.has_value() != runs.has_value()) std::abort();
    if (!whole && whole.error().message() != runs.error().message()) std::abort();
    if (whole) {
      const Ack& ack = std::get<Ack>(*whole);
      const std::uint64_t largest = std::min(ack.largest, kNewest);
      const std::uint64_t lowest = largest >= kWindow - 1 ? largest - (kWindow - 1) : 0;
      if (runs->sequence != ack.sequence || runs->largest != ack.largest || runs->runs != ack_runs(ack, lowest))
        std::abort();
    }
  }
  Connection connection(connection_config(), Side::server);
  connection.process_packet(input);
  connection.update(std::chrono::milliseconds(1));
  for (const std::uint8_t channel : {kStateChannel, kMessageChannel})
    if (connection.received_memory(channel) > 4u * 1024 * 1024) std::abort();
  (void)connection.packets_to_send();
  return 0;
}
