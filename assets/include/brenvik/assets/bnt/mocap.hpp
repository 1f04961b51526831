#pragma once
// The motion-capture archive (cast/mocap.bin): a BNT file whose "mocap" chunks hold numbered
// entries, each a clip, a face clip or an alias naming another clip.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/assets/anim/clip.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::assets {

// A face animation, kept whole.
struct FaceClip {
  std::vector<std::uint8_t> bytes;
};

// An entry that stands for the clip numbered `target`.
struct ClipAlias {
  std::int32_t target = 0;
  std::uint32_t alias_word = 0;
};

struct MocapEntry {
  std::variant<Clip, FaceClip, ClipAlias> content;
  std::uint32_t id = 0;    // the clip number
  std::uint32_t word = 0;  // bit 31 selects float keys for an inline clip
};

struct MocapGroup {
  std::vector<MocapEntry> entries;
  std::uint16_t kind = 0;   // the chunk value's high half; kind 8 holds face clips
  std::uint16_t block = 0;  // its low half
};

// One group per "mocap" chunk, in file order.
using MocapClips = std::vector<MocapGroup>;

inline constexpr std::uint16_t mocap_face_kind = 8;

core::Result<MocapClips> parse_mocap(std::span<const std::uint8_t> bytes);

inline constexpr std::string_view mocap_path = "cast/mocap.bin";

// The archive of the file system, read and parsed once and then shared; a failed load is not
// kept, so the next call tries again.
core::Result<std::shared_ptr<const MocapClips>> memo_mocap_clips(const AssetFs& fs);

}  // namespace brenvik::assets
