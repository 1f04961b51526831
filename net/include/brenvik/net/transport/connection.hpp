#pragma once
// One end of a channel-layer connection: the channels of one side, the packet sequence, the
// acknowledgements and the byte budget. It knows nothing of how its packets travel.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/net/transport/connection_settings.hpp"
#include "brenvik/net/transport/wire.hpp"

namespace brenvik::net::transport {

enum class Side : std::uint8_t { server, client };

// A connection whose reliable channels hold data and whose peer acknowledged none of it for this
// long ends: a peer that never acknowledges would otherwise have everything resent for as long
// as it keeps the connection alive.
inline constexpr Duration kAcknowledgementTimeout = std::chrono::seconds(10);
inline constexpr std::string_view kAcknowledgementTimeoutReason = "no acknowledgement for 10 s";

// Reliable content goes again when it has waited a resend time: the smoothed round trip plus four
// times its variation (at least kResendGranularity, an update or so), never less than the
// channel's resend time; kInitialResend until the first acknowledgement gives a round trip. So a
// long path does not get every packet twice.
inline constexpr Duration kInitialResend = std::chrono::seconds(1);
inline constexpr Duration kResendGranularity = std::chrono::milliseconds(50);

class Connection {
 public:
  // The server side sends on `server_channels` and receives on `client_channels`; the client
  // the other way round.
  Connection(const ConnectionSettings& settings, Side side);
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;

  // Advances the connection's clock; unreliable sliced messages that stayed incomplete for
  // kSliceLifetime are dropped, and a connection whose reliable data waited unacknowledged for
  // kAcknowledgementTimeout ends.
  void update(Duration elapsed);

  // Room for a message of `size` bytes on a sending channel (false for an unknown channel).
  bool can_send_message(std::uint8_t channel, std::size_t size) const;
  std::uint64_t available_memory(std::uint8_t channel) const;
  // Queues one message. An unreliable channel without room drops it; a reliable channel without
  // room, or an unknown channel, ends the connection.
  void send_message(std::uint8_t channel, Bytes message);
  // The next message received on a channel, in order on the reliable ones.
  std::optional<Bytes> receive_message(std::uint8_t channel);
  // Bytes that received messages hold on a channel: assembling, waiting for order or unread.
  std::uint64_t received_memory(std::uint8_t channel) const;
  // The work acknowledgements have cost so far: their runs decoded and the runs and sent
  // records walked. It grows with the size of each acknowledgement, never with its square.
  std::uint64_t acknowledgement_steps() const;
  // The smoothed round trip measured from acknowledgements; none before the first.
  std::optional<Duration> round_trip() const;
  // How long reliable content waits for its acknowledgement before it goes again (before the
  // channel's own lower bound).
  Duration resend_after() const;

  // Hands one received packet to the channels. A packet that fails to decode ends the
  // connection with the failure as the reason; nothing of it is applied.
  void process_packet(std::span<const std::uint8_t> packet);
  // The packets to send now: an acknowledgement when one is owed, then the channels in order,
  // at most `bytes_per_tick` bytes together.
  std::vector<Bytes> packets_to_send();

  bool is_disconnected() const { return reason_.has_value(); }
  const std::optional<std::string>& disconnect_reason() const { return reason_; }
  // Ends the connection; the first reason stays.
  void disconnect(std::string reason);

 private:
  struct Channels;
  std::unique_ptr<Channels> channels_;
  std::optional<std::string> reason_;
};

}  // namespace brenvik::net::transport
