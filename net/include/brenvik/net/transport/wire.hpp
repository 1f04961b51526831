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

// Reads fields in order; running out of bytes fails with "buffer too short".
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}
  core::Result<std::uint8_t> u8();
  core::Result<std::uint16_t> u16be();
  core::Result<std::uint64_t> varint();
  core::Result<std::span<const std::uint8_t>> bytes();
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace brenvik::net::transport
