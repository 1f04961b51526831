#include <cmath>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/mods/vehicles/textures.hpp"

namespace brenvik::mods {
namespace {

// One pass of the triangle filter along one axis: `count` lines of `from` samples become lines of
// `to` samples; `at(line, i)` points at sample i of a line (4 channels, bytes or floats), `put`
// receives the result.
template <class At, class Put>
void resample_axis(std::uint32_t from, std::uint32_t to, std::uint32_t count, At at, Put put) {
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float scale = ratio < 1.0f ? 1.0f : ratio;  // the filter widens when shrinking
  const float support = scale;                      // the triangle's support is 1
  std::vector<float> weights;
  for (std::uint32_t out = 0; out < to; ++out) {
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    const auto first = static_cast<std::int64_t>(std::floor(centre - support));
    const auto last = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t left = first < 0 ? 0 : first > from - 1 ? from - 1 : first;
    const std::int64_t right = last < left + 1 ? left + 1 : last > from ? from : last;
    weights.clear();
    float sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float d = std::fabs((static_cast<float>(i) - (centre - 0.5f)) / scale);
      const float w = d < 1.0f ? 1.0f - d : 0.0f;
      weights.push_back(w);
      sum += w;
    }
    if (sum != 0)
      for (float& w : weights) w /= sum;
    for (std::uint32_t line = 0; line < count; ++line) {
      std::array<float, 4> value{};
      for (std::size_t k = 0; k < weights.size(); ++k) {
        const auto* sample = at(line, static_cast<std::uint32_t>(left + static_cast<std::int64_t>(k)));
        for (int c = 0; c < 4; ++c) value[c] += sample[c] * weights[k];
      }
      put(line, out, value);
    }
  }
}

}  // namespace

std::uint64_t nearest_power_of_two(std::uint32_t side) {
  std::uint64_t up = 1;
  while (up < side) up <<= 1;  // at most 2^32
  if (up == side || side < 2) return up;
  const std::uint64_t down = up / 2;
  return side - down >= up - side ? up : down;
}

std::array<std::uint32_t, 2> fitted_texture_size(std::uint32_t width, std::uint32_t height) {
  std::uint64_t w = nearest_power_of_two(width), h = nearest_power_of_two(height);
  while ((w > h ? w : h) > kMaxTextureSide && (w < h ? w : h) > kMinTextureSide) {
    w /= 2;
    h /= 2;
  }
  auto clamp = [](std::uint64_t side) {
    return static_cast<std::uint32_t>(side < kMinTextureSide ? kMinTextureSide : side > kMaxTextureSide ? kMaxTextureSide : side);
  };
  return {clamp(w), clamp(h)};
}

Result<RgbaImage> resize_texture(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels == 0 || image.pixels.size() / 4 < pixels || width == 0 || height == 0) return core::fail("pixel buffer");
  if (width == image.width && height == image.height) return image;

  // Vertical pass from the pixel bytes into floats, then the horizontal pass rounds and clamps. The
  // source is read in place: a float copy of a large image would take four times its bytes.
  std::vector<float> tall(std::size_t{image.width} * height * 4);
  resample_axis(
      image.height, height, image.width,
      [&](std::uint32_t x, std::uint32_t y) { return &image.pixels[(std::size_t{y} * image.width + x) * 4]; },
      [&](std::uint32_t x, std::uint32_t y, const std::array<float, 4>& v) {
        std::copy(v.begin(), v.end(), &tall[(std::size_t{y} * image.width + x) * 4]);
      });
  RgbaImage out{.pixels = std::vector<std::uint8_t>(std::size_t{width} * height * 4), .width = width, .height = height};
  resample_axis(
      image.width, width, height,
      [&](std::uint32_t y, std::uint32_t x) { return &tall[(std::size_t{y} * image.width + x) * 4]; },
      [&](std::uint32_t y, std::uint32_t x, const std::array<float, 4>& v) {
        for (int c = 0; c < 4; ++c)
          out.pixels[(std::size_t{y} * width + x) * 4 + c] =
              static_cast<std::uint8_t>(core::fclamp(std::round(v[c]), 0.0f, 255.0f));
      });
  return out;
}

Result<RgbaImage> fit_texture_size(const RgbaImage& image) {
  const auto [width, height] = fitted_texture_size(image.width, image.height);
  return resize_texture(image, width, height);
}

}  // namespace brenvik::mods
