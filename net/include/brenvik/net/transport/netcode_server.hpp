#pragma once
// The server side of the connection layer in unsecure mode, as a state machine over datagrams:
// it reads what arrives from an address, answers through the send function, and reports
// connections, payloads and disconnections. No socket of its own.

#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/wire.hpp"

namespace brenvik::core {
class WorkerPool;
}

namespace brenvik::net::transport::netcode {

using SendFn = std::function<void(const SocketAddress&, std::span<const std::uint8_t>)>;

// Handshakes waiting for their response: at most this many, this many from one host (one IP
// address, whatever the port), and each for at most kPendingLifetime whatever its token says,
// so that a flood of valid requests cannot keep new players out. A host at its limit has its
// further requests dropped before anything of them is decrypted (its clients ask again every
// 100 ms); a full table gives up its oldest handshake for the new one. Finding, renewing and
// evicting an entry take constant time, however full the table.
inline constexpr std::size_t kMaxPending = 1024;
inline constexpr std::size_t kMaxPendingPerHost = 8;
// Connection requests opened between two updates (those that pass the cheap checks and the
// host's limit); later ones are dropped unopened, so that a flood of valid requests costs each
// tick a bounded share (a client asks again every 100 ms).
inline constexpr std::size_t kRequestsPerUpdate = 512;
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
  // The same for every payload of every client in `clients` (distinct ids), one client after
  // another in that order: the datagrams leave through the send function in the order and with
  // the bytes of send_payload calls in that order. With a pool, each client's payloads are got
  // (payloads_of(i) for clients[i]) and sealed on the pool's threads, which touch no state of
  // another client; the send function is called by one thread at a time, in that order, while
  // later clients still seal (so it may run on a pool thread). An exception from payloads_of
  // reaches the caller; over the pool, it does so after every datagram already sealed was sent.
  using PayloadsOf = std::function<std::vector<Bytes>(std::size_t)>;
  void send_payloads(std::span<const std::uint64_t> clients, const PayloadsOf& payloads_of, core::WorkerPool* pool);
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
    std::int32_t timeout_seconds = 0;
    std::list<SocketAddress>::iterator order;  // its place in pending_order_
  };
  struct MacHash {
    std::size_t operator()(const std::array<std::uint8_t, kMacSize>& mac) const {
      std::uint64_t h;
      std::memcpy(&h, mac.data(), sizeof h);  // a MAC's bytes are as good as random
      return static_cast<std::size_t>(h);
    }
  };
  static constexpr std::size_t kTokenHistory = 2048;

  void process_request(const SocketAddress& from, std::span<const std::uint8_t> datagram);
  ServerEvent process_from_pending(const SocketAddress& from, std::span<const std::uint8_t> datagram);
  ServerEvent process_from_client(std::size_t slot, std::span<const std::uint8_t> datagram);
  bool token_use_allowed(const SealedPrivateToken& token, const SocketAddress& from);
  void add_pending(const SocketAddress& from, Pending pending);
  void forget_pending(std::unordered_map<SocketAddress, Pending>::iterator pending);
  void send_global(const SocketAddress& to, const Packet& packet, const Key& key);
  void send_to_client(Client& client, const Packet& packet);
  // Writes the client's next packet into `into` (at least kMaxPacketSize bytes) and counts it
  // sent: the client's sequence moves on and its keep-alive waits another interval.
  std::size_t seal_for(Client& client, const Packet& packet, std::span<std::uint8_t> into);
  // A client's datagrams sealed and kept for sending: their bytes one after another.
  struct Sealed {
    const SocketAddress* to = nullptr;
    Bytes bytes;
    std::vector<std::uint16_t> sizes;
  };
  // What send_payload sends for each of `payloads`, sealed into `out` and not sent. It reads and
  // writes only this client's record, so calls for distinct clients may run at once.
  void seal_payloads(std::uint64_t client_id, std::span<const Bytes> payloads, Sealed& out);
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
  std::list<SocketAddress> pending_order_;  // by latest request, the oldest first
  // Pending handshakes of each host (an address with port 0), at most kMaxPendingPerHost.
  std::unordered_map<SocketAddress, std::size_t> pending_per_host_;
  std::size_t requests_since_update_ = 0;
  // The MACs of the latest kTokenHistory tokens and the address each came from; the ring says
  // which to forget next.
  std::unordered_map<std::array<std::uint8_t, kMacSize>, SocketAddress, MacHash> token_uses_;
  std::vector<std::optional<std::array<std::uint8_t, kMacSize>>> token_ring_;
  std::size_t next_token_use_ = 0;
  std::array<std::uint8_t, kMaxPacketSize> out_{};
  std::array<std::uint8_t, kMaxPayload> plain_{};
};

}  // namespace brenvik::net::transport::netcode
