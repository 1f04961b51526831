/*
 * Copies fixed-size records out of a block once it is known to hold them all. Each gives three
 * floats and, from offset 16, three signed integers; the four bytes at offset 12 are skipped, and
 * bytes after the last record are ignored.
 */
#include "brenvik/assets/combat/blod.hpp"

#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

core::Result<std::vector<BlodRecord>> parse_an_blod(std::span<const std::uint8_t> block, std::uint32_t count) {
  if (block.size() < blod_record_size * std::uint64_t{count})
    return core::fail("AN_blod: {} bytes for {} records", block.size(), count);
  std::vector<BlodRecord> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = block.data() + blod_record_size * i;
    using core::load_le;
    records[i] = {{load_le<float>(p), load_le<float>(p + 4), load_le<float>(p + 8)},
                  load_le<std::int32_t>(p + 16), load_le<std::int32_t>(p + 20), load_le<std::int32_t>(p + 24)};
  }
  return records;
}

}  // namespace brenvik::assets
