#pragma once
// The connection layer's byte layouts: netcode 1.02 connect tokens, challenge tokens and the
// seven packet types, sealed with libsodium's AEADs, and the replay window. Every integer is
// little-endian. The one departure from the standard: payloads of up to 1400 bytes (the
// channel layer's packets), where the standard stops at 1200.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "brenvik/net/transport/socket_address.hpp"

namespace brenvik::net::transport::netcode {

inline constexpr std::array<std::uint8_t, 13> kVersion = {'N', 'E', 'T', 'C', 'O', 'D', 'E', ' ',
                                                          '1', '.', '0', '2', 0};
// "BRENVI" in the six high bytes, then 0x00 0x0E.
inline constexpr std::uint64_t kProtocolId = 0x4252454E5649000EULL;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kMacSize = 16;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kUserDataSize = 256;
inline constexpr std::size_t kMaxTokenAddresses = 32;
inline constexpr std::size_t kPrivateTokenSize = 1024;
inline constexpr std::size_t kPrivatePlainSize = kPrivateTokenSize - kMacSize;  // 1008
inline constexpr std::size_t kPublicTokenSize = 2048;
inline constexpr std::size_t kChallengeTokenSize = 300;
inline constexpr std::size_t kChallengePlainSize = kChallengeTokenSize - kMacSize;  // 284
inline constexpr std::size_t kRequestSize = 1 + 13 + 8 + 8 + kNonceSize + kPrivateTokenSize;  // 1078
inline constexpr std::size_t kMaxPayload = 1400;
inline constexpr std::size_t kMaxPacketSize = 1 + 8 + kMaxPayload + kMacSize;  // 1425
inline constexpr std::size_t kMaxClients = 1024;
inline constexpr std::uint64_t kReplayWindow = 256;
inline constexpr int kDisconnectRepeats = 10;
inline constexpr Duration kSendInterval = std::chrono::milliseconds(100);  // requests, keep-alives

using Key = std::array<std::uint8_t, kKeySize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using UserData = std::array<std::uint8_t, kUserDataSize>;
using SealedPrivateToken = std::array<std::uint8_t, kPrivateTokenSize>;
using SealedChallengeToken = std::array<std::uint8_t, kChallengeTokenSize>;

// The key that seals connect tokens in unsecure mode, shared by the server and every client:
// 32 zero bytes by default (a setting of the server and the client, not a secret).
inline constexpr Key kUnsecureKey{};

struct ConnectTokenPrivate {
  std::uint64_t client_id = 0;
  std::int32_t timeout_seconds = 0;  // 0 or below: no time-outs
  std::vector<SocketAddress> server_addresses;  // 1 to 32
  Key client_to_server_key{};
  Key server_to_client_key{};
  UserData user_data{};
  bool operator==(const ConnectTokenPrivate&) const = default;
};

// The public form that a client connects with.
struct ConnectToken {
  std::uint64_t protocol_id = kProtocolId;
  std::uint64_t create_timestamp = 0;  // seconds since the UNIX epoch
  std::uint64_t expire_timestamp = 0;
  Nonce nonce{};
  SealedPrivateToken private_data{};
  std::int32_t timeout_seconds = 0;
  std::vector<SocketAddress> server_addresses;
  Key client_to_server_key{};
  Key server_to_client_key{};
  bool operator==(const ConnectToken&) const = default;
};

using PrivatePlain = std::array<std::uint8_t, kPrivatePlainSize>;
PrivatePlain write_private_token(const ConnectTokenPrivate& token);
// Refuses an address count outside 1-32 and an address type other than 1 or 2.
core::Result<ConnectTokenPrivate> read_private_token(std::span<const std::uint8_t, kPrivatePlainSize> plain);
// XChaCha20-Poly1305 under `key`, the token's nonce, and as associated data the version, the
// protocol id and the expire timestamp (29 bytes).
SealedPrivateToken seal_private_token(const PrivatePlain& plain, std::uint64_t protocol_id,
                                      std::uint64_t expire_timestamp, const Nonce& nonce, const Key& key);
core::Result<ConnectTokenPrivate> open_private_token(std::span<const std::uint8_t, kPrivateTokenSize> sealed,
                                                     std::uint64_t protocol_id, std::uint64_t expire_timestamp,
                                                     const Nonce& nonce, const Key& key);

using PublicToken = std::array<std::uint8_t, kPublicTokenSize>;
PublicToken write_public_token(const ConnectToken& token);
// Refuses a size other than 2048, another version, a bad address list and create > expire.
core::Result<ConnectToken> read_public_token(std::span<const std::uint8_t> bytes);

// What a client makes for itself in unsecure mode: a fresh random nonce and pair of keys, the
// private part sealed with `private_key`.
struct UnsecureTokenSettings {
  std::uint64_t protocol_id = kProtocolId;
  std::uint64_t client_id = 0;
  Duration current_time{0};  // since the UNIX epoch
  std::uint64_t lifetime_seconds = 300;
  std::int32_t timeout_seconds = 15;
  std::vector<SocketAddress> server_addresses;
  Key private_key = kUnsecureKey;
  UserData user_data{};
};
ConnectToken make_unsecure_token(const UnsecureTokenSettings& settings);

struct ChallengeToken {
  std::uint64_t client_id = 0;
  UserData user_data{};
  bool operator==(const ChallengeToken&) const = default;
};
// ChaCha20-Poly1305 under the server's challenge key; nonce: 4 zero bytes and the sequence.
SealedChallengeToken seal_challenge_token(const ChallengeToken& token, std::uint64_t sequence, const Key& key);
core::Result<ChallengeToken> open_challenge_token(std::span<const std::uint8_t, kChallengeTokenSize> sealed,
                                                  std::uint64_t sequence, const Key& key);

enum class PacketType : std::uint8_t { request, denied, challenge, response, keep_alive, payload, disconnect };

struct RequestPacket {
  std::uint64_t protocol_id = kProtocolId;
  std::uint64_t expire_timestamp = 0;
  Nonce nonce{};
  SealedPrivateToken private_data{};
};
struct DeniedPacket {};
struct ChallengePacket {
  std::uint64_t token_sequence = 0;
  SealedChallengeToken token{};
};
struct ResponsePacket {
  std::uint64_t token_sequence = 0;
  SealedChallengeToken token{};
};
struct KeepAlivePacket {
  std::uint32_t client_index = 0;
  std::uint32_t max_clients = 0;
};
struct PayloadPacket {
  std::span<const std::uint8_t> payload;  // 1 to kMaxPayload bytes
};
struct DisconnectPacket {};

// The encrypted packets (every type but the request).
using Packet = std::variant<DeniedPacket, ChallengePacket, ResponsePacket, KeepAlivePacket, PayloadPacket,
                            DisconnectPacket>;
PacketType packet_type(const Packet& packet);

using RequestBytes = std::array<std::uint8_t, kRequestSize>;
RequestBytes write_request(const RequestPacket& request);
// Only a packet of exactly 1078 bytes with prefix 0, this version and `protocol_id` passes.
core::Result<RequestPacket> read_request(std::span<const std::uint8_t> bytes, std::uint64_t protocol_id);

// Writes prefix, sequence and sealed body into `out` (at least kMaxPacketSize bytes); returns
// the packet's size. Associated data: version, protocol id, prefix byte; nonce: 4 zero bytes and
// the sequence. The packet's bytes (a payload, a token) must not lie in `out`.
std::size_t write_packet(const Packet& packet, std::uint64_t sequence, std::uint64_t protocol_id, const Key& key,
                         std::span<std::uint8_t> out);

// Newest sequence seen and a window of 256 below it: older and repeated sequences are refused.
class ReplayWindow {
 public:
  bool already_received(std::uint64_t sequence) const;
  void advance(std::uint64_t sequence);

 private:
  std::uint64_t newest_ = 0;
  std::array<std::uint64_t, kReplayWindow> seen_ = empty();
  static std::array<std::uint64_t, kReplayWindow> empty() {
    std::array<std::uint64_t, kReplayWindow> a;
    a.fill(UINT64_MAX);
    return a;
  }
};

enum class Role : std::uint8_t { server, client };

struct ReadPacket {
  Packet packet;
  std::uint64_t sequence = 0;
};
// Reads one encrypted packet; refusals in the standard's order: size, type, a type the role does
// not take, sequence bytes, size again, replay (keep-alive, payload and disconnect, when a window
// is given), decryption; only then is the window advanced and the body size checked. A payload
// views `plain` (at least kMaxPayload bytes).
core::Result<ReadPacket> read_packet(std::span<const std::uint8_t> bytes, std::uint64_t protocol_id, const Key& key,
                                     Role role, ReplayWindow* replay, std::span<std::uint8_t> plain);

// A count of seconds from a token as a Duration. Tokens may name times up to 2^64 seconds
// away, far beyond a Duration: the count is capped at a century, so that sums with the clock
// stay inside a Duration.
Duration token_seconds(std::uint64_t seconds);

// Makes sure libsodium is set up (once per process).
void init_sodium();

}  // namespace brenvik::net::transport::netcode
