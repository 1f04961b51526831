#pragma once
// The byte examples of the protocol as a table: each example codes its value to exactly its
// bytes, and its bytes decode to exactly its value. Shared by the examples_*_test.cpp files.
#include <gtest/gtest.h>

#include <functional>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "support.hpp"

namespace brenvik::net::protocol::test {

struct Example {
  std::string name;
  Bytes bytes;
  std::function<Bytes()> encode_value;
  std::function<bool(std::span<const std::uint8_t>)> decodes_to_value;
  std::function<bool(std::span<const std::uint8_t>)> decodes;  // to any value
};

template <class T, class Enc, class Dec>
Example example(std::string name, T value, std::string_view bytes, Enc enc, Dec dec) {
  return {std::move(name), hex(bytes), [value, enc] { return enc(value); },
          [value, dec](std::span<const std::uint8_t> b) {
            auto v = dec(b);
            return v.has_value() && *v == value;
          },
          [dec](std::span<const std::uint8_t> b) { return dec(b).has_value(); }};
}
template <class T>
Example value(std::string name, T v, std::string_view bytes) {
  return example(std::move(name), std::move(v), bytes, [](const T& x) { return encode(x); },
                 [](std::span<const std::uint8_t> b) { return decode<T>(b); });
}

inline Snapshot snapshot_of(std::uint32_t tick, std::vector<std::uint32_t> removed = {}) {
  Snapshot s;
  s.tick = tick;
  s.removed = std::move(removed);
  return s;
}

inline Sha256 filled(std::uint8_t byte) {
  Sha256 h;
  h.fill(byte);
  return h;
}

// Every example codes to its bytes and its bytes decode to its value.
inline void expect_both_ways(const std::vector<Example>& examples) {
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(to_hex(e.encode_value()), to_hex(e.bytes));
    EXPECT_TRUE(e.decodes_to_value(e.bytes));
  }
}

// No example decodes when cut short or with a byte appended.
inline void expect_cuts_and_appends_refused(const std::vector<Example>& examples) {
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    for (std::size_t cut = 0; cut < e.bytes.size(); ++cut)
      EXPECT_FALSE(e.decodes(std::span(e.bytes).first(cut))) << "cut to " << cut;
    Bytes longer = e.bytes;
    longer.push_back(0);
    EXPECT_FALSE(e.decodes(longer));
  }
}

}  // namespace brenvik::net::protocol::test
