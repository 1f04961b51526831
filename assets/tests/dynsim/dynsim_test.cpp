/*
 * Checks parse_dyn_sim on recordings built in memory by dyn_sim_chunk. The first test reads two
 * records back to back and verifies that raw samples become rotations and translations. The second
 * starts from one good record, damages a single field per case and compares the whole error chain.
 * Its byte offsets mirror the record layout, so a change to the writer's layout has to be followed
 * there.
 */
#include "brenvik/assets/dynsim/dyn_sim.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using namespace testkit::world;
using Chain = std::vector<std::string>;

// Two entities times two whole frames (2.9 is cut to 2) need exactly four samples. Each sample
// holds four rotation values, scaled by 1/32767, and three translation values that are added to
// origin: {1, 2, 3} on {100, 200, 300} gives {101, 202, 303}.
DynSimSpec two_entities() {
  DynSimSpec r;
  r.id = 0x51;
  r.head_word = 9;
  r.frames = 2.9f;  // two whole frames
  r.fps = 30;
  r.origin = {100, 200, 300};
  r.entity_ids = {11, 12};
  r.samples = {{32767, 0, 0, 0, 1, 2, 3}, {0, -32767, 0, 0, -1, 0, 0}, {0, 0, 16384, 0, 0, 0, 0}, {0, 0, 0, 32767, 5, 5, 5}};
  return r;
}

TEST(DynSim, ReadsRecordingsInOrder) {
  DynSimSpec second = two_entities();
  second.id = 0x52;
  second.entity_ids = {7};
  second.frames = 1;
  second.samples = {{0, 0, 0, 32767, 0, 0, 0}};
  second.siment_padding = 24;  // a larger siment moves the simfrm header
  // The padded record comes second with a different id, one entity and one frame, so a reader that
  // reused the first record's offsets or counts would fail.
  const ChunkData chunk = dyn_sim_chunk({two_entities(), second});
  auto recs = parse_dyn_sim(chunk.data, chunk.value);
  ASSERT_TRUE(recs) << recs.error().full();
  ASSERT_EQ(recs->size(), 2u);
  const auto& r = (*recs)[0];
  EXPECT_EQ(r.entity_ids, (std::vector<std::uint32_t>{11, 12}));
  EXPECT_EQ(r.head_word, 9u);
  // The stored frame count keeps its fraction; the cut to whole frames affects how many samples
  // are read.
  EXPECT_EQ(r.frames, 2.9f);
  ASSERT_EQ(r.samples.size(), 4u);
  EXPECT_EQ(r.samples[0].rotation, (std::array<float, 4>{1, 0, 0, 0}));
  EXPECT_EQ(r.samples[0].translation, (std::array<float, 3>{101, 202, 303}));
  EXPECT_EQ(r.samples[1].rotation[1], -1.0f);
  EXPECT_EQ(r.samples[1].translation, (std::array<float, 3>{99, 200, 300}));
  EXPECT_EQ(r.samples[2].rotation[2], 16384.0f / 32767.0f);
  EXPECT_EQ((*recs)[1].entity_ids, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ((*recs)[1].samples.size(), 1u);
  EXPECT_TRUE(parse_dyn_sim(chunk.data, 0)->empty());  // a count of 0 reads nothing
  EXPECT_TRUE(parse_dyn_sim(Bytes(3, 0), 0)->empty());
}

TEST(DynSim, Errors) {
  const Bytes good = dyn_sim_chunk({two_entities()}).data;
  // Offsets into the chunk: simhead 16, siment 80, simfrm 112. Error messages count from the start
  // of the body, 16 less, so siment is reported at 0x40 and simfrm at 0x60.
  const std::size_t body = 16, simhead = body, siment = body + 16 + 48, simfrm = siment + 16 + 16;
  struct Case {
    std::function<void(Bytes&)> damage;
    std::uint32_t count;
    Chain chain;
  };
  const auto put_u32 = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  const auto put_f32 = [](Bytes& b, std::size_t at, float v) { std::memcpy(b.data() + at, &v, 4); };
  // Inside simhead the entity count is at 16 + 4, the frame count at 16 + 8 and fps at 16 + 12.
  // The first case leaves the bytes intact and asks for two records where one exists. At the end,
  // 3 frames exceed the stored samples, and 3e38, too large for 32 bits, is reported as
  // 4294967295.
  const Case cases[] = {
      {[](Bytes&) {}, 2, {fmt::format("dynSim record 1 at {:#x}: truncated", good.size())}},
      {[&](Bytes& b) { put_u32(b, 4, static_cast<std::uint32_t>(b.size())); }, 1,
       {fmt::format("dynSim 0x51: size {:#x} overruns", good.size())}},
      {[&](Bytes& b) { b[simhead + 3] = 'X'; }, 1, {"dynSim 0x51", "no simhead at 0x0"}},
      {[&](Bytes& b) { put_u32(b, simhead + 8, 47); }, 1, {"dynSim 0x51", "simhead size 0x2f"}},
      {[&](Bytes& b) { put_f32(b, simhead + 16 + 8, 0.5f); }, 1, {"dynSim 0x51", "frames 0.5, fps 30"}},
      {[&](Bytes& b) { put_f32(b, simhead + 16 + 12, 0.0f); }, 1, {"dynSim 0x51", "frames 2.9, fps 0"}},
      {[&](Bytes& b) { put_f32(b, simhead + 16 + 12, NAN); }, 1, {"dynSim 0x51", "frames 2.9, fps NaN"}},
      {[&](Bytes& b) { b[siment] = 'S'; }, 1, {"dynSim 0x51", "no siment at 0x40"}},
      {[&](Bytes& b) { put_u32(b, siment + 8, 15); }, 1, {"dynSim 0x51", "siment of 2 entities"}},
      {[&](Bytes& b) { put_u32(b, simhead + 16 + 4, 0x10000000); }, 1, {"dynSim 0x51", "siment of 268435456 entities"}},
      {[&](Bytes& b) { b[simfrm + 5] = 0; }, 1, {"dynSim 0x51", "no simfrm at 0x60"}},
      {[&](Bytes& b) { put_f32(b, simhead + 16 + 8, 3.0f); }, 1, {"dynSim 0x51", "simfrm: 3 frames of 2 overrun"}},
      {[&](Bytes& b) { put_f32(b, simhead + 16 + 8, 3e38f); }, 1, {"dynSim 0x51", "simfrm: 4294967295 frames of 2 overrun"}},
  };
  for (const auto& c : cases) {
    // Every case damages a fresh copy, so no damage carries over to the next.
    Bytes b = good;
    c.damage(b);
    auto recs = parse_dyn_sim(b, c.count);
    // The last link of the chain is the most specific message, which makes it the label that tells
    // the cases apart.
    ASSERT_FALSE(recs) << c.chain.back();
    EXPECT_EQ(recs.error().chain(), c.chain);
  }
  // A body that holds the simhead header but not its fields.
  testkit::ByteWriter w;
  // The body is 24 bytes: 16 of simhead header and 8 of the 48 bytes of fields that header
  // declares.
  w.u32(0x60).u32(24).zeros(8).fixed_text("simhead", 8).u32(48).u32(0).zeros(8);
  auto cut = parse_dyn_sim(w.bytes(), 1);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().chain().front(), "dynSim 0x60");
}

}  // namespace
}  // namespace brenvik::assets
