/*
 * Builds motion capture files in memory: the entry helpers turn a clip, an alias or a filler body
 * into one entry spec, mocap_chunk_data lays the entries out after a 16-byte header, and
 * write_mocap wraps each group as one chunk.
 */
#include "brenvik/testkit/anim/mocap_writer.hpp"

#include <algorithm>

#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::testkit {

MocapEntrySpec clip_entry(std::uint32_t id, const ClipSpec& clip) {
  return {id, -1, clip.float_keys ? 1u << 31 : 0u, 0, write_clip(clip), true};
}

MocapEntrySpec alias_entry(std::uint32_t id, std::int32_t target, std::uint32_t alias_word) {
  return {id, target, 0, alias_word, {}, false};
}

MocapEntrySpec face_entry(std::uint32_t id, std::int32_t size_word, std::uint8_t fill) {
  // The size word plus 332 is rounded up to 16, so 101 gives 433 and then 448. The floor of 56
  // leaves room for the word patched in at 52, even when it is negative.
  const std::int64_t size = std::max<std::int64_t>((std::int64_t{size_word} + 332 + 15) / 16 * 16, 56);
  ByteWriter body;
  body.fill(static_cast<std::size_t>(size), fill);
  body.patch<std::int32_t>(52, size_word);
  return {id, -1, 0, 0, body.take(), false};
}

Bytes mocap_chunk_data(const std::vector<MocapEntrySpec>& entries) {
  ByteWriter out;
  out.u32(static_cast<std::uint32_t>(entries.size())).zeros(12);
  for (const auto& e : entries) {
    out.u32(e.id).i32(e.link).u32(e.word).u32(e.tail).raw(e.body);
    if (e.clip) out.zeros(e.body.size() % 16);
  }
  return out.take();
}

Bytes write_mocap(const std::vector<MocapGroupSpec>& groups) {
  BntFileWriter file;
  for (const auto& group : groups)
    file.chunk("mocap", mocap_chunk_data(group.entries), std::uint32_t{group.kind} << 16 | group.block);
  return file.finish();
}

}  // namespace brenvik::testkit
