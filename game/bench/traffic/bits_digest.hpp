#pragma once
// FNV-1a over the bits of values, which the traffic benchmarks print of their final state so
// that a change made for speed can be seen to leave every result as it was.
#include <cstdint>
#include <cstring>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::traffic::bench {

class BitsDigest {
 public:
  template <typename T>
  void add(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (const unsigned char b : bytes) h_ = (h_ ^ b) * 0x100000001B3ull;
  }
  void add(const Vec3& v) { add(v.x), add(v.y), add(v.z); }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace brenvik::game::traffic::bench
