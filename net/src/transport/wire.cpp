/*
 * Writes and reads the basic fields of packets: big-endian integers, the variable-length integers
 * known from QUIC, and byte strings with a length in front. Writers append to a buffer; WireReader
 * checks the remaining length before each read and fails without going past the end.
 */
#include "brenvik/net/transport/wire.hpp"

namespace brenvik::net::transport {

namespace {
core::Result<void> too_short() { return core::fail("buffer too short"); }
}  // namespace

// The top two bits of the first byte hold the size, which leaves 6, 14, 30 or 62 bits: 63 takes 1
// byte and 64 takes 2. Values must be below 2^62.
std::size_t varint_size(std::uint64_t value) {
  if (value < (1u << 6)) return 1;
  if (value < (1u << 14)) return 2;
  if (value < (1u << 30)) return 4;
  return 8;
}

void write_varint(Bytes& out, std::uint64_t value) {
  const std::size_t size = varint_size(value);
  // For 300, or 0x012C, the size is 2 and the tag 0x40, so the bytes are 0x41 0x2C.
  const std::uint8_t tag = size == 1 ? 0x00 : size == 2 ? 0x40 : size == 4 ? 0x80 : 0xC0;
  for (std::size_t i = 0; i < size; ++i) {
    auto byte = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    if (i == 0) byte = static_cast<std::uint8_t>((byte & 0x3F) | tag);
    out.push_back(byte);
  }
}

void write_u16be(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  write_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

core::Result<std::uint8_t> WireReader::u8() {
  if (remaining() < 1) return std::unexpected(too_short().error());
  return data_[pos_++];
}

core::Result<std::uint16_t> WireReader::u16be() {
  if (remaining() < 2) return std::unexpected(too_short().error());
  const auto value = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return value;
}

core::Result<std::uint64_t> WireReader::varint() {
  if (remaining() < 1) return std::unexpected(too_short().error());
  // The top two bits are the power of two of the size: 0x41 gives 1 << 1 = 2 bytes, and 0x41 0x2C
  // reads back as 300.
  const std::size_t size = std::size_t{1} << (data_[pos_] >> 6);
  if (remaining() < size) return std::unexpected(too_short().error());
  std::uint64_t value = data_[pos_] & 0x3F;
  for (std::size_t i = 1; i < size; ++i) value = (value << 8) | data_[pos_ + i];
  pos_ += size;
  return value;
}

// Returns a view into the reader's data without copying, so it is valid only as long as that data.
// The length is compared as 64 bits before it is narrowed.
core::Result<std::span<const std::uint8_t>> WireReader::bytes() {
  const std::uint64_t length = BRENVIK_TRY(varint());
  if (length > remaining()) return std::unexpected(too_short().error());
  auto out = data_.subspan(pos_, static_cast<std::size_t>(length));
  pos_ += static_cast<std::size_t>(length);
  return out;
}

}  // namespace brenvik::net::transport
