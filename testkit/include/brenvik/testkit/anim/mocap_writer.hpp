#pragma once
// Writer of the motion-capture archive: "mocap" chunks of numbered entries (inline clips, face
// clips and aliases) in a BNT container.

#include <cstdint>
#include <vector>

#include "brenvik/testkit/anim/clip_writer.hpp"
#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

struct MocapEntrySpec {
  std::uint32_t id = 0;
  std::int32_t link = -1;   // not -1: an alias of the clip numbered `link`
  std::uint32_t word = 0;   // bit 31: float keys
  std::uint32_t tail = 0;   // the header's u32 at 12 (an alias's word)
  Bytes body;               // an inline clip or face clip
  bool clip = false;        // the body is a clip: spare bytes follow it as the reader expects
};

MocapEntrySpec clip_entry(std::uint32_t id, const ClipSpec& clip);
MocapEntrySpec alias_entry(std::uint32_t id, std::int32_t target, std::uint32_t alias_word = 0);
// A face clip whose size word is `size_word`: size_word + 332 rounded up to 16 bytes (at least
// 56), filled with `fill` apart from the size word at 52.
MocapEntrySpec face_entry(std::uint32_t id, std::int32_t size_word = 0, std::uint8_t fill = 0x5A);

// The entry count, 12 spare bytes and the entries. After a clip of m bytes the next header
// follows m + (m mod 16) bytes on.
Bytes mocap_chunk_data(const std::vector<MocapEntrySpec>& entries);

struct MocapGroupSpec {
  std::uint16_t kind = 0;  // 8: face clips
  std::uint16_t block = 0;
  std::vector<MocapEntrySpec> entries;
};

Bytes write_mocap(const std::vector<MocapGroupSpec>& groups);

}  // namespace brenvik::testkit
