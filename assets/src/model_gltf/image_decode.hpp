#pragma once
// PNG and JPEG decoding (and PNG encoding) of glTF images; no other image format is decoded.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/assets/model_gltf/gltf_file.hpp"

namespace brenvik::assets {

// What the imports hold of an image of this size: RGBA, four bytes a pixel.
inline std::uint64_t rgba_bytes(std::uint32_t width, std::uint32_t height) { return std::uint64_t{width} * height * 4; }

// An image that would take more than `max_bytes` bytes as RGBA (`rgba_bytes`), or of 16 bits a
// channel, is refused from its header, before it is decoded.
Result<DecodedImage> decode_png_or_jpeg(std::span<const std::uint8_t> bytes,
                                        std::uint64_t max_bytes = kMaxGltfFileImageBytes);

}  // namespace brenvik::assets
