/*
 * Turns an RGBA pixel buffer into PNG bytes held in memory, using stb_image_write compiled
 * privately into this translation unit with its file output switched off.
 */
#include "brenvik/assets/model_gltf/png.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace brenvik::assets {

core::Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& image) {
  // The size is multiplied in std::size_t to keep it wide: a 2 x 2 image needs 16 bytes. A longer
  // buffer is accepted and its tail ignored.
  if (image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t{image.width} * image.height * 4)
    return core::fail("image size");
  std::vector<std::uint8_t> out;
  // The lambda captures nothing so that it converts to stb's plain function pointer; `out` reaches
  // it through `context`.
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(context)->insert(static_cast<std::vector<std::uint8_t>*>(context)->end(),
                                                              bytes, bytes + size);
  };
  if (!stbi_write_png_to_func(append, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                              image.pixels.data(), static_cast<int>(image.width * 4)))
    return core::fail("PNG encoding failed");
  return out;
}

}  // namespace brenvik::assets
