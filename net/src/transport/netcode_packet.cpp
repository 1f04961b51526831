/*
 * Turns packets into datagrams and back. A request has a fixed size and an unsealed header; the
 * other packets are a prefix byte, a sequence number of one to eight bytes and a body sealed with
 * ChaCha20-Poly1305. Writer and reader build the nonce and associated data with the same helpers,
 * and any difference between the two sides makes decryption fail. read_packet runs its cheap
 * checks before decrypting, and moves the replay window only afterwards.
 */
#include <sodium.h>

#include "brenvik/net/transport/netcode.hpp"
#include "le_writer.hpp"

namespace brenvik::net::transport::netcode {

namespace {

using core::Result;

// Counts the bytes left once high zero bytes are dropped: 0 and 255 take one, 256 takes two. The n
// < 8 test comes first because a shift by 64 would be undefined.
std::size_t sequence_bytes(std::uint64_t sequence) {
  std::size_t n = 1;
  while (n < 8 && (sequence >> (8 * n)) != 0) ++n;
  return n;
}

// Four zero bytes, then the sequence in eight. The nonce depends on nothing else, so a key must
// not seal two packets under the same sequence.
std::array<std::uint8_t, 12> packet_nonce(std::uint64_t sequence) {
  std::array<std::uint8_t, 12> nonce{};
  LeWriter(nonce.data() + 4).u64(sequence);
  return nonce;
}

// Authenticated but not sent: a packet with a changed prefix, or one sealed for another protocol
// id, does not decrypt.
std::array<std::uint8_t, 22> packet_associated_data(std::uint64_t protocol_id, std::uint8_t prefix) {
  std::array<std::uint8_t, 22> ad{};
  LeWriter out(ad.data());
  out.bytes(kVersion);
  out.u64(protocol_id);
  out.u8(prefix);
  return ad;
}

// The plaintext body of a packet; returns its size.
std::size_t write_body(const Packet& packet, std::uint8_t* out) {
  // Denied and disconnect packets match no branch and so get an empty body, which read_body
  // insists on.
  LeWriter w(out);
  std::visit(
      [&w](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ChallengePacket> || std::is_same_v<T, ResponsePacket>) {
          w.u64(p.token_sequence);
          w.bytes(p.token);
        } else if constexpr (std::is_same_v<T, KeepAlivePacket>) {
          w.u32(p.client_index);
          w.u32(p.max_clients);
        } else if constexpr (std::is_same_v<T, PayloadPacket>) {
          w.bytes(p.payload);
        }
      },
      packet);
  return static_cast<std::size_t>(w.position() - out);
}

bool role_takes(Role role, PacketType type) {
  if (role == Role::server) return type != PacketType::challenge && type != PacketType::denied;
  return type != PacketType::request && type != PacketType::response;
}

// Challenges and denials are numbered by the server's global_sequence_, keep-alives and payloads
// by a counter per client. In one shared window, numbers from one counter could make those from
// the other look old.
bool replay_protected(PacketType type) {
  return type == PacketType::keep_alive || type == PacketType::payload || type == PacketType::disconnect;
}

Result<Packet> read_body(PacketType type, std::span<const std::uint8_t> body) {
  auto token_packet = [&body]<class T>() -> Result<Packet> {
    if (body.size() != 8 + kChallengeTokenSize) return core::fail("wrong body size");
    T packet;
    packet.token_sequence = core::load_le<std::uint64_t>(body.data());
    std::copy_n(body.begin() + 8, kChallengeTokenSize, packet.token.begin());
    return packet;
  };
  switch (type) {
    case PacketType::denied:
      if (!body.empty()) return core::fail("wrong body size");
      return DeniedPacket{};
    case PacketType::challenge: return token_packet.template operator()<ChallengePacket>();
    case PacketType::response: return token_packet.template operator()<ResponsePacket>();
    case PacketType::keep_alive:
      if (body.size() != 8) return core::fail("wrong body size");
      return KeepAlivePacket{core::load_le<std::uint32_t>(body.data()), core::load_le<std::uint32_t>(body.data() + 4)};
    case PacketType::payload:
      if (body.empty() || body.size() > kMaxPayload) return core::fail("wrong body size");
      // The packet views body without copying, so it lives no longer than the caller's plain
      // buffer.
      return PayloadPacket{body};
    case PacketType::disconnect:
      if (!body.empty()) return core::fail("wrong body size");
      return DisconnectPacket{};
    case PacketType::request: break;
  }
  return core::fail("invalid packet type");
}

}  // namespace

// The variant has no request, whose number is 0, so its first alternative is type 1. Reordering
// the alternatives would change the numbers on the wire.
PacketType packet_type(const Packet& packet) { return static_cast<PacketType>(packet.index() + 1); }

RequestBytes write_request(const RequestPacket& request) {
  RequestBytes bytes{};
  LeWriter out(bytes.data());
  // A zero first byte marks a request. Sealed packets cannot start with it, because their high
  // four bits hold a sequence length of at least one.
  out.u8(0);
  out.bytes(kVersion);
  out.u64(request.protocol_id);
  out.u64(request.expire_timestamp);
  out.bytes(request.nonce);
  out.bytes(request.private_data);
  return bytes;
}

Result<RequestPacket> read_request(std::span<const std::uint8_t> bytes, std::uint64_t protocol_id) {
  // The exact size is settled first, which keeps the fixed offsets below within the datagram.
  if (bytes.size() != kRequestSize) return core::fail("a request is {} bytes, not {}", kRequestSize, bytes.size());
  if (bytes[0] != 0) return core::fail("not a request");
  if (!std::equal(kVersion.begin(), kVersion.end(), bytes.begin() + 1)) return core::fail("request of another version");
  RequestPacket request;
  const std::uint8_t* p = bytes.data() + 1 + kVersion.size();
  request.protocol_id = core::load_le<std::uint64_t>(p);
  if (request.protocol_id != protocol_id) return core::fail("request of another protocol id");
  request.expire_timestamp = core::load_le<std::uint64_t>(p + 8);
  std::copy_n(p + 16, kNonceSize, request.nonce.begin());
  std::copy_n(p + 16 + kNonceSize, kPrivateTokenSize, request.private_data.begin());
  return request;
}

// Seals the body in place, so out needs room for the prefix, the sequence, the body and the MAC
// that encryption appends.
std::size_t write_packet(const Packet& packet, std::uint64_t sequence, std::uint64_t protocol_id, const Key& key,
                         std::span<std::uint8_t> out) {
  init_sodium();
  const std::size_t seq_bytes = sequence_bytes(sequence);
  // Type 5 with sequence 300 gives two sequence bytes and prefix 0x25, followed by 0x2C and 0x01.
  const auto prefix = static_cast<std::uint8_t>(static_cast<std::uint8_t>(packet_type(packet)) | (seq_bytes << 4));
  out[0] = prefix;
  for (std::size_t i = 0; i < seq_bytes; ++i) out[1 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  std::uint8_t* body = out.data() + 1 + seq_bytes;
  const std::size_t body_size = write_body(packet, body);
  const auto ad = packet_associated_data(protocol_id, prefix);
  const auto nonce = packet_nonce(sequence);
  unsigned long long sealed = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(body, &sealed, body, body_size, ad.data(), ad.size(), nullptr,
                                            nonce.data(), key.data());
  return 1 + seq_bytes + static_cast<std::size_t>(sealed);
}

bool ReplayWindow::already_received(std::uint64_t sequence) const {
  // With newest_ at kReplayWindow + 10, sequences 0 to 10 are refused. The first test keeps the
  // subtraction from wrapping.
  if (newest_ >= kReplayWindow && sequence <= newest_ - kReplayWindow) return true;  // too old
  const std::uint64_t seen = seen_[sequence % kReplayWindow];
  // UINT64_MAX marks an unused entry. Numbers a whole window apart share an entry, so a larger one
  // found here means this sequence has been overtaken.
  return seen != UINT64_MAX && seen >= sequence;
}

// A late packet still inside the window marks its entry without moving newest_ back.
void ReplayWindow::advance(std::uint64_t sequence) {
  if (sequence > newest_) newest_ = sequence;
  seen_[sequence % kReplayWindow] = sequence;
}

Result<ReadPacket> read_packet(std::span<const std::uint8_t> bytes, std::uint64_t protocol_id, const Key& key,
                               Role role, ReplayWindow* replay, std::span<std::uint8_t> plain) {
  init_sodium();
  if (bytes.size() < 1 + 1 + kMacSize) return core::fail("packet too small");
  const std::uint8_t prefix = bytes[0];
  const std::uint8_t type_number = prefix & 0x0F;
  if (type_number >= 7) return core::fail("invalid packet type");
  const auto type = static_cast<PacketType>(type_number);
  if (type == PacketType::request || !role_takes(role, type)) return core::fail("packet type not taken here");
  const std::size_t seq_bytes = prefix >> 4;
  if (seq_bytes < 1 || seq_bytes > 8) return core::fail("invalid sequence bytes");
  // Checked again with the real sequence length, so that subtracting kMacSize below cannot wrap.
  if (bytes.size() < 1 + seq_bytes + kMacSize) return core::fail("packet too small");
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < seq_bytes; ++i) sequence |= std::uint64_t{bytes[1 + i]} << (8 * i);
  if (replay && replay_protected(type) && replay->already_received(sequence))
    return core::fail("packet already received");
  const auto sealed = bytes.subspan(1 + seq_bytes);
  if (sealed.size() - kMacSize > plain.size()) return core::fail("packet too large");
  const auto ad = packet_associated_data(protocol_id, prefix);
  const auto nonce = packet_nonce(sequence);
  unsigned long long size = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &size, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                ad.size(), nonce.data(), key.data()) != 0)
    return core::fail("packet does not decrypt");
  // Recorded only after decryption, so a datagram that fails it cannot use up a sequence number. A
  // wrong body size found below still counts as received.
  if (replay && replay_protected(type)) replay->advance(sequence);
  Packet packet = BRENVIK_TRY(read_body(type, plain.first(static_cast<std::size_t>(size))));
  return ReadPacket{std::move(packet), sequence};
}

}  // namespace brenvik::net::transport::netcode
