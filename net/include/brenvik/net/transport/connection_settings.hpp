#pragma once
// The channel layout that the server and every client share: three channels, their delivery,
// resend time and memory limit, and the per-update byte budget of a connection.

#include <chrono>
#include <cstdint>
#include <vector>

namespace brenvik::net::transport {

using Duration = std::chrono::nanoseconds;

enum class Delivery : std::uint8_t { unreliable, reliable_ordered };

struct ChannelSettings {
  std::uint8_t id = 0;
  Delivery delivery = Delivery::unreliable;
  Duration resend_time{0};        // reliable channels: a message not acknowledged in this time goes again
  std::uint64_t max_memory = 0;   // bytes of queued or unacknowledged messages the channel may hold
  bool operator==(const ChannelSettings&) const = default;
};

struct ConnectionSettings {
  std::uint64_t bytes_per_tick = 0;  // the most bytes of packets a connection sends per update
  std::vector<ChannelSettings> server_channels;
  std::vector<ChannelSettings> client_channels;
  bool operator==(const ConnectionSettings&) const = default;
};

inline constexpr std::uint8_t kStateChannel = 0;    // ClientState up, Snapshot down
inline constexpr std::uint8_t kMessageChannel = 1;  // ClientMessage up, ServerMessage down
inline constexpr std::uint8_t kBlobChannel = 2;     // blob pieces down

// The game's settings: 60,000 bytes per update; channel 0 unreliable, channels 1 and 2 reliable
// and ordered with a 250 ms resend time; 4 MiB per channel; the same list on both sides.
ConnectionSettings connection_config();

}  // namespace brenvik::net::transport
