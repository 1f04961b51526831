#pragma once
// Hashes for maps whose keys come from mod folders: keyed SipHash with a key drawn from the
// system's random source once per process, so that crafted file names or contents cannot pile
// up in one bucket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brenvik::net::modsync {

std::size_t seeded_hash(const std::uint8_t* data, std::size_t size);

struct SeededTextHash {
  std::size_t operator()(std::string_view text) const {
    return seeded_hash(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
};

struct SeededSha256Hash {
  std::size_t operator()(const std::array<std::uint8_t, 32>& sha) const { return seeded_hash(sha.data(), sha.size()); }
};

}  // namespace brenvik::net::modsync
