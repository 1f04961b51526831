#pragma once
// A digest of the bytes that the encoder writes for many seeded random values of each protocol
// type, and of what the decoder makes of damaged copies of them: whether it refuses each one and,
// when it does not, the bytes of the value it returns. The digests in coded_bytes_test.cpp were
// taken from the plain value-by-value coder, so any change to the coding of some value shows.
// Changing how random values are made (support.hpp) changes the digests too.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/entity_command.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "support.hpp"

namespace brenvik::net::protocol::test {

struct CodedDigest {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) add_byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void add_byte(std::uint8_t b) { h = (h ^ b) * 0x100000001b3ull; }
  void add(std::span<const std::uint8_t> bytes) {
    add(bytes.size());
    for (const std::uint8_t b : bytes) add_byte(b);
  }
};

// A copy of the bytes cut short, with one bit flipped, one byte put in or one byte replaced.
inline Bytes damaged_copy(Bytes m, Random& r) {
  const auto kind = r.below(4);
  if (kind == 0 && !m.empty()) m.resize(r.below(m.size()));
  else if (kind == 1 && !m.empty()) m[r.below(m.size())] ^= static_cast<std::uint8_t>(1u << r.below(8));
  else if (kind == 2)
    m.insert(m.begin() + static_cast<std::ptrdiff_t>(r.below(m.size() + 1)), static_cast<std::uint8_t>(r.bits()));
  else if (!m.empty()) m[r.below(m.size())] = static_cast<std::uint8_t>(r.bits());
  return m;
}

// The value's bytes, then six damaged copies: cut short, one bit flipped, one byte put in, one
// byte replaced.
template <class T>
void add_coded(CodedDigest& d, Random& r, const T& value) {
  const Bytes bytes = encode(value);
  d.add(bytes);
  for (int k = 0; k < 6; ++k) {
    const Bytes m = damaged_copy(bytes, r);
    const auto back = decode<T>(m);
    d.add(back.has_value() ? 1 : 0);
    if (back) d.add(encode(*back));
  }
}

// The digest of `count` seeded random values of T, each added by `add`.
template <class T, void (*add)(CodedDigest&, Random&, const T&)>
std::uint64_t random_values_digest(int count) {
  Random r;
  CodedDigest d;
  for (int i = 0; i < count; ++i) add(d, r, random_value<T>(r));
  return d.h;
}

template <class T>
std::uint64_t coded_digest(int count) {
  return random_values_digest<T, add_coded<T>>(count);
}

// Snapshots with up to 70 entities and states, so that every column of them runs to many values.
inline std::uint64_t large_snapshot_digest(int count) {
  Random r;
  CodedDigest d;
  const auto many = [&]<class R>(std::vector<R>& v, std::size_t max) {
    v.resize(r.below(max + 1));
    for (R& x : v) x = random_value<R>(r);
  };
  for (int i = 0; i < count; ++i) {
    Snapshot s = random_value<Snapshot>(r);
    many(s.entities, 70);
    many(s.states, 70);
    many(s.paths, 20);
    s.removed.resize(r.below(60));
    for (auto& id : s.removed) id = static_cast<std::uint32_t>(r.below(i % 2 == 0 ? 300 : 1u << 30));
    add_coded(d, r, s);
  }
  return d.h;
}

// One digest to check: the digest of `count` values made by `digest`, against `expected`.
struct DigestCase {
  const char* type;
  std::uint64_t (*digest)(int);
  int count;
  std::uint64_t expected;
};

inline void expect_digests(std::span<const DigestCase> cases) {
  for (const DigestCase& c : cases) {
    const std::uint64_t digest = c.digest(c.count);
    EXPECT_EQ(digest, c.expected) << c.type << std::hex << " 0x" << digest;
  }
}

}  // namespace brenvik::net::protocol::test
