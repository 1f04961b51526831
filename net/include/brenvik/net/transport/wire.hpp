#pragma once
// The channel layer's field coding: RFC 9000 variable-length integers (shortest form written,
// every form read), big-endian u16, single bytes and length-prefixed byte strings.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::net::transport {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kMaxVarint = (std::uint64_t{1} << 62) - 1;

// Bytes of the shortest form of `value` (1, 2, 4 or 8); `value` must not exceed kMaxVarint.
std::size_t varint_size(std::uint64_t value);
void write_varint(Bytes& out, std::uint64_t value);
void write_u16be(Bytes& out, std::uint16_t value);
void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes);

// A varint at `p` of at most `left` bytes: its value and size, or size 0 when the bytes run out.
inline std::size_t read_varint_at(const std::uint8_t* p, std::size_t left, std::uint64_t& value) {
  if (left == 0) return 0;
  const std::size_t size = std::size_t{1} << (p[0] >> 6);
  if (left < size) return 0;
  value = p[0] & 0x3F;
  for (std::size_t i = 1; i < size; ++i) value = (value << 8) | p[i];
  return size;
}

// Reads fields in order; running out of bytes fails with "buffer too short".
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}
  core::Result<std::uint8_t> u8();
  core::Result<std::uint16_t> u16be();
  core::Result<std::uint64_t> varint();
  core::Result<std::span<const std::uint8_t>> bytes();
  // The bytes not read yet, and a step past `n` of them (n at most remaining()), for loops
  // that read many fields at once (an acknowledgement's ranges).
  std::span<const std::uint8_t> unread() const { return data_.subspan(pos_); }
  void advance(std::size_t n) { pos_ += n; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace brenvik::net::transport
