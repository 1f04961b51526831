#pragma once
// The chunk container of world tile files, and the "lineseg" record list. A chunk is a 16-byte
// header (an 8-byte NUL-padded tag, a u32 data size, a u32 header value) and its data; the walk
// covers the whole buffer ("fileEnd" is an ordinary chunk to it).

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct TileChunk {
  std::string tag;
  std::span<const std::uint8_t> data;  // a view into the walked buffer
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of the header, from the start of the walked buffer
  std::uint32_t value = 0;
};

inline constexpr std::size_t tile_chunk_header = 16;

core::Result<std::vector<TileChunk>> walk_tile_chunks(std::span<const std::uint8_t> buffer);

struct LineSeg {
  float first = 0;   // x
  float second = 0;  // z
  std::uint32_t word = 0;

  // The word read as the f32 line code, as the simulation's loader takes it.
  float code() const { return std::bit_cast<float>(word); }
};

core::Result<std::vector<LineSeg>> parse_line_segs(std::span<const std::uint8_t> data, std::uint32_t count);

// The overrun message the world-data readers share: "{what} at {start:#x}+{length:#x} overruns {limit:#x}".
std::unexpected<core::Error> overrun(std::string_view what, std::uint64_t start, std::uint64_t length,
                                     std::uint64_t limit);

}  // namespace brenvik::assets
