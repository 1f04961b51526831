#include "model_gltf/image_decode.hpp"

#include <cstring>
#include <string_view>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace brenvik::assets {
namespace {

constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::uint8_t (&magic)[N]) {
  return bytes.size() >= N && std::memcmp(bytes.data(), magic, N) == 0;
}

// Whether a PNG carries a tRNS chunk: then the decoder adds an alpha channel to grey and RGB
// images, which their header does not count.
bool png_has_transparency(std::span<const std::uint8_t> bytes) {
  std::size_t at = sizeof kPng;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t length = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                 std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    if (type == "tRNS") return true;
    if (type == "IDAT") return false;
    at += 12 + std::size_t{length};
  }
  return false;
}

}  // namespace

Result<DecodedImage> decode_png_or_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  if (!starts_with(bytes, kPng) && !starts_with(bytes, kJpeg)) return core::fail("not a PNG or JPEG image");
  const auto* data = bytes.data();
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &w, &h, &channels))
    return core::fail("cannot decode image: {}", stbi_failure_reason());
  if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxGltfImageSide ||
      static_cast<std::uint32_t>(h) > kMaxGltfImageSide)
    return core::fail("image of {}x{} pixels is larger than {} per side", w, h, kMaxGltfImageSide);
  if (starts_with(bytes, kPng) && (channels == 1 || channels == 3) && png_has_transparency(bytes)) ++channels;
  DecodedImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  static constexpr ImageLayout narrow_layouts[] = {ImageLayout::R8, ImageLayout::R8G8, ImageLayout::R8G8B8,
                                                   ImageLayout::R8G8B8A8};
  static constexpr ImageLayout wide_layouts[] = {ImageLayout::R16, ImageLayout::R16G16, ImageLayout::R16G16B16,
                                                 ImageLayout::R16G16B16A16};
  // Every import converts 8-bit channels only: a wider image is refused by its header alone.
  if (stbi_is_16_bit_from_memory(data, size))
    return core::fail("unsupported image format {} (use 8-bit PNG or JPEG)", image_layout_name(wide_layouts[channels - 1]));
  image.layout = narrow_layouts[channels - 1];
  // Charged what the imports will hold, not what is decoded: every image becomes RGBA.
  if (rgba_bytes(image.width, image.height) > max_bytes)
    return core::fail("image of {}x{} pixels: the file's images would take more than {} bytes as RGBA", w, h,
                      kMaxGltfFileImageBytes);
  // The pixels are asked for in exactly this many channels, so that they always match the layout.
  const std::size_t count = std::size_t{image.width} * image.height * static_cast<std::size_t>(channels);
  int stored = 0;
  stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &stored, channels);
  if (!pixels) return core::fail("cannot decode image: {}", stbi_failure_reason());
  image.pixels.assign(pixels, pixels + count);
  stbi_image_free(pixels);
  return image;
}

}  // namespace brenvik::assets
