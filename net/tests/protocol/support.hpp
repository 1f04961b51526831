/*
 * Makes the input of the protocol tests from one seeded generator. random_value picks a branch by
 * type at compile time and calls itself for elements, options, alternatives and record fields,
 * counting the depth so that nested values come to an end. The column writers append to a byte
 * buffer and draw their packing from the same Random, the integer writer handing 8-bit columns on
 * to the byte writer. The order and number of draws decide all later values, so a change to them
 * also changes the digests that refusals_test.cpp expects.
 */
#pragma once
// Shared helpers of the protocol tests: hex text, random values of any described type, and a
// writer that picks any valid packing of a column (as another encoder might).

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/net/protocol/codec.hpp"
#include "brenvik/testkit/bytes.hpp"

namespace brenvik::net::protocol::test {

using testkit::hex;
using testkit::to_hex;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- random values ----

struct Random {
  // The seed is fixed, so each new Random repeats the same sequence and a failing case comes back
  // on the next run.
  core::XorShift64Star rng = core::XorShift64Star::seeded(1);
  std::uint64_t bits() { return rng.next(); }
  std::uint64_t below(std::uint64_t n) { return rng.below(n); }
  bool chance(unsigned percent) { return below(100) < percent; }
};

// Declared ahead of the helpers because they call it for nested values; the default depth may be
// given only once, so the definition leaves it out.
template <class T>
T random_value(Random& r, int depth = 0);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// Integers over several magnitudes, so that every stored width and packing occurs.
template <class U>
U random_integer(Random& r) {
  using UW = std::make_unsigned_t<U>;
  const int bits = static_cast<int>(sizeof(U) * 8);
  const int magnitude = static_cast<int>(r.below(5));
  // Keeps 1, 4, 8, half or all of the bits; for 32 bits that is 1, 4, 8, 16 or 32. Below full
  // width the top bit is clear, so a signed type gets negative values only from the last choice.
  // The check below avoids a shift by the full width, which is undefined.
  const int keep = magnitude == 0 ? 1 : magnitude == 1 ? 4 : magnitude == 2 ? 8 : magnitude == 3 ? bits / 2 : bits;
  UW v = static_cast<UW>(r.bits());
  if (keep < bits) v = static_cast<UW>(v & ((UW{1} << keep) - 1));
  return static_cast<U>(v);
}

inline std::string random_text(Random& r, std::size_t max_len) {
  static constexpr std::string_view pieces[] = {"a", "Z", "0", " ", "_", "é", "€", "😀", "ß", "\x01"};
  std::string s;
  // The length counts bytes, and pieces are added whole so that no UTF-8 sequence is split; a
  // four-byte piece can carry the text up to three bytes past n.
  const std::size_t n = r.chance(5) ? 255 + r.below(60) : r.below(max_len + 1);
  while (s.size() < n) s += pieces[r.below(std::size(pieces))];
  return s;
}

template <class V, std::size_t... I>
V random_alternative(Random& r, int depth, std::size_t index, std::index_sequence<I...>) {
  // Turns the runtime index into a type: the fold tests each I, and only the matching one draws a
  // value. The variant starts as its first alternative, which must therefore be default
  // constructible.
  V out;
  ((index == I ? (out = V(std::in_place_index<I>, random_value<std::variant_alternative_t<I, V>>(r, depth + 1)),
                  0)
               : 0),
   ...);
  return out;
}

// The comma fold fills the fields strictly in the order WireRecord lists them, which keeps the
// draws reproducible.
template <class R, std::size_t... I>
void fill_record(R& rec, Random& r, int depth, std::index_sequence<I...>) {
  ((rec.*std::get<I>(WireRecord<R>::fields) = random_value<protocol::detail::field_t<R, I>>(r, depth + 1)), ...);
}
}  // namespace detail

template <class T>
T random_value(Random& r, int depth) {
  if constexpr (std::is_same_v<T, bool>) {
    return r.chance(50);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return r.chance(50) ? static_cast<std::uint8_t>(r.below(4)) : static_cast<std::uint8_t>(r.bits());
  } else if constexpr (WireInteger<T>) {
    return detail::random_integer<T>(r);
  } else if constexpr (std::is_same_v<T, float>) {
    float f;
    // Any bit pattern but NaN is allowed, infinities included; NaN is unequal to itself and would
    // fail the round-trip comparison. Some 30 percent are replaced by eighths from -100 to
    // 149.875.
    do {
      const auto bits = static_cast<std::uint32_t>(r.bits());
      std::memcpy(&f, &bits, 4);
      if (r.chance(30)) f = static_cast<float>(r.below(2000)) / 8.0f - 100.0f;
    } while (f != f);
    return f;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::random_text(r, 12);
  } else if constexpr (WireEnumType<T>) {
    // This relies on the enum's values running from 0 to variants - 1 without gaps.
    return static_cast<T>(r.below(WireEnum<T>::variants));
  } else if constexpr (detail::IsVector<T>::value) {
    using E = typename T::value_type;
    T v;
    // Deep lists are empty, and options deeper than 8 are absent, which ends the recursion of
    // types that contain themselves. Byte lists may still be long, as their elements nest no
    // further.
    std::size_t n = depth > 6 ? 0 : r.below(4);
    if (std::is_same_v<E, std::uint8_t> && r.chance(10)) n = 255 + r.below(100);
    for (std::size_t i = 0; i < n; ++i) v.push_back(random_value<E>(r, depth + 1));
    return v;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (depth > 8 || r.chance(40)) return std::nullopt;
    return random_value<typename T::value_type>(r, depth + 1);
  } else if constexpr (detail::IsArray<T>::value) {
    T a;
    const bool same = r.chance(30);  // equal bytes, as in hashes of one value, take the offset form
    for (auto& x : a) x = random_value<typename T::value_type>(r, depth + 1);
    if (same)
      for (auto& x : a) x = a[0];
    return a;
  } else if constexpr (detail::IsVariant<T>::value) {
    return detail::random_alternative<T>(r, depth, r.below(std::variant_size_v<T>),
                                         std::make_index_sequence<std::variant_size_v<T>>{});
  } else {
    static_assert(WireRecordType<T>);
    T rec{};
    detail::fill_record(rec, r, depth, protocol::detail::field_indices<T>{});
    return rec;
  }
}

// ---- any valid packing ----

// Writes a byte column in a packing chosen at random among those the decoder must accept.
inline void write_any_byte_column(Bytes& out, std::span<const std::uint8_t> v, Random& r) {
  // One or two bytes are stored as they are, with no header byte to name a packing.
  if (v.size() <= 2) {
    out.insert(out.end(), v.begin(), v.end());
    return;
  }
  std::uint8_t lo = 255, hi = 0;
  for (auto x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  const bool offset = r.chance(50) && densest_mode(static_cast<std::uint8_t>(hi - lo)) >= 1;
  // The base may lie below the minimum but never above it, or a difference would wrap. With a
  // minimum of 10 and a draw of 4 it is 6. A lower base widens the range, so the densest mode is
  // worked out again from it.
  const std::uint8_t base = offset ? static_cast<std::uint8_t>(lo - r.below(lo + 1u) * r.chance(30)) : 0;
  const int densest = densest_mode(static_cast<std::uint8_t>(hi - base));
  const int lowest = offset ? 1 : 0;
  if (densest < lowest) {  // the offset form needs a packed mode: fall back to plain bytes
    out.push_back(0);
    pack_digits(out, v, 0);
    return;
  }
  const int mode = lowest + static_cast<int>(r.below(static_cast<std::uint64_t>(densest - lowest + 1)));
  // Even headers are plain and odd ones carry a base: mode 1 is 2 without an offset and 1 with
  // one. Mode 0 has no odd form, hence the lowest mode of 1 for offsets.
  out.push_back(static_cast<std::uint8_t>(offset ? 2 * mode - 1 : 2 * mode));
  if (offset) out.push_back(base);
  pack_digits(out, v, mode, base);
}

template <class U>
void write_any_int_column(Bytes& out, std::span<const U> v, Random& r) {
  using UW = std::make_unsigned_t<U>;
  constexpr int W = sizeof(U) * 8;
  constexpr int max_k = W == 16 ? 1 : W == 32 ? 2 : 3;
  if (v.empty()) return;
  auto le = [&](UW x, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  };
  if (W == 16 && v.size() == 1) {
    le(static_cast<UW>(v[0]), 2);
    return;
  }
  U lo = v[0];
  for (auto x : v) lo = std::min(lo, x);
  const bool offset = r.chance(50);
  // The minimum is found in signed order, but distances are taken in unsigned arithmetic. For -3
  // and 5 the largest distance is 8; without the offset, -3 counts as a huge unsigned value and
  // forces the full width.
  const UW base = offset ? static_cast<UW>(lo) : UW{0};
  UW span = 0;
  for (auto x : v) span = std::max<UW>(span, static_cast<UW>(static_cast<UW>(x) - base));
  int widest_k = 0;
  // Looks for the narrowest width that holds the span, halving W k times. For 32 bits and a span
  // of 300, k = 2 needs less than 256 and fails, so k = 1 and 16 bits are chosen.
  for (int k = max_k; k > 0; --k)
    if ((W >> k) >= 64 || span < (UW{1} << (W >> k))) {
      widest_k = k;
      break;
    }
  const int lowest = offset ? 1 : 0;
  if (widest_k < lowest) {
    out.push_back(0);
    for (auto x : v) le(static_cast<UW>(x), W / 8);
    return;
  }
  const int k = lowest + static_cast<int>(r.below(static_cast<std::uint64_t>(widest_k - lowest + 1)));
  out.push_back(static_cast<std::uint8_t>(offset ? 2 * k - 1 : 2 * k));
  if (offset) le(base, W / 8);
  const int stored = W >> k;
  // Columns narrowed to 8 bits become byte columns in their own right, with a second packing
  // choice and, above two values, a second header.
  if (stored == 8) {
    std::vector<std::uint8_t> narrow;
    for (auto x : v) narrow.push_back(static_cast<std::uint8_t>(static_cast<UW>(x) - base));
    write_any_byte_column(out, narrow, r);
    return;
  }
  for (auto x : v) le(static_cast<UW>(static_cast<UW>(x) - base), stored / 8);
}

}  // namespace brenvik::net::protocol::test
