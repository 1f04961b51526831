// Material images: solid colours, decoded images tinted by a factor, and normal maps.
#include <cmath>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

// Rounds to nearest, then clamps before the cast, since converting an out-of-range float to an
// integer is undefined: 127.5 gives 128 and 300 gives 255.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(core::fclamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

// The bytes run R, G, B, A, so i % 4 picks the factor. A component of 0.5 becomes 128, and those
// above 1 end at 255.
RgbaImage solid_colour_image(const std::array<float, 4>& c) {
  RgbaImage image{.pixels = std::vector<std::uint8_t>(8 * 8 * 4), .width = 8, .height = 8};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = channel(core::fmax(c[i % 4], 0.0f) * 255);
  return image;
}

// Grey is copied to R, G and B, and a layout without alpha gets 255. The factor multiplies the
// stored bytes directly, with no colour space conversion.
Result<RgbaImage> decoded_image_to_rgba(const DecodedImage& image, const std::array<float, 4>& factor) {
  int bytes = 0;
  switch (image.layout) {
    case ImageLayout::R8: bytes = 1; break;
    case ImageLayout::R8G8: bytes = 2; break;
    case ImageLayout::R8G8B8: bytes = 3; break;
    case ImageLayout::R8G8B8A8: bytes = 4; break;
    default: return core::fail("unsupported image format {} (use 8-bit PNG or JPEG)", image_layout_name(image.layout));
  }
  const std::size_t count = std::size_t{image.width} * image.height;
  // The loop below reads through a raw pointer, so a short buffer must fail here; surplus bytes
  // are ignored.
  if (image.pixels.size() < count * bytes) return core::fail("image size");
  float f[4];
  // Factors are held to 0..1, so tinting can darken a channel but not brighten it: 200 at 0.5
  // gives 100, at 1.5 stays 200.
  for (int k = 0; k < 4; ++k) f[k] = core::fclamp(factor[k], 0.0f, 1.0f);
  RgbaImage out{.pixels = std::vector<std::uint8_t>(count * 4), .width = image.width, .height = image.height};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * bytes;
    std::uint8_t rgba[4];
    switch (bytes) {
      case 1: rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = 255; break;
      case 2: rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = p[1]; break;
      case 3: rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = 255; break;
      default: rgba[0] = p[0], rgba[1] = p[1], rgba[2] = p[2], rgba[3] = p[3]; break;
    }
    for (int k = 0; k < 4; ++k) out.pixels[i * 4 + k] = channel(rgba[k] * f[k]);
  }
  return out;
}

// An empty optional means the material has no normal map, which is not an error. Settings that
// cannot be honoured add a warning and the map is still used.
Result<std::optional<RgbaImage>> material_normal_map(const tinygltf::Model& doc, const tinygltf::Material& material,
                                                     const std::vector<DecodedImage>& images,
                                                     std::vector<std::string>& warnings) {
  const auto& normal = material.normalTexture;
  if (normal.index < 0) return std::optional<RgbaImage>{};
  if (normal.texCoord != 0)
    warnings.push_back(fmt::format("material {}: the normal map's TEXCOORD_{} is read as TEXCOORD_0", material.name,
                                   normal.texCoord));
  if (std::fabs(normal.scale - 1.0) > 0.001)
    warnings.push_back(fmt::format("material {}: the normal map's scale {} is drawn as 1", material.name,
                                   core::format_float(normal.scale, core::FloatForm::display)));
  // The texture index was checked by validate_gltf_document, but its source was not, so -1 or a
  // number past the images is caught next.
  const int source = doc.textures[static_cast<std::size_t>(normal.index)].source;
  if (source < 0 || static_cast<std::size_t>(source) >= images.size()) return core::fail("image {} missing", source);
  // A factor of ones leaves the stored channel values unchanged.
  auto image = decoded_image_to_rgba(images[static_cast<std::size_t>(source)], {1, 1, 1, 1});
  if (!image) return std::unexpected(std::move(image.error().context(fmt::format("material {}: normal map", material.name))));
  return std::optional<RgbaImage>(std::move(*image));
}

}  // namespace brenvik::assets
