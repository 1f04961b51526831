#include "brenvik/net/protocol/columns.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "brenvik/core/text.hpp"

namespace brenvik::net::protocol {
namespace {

using core::fail;

constexpr std::size_t ceil_div(std::size_t n, std::size_t d) { return n / d + (n % d != 0); }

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

void append_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

void pack_digits(Bytes& out, std::span<const std::uint8_t> values, int mode, std::uint8_t offset) {
  const std::size_t n = values.size();
  if (mode == kPlainBytes) {
    const std::size_t at = out.size();
    out.resize(at + n);
    for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(values[i] - offset);
    return;
  }
  const std::size_t group = kModeGroup[mode];
  const unsigned base = kModeBase[mode];
  for (std::size_t i = 0; i < n; i += group) {
    unsigned byte = 0, weight = 1;
    for (std::size_t j = 0; j < group && i + j < n; ++j, weight *= base)
      byte += static_cast<std::uint8_t>(values[i + j] - offset) * weight;
    out.push_back(static_cast<std::uint8_t>(byte));
  }
}

void write_byte_column(Bytes& out, std::span<const std::uint8_t> values) {
  const std::size_t n = values.size();
  if (n <= 2) {
    out.insert(out.end(), values.begin(), values.end());
    return;
  }
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const int plain = densest_mode(*hi);
  const int offset = densest_mode(static_cast<std::uint8_t>(*hi - *lo));
  if (n >= 6 && offset > plain) {
    out.push_back(static_cast<std::uint8_t>(2 * offset - 1));
    out.push_back(*lo);
    pack_digits(out, values, offset, *lo);
  } else {
    out.push_back(static_cast<std::uint8_t>(2 * plain));
    pack_digits(out, values, plain);
  }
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
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const int plain = (std::is_signed_v<U> && *lo < 0) ? 0 : halvings_for<UW>(static_cast<UW>(*hi));
  const int offset = halvings_for<UW>(static_cast<UW>(static_cast<UW>(*hi) - static_cast<UW>(*lo)));
  const bool use_offset = n >= 6 && offset > plain;
  const int k = use_offset ? offset : plain;
  const UW base = use_offset ? static_cast<UW>(*lo) : UW{0};
  if (use_offset) {
    out.push_back(static_cast<std::uint8_t>(2 * k - 1));
    append_le(out, static_cast<UW>(*lo), W / 8);
  } else {
    out.push_back(static_cast<std::uint8_t>(2 * k));
  }
  const int stored = W >> k;
  if (stored == 8) {
    std::vector<std::uint8_t> narrow(n);
    for (std::size_t i = 0; i < n; ++i) narrow[i] = static_cast<std::uint8_t>(static_cast<UW>(values[i]) - base);
    write_byte_column(out, narrow);
    return;
  }
  out.reserve(out.size() + n * (stored / 8));
  for (const U v : values) append_le(out, static_cast<UW>(static_cast<UW>(v) - base), stored / 8);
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

void write_bit_column(Bytes& out, std::span<const std::uint8_t> bits) { pack_digits(out, bits, kOneBit); }

void write_variant_column(Bytes& out, std::span<const std::uint8_t> variants, std::size_t variant_count) {
  const int mode = variant_count > 16 ? kPlainBytes : densest_mode(static_cast<std::uint8_t>(variant_count - 1));
  pack_digits(out, variants, mode);
}

void write_length_column(Bytes& out, std::span<const std::uint64_t> lengths) {
  std::vector<std::uint8_t> small(lengths.size());
  std::vector<std::uint64_t> full;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] >= 255) {
      small[i] = 255;
      full.push_back(lengths[i]);
    } else {
      small[i] = static_cast<std::uint8_t>(lengths[i]);
    }
  }
  write_byte_column(out, small);
  if (!full.empty()) write_int_column<std::uint64_t>(out, full);
}

// ---- reading ----

Result<std::span<const std::uint8_t>> PacketReader::take(std::size_t n, std::string_view what) {
  if (n > remaining()) return fail("the packet ends inside {} ({} bytes needed, {} left)", what, n, remaining());
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<std::uint8_t> PacketReader::byte(std::string_view what) {
  if (at_end()) return fail("the packet ends before {}", what);
  return data_[pos_++];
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

// Unpacks n digits of `mode` from the packed bytes, adding `offset` modulo 256.
void unpack_digits(std::span<const std::uint8_t> packed, std::size_t n, int mode, std::uint8_t offset,
                   std::uint8_t* out) {
  const std::size_t group = kModeGroup[mode];
  const unsigned base = kModeBase[mode];
  std::size_t i = 0;
  for (const std::uint8_t byte : packed) {
    unsigned rest = byte;
    for (std::size_t j = 0; j < group && i < n; ++j, ++i) {
      out[i] = static_cast<std::uint8_t>(rest % base + offset);
      rest /= base;
    }
  }
}

Result<std::span<const std::uint8_t>> take_packed(PacketReader& in, std::size_t n, int mode, std::string_view what) {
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
  unpack_digits(packed, n, mode, min, out.own(n).data());
  return {};
}

template <class U>
Result<void> read_int_column(PacketReader& in, std::size_t n, std::vector<U>& out) {
  using UW = std::make_unsigned_t<U>;
  constexpr int W = width_bits<U>();
  out.clear();
  if (n == 0) return {};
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
    ByteColumn narrow;
    BRENVIK_CHECK(read_byte_column(in, n, narrow));
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<U>(static_cast<UW>(narrow[i] + min));
    return {};
  }
  const std::size_t width = static_cast<std::size_t>(stored / 8);
  if (n > in.remaining() / width) return fail("the packet ends inside an integer column of {} values", n);
  const auto bytes = BRENVIK_TRY(in.take(n * width, "an integer column"));
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    UW v = 0;
    for (std::size_t b = 0; b < width; ++b) v |= static_cast<UW>(static_cast<UW>(bytes[i * width + b]) << (8 * b));
    out[i] = static_cast<U>(static_cast<UW>(v + min));
  }
  return {};
}

template Result<void> read_int_column<std::uint16_t>(PacketReader&, std::size_t, std::vector<std::uint16_t>&);
template Result<void> read_int_column<std::int16_t>(PacketReader&, std::size_t, std::vector<std::int16_t>&);
template Result<void> read_int_column<std::uint32_t>(PacketReader&, std::size_t, std::vector<std::uint32_t>&);
template Result<void> read_int_column<std::int32_t>(PacketReader&, std::size_t, std::vector<std::int32_t>&);
template Result<void> read_int_column<std::uint64_t>(PacketReader&, std::size_t, std::vector<std::uint64_t>&);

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

Result<void> read_bit_column(PacketReader& in, std::size_t n, std::vector<std::uint8_t>& out) {
  const auto packed = BRENVIK_TRY(take_packed(in, n, kOneBit, "a bit column"));
  out.resize(n);
  unpack_digits(packed, n, kOneBit, 0, out.data());
  return {};
}

Result<void> read_variant_column(PacketReader& in, std::size_t n, std::size_t variant_count,
                                 std::vector<std::uint8_t>& out) {
  const int mode = variant_count > 16 ? kPlainBytes : densest_mode(static_cast<std::uint8_t>(variant_count - 1));
  const auto packed = BRENVIK_TRY(take_packed(in, n, mode, "a variant column"));
  out.resize(n);
  unpack_digits(packed, n, mode, 0, out.data());
  for (const std::uint8_t v : out)
    if (v >= variant_count) return fail("variant {} of an enum of {} variants", v, variant_count);
  return {};
}

Result<std::uint64_t> read_length_column(PacketReader& in, std::size_t n, std::vector<std::uint64_t>& out) {
  ByteColumn small;
  BRENVIK_CHECK(read_byte_column(in, n, small));
  std::size_t escapes = 0;
  for (std::size_t i = 0; i < n; ++i) escapes += small[i] == 255;
  std::vector<std::uint64_t> full;
  BRENVIK_CHECK(read_int_column<std::uint64_t>(in, escapes, full));
  out.resize(n);
  std::uint64_t total = 0;
  for (std::size_t i = 0, e = 0; i < n; ++i) {
    out[i] = small[i] == 255 ? full[e++] : small[i];
    if (out[i] > std::numeric_limits<std::uint64_t>::max() - total) return fail("lengths overflow");
    total += out[i];
  }
  return total;
}

Result<std::span<const std::uint8_t>> read_text_column(PacketReader& in, std::span<const std::uint64_t> lengths,
                                                       std::uint64_t total) {
  if (total > in.remaining()) return fail("the packet ends inside a text column of {} bytes", total);
  const auto text = BRENVIK_TRY(in.take(static_cast<std::size_t>(total), "a text column"));
  if (!core::is_valid_utf8(text)) return fail("text that is not valid UTF-8");
  std::size_t at = 0;
  for (const std::uint64_t length : lengths) {
    at += static_cast<std::size_t>(length);
    if (at < text.size() && (text[at] & 0xC0) == 0x80) return fail("a string boundary inside a character");
  }
  return text;
}

}  // namespace brenvik::net::protocol
