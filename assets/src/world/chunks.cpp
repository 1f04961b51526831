/*
 * Cuts a byte buffer into tagged chunks and decodes one simple payload, line segments of 12 bytes
 * each. The walk checks each header and payload against the buffer before recording the chunk, so
 * later parsers can index by its offset and size. Both functions report a range that does not fit
 * through one shared error helper.
 */
#include "brenvik/assets/world/chunks.hpp"

#include <cstring>

#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

std::unexpected<core::Error> overrun(std::string_view what, std::uint64_t start, std::uint64_t length,
                                     std::uint64_t limit) {
  return core::fail("{} at {:#x}+{:#x} overruns {:#x}", what, start, length, limit);
}

core::Result<std::vector<TileChunk>> walk_tile_chunks(std::span<const std::uint8_t> buffer) {
  std::vector<TileChunk> chunks;
  std::uint64_t at = 0;
  while (true) {
    const std::uint64_t left = buffer.size() - at;
    if (left < tile_chunk_header) {
      if (left == 0) return chunks;
      return core::fail("{} trailing bytes after the last chunk", left);
    }
    const std::uint8_t* header = buffer.data() + at;
    const void* nul = std::memchr(header, 0, 8);
    // A tag of fewer than 8 characters ends at its first zero byte; one that fills the field has
    // no terminator.
    const std::size_t tag_length = nul ? static_cast<const std::uint8_t*>(nul) - header : 8;
    // Printable ASCII without the space; that is also valid UTF-8.
    bool good = tag_length > 0;
    for (std::size_t i = 0; i < tag_length; ++i) good = good && header[i] >= 33 && header[i] <= 126;
    if (!good) return core::fail("bad chunk tag at {:#x}", at);
    const std::uint64_t size = load_le<std::uint32_t>(header + 8);
    if (at + tile_chunk_header + size > buffer.size()) return overrun("chunk", at + tile_chunk_header, size, buffer.size());
    chunks.push_back(TileChunk{std::string(reinterpret_cast<const char*>(header), tag_length),
                               buffer.subspan(at + tile_chunk_header, size), size, at,
                               load_le<std::uint32_t>(header + 12)});
    // An empty chunk still advances by its header, so the walk cannot stall.
    at += tile_chunk_header + size;
  }
}

core::Result<std::vector<LineSeg>> parse_line_segs(std::span<const std::uint8_t> data, std::uint32_t count) {
  // Widened before the product is used: a count of 0x55555556 needs 0x400000008 bytes, which 32
  // bits would cut to 8 and let through.
  const std::uint64_t length = 12 * std::uint64_t{count};
  if (length > data.size()) return overrun("lineseg", 0, length, data.size());
  std::vector<LineSeg> segs(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* at = data.data() + 12 * i;
    segs[i] = {load_le<float>(at), load_le<float>(at + 4), load_le<std::uint32_t>(at + 8)};
  }
  return segs;
}

}  // namespace brenvik::assets
