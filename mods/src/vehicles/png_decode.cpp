/*
 * Turns PNG bytes into an 8-bit RGBA image with stb_image, which is compiled into this source
 * alone. The header is read before the pixels, so the size limits apply before a full decode, and
 * the decoded pixels are copied into the result before stb's own buffer is freed.
 */
#include "vehicles/png_decode.hpp"

#include <climits>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace brenvik::mods::vehicles_detail {

core::Result<assets::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  // stb takes the length as an int, so a longer span could not be passed on whole.
  if (bytes.size() > INT_MAX) return core::fail("image file too large");
  const int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels))
    return core::fail("cannot decode image: {}", stbi_failure_reason());
  if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxDecodedSide ||
      static_cast<std::uint32_t>(h) > kMaxDecodedSide)
    return core::fail("image of {}x{} pixels is larger than {} per side", w, h, kMaxDecodedSide);
  // The 4 asks for RGBA whatever the file stores, while channels receives the file's own count.
  // The copy below therefore multiplies by 4: a 2x3 image gives 24 bytes.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4);
  if (!pixels) return core::fail("cannot decode image: {}", stbi_failure_reason());
  assets::RgbaImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.pixels.assign(pixels, pixels + std::size_t{image.width} * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace brenvik::mods::vehicles_detail
