#pragma once
// A digest of what the decoder says of damaged packets: the whole error of each refusal and the
// bytes of each value it accepts instead. The decoder's messages tell a peer where its packet
// went wrong, so a change to the reading of some column shows here even where the packet is still
// refused. The digests in refusals_test.cpp were taken from the decoder that took presence bits
// one at a time and the field columns of records in lists one after the other.

#include <cstdint>
#include <optional>
#include <vector>

#include "coded_bytes.hpp"

namespace brenvik::net::protocol::test {

// Records of plain fields in lists, and options in lists long enough to span several 64-bit words
// of presence bits, the last column of the packet when no value is present.
struct RefusalPlain {
  std::uint32_t id = 0;
  float speed = 0;
  std::array<std::uint8_t, 3> colour{};
  std::int16_t turn = 0;
  std::uint8_t state = 0;
  bool operator==(const RefusalPlain&) const = default;
};
struct RefusalLists {
  std::vector<RefusalPlain> plain;
  std::vector<std::optional<RefusalPlain>> maybe_plain;
  std::vector<std::vector<std::optional<std::uint32_t>>> maybe_ids;
  bool operator==(const RefusalLists&) const = default;
};

}  // namespace brenvik::net::protocol::test

namespace brenvik::net::protocol {
BRENVIK_WIRE_RECORD(test::RefusalPlain, &test::RefusalPlain::id, &test::RefusalPlain::speed,
                    &test::RefusalPlain::colour, &test::RefusalPlain::turn, &test::RefusalPlain::state);
BRENVIK_WIRE_RECORD(test::RefusalLists, &test::RefusalLists::plain, &test::RefusalLists::maybe_plain,
                    &test::RefusalLists::maybe_ids);
}  // namespace brenvik::net::protocol

namespace brenvik::net::protocol::test {

// The value's damaged copies (cut short, a bit flipped, a byte put in, a byte replaced), each
// with the decoder's answer.
template <class T>
void add_refusals(CodedDigest& d, Random& r, const T& value) {
  const Bytes bytes = encode(value);
  for (int k = 0; k < 8; ++k) {
    const Bytes m = damaged_copy(bytes, r);
    const auto back = decode<T>(m);
    if (back) {
      d.add(encode(*back));
    } else {
      const std::string error = back.error().full();
      d.add(std::span(reinterpret_cast<const std::uint8_t*>(error.data()), error.size()));
    }
  }
}

template <class T>
std::uint64_t refusal_digest(int count) {
  return random_values_digest<T, add_refusals<T>>(count);
}

// Lists of up to 200 records and options, a few of them present or all.
inline std::uint64_t long_list_refusal_digest(int count) {
  Random r;
  CodedDigest d;
  for (int i = 0; i < count; ++i) {
    RefusalLists v;
    const unsigned present = static_cast<unsigned>(r.below(4)) * 33;  // 0, 33, 66 or 99 percent
    v.plain.resize(r.below(200));
    for (auto& p : v.plain) p = random_value<RefusalPlain>(r);
    v.maybe_plain.resize(r.below(200));
    for (auto& p : v.maybe_plain)
      if (r.chance(present)) p = random_value<RefusalPlain>(r);
    v.maybe_ids.resize(r.below(6));
    for (auto& ids : v.maybe_ids) {
      ids.resize(r.below(150));
      for (auto& id : ids)
        if (r.chance(present)) id = static_cast<std::uint32_t>(r.bits());
    }
    add_refusals(d, r, v);
  }
  return d.h;
}

}  // namespace brenvik::net::protocol::test
