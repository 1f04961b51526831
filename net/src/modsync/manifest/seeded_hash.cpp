/*
 * Hashes bytes for in-memory hash tables with libsodium's crypto_shorthash, under a random key
 * drawn once per process so that input cannot be prepared to collide. Values differ from run to
 * run and must not be stored.
 */
#include "brenvik/net/modsync/manifest/seeded_hash.hpp"

#include <cstdlib>

#include <sodium.h>

namespace brenvik::net::modsync {
namespace {

struct Key {
  std::array<std::uint8_t, crypto_shorthash_KEYBYTES> bytes{};
  Key() {
    if (sodium_init() < 0) std::abort();  // libsodium cannot run on this system at all
    randombytes_buf(bytes.data(), bytes.size());
  }
};

}  // namespace

std::size_t seeded_hash(const std::uint8_t* data, std::size_t size) {
  // Built on the first call; the language makes other threads wait until it is ready.
  static const Key key;
  std::uint64_t out = 0;
  static_assert(crypto_shorthash_BYTES == sizeof out);
  crypto_shorthash(reinterpret_cast<unsigned char*>(&out), data, size, key.bytes.data());
  return static_cast<std::size_t>(out);
}

}  // namespace brenvik::net::modsync
