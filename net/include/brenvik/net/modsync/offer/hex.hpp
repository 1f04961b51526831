#pragma once
// The lower-case hexadecimal form of 32-byte values: key fingerprints, blob names, blob URLs.

#include <array>
#include <cstdint>
#include <string>

namespace brenvik::net::modsync {

// 64 characters, two digits from "0123456789abcdef" per byte, in byte order.
std::string hex32(const std::array<std::uint8_t, 32>& bytes);

}  // namespace brenvik::net::modsync
