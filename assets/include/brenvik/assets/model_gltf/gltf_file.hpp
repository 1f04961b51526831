#pragma once
// Reading glTF 2.0 files (JSON .gltf or binary .glb) for the model, vehicle and bicycle imports.
// The document is parsed by tinygltf behind three guards: buffer and image URIs are `data:` or
// relative paths that stay inside the model's folder (the bytes-only reader loads no file at all),
// images decode only from PNG or JPEG, and every index that the imports follow is checked before
// an import sees the document.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <tiny_gltf.h>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using core::Result;

enum class ImageLayout : std::uint8_t {
  R8, R8G8, R8G8B8, R8G8B8A8, R16, R16G16, R16G16B16, R16G16B16A16, R32G32B32FLOAT, R32G32B32A32FLOAT,
};
std::string_view image_layout_name(ImageLayout layout);

// One image of the document as its decoder gave it.
struct DecodedImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImageLayout layout = ImageLayout::R8G8B8A8;
};

// A validated document with every buffer loaded (document.buffers[i].data) and every image
// decoded (images[i] for document.images[i]).
struct GltfFile {
  tinygltf::Model document;
  std::vector<DecodedImage> images;
};

// Images larger than this per side are refused before they are decoded.
inline constexpr std::uint32_t kMaxGltfImageSide = 8192;
// All images of one file together (used or not) take at most this many bytes as the imports hold
// them, RGBA of four bytes a pixel, whatever their channels (one image of 4096 x 4096, or of 8192 x
// 2048); the image that would pass it is refused from its header, before it is decoded. So is an
// image of 16 bits a channel, which no import takes.
inline constexpr std::uint64_t kMaxGltfFileImageBytes = std::uint64_t{4096} * 4096 * 4;

// An accessor without a buffer view holds zeros (then its sparse values) that no byte of the
// file backs, so its element count is bounded.
inline constexpr std::size_t kMaxGltfElementsWithoutView = std::size_t{1} << 21;

// A model's files together (the .glb or .gltf and the buffer and image files that it names) hold
// at most this many bytes; the file that would pass it is refused, named, before it is read.
inline constexpr std::uint64_t kMaxGltfModelBytes = std::uint64_t{256} << 20;

// A .glb or .gltf file; buffers and images may name files inside the file's folder.
Result<GltfFile> read_gltf_file(const std::filesystem::path& path);

// A .glb or a .gltf whose buffers and images are embedded; a reference to any file is refused.
Result<GltfFile> read_gltf_bytes(std::span<const std::uint8_t> bytes);

// Checks every index of the document that an import follows (scenes, nodes, children, meshes,
// skins, accessors, buffer views, buffers, materials, textures, images, samplers, animations) and
// that every accessor's bytes lie inside its buffer view.
Result<void> validate_gltf_document(const tinygltf::Model& document);

}  // namespace brenvik::assets
