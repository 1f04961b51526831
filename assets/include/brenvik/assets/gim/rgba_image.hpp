#pragma once
// An 8-bit RGBA image: 4 bytes R, G, B, A a pixel, rows top to bottom.

#include <cstdint>
#include <vector>

namespace brenvik::assets {

struct RgbaImage {
  std::vector<std::uint8_t> pixels;  // width x height x 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const RgbaImage&) const = default;
};

}  // namespace brenvik::assets
