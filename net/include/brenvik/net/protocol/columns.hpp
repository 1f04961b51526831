#pragma once
// The leaf columns of the wire coding: byte, integer, float, bit, variant, length and text
// columns. Writers append one column to a packet; readers take one column of a known count from
// a packet, check that the bytes are there before they allocate, and refuse malformed input.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::net::protocol {

using Bytes = std::vector<std::uint8_t>;
using core::Result;

// Packing modes of byte columns: how many values share one byte.
inline constexpr int kPlainBytes = 0;
inline constexpr int kOneBit = 5;
inline constexpr std::uint8_t kModeGroup[6] = {1, 2, 3, 4, 5, 8};
inline constexpr std::uint16_t kModeBase[6] = {256, 16, 6, 4, 3, 2};

// The densest mode whose digits hold every value up to `max`.
constexpr int densest_mode(std::uint8_t max) {
  if (max <= 1) return 5;
  if (max == 2) return 4;
  if (max == 3) return 3;
  if (max <= 5) return 2;
  if (max <= 15) return 1;
  return 0;
}

// The values of one column as the encoder records them: a buffer that grows geometrically (nested
// lists reserve once per list) and a count, so that recording a value is a store and an increment.
// The growth is compiled once, in columns.cpp, out of the recording path.
template <class T>
struct ColumnValues {
  std::vector<T> buffer;
  std::size_t size = 0;
  void clear() { size = 0; }  // keeps the buffer for the next packet
  void reserve(std::size_t n) {
    if (n > buffer.size() - size) [[unlikely]]
      grow(n);
  }
  void push(T v) {
    reserve(1);
    buffer[size++] = v;
  }
  // Room for n more values, counted already: the caller stores every one of them.
  T* extend(std::size_t n) {
    reserve(n);
    T* const room = buffer.data() + size;
    size += n;
    return room;
  }
  void append(const T* v, std::size_t n) {
    reserve(n);
    std::copy_n(v, n, buffer.data() + size);
    size += n;
  }
  std::span<const T> view() const { return {buffer.data(), size}; }
  void grow(std::size_t n);  // for u8, the 16/32/64-bit integers and float
};

// Packs `values` (each reduced by `offset`) in `mode`, a last incomplete group padded with 0.
void pack_digits(Bytes& out, std::span<const std::uint8_t> values, int mode, std::uint8_t offset = 0);

void write_byte_column(Bytes& out, std::span<const std::uint8_t> values);
template <class U>
void write_int_column(Bytes& out, std::span<const U> values);  // u16, i16, u32, i32, u64
void write_float_column(Bytes& out, std::span<const float> values);
void write_bit_column(Bytes& out, std::span<const std::uint8_t> bits);  // each 0 or 1
void write_variant_column(Bytes& out, std::span<const std::uint8_t> variants, std::size_t variant_count);
void write_length_column(Bytes& out, std::span<const std::uint64_t> lengths);

// The cursor over one packet. Taking bytes that are there is inline, since a packet has many
// small columns (always: left to itself the compiler calls a copy of it, and the result then goes
// through memory); the errors are made out of line.
class PacketReader {
 public:
  explicit PacketReader(std::span<const std::uint8_t> packet) : data_(packet) {}
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  [[gnu::always_inline]] Result<std::span<const std::uint8_t>> take(std::size_t n, std::string_view what) {
    if (n > remaining()) [[unlikely]]
      return ends_inside(n, what);
    const std::span<const std::uint8_t> out(data_.data() + pos_, n);
    pos_ += n;
    return out;
  }
  [[gnu::always_inline]] Result<std::uint8_t> byte(std::string_view what) {
    if (at_end()) [[unlikely]]
      return ends_before(what);
    return data_[pos_++];
  }

 private:
  std::unexpected<core::Error> ends_inside(std::size_t n, std::string_view what) const;
  std::unexpected<core::Error> ends_before(std::string_view what) const;

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// A decoded byte column: a view into the packet for plain bytes, else the unpacked values.
class ByteColumn {
 public:
  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  void set_view(std::span<const std::uint8_t> view);
  std::vector<std::uint8_t>& own(std::size_t n);

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> owned_;
};

// A decoded bit column: a view of the packed bits in the packet, the first value in the lowest bit.
class BitColumn {
 public:
  bool operator[](std::size_t i) const { return (data_[i >> 3] >> (i & 7)) & 1; }
  std::size_t count() const;  // the values that are 1; unused bits of the last byte do not count
  // The 64 values from `from` on, the first in the lowest bit; bits past the column's bytes are 0.
  std::uint64_t word(std::size_t from) const;
  void set_view(std::span<const std::uint8_t> packed, std::size_t n);

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

Result<void> read_byte_column(PacketReader& in, std::size_t n, ByteColumn& out);
template <class U>
Result<void> read_int_column(PacketReader& in, std::size_t n, std::vector<U>& out);
// The same column as the little-endian bytes of its n values, n * sizeof(U) of them, which need
// not be aligned for U: the packet's own bytes where the values are stored there at their full
// width without a minimum (on a little-endian machine), else those of the values unpacked into
// `owned`.
template <class U>
Result<const std::uint8_t*> read_int_column_bytes(PacketReader& in, std::size_t n, std::vector<U>& owned);
Result<void> read_float_column(PacketReader& in, std::size_t n, std::vector<float>& out);
Result<void> read_bit_column(PacketReader& in, std::size_t n, BitColumn& out);
Result<void> read_variant_column(PacketReader& in, std::size_t n, std::size_t variant_count,
                                 std::vector<std::uint8_t>& out);
// Reads n lengths and returns their sum; a sum that overflows is refused.
Result<std::uint64_t> read_length_column(PacketReader& in, std::size_t n, std::vector<std::uint64_t>& out);
// Reads the text of strings with these lengths (summing to `total`): valid UTF-8 as a whole and
// no string boundary inside a character.
Result<std::span<const std::uint8_t>> read_text_column(PacketReader& in, std::span<const std::uint64_t> lengths,
                                                       std::uint64_t total);

}  // namespace brenvik::net::protocol
