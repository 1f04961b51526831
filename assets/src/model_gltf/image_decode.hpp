#pragma once
// PNG and JPEG decoding (and PNG encoding) of glTF images; no other image format is decoded.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/assets/gim/rgba_image.hpp"
#include "brenvik/assets/model_gltf/gltf_file.hpp"

namespace brenvik::assets {

// An image that would decode to more than `max_bytes` bytes, or of 16 bits a channel, is refused
// from its header, before it is decoded.
Result<DecodedImage> decode_png_or_jpeg(std::span<const std::uint8_t> bytes,
                                        std::uint64_t max_bytes = kMaxGltfFileImageBytes);

}  // namespace brenvik::assets
