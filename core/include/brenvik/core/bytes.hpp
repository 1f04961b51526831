#pragma once
// Bounds-checked little-endian reading of binary formats. Every read checks the bytes that remain
// first, so a damaged file gives an error, never a read past its end.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::core {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data, std::string_view what = "data")
      : data_(data), what_(what) {}

  std::size_t position() const { return pos_; }
  std::size_t size() const { return data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  std::span<const std::uint8_t> data() const { return data_; }

  Result<void> seek(std::size_t pos) {
    if (pos > data_.size()) return fail("{}: offset {} is past the end ({} bytes)", what_, pos, data_.size());
    pos_ = pos;
    return {};
  }
  Result<void> skip(std::size_t n) {
    BRENVIK_CHECK(need(n));
    pos_ += n;
    return {};
  }
  Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
    BRENVIK_CHECK(need(n));
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  template <class T>
  Result<T> read() {
    static_assert(std::is_trivially_copyable_v<T>);
    BRENVIK_CHECK(need(sizeof(T)));
    T value;
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;  // the host is little-endian, as the formats are
  }
  Result<std::uint8_t> u8() { return read<std::uint8_t>(); }
  Result<std::uint16_t> u16() { return read<std::uint16_t>(); }
  Result<std::uint32_t> u32() { return read<std::uint32_t>(); }
  Result<std::uint64_t> u64() { return read<std::uint64_t>(); }
  Result<std::int8_t> i8() { return read<std::int8_t>(); }
  Result<std::int16_t> i16() { return read<std::int16_t>(); }
  Result<std::int32_t> i32() { return read<std::int32_t>(); }
  Result<float> f32() { return read<float>(); }
  Result<double> f64() { return read<double>(); }

  Result<void> need(std::size_t n) const {
    if (n > remaining())
      return fail("{}: needs {} bytes at offset {}, {} remain", what_, n, pos_, remaining());
    return {};
  }

 private:
  std::span<const std::uint8_t> data_;
  std::string what_;
  std::size_t pos_ = 0;
};

static_assert(std::endian::native == std::endian::little, "the binary readers assume a little-endian host");

// Reads a little-endian value at `offset`; the caller has checked the bounds.
template <class T>
T load_le(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

}  // namespace brenvik::core
