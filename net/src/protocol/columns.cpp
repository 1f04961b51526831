#include "brenvik/net/protocol/columns.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "brenvik/core/text.hpp"

namespace brenvik::net::protocol {
namespace {

using core::fail;

constexpr std::size_t ceil_div(std::size_t n, std::size_t d) { return n / d + (n % d != 0); }

// Calls body(i) for every i below n: whole blocks of 16 first, whose fixed length lets the
// compiler turn the body into vector instructions at -O2, then the rest one at a time.
template <class Body>
inline void for_each_index(std::size_t n, const Body& body) {
  constexpr std::size_t block = 16;
  std::size_t i = 0;
  for (; i + block <= n; i += block)
    for (std::size_t j = 0; j < block; ++j) body(i + j);
  for (; i < n; ++i) body(i);
}

// The smallest and the largest of the n values get(i), n at least 1. Whole blocks of 16 keep
// 16 independent minima and maxima, one per place in the block, which the compiler turns into
// vector instructions; they are folded together, and the rest is taken one at a time.
template <class V, class Get>
std::pair<V, V> value_range(std::size_t n, Get get) {
  constexpr std::size_t block = 16;
  V lo = get(0), hi = lo;
  std::size_t i = 0;
  if (n >= block) {
    std::array<V, block> los, his;
    for (std::size_t j = 0; j < block; ++j) los[j] = his[j] = get(j);
    for (i = block; i + block <= n; i += block) {
      for (std::size_t j = 0; j < block; ++j) {
        const V v = get(i + j);
        los[j] = v < los[j] ? v : los[j];
        his[j] = v > his[j] ? v : his[j];
      }
    }
    for (std::size_t j = 0; j < block; ++j) {
      lo = los[j] < lo ? los[j] : lo;
      hi = his[j] > hi ? his[j] : hi;
    }
  }
  for (; i < n; ++i) {
    const V v = get(i);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  return {lo, hi};
}

template <class U>
constexpr int width_bits() {
  return static_cast<int>(sizeof(U) * 8);
}
template <class U>
constexpr int max_halvings() {
  return width_bits<U>() == 16 ? 1 : width_bits<U>() == 32 ? 2 : 3;
}

// The number of halvings from the column width to the narrowest stored width that holds `v`.
template <class UW>
int halvings_for(UW v) {
  constexpr int max_k = max_halvings<UW>();
  for (int k = max_k; k > 0; --k) {
    const int bits = width_bits<UW>() >> k;
    if (bits >= 64 || v < (UW{1} << bits)) return k;
  }
  return 0;
}

// The unsigned integer of N bytes.
template <std::size_t N>
using UintOf = std::conditional_t<
    N == 1, std::uint8_t,
    std::conditional_t<N == 2, std::uint16_t, std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;

// Stores and loads N little-endian bytes at p (N at most the width of UW). The value passes
// through the integer of N bytes, so that a whole column of them is plain vector loads and stores.
template <std::size_t N, class UW>
void store_le(std::uint8_t* p, UW v) {
  const auto stored = static_cast<UintOf<N>>(v);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &stored, N);
  } else {
    for (std::size_t i = 0; i < N; ++i) p[i] = static_cast<std::uint8_t>(stored >> (8 * i));
  }
}
template <std::size_t N, class UW>
UW load_le(const std::uint8_t* p) {
  UintOf<N> stored = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&stored, p, N);
  } else {
    for (std::size_t i = 0; i < N; ++i) stored = static_cast<UintOf<N>>(stored | (UintOf<N>{p[i]} << (8 * i)));
  }
  return static_cast<UW>(stored);
}
// The first `bytes` (fewer than 8) little-endian bytes at p in a word whose other bytes are 0. Two
// loads that may overlap (the bytes that they share are the same, so or-ing them is harmless)
// take the place of a loop over the bytes: of four bytes each from four bytes on, else the
// first, middle and last byte. Inline: called once per column, a call would cost as much.
[[gnu::always_inline]] inline std::uint64_t load_le_part(const std::uint8_t* p, std::size_t bytes) {
  if (bytes >= 4) return load_le<4, std::uint64_t>(p) | load_le<4, std::uint64_t>(p + bytes - 4) << (8 * (bytes - 4));
  if (bytes == 0) return 0;
  return std::uint64_t{p[0]} | std::uint64_t{p[bytes / 2]} << (8 * (bytes / 2)) |
         std::uint64_t{p[bytes - 1]} << (8 * (bytes - 1));
}

// Whole columns of n values of N bytes each, less or plus the column's minimum. Values stored at
// their own width without a minimum are the bytes of the column on a little-endian machine, and
// are copied as one block. Both stay out of line: inlined, the compiler forgets that their two
// pointers do not overlap, and at -O2 it turns the loop into vector instructions only when it
// knows that.
template <std::size_t N, class U>
constexpr bool kStoredAsIs = N == sizeof(U) && std::endian::native == std::endian::little;

template <std::size_t N, class U, class UW>
[[gnu::noinline]] void store_column(std::uint8_t* __restrict p, const U* __restrict from, std::size_t n, UW base) {
  if (kStoredAsIs<N, U> && base == 0) {
    std::memcpy(p, from, N * n);
    return;
  }
  for_each_index(n, [&](std::size_t i) { store_le<N>(p + N * i, static_cast<UW>(static_cast<UW>(from[i]) - base)); });
}
template <std::size_t N, class U, class UW>
[[gnu::noinline]] void load_column(const std::uint8_t* __restrict p, U* __restrict to, std::size_t n, UW min) {
  if (kStoredAsIs<N, U> && min == 0) {
    std::memcpy(to, p, N * n);
    return;
  }
  for_each_index(n, [&](std::size_t i) { to[i] = static_cast<U>(static_cast<UW>(load_le<N, UW>(p + N * i) + min)); });
}

void append_le(Bytes& out, std::uint64_t v, int bytes) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The weight of each digit of a byte in Mode: 1, base, base squared and so on.
template <int Mode>
constexpr auto digit_weights() {
  std::array<unsigned, 8> weights{};
  for (unsigned j = 0, weight = 1; j < kModeGroup[Mode]; ++j, weight *= kModeBase[Mode]) weights[j] = weight;
  return weights;
}

// Packs n digits get(i) - offset of Mode into the buffer at p, ceil(n / group) bytes. The mode is
// a constant so that the digit weights are constants and a whole byte's digits unroll. Here and
// in the writers below `get` is taken by value and holds its values' span by value: a local copy
// stays in registers, where the byte stores cannot be taken to change it.
template <int Mode, class Get>
void pack_mode(std::uint8_t* p, std::size_t n, std::uint8_t offset, Get get) {
  constexpr std::size_t group = kModeGroup[Mode];
  constexpr unsigned base = kModeBase[Mode];
  constexpr auto weights = digit_weights<Mode>();
  std::size_t i = 0;
  for (; i + group <= n; i += group) {
    unsigned byte = 0;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < group; ++j) byte += static_cast<std::uint8_t>(get(i + j) - offset) * weights[j];
    *p++ = static_cast<std::uint8_t>(byte);
  }
  if (i < n) {
    unsigned byte = 0, weight = 1;
    for (; i < n; ++i, weight *= base) byte += static_cast<std::uint8_t>(get(i) - offset) * weight;
    *p = static_cast<std::uint8_t>(byte);
  }
}

template <class Get>
void pack_values(Bytes& out, std::size_t n, int mode, std::uint8_t offset, Get get) {
  const std::size_t at = out.size();
  out.resize(at + ceil_div(n, kModeGroup[mode]));
  std::uint8_t* p = out.data() + at;
  switch (mode) {
    case 0: pack_mode<0>(p, n, offset, get); break;
    case 1: pack_mode<1>(p, n, offset, get); break;
    case 2: pack_mode<2>(p, n, offset, get); break;
    case 3: pack_mode<3>(p, n, offset, get); break;
    case 4: pack_mode<4>(p, n, offset, get); break;
    default: pack_mode<5>(p, n, offset, get); break;
  }
}

// The byte column of the n values get(i), without a copy of them. When the values lie in memory
// one after the other (`as_is`), plain bytes are copied from there as one block.
template <class Get>
void write_bytes(Bytes& out, std::size_t n, Get get, const std::uint8_t* as_is = nullptr) {
  if (n <= 2) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(get(i));
    return;
  }
  const auto [lo, hi] = value_range<std::uint8_t>(n, get);
  const int plain = densest_mode(hi);
  const int offset = densest_mode(static_cast<std::uint8_t>(hi - lo));
  if (n >= 6 && offset > plain) {
    out.push_back(static_cast<std::uint8_t>(2 * offset - 1));
    out.push_back(lo);
    pack_values(out, n, offset, lo, get);
  } else {
    out.push_back(static_cast<std::uint8_t>(2 * plain));
    if (plain == kPlainBytes && as_is != nullptr)
      out.insert(out.end(), as_is, as_is + n);
    else
      pack_values(out, n, plain, 0, get);
  }
}

}  // namespace

template <class T>
void ColumnValues<T>::grow(std::size_t n) {
  buffer.resize(std::max(size + n, 2 * buffer.size()));
}

template struct ColumnValues<std::uint8_t>;
template struct ColumnValues<std::uint16_t>;
template struct ColumnValues<std::int16_t>;
template struct ColumnValues<std::uint32_t>;
template struct ColumnValues<std::int32_t>;
template struct ColumnValues<std::uint64_t>;
template struct ColumnValues<float>;

void pack_digits(Bytes& out, std::span<const std::uint8_t> values, int mode, std::uint8_t offset) {
  pack_values(out, values.size(), mode, offset, [values](std::size_t i) { return values[i]; });
}

void write_byte_column(Bytes& out, std::span<const std::uint8_t> values) {
  write_bytes(out, values.size(), [values](std::size_t i) { return values[i]; }, values.data());
}

template <class U>
void write_int_column(Bytes& out, std::span<const U> values) {
  using UW = std::make_unsigned_t<U>;
  constexpr int W = width_bits<U>();
  const std::size_t n = values.size();
  if (n == 0) return;
  if (W == 16 && n == 1) {
    append_le(out, static_cast<UW>(values[0]), 2);
    return;
  }
  const auto [lo, hi] = value_range<U>(n, [values](std::size_t i) { return values[i]; });
  const int plain = (std::is_signed_v<U> && lo < 0) ? 0 : halvings_for<UW>(static_cast<UW>(hi));
  const int offset = halvings_for<UW>(static_cast<UW>(static_cast<UW>(hi) - static_cast<UW>(lo)));
  const bool use_offset = n >= 6 && offset > plain;
  const int k = use_offset ? offset : plain;
  const UW base = use_offset ? static_cast<UW>(lo) : UW{0};
  if (use_offset) {
    out.push_back(static_cast<std::uint8_t>(2 * k - 1));
    append_le(out, static_cast<UW>(lo), W / 8);
  } else {
    out.push_back(static_cast<std::uint8_t>(2 * k));
  }
  const int stored = W >> k;
  if (stored == 8) {
    write_bytes(out, n, [values, base](std::size_t i) { return static_cast<std::uint8_t>(static_cast<UW>(values[i]) - base); });
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + n * static_cast<std::size_t>(stored / 8));
  std::uint8_t* p = out.data() + at;
  if (stored == 16) store_column<2>(p, values.data(), n, base);
  else if (stored == 32) store_column<4>(p, values.data(), n, base);
  else store_column<8>(p, values.data(), n, base);
}

template void write_int_column<std::uint16_t>(Bytes&, std::span<const std::uint16_t>);
template void write_int_column<std::int16_t>(Bytes&, std::span<const std::int16_t>);
template void write_int_column<std::uint32_t>(Bytes&, std::span<const std::uint32_t>);
template void write_int_column<std::int32_t>(Bytes&, std::span<const std::int32_t>);
template void write_int_column<std::uint64_t>(Bytes&, std::span<const std::uint64_t>);

void write_float_column(Bytes& out, std::span<const float> values) {
  const std::size_t at = out.size(), n = values.size();
  out.resize(at + 4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    out[at + 3 * i] = static_cast<std::uint8_t>(bits);
    out[at + 3 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    out[at + 3 * i + 2] = static_cast<std::uint8_t>(bits >> 16);
    out[at + 3 * n + i] = static_cast<std::uint8_t>(bits >> 24);
  }
}

namespace {

// The low bits of the eight bytes of `word` (each 0 or 1), byte j to bit j. The multiplication
// moves byte j's bit to bit 56 + j; every other partial product lands below bit 56 or beyond bit
// 63, and no two at the same place, so nothing carries into the top byte.
std::uint8_t gather_bits(std::uint64_t word) { return static_cast<std::uint8_t>((word * 0x0102040810204080u) >> 56); }

}  // namespace

// Eight values a step; a last incomplete byte has its unused high bits 0.
void write_bit_column(Bytes& out, std::span<const std::uint8_t> bits) {
  const std::size_t at = out.size(), n = bits.size();
  out.resize(at + ceil_div(n, 8));
  std::uint8_t* p = out.data() + at;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) *p++ = gather_bits(load_le<8, std::uint64_t>(bits.data() + i));
  if (i < n) *p = gather_bits(load_le_part(bits.data() + i, n - i));
}

void write_variant_column(Bytes& out, std::span<const std::uint8_t> variants, std::size_t variant_count) {
  const int mode = variant_count > 16 ? kPlainBytes : densest_mode(static_cast<std::uint8_t>(variant_count - 1));
  pack_digits(out, variants, mode);
}

void write_length_column(Bytes& out, std::span<const std::uint64_t> lengths) {
  // Lengths of 255 and more escape to a 64-bit column that follows.
  std::size_t escapes = 0;
  write_bytes(out, lengths.size(), [lengths](std::size_t i) {
    return lengths[i] >= 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(lengths[i]);
  });
  for (const std::uint64_t length : lengths) escapes += length >= 255;
  if (escapes == 0) return;
  std::vector<std::uint64_t> full;
  full.reserve(escapes);
  for (const std::uint64_t length : lengths)
    if (length >= 255) full.push_back(length);
  write_int_column<std::uint64_t>(out, full);
}

// ---- reading ----

std::unexpected<core::Error> PacketReader::ends_inside(std::size_t n, std::string_view what) const {
  return fail("the packet ends inside {} ({} bytes needed, {} left)", what, n, remaining());
}

std::unexpected<core::Error> PacketReader::ends_before(std::string_view what) const {
  return fail("the packet ends before {}", what);
}

void ByteColumn::set_view(std::span<const std::uint8_t> view) {
  data_ = view.data();
  size_ = view.size();
}

std::vector<std::uint8_t>& ByteColumn::own(std::size_t n) {
  owned_.resize(n);
  data_ = owned_.data();
  size_ = n;
  return owned_;
}

namespace {

// The digits of every byte in Mode, lowest first.
template <int Mode>
constexpr auto digit_table() {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned rest = byte;
    for (std::size_t j = 0; j < kModeGroup[Mode]; ++j, rest /= kModeBase[Mode])
      table[byte][j] = static_cast<std::uint8_t>(rest % kModeBase[Mode]);
  }
  return table;
}
template <int Mode>
constexpr auto kDigits = digit_table<Mode>();

// Unpacks n digits of Mode from the packed bytes, adding `offset` modulo 256, through the table.
// A base-6 byte above 215 wraps round inside the base; five base-3 digits end at 242, and a byte
// of 243 or above is refused. While a whole row of eight digits fits in the n values, a byte's
// row is stored whole, one store whatever the group: the next byte's digits overwrite its tail.
template <int Mode>
Result<void> unpack_mode(std::span<const std::uint8_t> packed, std::size_t n, std::uint8_t offset,
                         std::uint8_t* out) {
  constexpr std::size_t group = kModeGroup[Mode];
  const std::size_t whole = n / group;
  unsigned widest = 0;
  std::size_t b = 0;
  for (; b * group + 8 <= n; ++b) {
    widest = packed[b] > widest ? packed[b] : widest;
    std::memcpy(out + b * group, kDigits<Mode>[packed[b]].data(), 8);
  }
  for (; b < whole; ++b) {
    widest = packed[b] > widest ? packed[b] : widest;
    std::memcpy(out + b * group, kDigits<Mode>[packed[b]].data(), group);
  }
  if (whole < packed.size()) {
    widest = packed[whole] > widest ? packed[whole] : widest;
    std::memcpy(out + whole * group, kDigits<Mode>[packed[whole]].data(), n - whole * group);
  }
  if (offset != 0) for_each_index(n, [&](std::size_t i) { out[i] = static_cast<std::uint8_t>(out[i] + offset); });
  if (Mode == 4 && widest >= 243) {
    const auto at = std::find_if(packed.begin(), packed.end(), [](std::uint8_t b) { return b >= 243; });
    return fail("packed byte {} at {} is above 242, the largest of five base-3 digits", *at, at - packed.begin());
  }
  return {};
}

Result<void> unpack_digits(std::span<const std::uint8_t> packed, std::size_t n, int mode, std::uint8_t offset,
                           std::uint8_t* out) {
  switch (mode) {
    case 0: return unpack_mode<0>(packed, n, offset, out);
    case 1: return unpack_mode<1>(packed, n, offset, out);
    case 2: return unpack_mode<2>(packed, n, offset, out);
    case 3: return unpack_mode<3>(packed, n, offset, out);
    case 4: return unpack_mode<4>(packed, n, offset, out);
    default: return unpack_mode<5>(packed, n, offset, out);
  }
}

[[gnu::always_inline]] inline Result<std::span<const std::uint8_t>> take_packed(PacketReader& in, std::size_t n,
                                                                                int mode, std::string_view what) {
  return in.take(ceil_div(n, kModeGroup[mode]), what);
}

}  // namespace

Result<void> read_byte_column(PacketReader& in, std::size_t n, ByteColumn& out) {
  if (n <= 2) {
    out.set_view(BRENVIK_TRY(in.take(n, "a byte column")));
    return {};
  }
  const std::uint8_t header = BRENVIK_TRY(in.byte("a byte column header"));
  if (header > 10) return fail("byte column header {} is above 10", header);
  const int mode = (header + 1) / 2;
  const bool offset = header % 2 == 1;
  const std::uint8_t min = offset ? BRENVIK_TRY(in.byte("a byte column minimum")) : 0;
  const auto packed = BRENVIK_TRY(take_packed(in, n, mode, "a byte column"));
  if (mode == kPlainBytes) {  // header 0: plain bytes, read in place
    out.set_view(packed);
    return {};
  }
  return unpack_digits(packed, n, mode, min, out.own(n).data());
}

template <class U>
Result<const std::uint8_t*> read_int_column_bytes(PacketReader& in, std::size_t n, std::vector<U>& owned) {
  using UW = std::make_unsigned_t<U>;
  constexpr int W = width_bits<U>();
  const auto owned_bytes = [&owned] { return reinterpret_cast<const std::uint8_t*>(owned.data()); };
  // Every value is written below: a column of the same size as the last one is not filled twice.
  if (n == 0) {
    owned.clear();
    return owned_bytes();
  }
  int k = 0;
  UW min = 0;
  if (!(W == 16 && n == 1)) {
    const std::uint8_t header = BRENVIK_TRY(in.byte("an integer column header"));
    k = (header + 1) / 2;
    if (k > max_halvings<U>()) return fail("{}-bit integer column header {} is out of range", W, header);
    if (header % 2 == 1) {
      const auto bytes = BRENVIK_TRY(in.take(W / 8, "an integer column minimum"));
      for (int i = 0; i < W / 8; ++i) min |= static_cast<UW>(static_cast<UW>(bytes[i]) << (8 * i));
    }
  }
  const int stored = W >> k;
  if (stored == 8) {
    thread_local ByteColumn narrow;  // its unpacked values are kept between packets
    BRENVIK_CHECK(read_byte_column(in, n, narrow));
    owned.resize(n);
    load_column<1>(narrow.data(), owned.data(), n, min);
    return owned_bytes();
  }
  const std::size_t width = static_cast<std::size_t>(stored / 8);
  if (n > in.remaining() / width) return fail("the packet ends inside an integer column of {} values", n);
  const std::uint8_t* p = BRENVIK_TRY(in.take(n * width, "an integer column")).data();
  constexpr bool little = std::endian::native == std::endian::little;
  if (little && width == sizeof(U) && min == 0) return p;  // the values as they are
  owned.resize(n);
  if (width == 2) {
    load_column<2>(p, owned.data(), n, min);
  } else if constexpr (W >= 32) {
    if (width == 4) load_column<4>(p, owned.data(), n, min);
    else if constexpr (W == 64) load_column<8>(p, owned.data(), n, min);
  }
  return owned_bytes();
}

template <class U>
Result<void> read_int_column(PacketReader& in, std::size_t n, std::vector<U>& out) {
  const std::uint8_t* bytes = BRENVIK_TRY(read_int_column_bytes<U>(in, n, out));
  if (bytes != reinterpret_cast<const std::uint8_t*>(out.data())) {  // the values in the packet
    out.resize(n);
    std::memcpy(out.data(), bytes, n * sizeof(U));
  }
  return {};
}

template Result<void> read_int_column<std::uint16_t>(PacketReader&, std::size_t, std::vector<std::uint16_t>&);
template Result<void> read_int_column<std::int16_t>(PacketReader&, std::size_t, std::vector<std::int16_t>&);
template Result<void> read_int_column<std::uint32_t>(PacketReader&, std::size_t, std::vector<std::uint32_t>&);
template Result<void> read_int_column<std::int32_t>(PacketReader&, std::size_t, std::vector<std::int32_t>&);
template Result<void> read_int_column<std::uint64_t>(PacketReader&, std::size_t, std::vector<std::uint64_t>&);
template Result<const std::uint8_t*> read_int_column_bytes<std::uint16_t>(PacketReader&, std::size_t,
                                                                         std::vector<std::uint16_t>&);
template Result<const std::uint8_t*> read_int_column_bytes<std::int16_t>(PacketReader&, std::size_t,
                                                                        std::vector<std::int16_t>&);
template Result<const std::uint8_t*> read_int_column_bytes<std::uint32_t>(PacketReader&, std::size_t,
                                                                         std::vector<std::uint32_t>&);
template Result<const std::uint8_t*> read_int_column_bytes<std::int32_t>(PacketReader&, std::size_t,
                                                                        std::vector<std::int32_t>&);
template Result<const std::uint8_t*> read_int_column_bytes<std::uint64_t>(PacketReader&, std::size_t,
                                                                         std::vector<std::uint64_t>&);

Result<void> read_float_column(PacketReader& in, std::size_t n, std::vector<float>& out) {
  if (n > in.remaining() / 4) return fail("the packet ends inside a float column of {} values", n);
  const auto bytes = BRENVIK_TRY(in.take(4 * n, "a float column"));
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t bits = bytes[3 * i] | (bytes[3 * i + 1] << 8) | (bytes[3 * i + 2] << 16) |
                               (static_cast<std::uint32_t>(bytes[3 * n + i]) << 24);
    std::memcpy(&out[i], &bits, 4);
  }
  return {};
}

void BitColumn::set_view(std::span<const std::uint8_t> packed, std::size_t n) {
  data_ = packed.data();
  size_ = n;
}

namespace {

std::size_t ones_in(std::uint64_t word) {
  // The bits counted in pairs, then nibbles, then bytes, and the eight byte counts summed into
  // the top byte by one multiplication: the baseline target has no popcount instruction, and
  // std::popcount would be a library call per word.
  word -= (word >> 1) & 0x5555555555555555u;
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::size_t>((word * 0x0101010101010101u) >> 56);
}

}  // namespace

std::size_t BitColumn::count() const {
  const std::size_t whole = size_ / 8;  // bytes whose eight bits are all values
  std::size_t ones = 0, b = 0;
  for (; b + 8 <= whole; b += 8) ones += ones_in(load_le<8, std::uint64_t>(data_ + b));
  std::uint64_t rest = load_le_part(data_ + b, whole - b);  // the last whole bytes, then
  // the used bits of a last part byte
  if (size_ % 8 != 0) rest |= std::uint64_t{data_[whole] & ((1u << (size_ % 8)) - 1)} << (8 * (whole - b));
  return ones + ones_in(rest);
}

std::uint64_t BitColumn::word(std::size_t from) const {
  const std::size_t bytes = ceil_div(size_, 8), first = from / 8, shift = from % 8;
  // The eight bytes from the one that holds `from`, fewer at the column's end.
  const std::uint64_t low = first + 8 <= bytes ? load_le<8, std::uint64_t>(data_ + first)
                                               : load_le_part(data_ + first, first < bytes ? bytes - first : 0);
  std::uint64_t word = low >> shift;
  if (shift != 0 && first + 8 < bytes) word |= std::uint64_t{data_[first + 8]} << (64 - shift);
  return word;
}

Result<void> read_bit_column(PacketReader& in, std::size_t n, BitColumn& out) {
  out.set_view(BRENVIK_TRY(take_packed(in, n, kOneBit, "a bit column")), n);
  return {};
}

Result<void> read_variant_column(PacketReader& in, std::size_t n, std::size_t variant_count,
                                 std::vector<std::uint8_t>& out) {
  const int mode = variant_count > 16 ? kPlainBytes : densest_mode(static_cast<std::uint8_t>(variant_count - 1));
  const auto packed = BRENVIK_TRY(take_packed(in, n, mode, "a variant column"));
  out.resize(n);
  BRENVIK_CHECK(unpack_digits(packed, n, mode, 0, out.data()));
  for (const std::uint8_t v : out)
    if (v >= variant_count) return fail("variant {} of an enum of {} variants", v, variant_count);
  return {};
}

Result<std::uint64_t> read_length_column(PacketReader& in, std::size_t n, std::vector<std::uint64_t>& out) {
  thread_local ByteColumn small;  // its unpacked values are kept between packets
  BRENVIK_CHECK(read_byte_column(in, n, small));
  std::size_t escapes = 0;
  for (std::size_t i = 0; i < n; ++i) escapes += small[i] == 255;
  thread_local std::vector<std::uint64_t> full;
  if (escapes != 0) {  // a column of no values has no bytes to read
    BRENVIK_CHECK(read_int_column<std::uint64_t>(in, escapes, full));
  }
  out.resize(n);
  std::uint64_t total = 0;
  for (std::size_t i = 0, e = 0; i < n; ++i) {
    out[i] = small[i] == 255 ? full[e++] : small[i];
    if (out[i] > std::numeric_limits<std::uint64_t>::max() - total) return fail("lengths overflow");
    total += out[i];
  }
  return total;
}

namespace {

// No byte with its high bit set, looked at eight bytes at a time.
bool is_ascii(std::span<const std::uint8_t> text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= text[i];
  return (high & 0x8080808080808080u) == 0;
}

}  // namespace

Result<std::span<const std::uint8_t>> read_text_column(PacketReader& in, std::span<const std::uint64_t> lengths,
                                                       std::uint64_t total) {
  if (total > in.remaining()) return fail("the packet ends inside a text column of {} bytes", total);
  const auto text = BRENVIK_TRY(in.take(static_cast<std::size_t>(total), "a text column"));
  // Plain ASCII, the common case (file names, model names), is valid and has no character for a
  // boundary to fall inside.
  if (is_ascii(text)) return text;
  if (!core::is_valid_utf8(text)) return fail("text that is not valid UTF-8");
  std::size_t at = 0;
  for (const std::uint64_t length : lengths) {
    at += static_cast<std::size_t>(length);
    if (at < text.size() && (text[at] & 0xC0) == 0x80) return fail("a string boundary inside a character");
  }
  return text;
}

}  // namespace brenvik::net::protocol
