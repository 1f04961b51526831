#include "brenvik/server-mods/wasm/utf8.hpp"

#include <cstring>

namespace brenvik::server_mods::wasm {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

bool continuation(std::uint8_t b) { return (b & 0xc0) == 0x80; }

// The length of the well-formed sequence at p (a lead byte of 0x80 or more), or 0 when there is
// none: the second byte's range depends on the lead byte (no overlong forms, no surrogates,
// nothing past U+10FFFF).
std::size_t sequence_at(const std::uint8_t* p, std::size_t left) {
  const std::uint8_t lead = p[0];
  std::size_t n = 0;
  std::uint8_t low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (left < n || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (!continuation(p[i])) return 0;
  return n;
}

}  // namespace

bool is_valid_utf8_fast(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p != end) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & high_bits) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = sequence_at(p, static_cast<std::size_t>(end - p));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace brenvik::server_mods::wasm
