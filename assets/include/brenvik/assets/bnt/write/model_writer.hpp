#pragma once
// Writes a BntModel as a model file that parse_bnt_model reads back: every mesh's triangles are
// re-encoded as VIF packets, bounding spheres and chain links are recomputed, and the opaque chunks
// are copied through.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/assets/bnt/model.hpp"

namespace brenvik::assets {

// A texture chunk to write: the chunk value and a complete GIM file.
struct BntTextureChunk {
  std::uint16_t value = 0;
  std::vector<std::uint8_t> gim;
};

// Every triangle index must name a vertex of its mesh. The model's parsed textures, its
// left-hand-drive flag and its packet counts are not written; the textures come from `textures`.
std::vector<std::uint8_t> write_bnt_model(const BntModel& model, std::span<const BntTextureChunk> textures);

// Strip vertices per packet (20 triangles).
inline constexpr std::size_t kStripVerticesPerPacket = 60;

// Quadwords of a written packet of n vertices.
inline std::uint32_t bnt_packet_quadwords(std::uint32_t n) {
  return 1 + (6 * n + 4 + 15) / 16 + (3 * n + 4 + 15) / 16 + (4 * n + 4 + 15) / 16;
}

}  // namespace brenvik::assets
