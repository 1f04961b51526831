/*
 * Builds connection settings whose two channel lists are the same: unreliable state, then reliable
 * ordered messages and blobs with a 250 ms resend time, at 4 MiB a channel.
 */
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::transport {

ConnectionSettings connection_config() {
  constexpr std::uint64_t kChannelMemory = 4 * 1024 * 1024;
  constexpr Duration kResend = std::chrono::milliseconds(250);
  const std::vector<ChannelSettings> channels = {
      {kStateChannel, Delivery::unreliable, Duration{0}, kChannelMemory},
      {kMessageChannel, Delivery::reliable_ordered, kResend, kChannelMemory},
      {kBlobChannel, Delivery::reliable_ordered, kResend, kChannelMemory},
  };
  return ConnectionSettings{60'000, channels, channels};
}

}  // namespace brenvik::net::transport
