#pragma once
// The BNT container shared by model files, actor files and the motion-capture archive: a flat run
// of chunks, each a 16-byte header (8-byte NUL-padded tag, u32 size, u32 value) followed by its
// data, closed by a chunk tagged "fileEnd".

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using core::Result;

inline constexpr std::size_t kBntChunkHeaderSize = 16;

// One chunk before "fileEnd". Tag and data are views into the walked buffer, which must outlive
// the chunk.
struct BntChunk {
  std::string_view tag;                // 0 to 8 characters, the header's bytes before the first NUL
  std::span<const std::uint8_t> data;  // the chunk's `size` data bytes
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // file position of the chunk's header
  std::uint32_t value = 0;   // per-kind number that the container does not interpret
};

// Walks the whole file up to its "fileEnd" chunk.
Result<std::vector<BntChunk>> read_bnt_chunks(std::span<const std::uint8_t> bytes);

}  // namespace brenvik::assets
