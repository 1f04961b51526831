/*
 * Builds mocap archives in memory, reads them back with parse_mocap and compares ids, clip fields,
 * sizes and error chains. Some inputs come from testkit's entry and chunk writers; the cases about
 * spacing, truncation and wrapping lay out raw words to control the exact byte offsets. Each
 * archive chunk becomes one group, and find_clip follows alias entries across the groups. The last
 * two tests put an archive on a temporary disc and read it through memo_mocap_clips, where a
 * parsed result is shared between copies of a file system and a failure is not stored.
 */
#include "brenvik/assets/bnt/mocap.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/assets/anim/clip_events.hpp"
#include "brenvik/testkit/anim/mocap_writer.hpp"
#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/models/bnt_file.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::assets {
namespace {

using testkit::alias_entry;
using testkit::Bytes;
using testkit::clip_entry;
using testkit::ClipSpec;
using testkit::face_entry;
using testkit::MocapEntrySpec;

// Root z rises by 10 per frame, so one value tells which frame was read: frame 29 holds 290.
ClipSpec one_joint(std::string name, std::uint32_t frames, bool float_keys = false) {
  ClipSpec spec;
  spec.name = std::move(name);
  spec.frames = frames;
  spec.float_keys = float_keys;
  spec.joints = {{}};
  for (std::uint32_t f = 0; f < frames; ++f) spec.root_translation.push_back({0, 0, 10.0f * f});
  return spec;
}

// The clip an id stands for, following aliases as the simulation does.
const Clip* find_clip(const MocapClips& clips, std::uint32_t id) {
  // Eight lookups bound the walk, so aliases that point at each other end in nullptr instead of a
  // loop. For id 31 the first pass finds an alias to 10 and the second returns the clip "walk".
  for (int hop = 0; hop < 8; ++hop) {
    const ClipAlias* alias = nullptr;
    for (const auto& group : clips)
      for (const auto& entry : group.entries) {
        if (entry.id != id) continue;
        // A clip wins at once, even when an alias with the same id was met earlier in the scan;
        // among several aliases with that id the last one counts.
        if (const auto* clip = std::get_if<Clip>(&entry.content)) return clip;
        if (const auto* a = std::get_if<ClipAlias>(&entry.content)) alias = a;
      }
    if (!alias) return nullptr;
    id = static_cast<std::uint32_t>(alias->target);
  }
  return nullptr;
}

// The upper half of a chunk's value is the group's kind and the lower half its block: 0x00080001
// gives kind 8, block 1. Four chunks are written but three groups expected, because "mocapx" must
// not add one.
TEST(ParseMocap, ReadsGroupsOfClipsFaceClipsAndAliases) {
  ClipSpec walk = one_joint("walk", 30);
  walk.flags = 1;
  walk.events = {{"LeftFootFall", {0.0f, 0.5f}, {1, 0}}, {"RightFootFall", {0.0f, 0.5f}, {0, 1}}};
  ClipSpec idle = one_joint("idle", 2, true);
  idle.root_vectors = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const Bytes file = testkit::BntFileWriter()
                         .chunk("mocap", testkit::mocap_chunk_data({clip_entry(10, walk), alias_entry(11, 20, 0xAB),
                                                                    clip_entry(12, idle)}),
                                0x00000003)
                         .chunk("mocapx", Bytes(16, 0xFF))  // only the exact tag is an archive chunk
                         .chunk("mocap", testkit::mocap_chunk_data({face_entry(30, 100), alias_entry(31, 10)}), 0x00080001)
                         .chunk("mocap", testkit::mocap_chunk_data({clip_entry(20, one_joint("run", 3))}), 0x00020000)
                         .finish();
  const auto clips = parse_mocap(file);
  ASSERT_TRUE(clips) << clips.error().full();
  ASSERT_EQ(clips->size(), 3u);
  const MocapGroup& first = (*clips)[0];
  EXPECT_EQ(first.kind, 0);
  EXPECT_EQ(first.block, 3);
  ASSERT_EQ(first.entries.size(), 3u);
  const Clip& w = std::get<Clip>(first.entries[0].content);
  EXPECT_EQ(first.entries[0].id, 10u);
  EXPECT_EQ(w.name, "walk");
  EXPECT_EQ(w.frames, 30u);
  EXPECT_EQ(w.root_translation[29], glm::vec3(0, 0, 290));
  ASSERT_EQ(w.events.size(), 2u);
  EXPECT_EQ(clip_foot_phase(w, 0.25f), (FootPhase{true, false}));
  EXPECT_EQ(clip_foot_phase(w, 0.75f), (FootPhase{false, true}));

  const ClipAlias& alias = std::get<ClipAlias>(first.entries[1].content);
  EXPECT_EQ(first.entries[1].id, 11u);
  EXPECT_EQ(alias.target, 20);
  EXPECT_EQ(alias.alias_word, 0xABu);

  const Clip& i = std::get<Clip>(first.entries[2].content);
  EXPECT_EQ(first.entries[2].word, 1u << 31);
  EXPECT_TRUE(i.float_keys);
  EXPECT_EQ(i.root_vectors[1], glm::vec4(5, 6, 7, 8));

  const MocapGroup& faces = (*clips)[1];
  EXPECT_EQ(faces.kind, 8);
  EXPECT_EQ(faces.block, 1);
  const FaceClip& face = std::get<FaceClip>(faces.entries[0].content);
  EXPECT_EQ(face.bytes.size(), 432u);  // 100 + 332 rounded up to 16
  EXPECT_EQ(face.bytes[0], 0x5A);
  EXPECT_EQ(faces.entries[1].id, 31u);

  EXPECT_EQ((*clips)[2].kind, 2);
  // Aliases resolve across groups, also through a chain.
  ASSERT_NE(find_clip(*clips, 11), nullptr);
  EXPECT_EQ(find_clip(*clips, 11)->name, "run");
  EXPECT_EQ(find_clip(*clips, 31)->name, "walk");
  EXPECT_EQ(find_clip(*clips, 30), nullptr);  // a face clip is no body clip
}

TEST(ParseMocap, EntrySpacing) {
  // An alias takes 16 bytes; a face clip of size word -400 has size 0, so the next header follows
  // its header directly; after a clip of m bytes the next header is m + (m mod 16) on.
  ClipSpec with_payload = one_joint("p", 1);
  with_payload.events = {{"E", {0.5f}, {}}};  // 4 payload bytes: m = 48 + 32 + 64 + 4 = 148
  const Bytes clip = testkit::write_clip(with_payload);
  ASSERT_EQ(clip.size(), 148u);

  testkit::ByteWriter chunk;
  chunk.u32(4).zeros(12);
  // 148 mod 16 is 4, so the next header starts 152 bytes on and not at the 16-byte boundary 160.
  // The four zeros are that remainder.
  chunk.u32(1).i32(-1).u32(0).u32(0).raw(clip).zeros(4);  // 148 + 4 = 152
  // A link other than -1 makes the entry an alias, here to id 5. No entry has that id, and parsing
  // still succeeds: targets are not resolved at this stage.
  chunk.u32(2).i32(5).u32(0).u32(9);
  chunk.u32(3).i32(-1).u32(0).u32(0).raw(clip).zeros(4);
  chunk.u32(4).i32(1).u32(0).u32(0);
  const Bytes file = testkit::BntFileWriter().chunk("mocap", chunk.bytes()).finish();
  const auto clips = parse_mocap(file);
  ASSERT_TRUE(clips) << clips.error().full();
  ASSERT_EQ((*clips)[0].entries.size(), 4u);
  EXPECT_EQ((*clips)[0].entries[3].id, 4u);
  EXPECT_EQ(std::get<Clip>((*clips)[0].entries[2].content).byte_size, 148u);

  // Two face clips of size word -400: size 0, so each next header follows directly; the 56
  // bytes each needs to remain are the following bytes of the chunk.
  testkit::ByteWriter faces;
  faces.u32(2).zeros(12);
  faces.u32(7).i32(-1).u32(0).u32(0);
  faces.u32(8).i32(-1).u32(0).u32(0);  // also the first face clip's bytes 0 to 15
  faces.zeros(36).i32(-400);            // the first's size word at 32 + 52
  faces.zeros(12).i32(-400);            // the second's at 48 + 52
  // The second clip starts at 48 and the 56 bytes it needs end at 104, just behind its size word;
  // these zeros bring the chunk to 112 bytes.
  faces.zeros(8);
  const Bytes data = faces.take();
  const auto face_clips = parse_mocap(testkit::BntFileWriter().chunk("mocap", data, 0x00080000).finish());
  ASSERT_TRUE(face_clips) << face_clips.error().full();
  ASSERT_EQ((*face_clips)[0].entries.size(), 2u);
  EXPECT_TRUE(std::get<FaceClip>((*face_clips)[0].entries[0].content).bytes.empty());
  EXPECT_EQ((*face_clips)[0].entries[1].id, 8u);
}

TEST(ParseMocap, AcceptsAFinalPositionUpTo16BytesPastTheChunk) {
  // A one-joint packed clip of 4 frames: its keys end at 48 + 112 and 16 spare bytes follow,
  // which the chunk may leave out.
  Bytes clip = testkit::write_clip(one_joint("w", 4));
  ASSERT_EQ(clip.size(), 176u);
  clip.resize(160);
  testkit::ByteWriter chunk;
  // The chunk is 16 + 16 + 160 = 192 bytes, while the clip counts as 176 and so ends at 208,
  // exactly 16 past the chunk. This is the edge of what is accepted.
  chunk.u32(1).zeros(12).u32(1).i32(-1).u32(0).u32(0).raw(clip);
  const auto clips = parse_mocap(testkit::BntFileWriter().chunk("mocap", chunk.bytes()).finish());
  ASSERT_TRUE(clips) << clips.error().full();
  // The size follows from the clip's layout and not from the bytes present: 160 were given, 176
  // are reported.
  EXPECT_EQ(std::get<Clip>((*clips)[0].entries[0].content).byte_size, 176u);
}

TEST(ParseMocap, RefusesDamagedGroups) {
  // The three-byte "note" chunk in front moves the archive chunk away from 0, so the address in an
  // error is seen to be an offset in the file: 19, or 0x13.
  const auto parse = [](const Bytes& data, std::uint32_t value) {
    return parse_mocap(testkit::BntFileWriter().chunk("note", Bytes(3, 0)).chunk("mocap", data, value).finish());
  };
  // The archive chunk is the second: its header lies at 16 + 3.
  struct Case {
    const char* name;
    Bytes data;
    std::uint32_t value;
    std::vector<std::string> chain;
  };
  Bytes bad_clip = testkit::mocap_chunk_data({clip_entry(7, one_joint("c", 2))});
  std::memset(bad_clip.data() + 32 + 12, 0, 4);  // the clip's frame count
  Bytes face = testkit::mocap_chunk_data({face_entry(1, 100)});
  face.resize(face.size() - 1);
  // The truncated face clip leaves 55 bytes after the two headers, one fewer than the 56 that
  // reach through the size word at 52. Records in errors count from 0, so "record 2" is the third,
  // which the raised count asks for.
  const std::vector<Case> cases = {
      {"short chunk", Bytes(15, 0), 0x00010002, {"mocap chunk kind 1 block 2 at 0x13", "mocap chunk too small"}},
      {"count beyond the entries", testkit::mocap_chunk_data({alias_entry(1, 2), alias_entry(3, 4)}), 0,
       {"mocap chunk kind 0 block 0 at 0x13", "record 2 out of range"}},
      {"bad clip", bad_clip, 0x00000005,
       {"mocap chunk kind 0 block 5 at 0x13", "clip 7", "clip with 0 frames"}},
      {"face clip overruns", face, 0x00080000, {"mocap chunk kind 8 block 0 at 0x13", "face clip overruns"}},
      {"face clip truncated", Bytes(16 + 16 + 55, 0), 0x00080000,
       {"mocap chunk kind 8 block 0 at 0x13", "face clip truncated"}},
  };
  // Taken by copy, since the list is const and two cases are still patched by name: a count of 3
  // over two aliases, and a count of 1 with an inline link in a zeroed buffer.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == std::string("count beyond the entries")) c.data[0] = 3;
    if (c.name == std::string("face clip truncated")) {
      c.data[0] = 1;
      std::memset(c.data.data() + 16 + 4, 0xFF, 4);  // link -1: inline
    }
    const auto clips = parse(c.data, c.value);
    ASSERT_FALSE(clips);
    EXPECT_EQ(clips.error().chain(), c.chain);
  }
  // A face clip whose size word wraps past the i32 range has size 0.
  testkit::ByteWriter wrap;
  // 0x7FFFFFFF + 332 wraps to -2147483317 in 32 bits, and a negative size becomes 0, just as -400
  // + 332 = -68 does in EntrySpacing.
  wrap.u32(1).zeros(12).u32(1).i32(-1).u32(0).u32(0).fill(52, 0).i32(0x7FFFFFFF).fill(4, 0);
  const auto wrapped = parse(wrap.bytes(), 0x00080000);
  ASSERT_TRUE(wrapped) << wrapped.error().full();
  EXPECT_TRUE(std::get<FaceClip>((*wrapped)[0].entries[0].content).bytes.empty());
  // Container errors pass through unchanged.
  EXPECT_EQ(parse_mocap(Bytes(8, 0)).error().chain(), std::vector<std::string>{"bnt: missing fileEnd"});
}

TEST(ParseMocap, WriterRoundTrip) {
  const Bytes file = testkit::write_mocap({{0, 1, {clip_entry(5, one_joint("a", 3)), alias_entry(6, 5)}},
                                           {8, 2, {face_entry(7)}}});
  const auto clips = parse_mocap(file);
  ASSERT_TRUE(clips) << clips.error().full();
  ASSERT_EQ(clips->size(), 2u);
  EXPECT_EQ(find_clip(*clips, 6)->name, "a");
  EXPECT_EQ(std::get<FaceClip>((*clips)[1].entries[0].content).bytes.size(), 336u);
}

// A file system over a disc folder whose EE archive holds the given cast/mocap.bin.
AssetFs disc_with_mocap(const testkit::TempDir& dir, std::optional<Bytes> mocap) {
  testkit::disc::PakWriter ee('C');
  if (mocap) ee.add_file("cast\\mocap.bin", *mocap);
  // With nullopt this is the archive's one file, so a lookup fails for want of the entry and not
  // for want of an archive.
  ee.add_file("readme.txt", std::string_view("disc"));
  testkit::disc::DiscContents contents;
  contents.ee_archive = ee.build();
  contents.iop_archive = testkit::disc::PakWriter('k').build();
  testkit::disc::write_disc_folder(dir / "disc", contents);
  auto disc = open_disc(dir / "disc");
  // The checks here are EXPECT because gtest's ASSERT macros return without a value, which a
  // function returning an AssetFs cannot do.
  EXPECT_TRUE(disc) << disc.error().full();
  auto fs = build_asset_fs(std::move(*disc), {});
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

TEST(MemoMocapClips, ParsesOnceAndSharesTheArchive) {
  testkit::TempDir dir;
  const AssetFs fs = disc_with_mocap(dir, testkit::write_mocap({{0, 0, {clip_entry(1, one_joint("walk", 2))}}}));
  const auto first = memo_mocap_clips(fs);
  ASSERT_TRUE(first) << first.error().full();
  const AssetFs copy = fs;  // copies share the cache
  const auto second = memo_mocap_clips(copy);
  ASSERT_TRUE(second);
  // `first` still holds its result, so equal addresses mean one shared object and not a new one
  // placed in freed memory.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(std::get<Clip>((**first)[0].entries[0].content).name, "walk");
}

TEST(MemoMocapClips, ErrorsAreNamedAndNotKept) {
  testkit::TempDir dir;
  const AssetFs broken = disc_with_mocap(dir, Bytes(4, 0));
  // The second attempt has to report the same chain as the first, so a failure must not change
  // what a later call sees.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto clips = memo_mocap_clips(broken);
    ASSERT_FALSE(clips);
    EXPECT_EQ(clips.error().chain(), (std::vector<std::string>{"mocap.bin", "bnt: missing fileEnd"}));
  }
  EXPECT_EQ(broken.memo->slot(typeid(MocapClips), mocap_path)->value, nullptr);

  testkit::TempDir other;
  const AssetFs missing = disc_with_mocap(other, std::nullopt);
  const auto clips = memo_mocap_clips(missing);
  ASSERT_FALSE(clips);
  EXPECT_EQ(clips.error().chain().size(), 1u);  // the file system's error as it is
  EXPECT_EQ(clips.error().message(), "cast/mocap.bin not in PAK");
}

}  // namespace
}  // namespace brenvik::assets
