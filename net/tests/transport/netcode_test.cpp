// The connection layer's byte layouts, checked field by field against the standard: tokens,
// the request, the six encrypted packets built from fixed keys and sequences, the replay window
// and the order of refusals.
#include <gtest/gtest.h>

#include <sodium.h>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_client.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "support.hpp"

namespace brenvik::net::transport::netcode {
namespace {

using test::hex;
using test::to_hex;

Key key_of(std::uint8_t fill) {
  Key key;
  key.fill(fill);
  return key;
}

// Ports are chosen so that their two bytes differ: 40000 is 0x9C40 and 7777 is 0x1E61, so the
// layout tests see 40 9C and 61 1E and would notice swapped bytes. Encoded, the IPv4 address takes
// 7 bytes and the IPv6 one 19.
const SocketAddress kLoopback4 = SocketAddress::v4(127, 0, 0, 1, 40000);
const SocketAddress kLoopback6 = SocketAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7777);

// Each field gets bytes that tell it from its neighbours, so a field written at the wrong offset
// or in the wrong byte order shows up. The layout and refusal tests rely on two addresses in this
// order: changing the list moves every offset after byte 16 of the private token.
ConnectTokenPrivate sample_private() {
  ConnectTokenPrivate token;
  token.client_id = 0x0102030405060708;
  token.timeout_seconds = 15;
  token.server_addresses = {kLoopback4, kLoopback6};
  token.client_to_server_key = key_of(0xC2);
  token.server_to_client_key = key_of(0x5C);
  for (std::size_t i = 0; i < kUserDataSize; ++i) token.user_data[i] = static_cast<std::uint8_t>(i);
  return token;
}

// The range must lie inside the bytes: subspan does not check offset and size, and going past the
// end is undefined behaviour.
std::string hex_of(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
  return to_hex(bytes.subspan(offset, size));
}

// The standard's associated data of a packet, written out by hand.
Bytes packet_ad(std::uint8_t prefix) {
  // The 13 version bytes come first, then the protocol id with its low byte first, so
  // 0x4252454E5649000E reads 0E 00 49 56 4E 45 52 42. With the prefix appended that makes 22
  // bytes.
  Bytes ad = hex("4E 45 54 43 4F 44 45 20 31 2E 30 32 00  0E 00 49 56 4E 45 52 42");
  ad.push_back(prefix);
  return ad;
}

// A packet sealed directly with libsodium from the standard's rules: the reference to compare
// write_packet against.
Bytes sealed_by_hand(std::uint8_t prefix, const Bytes& sequence_bytes, std::uint64_t sequence, const Bytes& body,
                     const Key& key) {
  // The 12-byte nonce is four zero bytes followed by the sequence, low byte first: sequence 0x1234
  // puts 0x34 in nonce[4] and 0x12 in nonce[5].
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  const Bytes ad = packet_ad(prefix);
  // The prefix and the sequence bytes travel unencrypted in front of the sealed body. A change to
  // either still breaks decryption, since the prefix is part of the associated data and the
  // sequence makes the nonce.
  Bytes out = {prefix};
  out.insert(out.end(), sequence_bytes.begin(), sequence_bytes.end());
  // The cipher keeps the body's length and appends the tag, so an empty body still yields kMacSize
  // bytes.
  Bytes sealed(body.size() + kMacSize);
  unsigned long long size = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &size, body.data(), body.size(), ad.data(), ad.size(),
                                            nullptr, nonce.data(), key.data());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

// The buffer has room for the largest packet, but only the part write_packet reports as used is
// returned, so size comparisons see the real datagram. The protocol id is a parameter so that a
// test can seal a packet for a different one.
Bytes written(const Packet& packet, std::uint64_t sequence, const Key& key, std::uint64_t protocol_id = kProtocolId) {
  std::array<std::uint8_t, kMaxPacketSize> out{};
  const std::size_t size = write_packet(packet, sequence, protocol_id, key, out);
  return Bytes(out.begin(), out.begin() + size);
}

TEST(Netcode, ProtocolIdSpellsTheGame) {
  EXPECT_EQ(kProtocolId, 0x4252454E5649000EULL);
  // Shifting by 56, 48 and so on down to 16 takes the bytes from the top: 0x42 is 'B' and 0x49 is
  // 'I'. The two lowest bytes are covered only by the comparison above.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<char>(kProtocolId >> (56 - 8 * i)), "BRENVI"[i]);
  // 1078 is 1 prefix byte, 13 version, 8 protocol id, 8 expiry, 24 nonce and 1024 sealed token
  // bytes. 1425 is 1 prefix byte, 8 sequence bytes, a 1400-byte payload and a 16-byte tag.
  EXPECT_EQ(kRequestSize, 1078u);
  EXPECT_EQ(kMaxPacketSize, 1425u);
}

TEST(Netcode, PrivateTokenLayout) {
  const ConnectTokenPrivate token = sample_private();
  const PrivatePlain plain = write_private_token(token);
  EXPECT_EQ(hex_of(plain, 0, 8), "08 07 06 05 04 03 02 01");  // client id
  EXPECT_EQ(hex_of(plain, 8, 4), "0F 00 00 00");              // timeout
  EXPECT_EQ(hex_of(plain, 12, 4), "02 00 00 00");             // address count
  EXPECT_EQ(hex_of(plain, 16, 7), "01 7F 00 00 01 40 9C");    // IPv4 127.0.0.1:40000
  EXPECT_EQ(hex_of(plain, 23, 19), "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 61 1E");  // [::1]:7777
  // The addresses have no padding between them, so the keys start at 16 + 7 + 19 = 42. The first
  // fills bytes 42 to 73, the second 74 to 105, and the 256 bytes of user data run from 106 to
  // 361.
  EXPECT_EQ(plain[42], 0xC2);
  EXPECT_EQ(plain[73], 0xC2);
  EXPECT_EQ(plain[74], 0x5C);
  EXPECT_EQ(plain[105], 0x5C);
  EXPECT_EQ(hex_of(plain, 106, 3), "00 01 02");  // user data
  EXPECT_EQ(plain[361], 0xFF);
  // The rest of the fixed-size block must be zero whatever the number of addresses. The assertion
  // stops at the first wrong byte instead of reporting hundreds.
  for (std::size_t i = 362; i < kPrivatePlainSize; ++i) ASSERT_EQ(plain[i], 0) << i;
  EXPECT_EQ(read_private_token(plain).value(), token);
}

TEST(Netcode, PrivateTokenSealedWithTheUnsecureKey) {
  Nonce nonce;
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::uint64_t expire = 1'700'000'300;
  const PrivatePlain plain = write_private_token(sample_private());
  const SealedPrivateToken sealed = seal_private_token(plain, kProtocolId, expire, nonce, kUnsecureKey);
  // XChaCha20-Poly1305 with version, protocol id and expire timestamp as associated data.
  Bytes ad = hex("4E 45 54 43 4F 44 45 20 31 2E 30 32 00  0E 00 49 56 4E 45 52 42");
  for (int i = 0; i < 8; ++i) ad.push_back(static_cast<std::uint8_t>(expire >> (8 * i)));
  ASSERT_EQ(ad.size(), 29u);
  PrivatePlain opened{};
  unsigned long long size = 0;
  const Key zero{};
  // Opening with libsodium directly checks the sealing on its own: a mistake made alike in
  // seal_private_token and open_private_token would still pass a round trip. The call returns 0
  // only when the tag matches.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &size, nullptr, sealed.data(), sealed.size(),
                                                       ad.data(), ad.size(), nonce.data(), zero.data()),
            0);
  EXPECT_EQ(opened, plain);
  EXPECT_EQ(open_private_token(sealed, kProtocolId, expire, nonce, kUnsecureKey).value(), sample_private());
  // Expiry and protocol id are not secret but are authenticated, so being off by one in either
  // fails just as a wrong key does.
  EXPECT_FALSE(open_private_token(sealed, kProtocolId, expire + 1, nonce, kUnsecureKey));
  EXPECT_FALSE(open_private_token(sealed, kProtocolId + 1, expire, nonce, kUnsecureKey));
  EXPECT_FALSE(open_private_token(sealed, kProtocolId, expire, nonce, key_of(1)));
}

TEST(Netcode, PrivateTokenRefusals) {
  PrivatePlain plain = write_private_token(sample_private());
  PrivatePlain no_address = plain;
  // Byte 12 is the low byte of the address count, so the count goes from 2 to 0 here and to 33,
  // one above the limit, below.
  no_address[12] = 0;
  EXPECT_FALSE(read_private_token(no_address));
  PrivatePlain too_many = plain;
  too_many[12] = 33;
  EXPECT_FALSE(read_private_token(too_many));
  PrivatePlain bad_type = plain;
  // Byte 16 is the type of the first address, where 1 means IPv4 and 2 means IPv6. Both neighbours
  // of that range, 3 and 0, must be refused.
  bad_type[16] = 3;
  EXPECT_FALSE(read_private_token(bad_type));
  PrivatePlain zero_type = plain;
  zero_type[16] = 0;
  EXPECT_FALSE(read_private_token(zero_type));
  // 32 IPv6 addresses still fit the 1008 bytes.
  ConnectTokenPrivate full = sample_private();
  // The arithmetic is 16 + 32 * 19 + 64 + 256 = 944 bytes, which leaves 64 of padding.
  full.server_addresses.assign(32, kLoopback6);
  EXPECT_EQ(read_private_token(write_private_token(full)).value(), full);
}

TEST(Netcode, PublicTokenLayout) {
  ConnectToken token;
  token.create_timestamp = 1'700'000'000;
  token.expire_timestamp = 1'700'000'300;
  token.nonce.fill(0x4E);
  // This filler is not a sealed token, yet the read at the end of the layout checks must succeed:
  // reading the public token carries the private part along without opening it.
  token.private_data.fill(0x9A);
  token.timeout_seconds = -1;
  token.server_addresses = {kLoopback4};
  token.client_to_server_key = key_of(0xC2);
  token.server_to_client_key = key_of(0x5C);
  const PublicToken bytes = write_public_token(token);
  EXPECT_EQ(hex_of(bytes, 0, 13), "4E 45 54 43 4F 44 45 20 31 2E 30 32 00");
  EXPECT_EQ(hex_of(bytes, 13, 8), "0E 00 49 56 4E 45 52 42");
  // 1'700'000'000 is 0x6553F100, written low byte first. The expiry, 300 seconds later, is
  // 0x6553F22C.
  EXPECT_EQ(hex_of(bytes, 21, 8), "00 F1 53 65 00 00 00 00");
  EXPECT_EQ(hex_of(bytes, 29, 8), "2C F2 53 65 00 00 00 00");
  EXPECT_EQ(bytes[37], 0x4E);
  EXPECT_EQ(bytes[60], 0x4E);
  EXPECT_EQ(bytes[61], 0x9A);
  EXPECT_EQ(bytes[1084], 0x9A);
  // A time-out of -1 is stored as a signed 32-bit number, hence four FF bytes.
  EXPECT_EQ(hex_of(bytes, 1085, 4), "FF FF FF FF");
  EXPECT_EQ(hex_of(bytes, 1089, 4), "01 00 00 00");
  EXPECT_EQ(hex_of(bytes, 1093, 7), "01 7F 00 00 01 40 9C");
  // With a single IPv4 address the keys start at 1093 + 7 = 1100, 32 bytes each, and the zero
  // padding begins at 1164. More addresses would push all of this back.
  EXPECT_EQ(bytes[1100], 0xC2);
  EXPECT_EQ(bytes[1132], 0x5C);
  EXPECT_EQ(bytes[1164], 0);
  EXPECT_EQ(read_public_token(bytes).value(), token);

  EXPECT_FALSE(read_public_token(std::span(bytes).first(2047)));
  PublicToken other_version = bytes;
  // Byte 11 is the last digit of the version text, so one changed character is enough for a
  // refusal.
  other_version[11] = '3';
  EXPECT_FALSE(read_public_token(other_version));
  ConnectToken backwards = token;
  // The token can be written with its creation after its expiry; it is the reader that has to
  // refuse it.
  backwards.create_timestamp = backwards.expire_timestamp + 1;
  EXPECT_FALSE(read_public_token(write_public_token(backwards)));
}

TEST(Netcode, RequestLayout) {
  RequestPacket request;
  request.expire_timestamp = 0x1122334455667788;
  request.nonce.fill(0x4E);
  request.private_data.fill(0x9A);
  const RequestBytes bytes = write_request(request);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(hex_of(bytes, 1, 13), "4E 45 54 43 4F 44 45 20 31 2E 30 32 00");
  EXPECT_EQ(hex_of(bytes, 14, 8), "0E 00 49 56 4E 45 52 42");
  EXPECT_EQ(hex_of(bytes, 22, 8), "88 77 66 55 44 33 22 11");
  EXPECT_EQ(bytes[30], 0x4E);
  EXPECT_EQ(bytes[53], 0x4E);
  EXPECT_EQ(bytes[54], 0x9A);
  EXPECT_EQ(bytes[1077], 0x9A);
  const auto back = read_request(bytes, kProtocolId);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->expire_timestamp, request.expire_timestamp);
  EXPECT_EQ(back->private_data, request.private_data);

  // The request has one exact size: 1079 bytes are refused as well as 1077, so trailing data is
  // never ignored.
  Bytes longer(bytes.begin(), bytes.end());
  longer.push_back(0);
  EXPECT_FALSE(read_request(longer, kProtocolId));
  EXPECT_FALSE(read_request(std::span(bytes).first(1077), kProtocolId));
  EXPECT_FALSE(read_request(bytes, kProtocolId + 1));
  RequestBytes other_version = bytes;
  // The version starts at byte 1 here, after the prefix, so its last digit is at 12 and not at 11
  // as in the public token.
  other_version[12] = '1';
  EXPECT_FALSE(read_request(other_version, kProtocolId));
}

TEST(Netcode, EncryptedPacketsMatchTheStandard) {
  const Key key = key_of(0x11);
  ChallengePacket challenge;
  challenge.token_sequence = 0x0807060504030201;
  challenge.token.fill(0x33);
  ResponsePacket response{challenge.token_sequence, challenge.token};
  // Challenge and response share one body: the token sequence, low byte first, then the sealed
  // token unchanged.
  Bytes token_body = hex("01 02 03 04 05 06 07 08");
  token_body.insert(token_body.end(), challenge.token.begin(), challenge.token.end());
  const Bytes payload = hex("DE AD BE EF");
  // The low half of a prefix is the packet type and the high half the number of sequence bytes, as
  // few as hold the number but at least one. So sequence 0 with type 3 gives 0x13, 0x1234 with
  // type 5 gives 0x25, and 0x10000 with type 6 gives 0x36. A sequence with its top bit set needs
  // all eight bytes.
  const struct {
    Packet packet;
    std::uint64_t sequence;
    std::uint8_t prefix;
    Bytes sequence_bytes;
    Bytes body;
  } cases[] = {
      {DeniedPacket{}, 0x8000000000000000, 0x81, hex("00 00 00 00 00 00 00 80"), {}},
      {challenge, 0x8000000000000001, 0x82, hex("01 00 00 00 00 00 00 80"), token_body},
      {response, 0, 0x13, hex("00"), token_body},
      {KeepAlivePacket{3, 64}, 1, 0x14, hex("01"), hex("03 00 00 00 40 00 00 00")},
      {PayloadPacket{payload}, 0x1234, 0x25, hex("34 12"), payload},
      {DisconnectPacket{}, 0x10000, 0x36, hex("00 00 01"), {}},
  };
  for (const auto& c : cases) {
    const Bytes bytes = written(c.packet, c.sequence, key);
    EXPECT_EQ(bytes[0], c.prefix);
    EXPECT_EQ(to_hex(bytes), to_hex(sealed_by_hand(c.prefix, c.sequence_bytes, c.sequence, c.body, key)));
    EXPECT_EQ(bytes.size(), 1 + c.sequence_bytes.size() + c.body.size() + kMacSize);
  }
}

TEST(Netcode, GoldenPackets) {
  // Key 32 bytes of 0x11, protocol id 0x4252454E5649000E; these bytes are in docs/transport.md.
  const Key key = key_of(0x11);
  const Bytes payload = hex("DE AD BE EF");
  // These inputs also appear in the table of the previous test, but here the results are fixed
  // bytes, so a change in the hand-sealing helper cannot hide a change in the packets. If one of
  // these lines has to change, peers using the earlier bytes no longer understand the packets, and
  // the document must follow.
  EXPECT_EQ(to_hex(written(KeepAlivePacket{3, 64}, 1, key)), "14 01 D2 24 81 B6 A5 65 C8 C3 2A 00 80 23 C5 C1 A9 6B 56 A0 29 19 55 D7 3E 6F");
  EXPECT_EQ(to_hex(written(PayloadPacket{payload}, 0x1234, key)), "25 34 12 A5 8F 0B 99 75 08 DC F8 87 73 38 C4 B7 63 0F DB 2D 4F 33 0F");
  EXPECT_EQ(to_hex(written(DisconnectPacket{}, 0x10000, key)), "36 00 00 01 C5 46 6F 24 9B D2 1A 8F EF B1 53 28 84 00 5E 40");
  EXPECT_EQ(to_hex(written(DeniedPacket{}, 0x8000000000000000, key)), "81 00 00 00 00 00 00 00 80 CB 74 36 4C 97 51 E7 02 3E 38 87 50 6B 37 B1 00");
}

TEST(Netcode, ChallengeTokenSealedWithTheChallengeKey) {
  ChallengeToken token{0x0102030405060708, {}};
  token.user_data[0] = 0xEE;
  const Key key = key_of(0x77);
  const SealedChallengeToken sealed = seal_challenge_token(token, 5, key);
  // The nonce is built as for packets, four zero bytes and then the sequence, but the decryption
  // below passes no associated data.
  std::array<std::uint8_t, 12> nonce{};
  nonce[4] = 5;
  std::array<std::uint8_t, kChallengePlainSize> plain{};
  unsigned long long size = 0;
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &size, nullptr, sealed.data(), sealed.size(), nullptr,
                                                      0, nonce.data(), key.data()),
            0);
  // 284 is 8 bytes of client id, 256 of user data and 20 of zero padding, which is why the zero
  // check starts at 264.
  EXPECT_EQ(size, 284u);
  EXPECT_EQ(hex_of(plain, 0, 9), "08 07 06 05 04 03 02 01 EE");
  for (std::size_t i = 264; i < kChallengePlainSize; ++i) EXPECT_EQ(plain[i], 0);
  EXPECT_EQ(open_challenge_token(sealed, 5, key).value(), token);
  // The sequence is only in the nonce, so a wrong one makes the tag fail although the key is
  // right.
  EXPECT_FALSE(open_challenge_token(sealed, 6, key));
}

TEST(Netcode, ReplayWindow) {
  ReplayWindow window;
  // A new window must not take its initial state for a received sequence 0, or the first packet of
  // a connection would be lost.
  EXPECT_FALSE(window.already_received(0));
  window.advance(1000);
  // The window spans 256 sequences. With 1000 as the newest, 744 + 256 = 1000 is already too old
  // and counts as received, while 745 is the oldest still open. 999 is inside but was never
  // marked, and 1001 is newer than anything seen.
  const struct {
    std::uint64_t sequence;
    bool received;
  } cases[] = {{1000, true}, {744, true}, {745, false}, {999, false}, {1001, false}, {0, true}};
  for (const auto& c : cases) EXPECT_EQ(window.already_received(c.sequence), c.received) << c.sequence;
  // A late packet marks its own sequence even though a newer one has already arrived.
  window.advance(999);
  EXPECT_TRUE(window.already_received(999));
  // Near the top of the range the test does not overflow.
  window.advance(UINT64_MAX - 1);
  EXPECT_TRUE(window.already_received(UINT64_MAX - 300));
  // Comparing sequence + 256 with the newest would wrap here: UINT64_MAX - 10 + 256 becomes 245,
  // and a fresh packet would look too old.
  EXPECT_FALSE(window.already_received(UINT64_MAX - 10));
  EXPECT_TRUE(window.already_received(UINT64_MAX - 1));
}

TEST(Netcode, ReadRefusesInTheStandardsOrder) {
  const Key key = key_of(0x11);
  std::array<std::uint8_t, kMaxPayload> plain{};
  // Without a window there is no replay check, so the table's cases can reuse sequence numbers
  // without affecting one another.
  auto read = [&](const Bytes& bytes, Role role = Role::server, ReplayWindow* window = nullptr) {
    return read_packet(bytes, kProtocolId, key, role, window, plain);
  };
  const Bytes keep_alive = written(KeepAlivePacket{0, 0}, 9, key);
  Bytes tampered = keep_alive;
  // Byte 0 is the prefix and byte 1 the sequence, so byte 3 lies in the encrypted body and one
  // flipped bit there must fail the tag.
  tampered[3] ^= 1;
  Bytes prefix0 = keep_alive;
  // The type stays 4 in both of these prefixes while the count of sequence bytes becomes 0 and
  // then 9, just outside the range of 1 to 8.
  prefix0[0] = 0x04;
  Bytes prefix9 = keep_alive;
  prefix9[0] = 0x94;
  // 18 bytes pass the general minimum of prefix, one sequence byte and tag. Prefix 0x84 announces
  // eight sequence bytes, though, which needs at least 1 + 8 + 16 = 25.
  Bytes short8 = Bytes(18, 0);
  short8[0] = 0x84;
  Bytes type7 = Bytes(18, 0);
  type7[0] = 0x17;
  // The role is that of the reader: a server takes no challenge or denial, and a client takes no
  // response. Packets with a wrong body size are sealed by hand because they must decrypt before
  // their size can be refused.
  const struct {
    Bytes bytes;
    Role role;
    const char* error;
  } cases[] = {
      {Bytes(17, 0x14), Role::server, "packet too small"},
      {type7, Role::server, "invalid packet type"},
      {written(ChallengePacket{}, 1, key), Role::server, "packet type not taken here"},
      {written(DeniedPacket{}, 1, key), Role::server, "packet type not taken here"},
      {written(ResponsePacket{}, 1, key), Role::client, "packet type not taken here"},
      {prefix0, Role::server, "invalid sequence bytes"},
      {prefix9, Role::server, "invalid sequence bytes"},
      {short8, Role::server, "packet too small"},
      {tampered, Role::server, "packet does not decrypt"},
      {written(KeepAlivePacket{}, 1, key_of(0x12)), Role::server, "packet does not decrypt"},
      {written(KeepAlivePacket{}, 1, key, kProtocolId + 1), Role::server, "packet does not decrypt"},
      {sealed_by_hand(0x14, hex("02"), 2, hex("01 02 03 04 05 06 07"), key), Role::server, "wrong body size"},
      {sealed_by_hand(0x16, hex("02"), 2, hex("01"), key), Role::server, "wrong body size"},
      {sealed_by_hand(0x15, hex("02"), 2, {}, key), Role::server, "wrong body size"},
      {sealed_by_hand(0x15, hex("02"), 2, Bytes(1401, 1), key), Role::server, "packet too large"},
  };
  for (const auto& c : cases) {
    const auto result = read(c.bytes, c.role);
    ASSERT_FALSE(result) << c.error;
    // Comparing the message, and not just the failure, shows which check refused the packet.
    EXPECT_EQ(result.error().message(), c.error);
  }
  // 1400 bytes is the largest payload. The 1401-byte case in the table makes a packet of 1419
  // bytes, still below the 1425 limit, so it is the payload's own limit that refuses it.
  EXPECT_TRUE(read(sealed_by_hand(0x15, hex("02"), 2, Bytes(1400, 1), key)));

  // The window refuses a repeat, and advances only on packets that decrypt, even when their
  // body then proves wrong.
  ReplayWindow window;
  EXPECT_TRUE(read(keep_alive, Role::server, &window));
  EXPECT_EQ(read(keep_alive, Role::server, &window).error().message(), "packet already received");
  EXPECT_FALSE(read(tampered, Role::server, &window));
  const Bytes bad_body = sealed_by_hand(0x14, hex("0A"), 10, hex("01"), key);
  EXPECT_EQ(read(bad_body, Role::server, &window).error().message(), "wrong body size");
  // This keep-alive is valid in itself, but the bad body before it already used up sequence 10
  // (0x0A).
  EXPECT_EQ(read(written(KeepAlivePacket{}, 10, key), Role::server, &window).error().message(),
            "packet already received");
  // Challenge and response packets are not replay protected (they use their own sequences).
  const Bytes response = written(ResponsePacket{}, 9, key);
  // Sequence 9 is already marked in this window by the keep-alive, so even the first of these
  // reads succeeds only because the window is not consulted.
  EXPECT_TRUE(read(response, Role::server, &window));
  EXPECT_TRUE(read(response, Role::server, &window));
}

TEST(Netcode, ADenialMovesTheClientToTheTokensNextAddress) {
  UnsecureTokenSettings settings;
  settings.client_id = 7;
  settings.current_time = std::chrono::seconds(1'700'000'000);
  settings.server_addresses = {kLoopback4, kLoopback6};
  const ConnectToken token = make_unsecure_token(settings);
  std::vector<SocketAddress> sent_to;
  Client client(token, settings.current_time,
                [&sent_to](const SocketAddress& to, std::span<const std::uint8_t>) { sent_to.push_back(to); });
  // An update with no time elapsed already sends the first request, so the test needs no waiting.
  client.update(Duration{0});
  ASSERT_EQ(sent_to, std::vector<SocketAddress>{kLoopback4});
  // The first server is full: the next update asks the second one.
  const Bytes denied = written(DeniedPacket{}, std::uint64_t{1} << 63, token.server_to_client_key);
  // The denial is sealed with the token's server-to-client key, as the client would otherwise drop
  // it. It yields no result for the caller; its effect shows in the state, which goes back to
  // requesting, and in the address, which moves on before the next update.
  EXPECT_FALSE(client.process(kLoopback4, denied));
  EXPECT_EQ(client.state(), ClientState::sending_request);
  EXPECT_EQ(client.server_address(), kLoopback6);
  client.update(Duration{0});
  EXPECT_EQ(sent_to.back(), kLoopback6);
  // A denial from the last address ends the client.
  EXPECT_FALSE(client.process(kLoopback6, written(DeniedPacket{}, (std::uint64_t{1} << 63) + 1, token.server_to_client_key)));
  EXPECT_EQ(client.state(), ClientState::denied);
}

TEST(Netcode, ATokenThatExpiresFarAheadStillConnects) {
  // Tokens without time-outs whose expiry lies beyond what the clock's type can hold: the
  // client must not take them for expired, nor the server drop its pending entry at once.
  const Duration now = std::chrono::seconds(1'700'000'000);
  std::vector<Bytes> to_server, to_client;
  Server server({now, 4, kProtocolId, {kLoopback4}, kUnsecureKey},
                [&to_client](const SocketAddress&, std::span<const std::uint8_t> b) { to_client.emplace_back(b.begin(), b.end()); });
  // The first lifetime brings the expiry to exactly UINT64_MAX, the latest that can be written
  // without wrapping. The second is a valid signed count of seconds that overflows once it is
  // converted to finer ticks.
  const std::uint64_t lifetimes[] = {UINT64_MAX - 1'700'000'000, std::uint64_t{1} << 62};
  for (std::uint16_t i = 0; i < 2; ++i) {
    UnsecureTokenSettings settings;
    // Each round uses its own client id and port, because the same server serves both rounds and
    // still holds the first client during the second.
    settings.client_id = 100 + i;
    settings.current_time = now;
    settings.lifetime_seconds = lifetimes[i];
    settings.timeout_seconds = -1;
    settings.server_addresses = {kLoopback4};
    const SocketAddress from = SocketAddress::v4(127, 0, 0, 1, static_cast<std::uint16_t>(50000 + i));
    Client client(make_unsecure_token(settings), now,
                  [&to_server](const SocketAddress&, std::span<const std::uint8_t> b) { to_server.emplace_back(b.begin(), b.end()); });
    // Ten steps of 100 ms give the handshake one second; the loop ends as soon as the client is
    // connected.
    for (int step = 0; step < 10 && !client.is_connected(); ++step) {
      client.update(std::chrono::milliseconds(100));
      for (const Bytes& d : std::exchange(to_server, {})) (void)server.process(from, d);
      (void)server.update(std::chrono::milliseconds(100));
      // Taking the queue out first lets process send while the loop runs. The queue does not
      // record the destination, so datagrams for the first client would reach the second one too,
      // and a refused one must not stop the exchange.
      for (const Bytes& d : std::exchange(to_client, {})) (void)client.process(kLoopback4, d);
    }
    EXPECT_TRUE(client.is_connected()) << lifetimes[i] << ": " << client_state_name(client.state());
    EXPECT_TRUE(server.is_connected(100 + i));
  }
  // Values this large are capped: UINT64_MAX and 2^40 seconds give the same duration, while an
  // ordinary 300 comes through unchanged.
  EXPECT_EQ(token_seconds(UINT64_MAX), token_seconds(std::uint64_t{1} << 40));
  EXPECT_EQ(token_seconds(300), std::chrono::seconds(300));
}

}  // namespace
}  // namespace brenvik::net::transport::netcode
