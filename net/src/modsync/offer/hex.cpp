/*
 * Writes 32 bytes as 64 lower-case hex digits, high half first, so 0xA3 gives "a3"; blob file
 * names and key fingerprints use this form.
 */
#include "brenvik/net/modsync/offer/hex.hpp"

namespace brenvik::net::modsync {

std::string hex32(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace brenvik::net::modsync
