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
