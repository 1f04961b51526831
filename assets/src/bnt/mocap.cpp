/*
 * Turns the "mocap" chunks of a file into groups of entries, in file order, and skips other
 * chunks. An entry is an alias without a body, a face clip kept as raw bytes, or a parsed clip;
 * its link word and the group's kind decide which. Each form sets where the next header begins, so
 * a wrong length in one entry misplaces all that follow. The first error ends the whole parse.
 */
#include "brenvik/assets/bnt/mocap.hpp"

#include "brenvik/assets/bnt/chunks.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

namespace {

constexpr std::size_t entry_header_size = 16;
// The size field at +52 takes 4 bytes, so 56 is the least that can be read.
constexpr std::size_t face_clip_min_size = 56;

// A face clip's size: its i32 at +52 plus 332 in 32-bit arithmetic (0 when that is not
// positive, also when it wraps), rounded up to 16 bytes.
std::uint64_t face_clip_size(const std::uint8_t* clip) {
  // A field of 101 gives 433, rounded up to 448. The sum is made unsigned because signed overflow
  // would be undefined.
  const auto sum = static_cast<std::int32_t>(load_le<std::uint32_t>(clip + 52) + 332u);
  return sum <= 0 ? 0 : (std::uint64_t{static_cast<std::uint32_t>(sum)} + 15) / 16 * 16;
}

core::Result<MocapGroup> read_group(const BntChunk& chunk) {
  const auto data = chunk.data;
  MocapGroup group;
  group.kind = static_cast<std::uint16_t>(chunk.value >> 16);
  group.block = static_cast<std::uint16_t>(chunk.value & 0xFFFF);
  if (data.size() < 16) return core::fail("mocap chunk too small");
  const std::uint32_t count = load_le<std::uint32_t>(data.data());
  // Every entry takes at least its header, so the chunk bounds the entries it can hold.
  group.entries.reserve(std::min<std::size_t>(count, data.size() / entry_header_size));

  std::uint64_t pos = 16;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos + entry_header_size > data.size()) return core::fail("record {} out of range", i);
    const auto* header = data.data() + pos;
    MocapEntry entry;
    entry.id = load_le<std::uint32_t>(header);
    const std::int32_t link = load_le<std::int32_t>(header + 4);
    entry.word = load_le<std::uint32_t>(header + 8);
    const std::uint64_t body = pos + entry_header_size;
    // Any link but -1 makes an alias, and the next header follows at once.
    if (link != -1) {
      entry.content = ClipAlias{link, load_le<std::uint32_t>(header + 12)};
      pos = body;
    } else if (group.kind == mocap_face_kind) {
      const std::uint64_t remaining = data.size() - body;
      if (remaining < face_clip_min_size) return core::fail("face clip truncated");
      const std::uint64_t size = face_clip_size(data.data() + body);
      if (size > remaining) return core::fail("face clip overruns");
      entry.content = FaceClip{{data.begin() + static_cast<std::ptrdiff_t>(body),
                                data.begin() + static_cast<std::ptrdiff_t>(body + size)}};
      pos = body + size;
    } else {
      const bool float_keys = (entry.word >> 31) != 0;
      // The clip's length is known only once it is parsed, so the parser gets everything up to the
      // chunk's end.
      Clip clip = BRENVIK_TRY_CTX(parse_clip(data.subspan(body), float_keys), fmt::format("clip {}", entry.id));
      const std::uint64_t m = clip.byte_size;
      entry.content = std::move(clip);
      pos = body + m + m % 16;
    }
    group.entries.push_back(std::move(entry));
  }
  if (pos > data.size() + 16) return core::fail("records overrun the chunk ({} > {})", pos, data.size());
  return group;
}

}  // namespace

core::Result<MocapClips> parse_mocap(std::span<const std::uint8_t> bytes) {
  const auto chunks = BRENVIK_TRY(read_bnt_chunks(bytes));
  MocapClips clips;
  for (const BntChunk& chunk : chunks) {
    if (chunk.tag != "mocap") continue;
    clips.push_back(BRENVIK_TRY_CTX(read_group(chunk), fmt::format("mocap chunk kind {} block {} at {:#x}",
                                                                     chunk.value >> 16, chunk.value & 0xFFFF,
                                                                     chunk.offset)));
  }
  return clips;
}

// The loader's bytes are gone when it returns, so the parsed clips must own whatever they keep.
core::Result<std::shared_ptr<const MocapClips>> memo_mocap_clips(const AssetFs& fs) {
  return get_or_load<MocapClips>(fs, mocap_path, [](const AssetFs& from) -> core::Result<MocapClips> {
    const Bytes bytes = BRENVIK_TRY(read_patched_file(from, mocap_path));
    return core::context(parse_mocap(bytes), "mocap.bin");
  });
}

}  // namespace brenvik::assets
