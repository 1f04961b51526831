#pragma once
// The server side of the connection layer in unsecure mode, as a state machine over datagrams:
// it reads what arrives from an address, answers through the send function, and reports
// connections, payloads and disconnections. No socket of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brenvik/net/transport/netcode.hpp"

namespace brenvik::net::transport::netcode {

using SendFn = std::function<void(const SocketAddress&, std::span<const std::uint8_t>)>;

// Handshakes waiting for their response: at most this many, this many from one host (one IP
// address, whatever the port), and each for at most kPendingLifetime whatever its token says,
// so that a flood of valid requests cannot keep new players out. A host at its limit has its
// further requests dropped (its clients ask again every 100 ms); a full table gives up its
// oldest handshake for the new one.
inline constexpr std::size_t kMaxPending = 1024;
inline constexpr std::size_t kMaxPendingPerHost = 8;
inline constexpr Duration kPendingLifetime = std::chrono::seconds(5);
// The server's own bound on a connected client's silence. A client writes its time-out into its
// own token, so the token can only shorten this, never lengthen or switch it off: a client that
// vanishes frees its slot within this time whatever its token says.
inline constexpr Duration kServerSilenceTimeout = std::chrono::seconds(15);

struct ServerSettings {
  Duration current_time{0};  // since the UNIX epoch
  std::uint64_t max_clients = 0;  // at most kMaxClients
  std::uint64_t protocol_id = kProtocolId;
  std::vector<SocketAddress> public_addresses;
  Key private_key = kUnsecureKey;
  Duration silence_timeout = kServerSilenceTimeout;
};

struct Connected {
  std::uint64_t client_id = 0;
};
struct Received {
  std::uint64_t client_id = 0;
  std::span<const std::uint8_t> payload;  // valid until the next call
};
struct Disconnected {
  std::uint64_t client_id = 0;
  std::string reason;
};
using ServerEvent = std::variant<std::monostate, Connected, Received, Disconnected>;

class Server {
 public:
  // The challenge key comes from the system's random source. The caller checked max_clients.
  Server(ServerSettings settings, SendFn send);

  // What one datagram from `from` means; anything that does not pass is dropped silently.
  ServerEvent process(const SocketAddress& from, std::span<const std::uint8_t> datagram);
  // Advances the clock: sends keep-alives to quiet clients, forgets stale pending handshakes and
  // ends clients that were silent for their time-out.
  std::vector<Disconnected> update(Duration elapsed);

  // Sends one payload (a keep-alive first while the client has not confirmed); false for an
  // unknown client.
  bool send_payload(std::uint64_t client_id, std::span<const std::uint8_t> payload);
  // Tells the client with redundant disconnect packets and forgets it.
  void disconnect(std::uint64_t client_id);
  void disconnect_all();

  bool is_connected(std::uint64_t client_id) const { return by_id_.contains(client_id); }
  std::size_t connected_clients() const { return by_id_.size(); }
  std::optional<SocketAddress> client_address(std::uint64_t client_id) const;
  const std::vector<SocketAddress>& public_addresses() const { return settings_.public_addresses; }

 private:
  struct Client {
    std::uint64_t client_id = 0;
    SocketAddress address;
    Key send_key{}, receive_key{};
    std::uint64_t sequence = 0;
    ReplayWindow replay;
    Duration last_receive{0}, last_send{0};
    std::int32_t timeout_seconds = 0;
    bool confirmed = false;
    UserData user_data{};
  };
  // An address that passed the request check: its keys until it answers the challenge.
  struct Pending {
    Key send_key{}, receive_key{};
    Duration expires{0};
    Duration requested{0};  // its latest request
    std::int32_t timeout_seconds = 0;
  };
  struct TokenUse {
    std::array<std::uint8_t, kMacSize> mac{};
    SocketAddress address;
    bool used = false;
  };
  static constexpr std::size_t kTokenHistory = 2048;

  void process_request(const SocketAddress& from, std::span<const std::uint8_t> datagram);
  ServerEvent process_from_pending(const SocketAddress& from, std::span<const std::uint8_t> datagram);
  ServerEvent process_from_client(std::size_t slot, std::span<const std::uint8_t> datagram);
  bool token_use_allowed(const SealedPrivateToken& token, const SocketAddress& from);
  // False when the host of `from` has its most pending handshakes.
  bool make_room_for_pending(const SocketAddress& from);
  void forget_pending(std::unordered_map<SocketAddress, Pending>::iterator pending);
  void send_global(const SocketAddress& to, const Packet& packet, const Key& key);
  void send_to_client(Client& client, const Packet& packet);
  void send_keep_alive(Client& client, std::size_t slot);
  void forget(std::size_t slot);
  std::uint64_t now_seconds() const;

  ServerSettings settings_;
  SendFn send_;
  Duration now_;
  Key challenge_key_{};
  std::uint64_t challenge_sequence_ = 0;
  std::uint64_t global_sequence_ = std::uint64_t{1} << 63;
  std::vector<std::optional<Client>> slots_;
  std::unordered_map<SocketAddress, std::size_t> by_address_;
  std::unordered_map<std::uint64_t, std::size_t> by_id_;
  std::unordered_map<SocketAddress, Pending> pending_;
  // The pending addresses of each host (an address with port 0), at most kMaxPendingPerHost.
  std::unordered_map<SocketAddress, std::vector<SocketAddress>> pending_by_host_;
  std::vector<TokenUse> token_uses_;
  std::size_t next_token_use_ = 0;
  std::array<std::uint8_t, kMaxPacketSize> out_{};
  std::array<std::uint8_t, kMaxPayload> plain_{};
};

}  // namespace brenvik::net::transport::netcode
