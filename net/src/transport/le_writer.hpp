#pragma once
// Little-endian writing into a buffer the caller sized, and the token address coding.

#include <cstdint>
#include <cstring>
#include <span>

#include "brenvik/core/bytes.hpp"
#include "brenvik/net/transport/socket_address.hpp"

namespace brenvik::net::transport {

class LeWriter {
 public:
  explicit LeWriter(std::uint8_t* out) : out_(out) {}
  void u8(std::uint8_t v) { *out_++ = v; }
  void u16(std::uint16_t v) { raw(&v, 2); }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void u64(std::uint64_t v) { raw(&v, 8); }
  void bytes(std::span<const std::uint8_t> b) { raw(b.data(), b.size()); }
  std::uint8_t* position() const { return out_; }

 private:
  void raw(const void* p, std::size_t n) {  // the host is little-endian (core/bytes.hpp)
    std::memcpy(out_, p, n);
    out_ += n;
  }
  std::uint8_t* out_;
};

// Address type 1: four bytes and the port; type 2: eight 16-bit groups and the port, every
// group and port a little-endian number.
inline void write_token_address(LeWriter& out, const SocketAddress& address) {
  if (address.family == SocketAddress::Family::v4) {
    out.u8(1);
    out.bytes(std::span(address.ip).first(4));
  } else {
    out.u8(2);
    for (int i = 0; i < 8; ++i) out.u16(static_cast<std::uint16_t>((address.ip[2 * i] << 8) | address.ip[2 * i + 1]));
  }
  out.u16(address.port);
}

inline core::Result<SocketAddress> read_token_address(core::ByteReader& in) {
  const std::uint8_t type = BRENVIK_TRY(in.u8());
  SocketAddress address;
  if (type == 1) {
    const auto ip = BRENVIK_TRY(in.bytes(4));
    std::memcpy(address.ip.data(), ip.data(), 4);
  } else if (type == 2) {
    address.family = SocketAddress::Family::v6;
    for (int i = 0; i < 8; ++i) {
      const std::uint16_t group = BRENVIK_TRY(in.u16());
      address.ip[2 * i] = static_cast<std::uint8_t>(group >> 8);
      address.ip[2 * i + 1] = static_cast<std::uint8_t>(group);
    }
  } else {
    return core::fail("invalid address type {}", type);
  }
  address.port = BRENVIK_TRY(in.u16());
  return address;
}

}  // namespace brenvik::net::transport
