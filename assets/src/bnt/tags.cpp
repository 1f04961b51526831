/*
 * Reads a tags chunk: after an 8-byte head, whose second word is the count, come 12-byte entries
 * of a four-byte name and three signed 16-bit values.
 */
#include "brenvik/assets/bnt/tags.hpp"

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {

Result<std::vector<BntTag>> read_bnt_tags(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return core::fail("tags chunk too small");
  const std::uint64_t count = core::load_le<std::uint32_t>(data.data() + 4);
  // Checked before the reserve, so a damaged count cannot size the allocation: 32 bytes hold at
  // most (32 - 8) / 12 = 2 tags.
  if ((data.size() - 8) / 12 < count) return core::fail("tags overrun chunk");
  std::vector<BntTag> tags;
  tags.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto* entry = data.data() + 8 + 12 * i;
    tags.push_back(BntTag{
        .name = core::decode_utf8_lossy(std::span(entry, 4)),
        .x = core::load_le<std::int16_t>(entry + 4),
        .y = core::load_le<std::int16_t>(entry + 6),
        .z = core::load_le<std::int16_t>(entry + 8),
    });
  }
  return tags;
}

}  // namespace brenvik::assets
