#pragma once
// Little-endian byte writing for the synthetic game files that tests and the sample city use.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::testkit {

using Bytes = std::vector<std::uint8_t>;

// Bytes written as hexadecimal text in tests: every pair of hex digits is one byte, and anything
// else (spaces, line breaks, separators) is skipped.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Upper-case hex digits, a space between bytes: the form test failures show.
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

class ByteWriter {
 public:
  std::size_t size() const { return out_.size(); }
  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

  template <class T>
  ByteWriter& put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &value, sizeof(T));
    return *this;
  }
  ByteWriter& u8(std::uint8_t v) { return put(v); }
  ByteWriter& u16(std::uint16_t v) { return put(v); }
  ByteWriter& u32(std::uint32_t v) { return put(v); }
  ByteWriter& u64(std::uint64_t v) { return put(v); }
  ByteWriter& i16(std::int16_t v) { return put(v); }
  ByteWriter& i32(std::int32_t v) { return put(v); }
  ByteWriter& f32(float v) { return put(v); }
  ByteWriter& f64(double v) { return put(v); }
  ByteWriter& raw(std::span<const std::uint8_t> data) {
    out_.insert(out_.end(), data.begin(), data.end());
    return *this;
  }
  ByteWriter& raw(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
    return *this;
  }
  // Text in a fixed-size field, padded with zeros (cut when longer).
  ByteWriter& fixed_text(std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out_.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    return *this;
  }
  ByteWriter& zeros(std::size_t n) { return fill(n, 0); }
  ByteWriter& fill(std::size_t n, std::uint8_t byte) {
    out_.insert(out_.end(), n, byte);
    return *this;
  }
  ByteWriter& align(std::size_t alignment, std::uint8_t byte = 0) {
    while (out_.size() % alignment != 0) out_.push_back(byte);
    return *this;
  }
  // Overwrites a value written earlier (sizes and offsets known only later).
  template <class T>
  void patch(std::size_t at, T value) {
    std::memcpy(out_.data() + at, &value, sizeof(T));
  }

 private:
  Bytes out_;
};

}  // namespace brenvik::testkit
