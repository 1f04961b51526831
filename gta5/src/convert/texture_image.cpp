// The PNG images of a car's GTA V textures: the first mip level within the size limit, decoded
// to RGBA, rebuilt as a normal map or made opaque when asked, and remembered per request.
#include <algorithm>
#include <cmath>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/assets/model_gltf/png.hpp"
#include "brenvik/core/num.hpp"
#include "convert/stages.hpp"
#include "unicode_case.hpp"

namespace brenvik::gta5 {
namespace {

// Clamped to 0 ... 255, then cut toward zero.
std::uint8_t channel(float value) { return static_cast<std::uint8_t>(core::fclamp(value, 0.0f, 255.0f)); }

}  // namespace

// With a limit of 512, a 2048 by 1024 texture gives level 2, at 512 by 256. If it has only two
// levels, the answer is 1, the last one, although that is still too large.
unsigned texture_mip_level(const GtaTexture& t, std::uint64_t limit) {
  std::uint32_t w = t.width, h = t.height;
  if (std::max(w, h) <= limit) return 0;
  for (unsigned i = 1;; ++i) {
    if (i >= t.mip_count) return t.mip_count == 0 ? 0 : t.mip_count - 1u;
    // A side stops at 1, so long narrow textures keep halving the other side.
    w = w >= 2 ? w / 2 : 1;
    h = h >= 2 ? h / 2 : 1;
    if (std::max(w, h) <= limit) return i;
  }
}

void rebuild_normal_map(core::Bytes& pixels) {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    // Red and green are both read before green is overwritten, because blue depends on the stored
    // pair. Bytes 0 to 255 map to -1 to 1.
    const float x = pixels[i] / 127.5f - 1.0f;
    const float y = pixels[i + 1] / 127.5f - 1.0f;
    pixels[i + 1] = channel((1.0f - y) * 127.5f);
    // The floor of 0 keeps the root real when red and green alone are longer than 1: 255 and 255
    // give a blue of 127. A flat 128, 128 gives 254, as channel cuts the fraction.
    pixels[i + 2] = channel((std::sqrt(core::fmax(0.0f, (1.0f - x * x) - y * y)) + 1.0f) * 127.5f);
    pixels[i + 3] = 255;
  }
}

core::Result<core::Bytes> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0) return core::fail("image size");
  assets::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(rgba.begin(), rgba.end());
  return assets::encode_png_rgba(image);
}

// Returns a position in c.textures, which is also cached, so entries there must not be reordered
// or removed while the cache is in use.
std::optional<std::uint64_t> texture_image(CarConverter& c, const std::optional<std::string>& name, bool normal_map,
                                           bool opaque) {
  if (!name) return std::nullopt;
  const std::uint32_t hash = jenkins_hash(unicode_lowercase(*name));
  // The flags belong in the key because the same texture yields different pixels for each request.
  const std::string key = fmt::format("{}|{}|{}", hash, normal_map, opaque);
  if (const auto cached = c.image_cache.find(key); cached != c.image_cache.end()) return cached->second;

  // The lambda gathers every exit into one answer, so failures are cached too and a broken texture
  // adds its note once per request kind.
  const auto answer = [&]() -> std::optional<std::uint64_t> {
    const auto found = c.gta_textures.find(hash);
    if (found == c.gta_textures.end()) return std::nullopt;
    const GtaTexture& texture = found->second;
    auto image = decode_ytd_texture(texture, texture_mip_level(texture, c.options->max_texture_size));
    if (!image) {
      c.notes.push_back(fmt::format("texture {}: {}", texture.name, image.error().full()));
      return std::nullopt;
    }
    // A normal map ignores the opaque flag, since rebuild_normal_map already sets alpha to 255.
    if (normal_map) {
      rebuild_normal_map(image->pixels);
    } else if (opaque) {
      for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
    }
    auto png = encode_png(image->width, image->height, image->pixels);
    if (!png) {
      c.notes.push_back(fmt::format("texture {}: {}", *name, png.error().full()));
      return std::nullopt;
    }
    c.textures.push_back({*name, std::move(*png)});
    return c.textures.size() - 1;
  }();
  c.image_cache.emplace(key, answer);
  return answer;
}

}  // namespace brenvik::gta5
