/*
 * Tests the readers of soft and rigid mesh chunks, from texture names and sub-chunk splitting up
 * to vertices and triangles. Written specs are read back to pin the good path; then fields of a
 * payload are overwritten, or raw VIF codes supplied, to reach one error at a time. read_soft_part
 * and read_rigid_part wrap a bare payload in a chunk, so a test can count offsets from the
 * payload's start. Soft parts take their triangles from index lists, rigid parts from strips whose
 * normals carry a closing flag.
 */
#include "brenvik/assets/bnt/actor/mesh.hpp"

#include <bit>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "brenvik/core/bytes.hpp"
#include "brenvik/testkit/actor/actor_meshes.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::RigidPartSpec;
using testkit::RigidVertexSpec;
using testkit::SoftPartSpec;
using testkit::SoftSegmentSpec;
using testkit::SoftVertexSpec;

// T fixes the width of the write, so calls with a plain literal name it: 4 as an int would
// overwrite four bytes where a table entry has two. The range is not checked.
template <class T>
void poke(Bytes& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// The chunk's value is the offset of the mesh name; the sub-chunks fill the bytes in front of it.
core::Result<SoftMesh> read_soft(const testkit::ChunkData& chunk) { return read_soft_mesh(chunk.data, chunk.value); }
core::Result<RigidMesh> read_rigid(const testkit::ChunkData& chunk) { return read_rigid_mesh(chunk.data, chunk.value); }

// The one part of a soft mesh chunk, or its error.
core::Result<SoftMeshPart> read_soft_part(const Bytes& payload) {
  testkit::ByteWriter w;
  w.raw(testkit::actor_subchunk({'m', 't', '0', 0}, payload));
  // Taken before the name is written, because this offset also marks where the sub-chunks end.
  const auto at = static_cast<std::uint32_t>(w.size());
  w.raw("m").u8(0);
  auto mesh = read_soft_mesh(w.bytes(), at);
  if (!mesh) return std::unexpected(mesh.error());
  return std::move(mesh->parts.at(0));
}

core::Result<RigidMeshPart> read_rigid_part(const Bytes& payload) {
  testkit::ByteWriter w;
  w.raw(testkit::actor_subchunk({'h', 's', 'm', 0}, payload));
  // The name offset equals the chunk's size, which is allowed and gives an empty name, so no name
  // bytes are needed.
  auto mesh = read_rigid_mesh(w.bytes(), static_cast<std::uint32_t>(w.size()));
  if (!mesh) return std::unexpected(mesh.error());
  return std::move(mesh->parts.at(0));
}

std::vector<SoftVertexSpec> vertices(std::size_t n) {
  std::vector<SoftVertexSpec> out(n);
  // x counts up within a batch, so a vertex read back shows its place in the batch it came from.
  for (std::size_t i = 0; i < n; ++i) out[i].position = {static_cast<std::int16_t>(i), 0, 0};
  return out;
}

TEST(TextureReference, AcceptsOnlyDecimalTimNames) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> value;
  };
  // An empty value means the text must be refused; an optional is needed because 0 is itself a
  // valid number. One plus sign and leading zeros are fine, the ending is case-sensitive, and the
  // number has to fit 16 bits: 65535 passes, 65536 does not.
  const Case cases[] = {{"7.tim", 7},        {"+7.tim", 7},        {"007.tim", 7},   {"65535.tim", 65535},
                        {"0.tim", 0},        {"65536.tim", {}},    {"-1.tim", {}},   {"+.tim", {}},
                        {".tim", {}},        {"7.TIM", {}},        {"7.tga", {}},    {" 7.tim", {}},
                        {"++7.tim", {}},     {"99999999999.tim", {}}, {"7", {}},     {"1e3.tim", {}}};
  for (const Case& c : cases) {
    const auto value = parse_texture_reference(c.text);
    if (c.value) {
      ASSERT_TRUE(value) << c.text;
      EXPECT_EQ(*value, *c.value) << c.text;
    } else {
      ASSERT_FALSE(value) << c.text;
      EXPECT_EQ(value.error().message(), std::string("texture reference ") + c.text);
    }
  }
}

TEST(SplitActorSubchunks, ChecksSizesBeforeTags) {
  // Asks for a tag the data does not have. The message prints the tag found as byte values: 109,
  // 116, 48 are the characters m, t, 0.
  const Bytes mt0 = testkit::actor_subchunk({'m', 't', '0', 0}, Bytes(4, 0));
  auto split = split_actor_subchunks(mt0, mt0.size(), {'h', 's', 'm', 0});
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().message(), "unexpected sub-chunk [109, 116, 48, 0]");
  // An overrunning sub-chunk with the wrong tag reports the overrun.
  split = split_actor_subchunks(mt0, mt0.size() - 1, {'h', 's', 'm', 0});
  EXPECT_EQ(split.error().message(), "sub-chunk overruns");
  // With 15 bytes the 16-byte header does not fit, which is reported even though the tag is the
  // right one.
  split = split_actor_subchunks(mt0, 15, {'m', 't', '0', 0});
  EXPECT_EQ(split.error().message(), "sub-chunk header overruns");

  Bytes two = mt0;
  const Bytes second = testkit::actor_subchunk({'m', 't', '0', 0}, Bytes{1, 2, 3});
  two.insert(two.end(), second.begin(), second.end());
  split = split_actor_subchunks(two, two.size(), {'m', 't', '0', 0});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 2u);
  // The piece has the payload's exact length, so no header or padding bytes show up in it.
  EXPECT_EQ((*split)[1].size(), 3u);
  EXPECT_EQ((*split)[1][2], 3);
}

TEST(ReadSoftMesh, NameOffsets) {
  const Bytes data = {'B', 'o', 'd', 'y', 0};
  const auto empty = read_soft_mesh(data, 0);
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_TRUE(empty->parts.empty());
  EXPECT_EQ(empty->name, "Body");
  const auto no_name = read_soft_mesh(Bytes{}, 0);  // an offset equal to the length
  ASSERT_TRUE(no_name) << no_name.error().full();
  EXPECT_EQ(no_name->name, "");
  // Offset 5 equals the length and is in range, but it makes the five bytes in front of it
  // sub-chunk data, too little for a header. Offset 6 fails earlier, on the offset itself.
  EXPECT_EQ(read_soft_mesh(data, 5).error().message(), "sub-chunk header overruns");
  EXPECT_EQ(read_soft_mesh(data, 6).error().message(), "AN_soft name offset out of range");
  EXPECT_EQ(read_rigid_mesh(data, 6).error().message(), "AN_hard name offset out of range");
}

TEST(ReadSoftMesh, ReadsWrittenSegmentsWeightsAndIndexLists) {
  SoftPartSpec part{"+12.tim", 0.5f, "torso", {}, {}};
  SoftSegmentSpec first;
  first.batches = {vertices(3)};
  first.batches[0][0] = {{{5, 1.0f}}, {100, -200}, {1, 2, 3}, {4, 5, 6, 7}};
  // Weights that are sums of few powers of two survive the loss of their low bits, so the
  // read-back can compare exactly. 63 is the largest joint number that fits the six bits a weight
  // word has for it.
  first.batches[0][1].weights = {{1, 0.5f}, {2, 0.25f}, {3, 0.125f}, {63, 0.125f}};
  first.index_list = testkit::index_entries({{0, 1, 2}});
  SoftSegmentSpec second;
  second.batches = {vertices(2), vertices(2)};
  // Indices count through the whole part, not the segment: this list reaches back to vertex 2 of
  // the first segment, and its own vertices are 3 to 6.
  second.index_list = testkit::index_entries({{2, 3, 4}, {4, 5, 6}});
  part.segments = {first, second};
  const auto mesh = read_soft(testkit::soft_mesh_chunk("GENERICMALE_BODY_HI", {part}));
  ASSERT_TRUE(mesh) << mesh.error().full();
  EXPECT_EQ(mesh->name, "GENERICMALE_BODY_HI");
  ASSERT_EQ(mesh->parts.size(), 1u);
  const SoftMeshPart& p = mesh->parts[0];
  EXPECT_EQ(p.name, "torso");
  EXPECT_EQ(p.texture, 12);
  EXPECT_EQ(p.scalar, 0.5f);
  ASSERT_EQ(p.vertices.size(), 7u);
  const SoftVertex& v0 = p.vertices[0];
  EXPECT_EQ(v0.weights, (std::array<float, 4>{1.0f, 0, 0, 0}));
  EXPECT_EQ(v0.joints, (std::array<std::uint8_t, 4>{5, 0, 0, 0}));
  EXPECT_EQ(v0.uv, (std::array<std::int16_t, 2>{100, -200}));
  EXPECT_EQ(v0.position, (std::array<std::int16_t, 3>{1, 2, 3}));
  EXPECT_EQ(v0.normal, (std::array<std::uint8_t, 4>{4, 5, 6, 7}));
  EXPECT_EQ(p.vertices[1].weights, (std::array<float, 4>{0.5f, 0.25f, 0.125f, 0.125f}));
  EXPECT_EQ(p.vertices[1].joints, (std::array<std::uint8_t, 4>{1, 2, 3, 63}));
  // Vertex 6 is the second one of the last batch (3 + 2 + 2 in all), hence x = 1.
  EXPECT_EQ(p.vertices[6].position[0], 1);
  EXPECT_EQ(p.triangles, (std::vector<MeshTriangle>{{0, 1, 2}, {2, 3, 4}, {4, 5, 6}}));
}

TEST(ReadSoftMesh, WeightWordsKeepOnlyTheirHighBits) {
  // The low 8 bits of each word carry the joint and count, not the weight.
  SoftVertexSpec v;
  // 1.0f is 0x3F800000. The extra 0xFF sits in the byte that joint and count take over, so exactly
  // 1.0 must come back.
  v.weights = {{7, std::bit_cast<float>(0x3F8000FFu)}};
  SoftPartSpec part{"1.tim", 0, "w", {{{{v}}, {}}}, {}};
  const auto p = read_soft_part(testkit::mt0_payload(part));
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_EQ(p->vertices[0].weights[0], 1.0f);
  EXPECT_EQ(p->vertices[0].joints[0], 7);
}

TEST(ReadSoftMesh, IndexBytesNameTheLatestVertexWithThoseLowBits) {
  // 256 vertices (an UNPACK NUM of 0) and 44 more: 300 in all.
  SoftSegmentSpec segment;
  segment.batches = {vertices(256), vertices(44)};
  // The last number is the end flag. With 300 vertices, 5 becomes 5 + 256 = 261, while 44 stays as
  // it is because 44 + 256 = 300 is already one past the last vertex.
  segment.index_list = {{5, 50, 44, 1}};
  SoftPartSpec part{"0.tim", 0, "i", {segment}, {}};
  const auto p = read_soft_part(testkit::mt0_payload(part));
  ASSERT_TRUE(p) << p.error().full();
  ASSERT_EQ(p->vertices.size(), 300u);
  EXPECT_EQ(p->vertices[299].position[0], 43);
  EXPECT_EQ(p->triangles, (std::vector<MeshTriangle>{{261, 50, 44}}));  // 306 is not below 300

  segment.batches = {vertices(40)};
  // With 40 vertices there is no candidate at all for 44, not even the byte's own value, so the
  // part is refused.
  segment.index_list = {{5, 6, 44, 1}};
  part.segments = {segment};
  const auto few = read_soft_part(testkit::mt0_payload(part));
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message(), "index 44 before vertex 40");
}

TEST(ReadSoftMesh, IndexListsSkipZeroEntriesAndMayRunToTheirEnd) {
  SoftSegmentSpec segment;
  segment.batches = {vertices(5)};
  // An entry is skipped when its three indices are all 0; {0, 1, 2, 0} is a real triangle. No
  // entry has the end flag, so the list's length ends it.
  segment.index_list = {{0, 1, 2, 0}, {0, 0, 0, 0}, {1, 2, 3, 0}, {2, 3, 4, 0}, {0, 0, 0, 0}};
  SoftPartSpec part{"0.tim", 0, "z", {segment}, {}};
  auto p = read_soft_part(testkit::mt0_payload(part));
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_EQ(p->triangles.size(), 3u);

  // The end flag stops the list; the header must count what was read.
  segment.index_list = {{0, 1, 2, 1}, {1, 2, 3, 0}};
  part.segments = {segment};
  part.triangle_count = 2;
  p = read_soft_part(testkit::mt0_payload(part));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "triangle count 1 != header 2");
}

TEST(ReadSoftMesh, TableSizesFollowTheSegmentCount) {
  // Nine empty segments: G = 0, H = 32; nine index lists of one header each.
  SoftPartSpec part{"0.tim", 0, "nine", std::vector<SoftSegmentSpec>(9), {}};
  Bytes payload = testkit::mt0_payload(part);
  // Two tables follow the 80-byte header and the empty stream area, one for segments and one for
  // index lists, with two bytes per segment. Each is rounded up to 16: nine segments take 18
  // bytes, so 32; eight take exactly 16.
  ASSERT_EQ(payload.size(), 80u + 0 + 2 * 32 + 9 * 16);
  ASSERT_TRUE(read_soft_part(payload));
  // Eight segments need H = 16 only: the same lists then follow 32 bytes earlier.
  part.segments.resize(8);
  payload = testkit::mt0_payload(part);
  EXPECT_EQ(payload.size(), 80u + 2 * 16 + 8 * 16);
  EXPECT_TRUE(read_soft_part(payload));

  // T from 73 to 88 leaves no segment data: the segment must be empty.
  part.segments.resize(1);
  payload = testkit::mt0_payload(part);
  // The word at 40 is the length of the stream area plus 73. 88 - 73 = 15 rounds down to no area
  // at all, so the tables stay at 80.
  poke<std::uint32_t>(payload, 40, 88);
  EXPECT_TRUE(read_soft_part(payload));
  // With no stream area, offset 80 is the first entry of the segment table.
  poke<std::uint16_t>(payload, 80, 4);  // the segment starts behind the data area
  EXPECT_EQ(read_soft_part(payload).error().message(), "segment 0 out of range");
}

TEST(ReadSoftMesh, RefusesDamagedParts) {
  SoftSegmentSpec segment;
  segment.batches = {vertices(3)};
  segment.index_list = testkit::index_entries({{0, 1, 2}});
  const SoftPartSpec good{"3.tim", 0, "p", {segment, SoftSegmentSpec{}}, {}};
  const Bytes payload = testkit::mt0_payload(good);
  // The undamaged payload has to read, so that each failure below comes from its own damage.
  ASSERT_TRUE(read_soft_part(payload));
  // Rebuilds the length from the two low bytes of the stored word. The unsigned subtraction may
  // wrap and the addition brings it back: a length of 192 is stored as 265, bytes 9 and 1, and 9 -
  // 73 + 256 = 192.
  const std::size_t g = payload[40] - 73u + 256u * payload[41];  // the streams' length
  const std::size_t tables = 80 + g;

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  // The segment table starts at `tables`, the index-list table 16 bytes later and the first list
  // another 16 after that. In "segment order", segment 0 starts at 16 but ends where segment 1
  // starts, at 0. Entry 0 of the list table belongs to list 1, since list 0 simply follows the
  // tables; hence the "1" in that message.
  const std::vector<Case> cases = {
      {"short", [](Bytes& b) { b.resize(79); }, "mt0 too small"},
      {"texture", [](Bytes& b) { std::memcpy(b.data(), "3.TIM", 5); }, "texture reference 3.TIM"},
      {"no segments", [](Bytes& b) { poke<std::uint32_t>(b, 32, 0); }, "mt0 without segments"},
      {"stream word 72", [](Bytes& b) { poke<std::uint32_t>(b, 40, 72); }, "mt0 without segments"},
      {"tables", [](Bytes& b) { poke<std::uint32_t>(b, 32, 100000); }, "mt0 tables overrun"},
      {"segment order", [&](Bytes& b) { poke<std::uint16_t>(b, tables + 2, 0); poke<std::uint16_t>(b, tables, 16); },
       "segment 0 out of range"},
      {"list offset", [&](Bytes& b) { poke<std::uint16_t>(b, tables + 16, 1000); }, "index list 1 out of range"},
      {"list length", [&](Bytes& b) { poke<std::uint16_t>(b, tables + 32, 9); }, "index list 0 overruns"},
      {"header count", [](Bytes& b) { poke<std::uint32_t>(b, 36, 4); }, "triangle count 1 != header 4"},
      {"huge header count", [](Bytes& b) { poke<std::uint32_t>(b, 36, 0xFFFFFFFF); },
       "triangle count 1 != header 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a fresh copy, so the damage of one row does not carry over to the next.
    Bytes damaged = payload;
    c.damage(damaged);
    const auto p = read_soft_part(damaged);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.message);
  }
}

// A soft segment made of raw VIF codes.
Bytes soft_part_from_codes(const testkit::ByteWriter& codes) {
  // An empty segment puts the tables directly at 80. The streams can then be inserted there and
  // push the tables back whole, and the segment, which starts at 0, grows to cover them.
  SoftPartSpec part{"0.tim", 0, "raw", {SoftSegmentSpec{}}, {}};
  Bytes payload = testkit::mt0_payload(part);  // an empty segment: G = 0
  Bytes streams = codes.bytes();
  // The stream area is a multiple of 16 bytes. The zeros added at the end are VIF NOP codes and do
  // nothing.
  streams.resize((streams.size() + 15) / 16 * 16);
  payload.insert(payload.begin() + 80, streams.begin(), streams.end());
  // Must follow the insertion: without the new length the reader would look for the tables at 80,
  // where the streams now lie.
  poke<std::uint32_t>(payload, 40, static_cast<std::uint32_t>(streams.size() + 73));
  return payload;
}

TEST(ReadSoftMesh, BatchesNeedAllFourStreamsOfOneLength) {
  const Bytes four(4, 0), six(6, 0), sixteen(16, 0);
  struct Case {
    const char* name;
    void (*codes)(testkit::ByteWriter&);
    const char* message;  // nullptr: reads with no vertices
  };
  // The codes stand for texture coordinates (0x65), positions (0x69), normals (0x6E) and weights
  // (0x6C). The weights close a batch, so the other three must already be there with as many
  // elements. 0x75 is 0x65 with the mask bit and is refused, while 0xEC is 0x6C with the interrupt
  // bit and is treated like 0x6C.
  const Case cases[] = {
      {"weights first", [](testkit::ByteWriter& w) { testkit::write_vif_code(w, 0x6C, 1, Bytes(16, 0)); },
       "weights before vertex streams in segment 0"},
      {"lengths differ",
       [](testkit::ByteWriter& w) {
         testkit::write_vif_code(w, 0x65, 1, Bytes(4, 0));
         testkit::write_vif_code(w, 0x69, 2, Bytes(12, 0));
         testkit::write_vif_code(w, 0x6E, 1, Bytes(4, 0));
         testkit::write_vif_code(w, 0x6C, 1, Bytes(16, 0));
       },
       "stream lengths differ in segment 0"},
      {"rigid position", [](testkit::ByteWriter& w) { testkit::write_vif_code(w, 0x6D, 1, Bytes(8, 0)); },
       "unexpected UNPACK 0x6d in soft mesh"},
      {"masked UNPACK", [](testkit::ByteWriter& w) { testkit::write_vif_code(w, 0x75, 1, Bytes(4, 0)); },
       "unexpected UNPACK 0x75 in soft mesh"},
      {"no weights",
       [](testkit::ByteWriter& w) {
         // Three streams without weights are no error: the batch is never closed and its vertex is
         // dropped.
         testkit::write_vif_code(w, 0x01, 0);  // a non-UNPACK code is skipped
         testkit::write_vif_code(w, 0x65, 1, Bytes(4, 0));
         testkit::write_vif_code(w, 0x69, 1, Bytes(8, 0));
         testkit::write_vif_code(w, 0x6E, 1, Bytes(4, 0));
       },
       nullptr},
      {"a batch forgets its streams",
       [](testkit::ByteWriter& w) {
         testkit::write_vif_code(w, 0x65, 1, Bytes(4, 0));
         testkit::write_vif_code(w, 0x69, 1, Bytes(8, 0));
         testkit::write_vif_code(w, 0x6E, 1, Bytes(4, 0));
         testkit::write_vif_code(w, 0x6C, 1, Bytes(16, 0));
         // The first weights used up the three streams, so a second weights code finds none and
         // fails instead of pairing with old data.
         testkit::write_vif_code(w, 0x6C, 1, Bytes(16, 0));
       },
       "weights before vertex streams in segment 0"},
      {"interrupt bit", [](testkit::ByteWriter& w) { testkit::write_vif_code(w, 0xEC, 1, Bytes(16, 0)); },
       "weights before vertex streams in segment 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ByteWriter codes;
    c.codes(codes);
    const auto p = read_soft_part(soft_part_from_codes(codes));
    if (c.message) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), c.message);
    } else {
      ASSERT_TRUE(p) << p.error().full();
      EXPECT_TRUE(p->vertices.empty());
    }
  }
}

TEST(ReadSoftMesh, TheFirstWeightWordCountsTheWeights) {
  // Word 0's low bits 0: one weight; the other words are not read even when they hold values.
  for (const auto& [count_bits, used] : {std::pair{0u, 1u}, std::pair{1u, 2u}, std::pair{3u, 4u}}) {
    SCOPED_TRACE(count_bits);
    testkit::ByteWriter words;
    for (std::uint32_t k = 0; k < 4; ++k)
      words.u32((std::bit_cast<std::uint32_t>(0.25f * float(k + 1)) & ~0xFFu) | (k + 10) << 2 | (k == 0 ? count_bits : 3u));
    testkit::ByteWriter codes;
    testkit::write_vif_code(codes, 0x65, 1, Bytes(4, 0));
    testkit::write_vif_code(codes, 0x69, 1, Bytes(6, 0));
    testkit::write_vif_code(codes, 0x6E, 1, Bytes(4, 0));
    testkit::write_vif_code(codes, 0x6C, 1, words.bytes());
    const auto p = read_soft_part(soft_part_from_codes(codes));
    ASSERT_TRUE(p) << p.error().full();
    const SoftVertex& v = p->vertices.at(0);
    for (std::uint32_t k = 0; k < 4; ++k) {
      // With four weights the sum is 2.5 and the values still come back as written, so the reader
      // does not scale them to 1.
      EXPECT_EQ(v.weights[k], k < used ? 0.25f * float(k + 1) : 0.0f) << k;
      EXPECT_EQ(v.joints[k], k < used ? k + 10 : 0u) << k;
    }
  }
}

TEST(ReadSoftMesh, SegmentsSharingOneIndexListCannotRepeatItWithoutBound) {
  // Many segments whose index-list offsets all name one long list of zero entries: each would
  // walk the whole list again.
  SoftSegmentSpec last;
  // Zero entries give no triangle and carry no end flag, so a reader walks all 8000 of them and
  // has nothing to show for it.
  last.index_list.assign(4 * 2000, testkit::IndexEntry{});
  std::vector<SoftSegmentSpec> segments(1000);
  segments.back() = last;
  SoftPartSpec part{"0.tim", 0, "many", segments, {}};
  Bytes payload = testkit::mt0_payload(part);
  const std::size_t h = (2 * 1000 + 15) / 16 * 16;
  const std::size_t index_table = 80 + h;
  // The list table has no entry for list 0, so entry 998 is the offset of list 999, the long one.
  const std::uint16_t last_list = core::load_le<std::uint16_t>(payload.data() + index_table + 2 * 998);
  // Points lists 1 to 999 at the long list. Segment 0 keeps its own empty list, which is why the
  // walking starts with segment 1.
  for (std::size_t k = 0; k + 1 < 1000; ++k) poke<std::uint16_t>(payload, index_table + 2 * k, last_list);
  const auto p = read_soft_part(payload);
  // The payload holds 13020 index entries: segment 1 walks 8000 of them, segment 2 runs out.
  ASSERT_EQ(payload.size(), 52080u);
  ASSERT_FALSE(p);
  // A second pass would bring the total to 16000 entries, more than the 13020 that the whole
  // payload could hold.
  EXPECT_EQ(p.error().message(), "index lists overlap in segment 2");
}

TEST(ReadRigidMesh, ReadsWrittenStripsWithTheirWinding) {
  // A quad as a strip of four vertices: the third and fourth close triangles.
  const auto vertex = [](std::int16_t x, std::int16_t y, std::int8_t nz, bool closes) {
    RigidVertexSpec v;
    v.position = {x, y, 0, 1};
    // The low bit of the normal's z says whether the vertex closes a triangle with the two before
    // it. It shifts the value by one at most: 126 turns into 127 when closing, and -127 into -128
    // when not.
    v.normal = {0, 0, static_cast<std::int8_t>(closes ? nz | 1 : nz & ~1)};
    return v;
  };
  RigidPartSpec part{"+5.tim", 0x0102030405060708ull, 2.5f, "head", {}};
  part.batches = {{vertex(0, 0, 126, false), vertex(10, 0, 126, false), vertex(0, 10, 126, true),
                   vertex(10, 10, 126, true)}};
  // A second batch facing away from its normals: (1, 0, 2) order.
  part.batches.push_back({vertex(0, 0, -127, false), vertex(10, 0, -127, false), vertex(0, 10, -127, true)});
  part.batches[0][1].uv = {3, -4};
  part.batches[0][1].extra = 63;
  const auto mesh = read_rigid(testkit::rigid_mesh_chunk("HAT", {part}));
  ASSERT_TRUE(mesh) << mesh.error().full();
  EXPECT_EQ(mesh->name, "HAT");
  const RigidMeshPart& p = mesh->parts.at(0);
  EXPECT_EQ(p.name, "head");
  EXPECT_EQ(p.texture, 5);
  EXPECT_EQ(p.header_value, 0x0102030405060708ull);
  EXPECT_EQ(p.scalar, 2.5f);
  ASSERT_EQ(p.vertices.size(), 7u);
  EXPECT_EQ(p.vertices[1].uv, (std::array<std::int16_t, 2>{3, -4}));
  EXPECT_EQ(p.vertices[1].position, (std::array<std::int16_t, 4>{10, 0, 0, 1}));
  EXPECT_EQ(p.vertices[1].extra, 63);
  // The flag bit stays in the stored normal: 127, not 126.
  EXPECT_EQ(p.vertices[2].normal[2], 127);
  // (0,0)-(10,0)-(0,10) faces +z with its normals; (10,0)-(0,10)-(10,10) faces -z, so it swaps.
  EXPECT_EQ(p.triangles, (std::vector<MeshTriangle>{{0, 1, 2}, {2, 1, 3}, {5, 4, 6}}));
}

TEST(ReadRigidMesh, SkipsDegenerateAndShortStrips) {
  const auto vertex = [](std::int16_t x, std::int16_t y, std::int16_t w, bool closes) {
    RigidVertexSpec v;
    v.position = {x, y, 0, w};
    v.normal = {0, 0, static_cast<std::int8_t>(closes ? 1 : 0)};
    return v;
  };
  struct Case {
    const char* name;
    std::vector<RigidVertexSpec> batch;
  };
  // Each row is expected to give no triangle for a reason of its own. A closing flag needs two
  // earlier vertices in its batch, the corners must span an area, and w does not make two equal
  // points different.
  const Case cases[] = {
      {"two vertices", {vertex(0, 0, 0, true), vertex(1, 0, 0, true)}},
      {"collinear", {vertex(0, 0, 0, false), vertex(1, 1, 0, false), vertex(2, 2, 0, true)}},
      {"equal but for w", {vertex(0, 0, 0, false), vertex(5, 0, 0, false), vertex(5, 0, 9, true)}},
      {"no closing flag", {vertex(0, 0, 0, false), vertex(5, 0, 0, false), vertex(0, 5, 0, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = read_rigid_part(testkit::hsm_payload({"0.tim", 0, 0, "d", {c.batch}}));
    ASSERT_TRUE(p) << p.error().full();
    // Skipping a triangle does not drop its vertices.
    EXPECT_EQ(p->vertices.size(), c.batch.size());
    EXPECT_TRUE(p->triangles.empty());
  }
}

TEST(ReadRigidMesh, RefusesDamagedParts) {
  const Bytes good = testkit::hsm_payload({"0.tim", 0, 0, "r", {{RigidVertexSpec{}}}});
  ASSERT_TRUE(read_rigid_part(good));
  Bytes b = good;
  b.resize(63);
  EXPECT_EQ(read_rigid_part(b).error().message(), "hsm too small");
  b = good;
  std::memcpy(b.data(), "x.tim", 5);
  EXPECT_EQ(read_rigid_part(b).error().message(), "texture reference x.tim");
  b = good;
  // The word at 28 is the stream's length, and the stream starts behind the 64-byte header. The
  // value asks for one byte more than is there.
  poke<std::uint32_t>(b, 28, static_cast<std::uint32_t>(good.size() - 64 + 1));
  EXPECT_EQ(read_rigid_part(b).error().message(), "hsm stream overruns");

  const auto from_codes = [](void (*codes)(testkit::ByteWriter&)) {
    testkit::ByteWriter w;
    codes(w);
    testkit::ByteWriter out;
    // Writes the header by hand: 16 bytes of texture name, 8 + 4 + 4 of numbers and 32 of part
    // name make 64, with the stream length landing at 28.
    out.fixed_text("0.tim", 16).u64(0).f32(0).u32(static_cast<std::uint32_t>(w.size())).fixed_text("r", 32).raw(w.bytes());
    return read_rigid_part(out.bytes());
  };
  // 0x69, three values per position, is what soft meshes use; rigid positions have four and come
  // as 0x6D.
  auto p = from_codes([](testkit::ByteWriter& w) { testkit::write_vif_code(w, 0x69, 1, Bytes(6, 0)); });
  EXPECT_EQ(p.error().message(), "unexpected UNPACK 0x69 in rigid mesh");
  p = from_codes([](testkit::ByteWriter& w) {
    testkit::write_vif_code(w, 0x6D, 2, Bytes(16, 0));
    testkit::write_vif_code(w, 0x6E, 2, Bytes(8, 0));
    // One texture coordinate against two positions and two normals.
    testkit::write_vif_code(w, 0x65, 1, Bytes(4, 0));
  });
  EXPECT_EQ(p.error().message(), "rigid stream lengths differ");
  p = from_codes([](testkit::ByteWriter& w) {
    testkit::write_vif_code(w, 0x6D, 2, Bytes(16, 0));
    testkit::write_vif_code(w, 0x65, 2, Bytes(8, 0));
  });
  // An incomplete batch is dropped without an error, as in soft meshes.
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_TRUE(p->vertices.empty());  // the normals never came
  p = from_codes([](testkit::ByteWriter& w) { testkit::write_vif_code(w, 0x7F, 1, Bytes(4, 0)); });
  EXPECT_EQ(p.error().message(), "unexpected UNPACK 0x7f in rigid mesh");
  // Unlike 0x7F above, which the walk can step over and the rigid reader then turns down, this
  // code has no element size, so the message comes from the walk.
  p = from_codes([](testkit::ByteWriter& w) { testkit::write_vif_code(w, 0x63, 1, Bytes(4, 0)); });
  EXPECT_EQ(p.error().message(), "VIF UNPACK 0x63");  // an invalid format: the walk itself fails
}

}  // namespace
}  // namespace brenvik::assets
