/*
 * Splits a file into its tagged chunks by walking from header to header until the end marker,
 * which must be present. Chunk data stays a view into the caller's bytes, so that buffer has to
 * outlive the chunks. Whatever follows the marker is ignored.
 */
#include "brenvik/assets/bnt/chunks.hpp"

#include <cstring>
#include <string_view>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

constexpr std::string_view kFileEnd = "fileEnd";

// Why a tag is not UTF-8: the position of its first byte that does not start a valid sequence.
core::Error utf8_error(std::string_view text) {
  // Shortens the text until the rest is valid: for "ab" followed by 0xFF it stops at 2.
  std::size_t valid = text.size();
  while (valid > 0 && !core::is_valid_utf8(text.substr(0, valid))) --valid;
  return core::Error(fmt::format("invalid UTF-8 sequence at byte {}", valid));
}

}  // namespace

Result<std::vector<BntChunk>> read_bnt_chunks(std::span<const std::uint8_t> bytes) {
  std::vector<BntChunk> chunks;
  std::uint64_t pos = 0;
  for (;;) {
    // `pos` never passes the size, so the subtraction cannot wrap.
    if (bytes.size() - pos < kBntChunkHeaderSize) return core::fail("bnt: missing fileEnd");
    const auto* header = bytes.data() + pos;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(header, 0, 8));
    // A tag that fills all 8 bytes has no NUL.
    const std::string_view tag(reinterpret_cast<const char*>(header), nul ? nul - header : 8);
    if (!core::is_valid_utf8(tag)) {
      auto error = utf8_error(tag);
      error.context(fmt::format("bnt: bad tag at {:#x}", pos));
      return std::unexpected(std::move(error));
    }
    const auto size = core::load_le<std::uint32_t>(header + 8);
    const auto value = core::load_le<std::uint32_t>(header + 12);
    // Tested before the size check, so the marker's own size is never looked at.
    if (tag == kFileEnd) return chunks;
    if (size > bytes.size() - pos - kBntChunkHeaderSize)
      return core::fail("bnt: chunk {} at {:#x} overruns file", tag, pos);
    chunks.push_back(BntChunk{
        .tag = tag,
        .data = bytes.subspan(pos + kBntChunkHeaderSize, size),
        .size = size,
        .offset = pos,
        .value = value,
    });
    pos += kBntChunkHeaderSize + size;
  }
}

}  // namespace brenvik::assets
