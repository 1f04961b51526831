/*
 * Tests read_actor_curves, which turns a chunk and the offset of its name into joint records, each
 * a list of slots pointing at curve tracks. Written specs check the good path; patched or
 * hand-laid bytes check the limits. In the byte layout used here, a 96-byte header is followed by
 * 256-byte joint records, each a word and 63 slot offsets, and then by the curves. The last two
 * tests guard the cost of a read: shared curves are kept once, and overlapping ones are refused.
 */
#include "brenvik/assets/bnt/actor/curves.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "brenvik/testkit/actor/actor_chunks.hpp"

namespace brenvik::assets {
namespace {

using testkit::CurveSpec;
using testkit::CurvesSpec;

core::Result<ActorCurves> read(const testkit::ChunkData& chunk) { return read_actor_curves(chunk.data, chunk.value); }

// Copies with memcpy because `at` need not be aligned for T. T decides how many bytes are
// overwritten, and nothing checks that they lie inside `bytes`.
template <class T>
void poke(testkit::Bytes& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

TEST(ReadActorCurves, ReadsWrittenCurvesInSlotOrder) {
  CurveSpec a;
  a.tracks[0][1] = {{1, 2, 3}, {4, 5, 6}};
  // A track that is present but has no keys must come back as an empty list, not as an absent
  // track like [0][0].
  a.tracks[2][0] = std::vector<testkit::CurveKeyWords>{};
  a.tracks[2][2] = {{7, 8, 9}};
  CurveSpec b;
  b.tracks[1][1] = {{0xFFFF, 0, 0x8000}};
  // Each pair is a slot and the index of its curve. The slots are given as 62, 0, 5 and are
  // expected back as 0, 5, 62; the second joint record has none.
  CurvesSpec spec{"walk_curves", 63, {{{62, 0}, {0, 1}, {5, 0}}, {}}, {a, b}};
  const auto curves = read(testkit::curves_chunk(spec));
  ASSERT_TRUE(curves) << curves.error().full();
  EXPECT_EQ(curves->name, "walk_curves");
  EXPECT_EQ(curves->channels, 63);
  ASSERT_EQ(curves->joints.size(), 2u);
  EXPECT_TRUE(curves->joints[1].empty());
  const auto& channels = curves->joints[0];
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0].slot, 0);
  EXPECT_EQ(channels[1].slot, 5);
  EXPECT_EQ(channels[2].slot, 62);
  const CurveTracks& first = *channels[1].tracks;
  EXPECT_FALSE(first[0][0]);
  ASSERT_TRUE(first[0][1]);
  EXPECT_EQ(*first[0][1], (std::vector<CurveKey>{{{1, 2, 3}}, {{4, 5, 6}}}));
  ASSERT_TRUE(first[2][0]);
  EXPECT_TRUE(first[2][0]->empty());
  EXPECT_EQ(*first[2][2], (std::vector<CurveKey>{{{7, 8, 9}}}));
  EXPECT_EQ(*(*channels[0].tracks)[1][1], (std::vector<CurveKey>{{{0xFFFF, 0, 0x8000}}}));
  EXPECT_EQ(channels[1].tracks, channels[2].tracks);  // slots 5 and 62 name one curve
}

TEST(ReadActorCurves, ChecksTheHeaderAndName) {
  CurvesSpec spec{"c", 63, {{}}, {}};
  testkit::ChunkData chunk = testkit::curves_chunk(spec);
  EXPECT_TRUE(read(chunk));
  // 63 is the highest channel count accepted, as many as a record has slots.
  chunk.data[4] = 64;
  EXPECT_EQ(read(chunk).error().message(), "AN_fcrv: 64 channels");
  chunk.data[4] = 0;
  chunk.data[6] = 2;  // two joint records, one present
  EXPECT_EQ(read(chunk).error().message(), "AN_fcrv joint records overrun");
  chunk.data[6] = 1;
  // A name offset equal to the chunk's size is still in range and means an empty name; one more is
  // refused.
  EXPECT_EQ(read_actor_curves(chunk.data, static_cast<std::uint32_t>(chunk.data.size()))->name, "");
  EXPECT_EQ(read_actor_curves(chunk.data, static_cast<std::uint32_t>(chunk.data.size()) + 1).error().message(),
            "AN_fcrv name offset out of range");
  EXPECT_EQ(read_actor_curves(testkit::Bytes(95, 0), 0).error().message(), "AN_fcrv too small");
}

TEST(ReadActorCurves, RefusesCurvesOutsideTheChunk) {
  CurveSpec curve;
  curve.tracks[0][0] = {{1, 1, 1}, {2, 2, 2}};
  CurvesSpec spec{"c", 1, {{}, {{3, 0}}}, {curve}};
  testkit::ChunkData chunk = testkit::curves_chunk(spec);
  // Slot 3 of the second record: past the header (96), the first record (256), the second one's
  // leading word (4) and three offsets (12), at 368.
  const std::size_t slot3 = 96 + 256 + 4 + 4 * 3;

  // Leaves 15 bytes, one short of a curve's 16-byte header.
  const std::uint32_t near_end = static_cast<std::uint32_t>(chunk.data.size() - 15);
  poke(chunk.data, slot3, near_end);
  auto result = read(chunk);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "joint 1");
  EXPECT_EQ(result.error().root_cause(), fmt::format("curve header at {:#x} out of range", near_end));

  chunk = testkit::curves_chunk(spec);
  const std::size_t curve_at = 96 + 2 * 256;
  // The first track's key count follows the four header words. 500 keys of 6 bytes would need 3000
  // bytes.
  poke<std::int16_t>(chunk.data, curve_at + 16, 500);  // more keys than the chunk holds
  result = read(chunk);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().root_cause(), fmt::format("curve at {:#x} overruns", curve_at));
}

TEST(ReadActorCurves, NegativeKeyCountsAndMaskedOffAxes) {
  // One curve: component 0 with axes 0 and 1; component 1 absent although its axis mask is set.
  testkit::ByteWriter w;
  // The byte at offset 4 is the channel count and the one at 6 the number of joint records; 4 + 3
  // + 89 fills the 96-byte header.
  w.u32(0).u8(1).u8(0).u8(1).zeros(89);
  // Slot 0 holds 352, counted from the start of the chunk, which is where the curve begins right
  // after this single record.
  w.u32(0).u32(96 + 256).zeros(248);
  // The first word says which components exist, the next three which axes each has. Component 1
  // lists three axes, but its bit in the first word is clear, so no track is read for it.
  w.u32(0b001).u32(0b011).u32(0b111).u32(0);
  w.i16(-5);                          // no keys: the next track starts 2 bytes later
  w.i16(1).u16(10).u16(11).u16(12);
  w.u8(0);                            // the name: empty
  const auto curves = read_actor_curves(w.bytes(), static_cast<std::uint32_t>(w.size() - 1));
  ASSERT_TRUE(curves) << curves.error().full();
  const CurveTracks& tracks = *curves->joints[0][0].tracks;
  ASSERT_TRUE(tracks[0][0]);
  EXPECT_TRUE(tracks[0][0]->empty());
  EXPECT_EQ(*tracks[0][1], (std::vector<CurveKey>{{{10, 11, 12}}}));
  for (const auto& track : tracks[1]) EXPECT_FALSE(track);
}

TEST(ReadActorCurves, ManySlotsOnOneCurveShareItsKeys) {
  // 255 joint records whose 63 slots all point at one curve of 9 tracks of 1000 keys: copied per
  // slot that would be 16065 x 9000 keys.
  CurveSpec big;
  for (auto& component : big.tracks)
    for (auto& track : component) track = std::vector<testkit::CurveKeyWords>(1000, {1, 2, 3});
  CurvesSpec spec{"shared", 63, {}, {big}};
  for (int j = 0; j < 255; ++j) {
    std::vector<testkit::CurveSlotSpec> slots;
    for (std::uint8_t s = 0; s < 63; ++s) slots.push_back({s, 0});
    spec.joints.push_back(slots);
  }
  const auto curves = read(testkit::curves_chunk(spec));
  ASSERT_TRUE(curves) << curves.error().full();
  ASSERT_EQ(curves->joints.size(), 255u);
  // Comparing addresses, not keys, proves that the 16065 slots hold one set of tracks.
  const auto* shared = curves->joints[0][0].tracks.get();
  for (const auto& record : curves->joints) {
    ASSERT_EQ(record.size(), 63u);
    for (const auto& channel : record) ASSERT_EQ(channel.tracks.get(), shared);
  }
  EXPECT_EQ((*shared)[2][2]->size(), 1000u);
}

TEST(ReadActorCurves, OverlappingCurvesCannotHoldMoreKeysThanTheChunk) {
  // A run of 0x01 bytes reads as a curve of one track of 257 keys at every offset; 63 slots
  // at successive offsets would copy 63 x 257 keys out of about 1600 bytes.
  testkit::ByteWriter w;
  w.u32(0).u8(1).u8(0).u8(1).zeros(89);
  const std::size_t run = 96 + 256;
  w.u32(0);
  for (std::uint32_t s = 0; s < 63; ++s) w.u32(static_cast<std::uint32_t>(run + s));
  // Sized so that the curve at the last offset still fits: 62 bytes of shift, 16 of header, 2 of
  // count (0x0101 = 257) and 257 keys of 6 bytes. No curve is refused for overrunning.
  w.fill(62 + 16 + 2 + 6 * 257, 0x01);
  w.u8(0);
  const auto curves = read_actor_curves(w.bytes(), static_cast<std::uint32_t>(w.size() - 1));
  ASSERT_FALSE(curves);
  // The first curve's 257 keys fit. With the second there would be 514, or 3084 bytes of keys from
  // a chunk of 1975, so the read stops at the second offset.
  EXPECT_EQ(curves.error().root_cause(), fmt::format("curves at {:#x} hold more keys than the chunk", run + 1));
}

}  // namespace
}  // namespace brenvik::assets
