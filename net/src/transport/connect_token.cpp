/*
 * Lays out connect tokens as bytes and reads them back, and encrypts and authenticates the private
 * part and the challenge token with libsodium. A token's private fields go through
 * write_private_token into a fixed-size plain buffer, which is then sealed; opening runs the same
 * steps backwards and parses only what has decrypted. The public form carries that sealed block
 * unopened between clear fields. Writers and readers agree on field order alone, so a change to
 * one has to be mirrored in the other.
 */
#include <sodium.h>

#include <algorithm>

#include "brenvik/net/transport/netcode.hpp"
#include "le_writer.hpp"

namespace brenvik::net::transport::netcode {

namespace {

using core::Result;

// Version, protocol id and expire timestamp: the associated data of the private part.
std::array<std::uint8_t, 29> private_associated_data(std::uint64_t protocol_id, std::uint64_t expire) {
  // The two integers take 16 of the 29 bytes, which leaves 13 for the version. Sealing and opening
  // both build their associated data here, so the two cannot drift apart.
  std::array<std::uint8_t, 29> ad{};
  LeWriter out(ad.data());
  out.bytes(kVersion);
  out.u64(protocol_id);
  out.u64(expire);
  return ad;
}

// Refuses a count of 0 or one above the limit before reading any address, so a forged count cannot
// make the loop run long. A token therefore needs at least one address to be read back.
Result<std::vector<SocketAddress>> read_addresses(core::ByteReader& in) {
  const std::uint32_t count = BRENVIK_TRY(in.u32());
  if (count < 1 || count > kMaxTokenAddresses) return core::fail("invalid address count {}", count);
  std::vector<SocketAddress> addresses;
  for (std::uint32_t i = 0; i < count; ++i) addresses.push_back(BRENVIK_TRY(read_token_address(in)));
  return addresses;
}

// The reader fails if fewer than kKeySize bytes are left, so the copy fills the whole key.
Result<Key> read_key(core::ByteReader& in) {
  Key key;
  const auto bytes = BRENVIK_TRY(in.bytes(kKeySize));
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// At most 32 addresses fit the token; more are not written.
void write_addresses(LeWriter& out, const std::vector<SocketAddress>& addresses) {
  const std::size_t count = std::min(addresses.size(), kMaxTokenAddresses);
  out.u32(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) write_token_address(out, addresses[i]);
}

// The first four bytes stay zero and the sequence fills the other eight, lowest byte first:
// sequence 258 gives 2 at index 4, 1 at index 5 and zeros elsewhere. The cipher needs a nonce used
// once per key, so a sequence must not seal two different tokens under one key.
std::array<std::uint8_t, 12> challenge_nonce(std::uint64_t sequence) {
  std::array<std::uint8_t, 12> nonce{};
  LeWriter(nonce.data() + 4).u64(sequence);
  return nonce;
}

}  // namespace

// Clamps before the cast, since a count above the signed range would turn negative. The cap is
// 3,162,240,000 seconds, about 3.16e18 even in nanoseconds, which still fits a signed 64-bit
// count.
Duration token_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t kCentury = 100ULL * 366 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kCentury)));
}

// The static makes the first call do the work, also when threads race for it. sodium_init gives 1
// when the library was already initialised, hence the test for 0 or more.
void init_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // libsodium cannot run without its random source
}

// The addresses vary in length and the later fields follow them directly, so the unused space is
// at the end and stays zero from the initialiser.
PrivatePlain write_private_token(const ConnectTokenPrivate& token) {
  PrivatePlain plain{};
  LeWriter out(plain.data());
  out.u64(token.client_id);
  // The cast keeps the bits of a negative timeout: -1 is written as 0xFFFFFFFF and read back by
  // i32 as -1.
  out.u32(static_cast<std::uint32_t>(token.timeout_seconds));
  write_addresses(out, token.server_addresses);
  out.bytes(token.client_to_server_key);
  out.bytes(token.server_to_client_key);
  out.bytes(token.user_data);
  return plain;
}

// Stops after the user data and does not look at the padding behind it.
Result<ConnectTokenPrivate> read_private_token(std::span<const std::uint8_t, kPrivatePlainSize> plain) {
  core::ByteReader in(plain, "private connect token");
  ConnectTokenPrivate token;
  token.client_id = BRENVIK_TRY(in.u64());
  token.timeout_seconds = BRENVIK_TRY(in.i32());
  token.server_addresses = BRENVIK_TRY(read_addresses(in));
  token.client_to_server_key = BRENVIK_TRY(read_key(in));
  token.server_to_client_key = BRENVIK_TRY(read_key(in));
  const auto user_data = BRENVIK_TRY(in.bytes(kUserDataSize));
  std::copy(user_data.begin(), user_data.end(), token.user_data.begin());
  return token;
}

// The protocol id and expiry are authenticated but not encrypted: whoever opens the token must
// supply the same two values. The nonce must be new for each token sealed under the same key.
SealedPrivateToken seal_private_token(const PrivatePlain& plain, std::uint64_t protocol_id,
                                      std::uint64_t expire_timestamp, const Nonce& nonce, const Key& key) {
  init_sodium();
  const auto ad = private_associated_data(protocol_id, expire_timestamp);
  SealedPrivateToken sealed{};
  unsigned long long size = 0;
  // Writes the ciphertext and a 16-byte tag, so the sealed array has to be 16 bytes longer than
  // the plain one. That length is fixed, which is why size goes unread.
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &size, plain.data(), plain.size(), ad.data(), ad.size(),
                                             nullptr, nonce.data(), key.data());
  return sealed;
}

Result<ConnectTokenPrivate> open_private_token(std::span<const std::uint8_t, kPrivateTokenSize> sealed,
                                               std::uint64_t protocol_id, std::uint64_t expire_timestamp,
                                               const Nonce& nonce, const Key& key) {
  init_sodium();
  const auto ad = private_associated_data(protocol_id, expire_timestamp);
  PrivatePlain plain{};
  unsigned long long size = 0;
  // The tag covers the ciphertext and the associated data, so another key, nonce, protocol id or
  // expiry fails here just as altered bytes do, before any field is parsed.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &size, nullptr, sealed.data(), sealed.size(),
                                                 ad.data(), ad.size(), nonce.data(), key.data()) != 0)
    return core::fail("the connect token does not decrypt");
  return read_private_token(plain);
}

PublicToken write_public_token(const ConnectToken& token) {
  PublicToken bytes{};
  LeWriter out(bytes.data());
  out.bytes(kVersion);
  out.u64(token.protocol_id);
  out.u64(token.create_timestamp);
  out.u64(token.expire_timestamp);
  out.bytes(token.nonce);
  out.bytes(token.private_data);
  out.u32(static_cast<std::uint32_t>(token.timeout_seconds));
  write_addresses(out, token.server_addresses);
  // The keys are repeated in the clear because a client without the private key cannot get them
  // out of private_data.
  out.bytes(token.client_to_server_key);
  out.bytes(token.server_to_client_key);
  return bytes;
}

Result<ConnectToken> read_public_token(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kPublicTokenSize) return core::fail("a connect token is {} bytes, not {}", kPublicTokenSize, bytes.size());
  // Relies on the size check above, as this comparison reads kVersion.size() bytes without a bound
  // of its own.
  if (!std::equal(kVersion.begin(), kVersion.end(), bytes.begin())) return core::fail("connect token of another version");
  core::ByteReader in(bytes.subspan(kVersion.size()), "connect token");
  ConnectToken token;
  token.protocol_id = BRENVIK_TRY(in.u64());
  token.create_timestamp = BRENVIK_TRY(in.u64());
  token.expire_timestamp = BRENVIK_TRY(in.u64());
  const auto nonce = BRENVIK_TRY(in.bytes(kNonceSize));
  std::copy(nonce.begin(), nonce.end(), token.nonce.begin());
  const auto sealed = BRENVIK_TRY(in.bytes(kPrivateTokenSize));
  std::copy(sealed.begin(), sealed.end(), token.private_data.begin());
  token.timeout_seconds = BRENVIK_TRY(in.i32());
  token.server_addresses = BRENVIK_TRY(read_addresses(in));
  token.client_to_server_key = BRENVIK_TRY(read_key(in));
  token.server_to_client_key = BRENVIK_TRY(read_key(in));
  // Equal times pass, so a token with a lifetime of 0 is still well formed.
  if (token.create_timestamp > token.expire_timestamp) return core::fail("connect token created after it expires");
  return token;
}

ConnectToken make_unsecure_token(const UnsecureTokenSettings& settings) {
  init_sodium();
  ConnectTokenPrivate secret;
  secret.client_id = settings.client_id;
  secret.timeout_seconds = settings.timeout_seconds;
  secret.server_addresses = settings.server_addresses;
  randombytes_buf(secret.client_to_server_key.data(), kKeySize);
  randombytes_buf(secret.server_to_client_key.data(), kKeySize);
  secret.user_data = settings.user_data;

  ConnectToken token;
  token.protocol_id = settings.protocol_id;
  // Truncates to whole seconds: 12.9 s becomes 12.
  token.create_timestamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(settings.current_time).count());
  token.expire_timestamp = token.create_timestamp + settings.lifetime_seconds;
  randombytes_buf(token.nonce.data(), kNonceSize);
  // The protocol id, expiry and nonce must be set by now, because they go into the seal; changing
  // one afterwards would make the private part impossible to open.
  token.private_data = seal_private_token(write_private_token(secret), token.protocol_id, token.expire_timestamp,
                                          token.nonce, settings.private_key);
  token.timeout_seconds = settings.timeout_seconds;
  token.server_addresses = settings.server_addresses;
  token.client_to_server_key = secret.client_to_server_key;
  token.server_to_client_key = secret.server_to_client_key;
  return token;
}

SealedChallengeToken seal_challenge_token(const ChallengeToken& token, std::uint64_t sequence, const Key& key) {
  init_sodium();
  // The client id takes the first 8 bytes and the user data follows, the offsets
  // open_challenge_token reads from.
  std::array<std::uint8_t, kChallengePlainSize> plain{};
  LeWriter out(plain.data());
  out.u64(token.client_id);
  out.bytes(token.user_data);
  const auto nonce = challenge_nonce(sequence);
  SealedChallengeToken sealed{};
  unsigned long long size = 0;
  // No associated data here: the sequence, through the nonce, is the only outside value the seal
  // depends on.
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &size, plain.data(), plain.size(), nullptr, 0, nullptr,
                                            nonce.data(), key.data());
  return sealed;
}

Result<ChallengeToken> open_challenge_token(std::span<const std::uint8_t, kChallengeTokenSize> sealed,
                                            std::uint64_t sequence, const Key& key) {
  init_sodium();
  std::array<std::uint8_t, kChallengePlainSize> plain{};
  const auto nonce = challenge_nonce(sequence);
  unsigned long long size = 0;
  // A sequence other than the one used for sealing gives another nonce, and the tag check fails.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &size, nullptr, sealed.data(), sealed.size(), nullptr, 0,
                                                nonce.data(), key.data()) != 0)
    return core::fail("the challenge token does not decrypt");
  ChallengeToken token;
  token.client_id = core::load_le<std::uint64_t>(plain.data());
  std::copy_n(plain.begin() + 8, kUserDataSize, token.user_data.begin());
  return token;
}

}  // namespace brenvik::net::transport::netcode
