/*
 * Checks how collision data is cut into vertices, faces and flag words, and when faces own runs of
 * consecutive vertices. The chunk value packs two offsets: the low half ends the 12-byte vertices,
 * the high half ends the 12-byte face vectors. After these come one u16 per face, padding to four
 * bytes, and one u32 of flags per face. Data and value belong together and must be passed on as a
 * pair.
 */
#include "brenvik/assets/world/collision.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;
using namespace testkit::world;

TEST(CollisionFaces, EmptyChunkIsPolygonLayout) {
  // With no faces there is no shape to refuse and no vertex to run out of, so the polygon layout
  // holds.
  auto faces = parse_collision_faces(Bytes{}, 0);
  ASSERT_TRUE(faces);
  EXPECT_TRUE(faces->vertices.empty());
  EXPECT_TRUE(faces->faces.empty());
  EXPECT_TRUE(faces->polygon);
}

TEST(CollisionFaces, OneVertexOneFaceIsNotPolygonLayout) {
  // lo 12, hi 24: one vertex, one face, its u16, 2 bytes of padding, its flags word at 28.
  ByteWriter w;
  w.f32(1).f32(2).f32(3).f32(0).f32(1).f32(0).u16(0x55).u16(0).u32(0x1202);
  ASSERT_EQ(w.size(), 32u);
  auto faces = parse_collision_faces(w.bytes(), 12 | (24 << 16));
  ASSERT_TRUE(faces) << faces.error().full();
  ASSERT_EQ(faces->faces.size(), 1u);
  // The low byte 0x02 asks for three vertices and there is one, so the face gets no vertex run and
  // its flags word stays whole.
  EXPECT_FALSE(faces->polygon);
  EXPECT_EQ(faces->faces[0].flags, 0x1202u);  // the whole word
  EXPECT_EQ(faces->faces[0].first, 0u);
  EXPECT_EQ(faces->faces[0].count, 0);
  EXPECT_EQ(faces->faces[0].attr, 0x55);
  EXPECT_EQ(faces->faces[0].vector, (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(faces->vertices[0], (std::array<float, 3>{1, 2, 3}));
}

TEST(CollisionFaces, PolygonLayoutTakesTheVerticesInOrder) {
  CollisionSpec spec;
  for (int i = 0; i < 7; ++i) spec.vertices.push_back({float(i), 0, float(-i)});
  // Low byte 3 takes four vertices and 2 takes three: the first face owns 0..3, the second 4..6.
  // That byte is then removed from the flags.
  spec.faces = {{{0, 1, 0}, 1, 0xAB00 | 3}, {{1, 0, 0}, 2, 0xCD00 | 2}};
  const ChunkData chunk = collision_chunk(spec);
  auto faces = parse_collision_faces(chunk.data, chunk.value);
  ASSERT_TRUE(faces) << faces.error().full();
  EXPECT_TRUE(faces->polygon);
  ASSERT_EQ(faces->faces.size(), 2u);
  EXPECT_EQ(faces->faces[0].first, 0u);
  EXPECT_EQ(faces->faces[0].count, 4);
  EXPECT_EQ(faces->faces[0].flags, 0xAB00u);
  EXPECT_EQ(faces->faces[1].first, 4u);
  EXPECT_EQ(faces->faces[1].count, 3);
  EXPECT_EQ(faces->faces[1].attr, 2);
  EXPECT_EQ(faces->vertices.size(), 7u);

  // Four vertices for one face of four (lo 48, hi 60).
  CollisionSpec quad;
  quad.vertices.assign(4, {0, 0, 0});
  quad.faces = {{{0, 1, 0}, 0, 0x0103}};
  const ChunkData q = collision_chunk(quad);
  EXPECT_EQ(q.value, 48u | (60u << 16));
  auto one = parse_collision_faces(q.data, q.value);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->polygon);
  EXPECT_EQ(one->faces[0].count, 4);
  EXPECT_EQ(one->faces[0].flags, 0x0100u);
}

TEST(CollisionFaces, ShapesAndCountsDecideTheLayout) {
  struct Case {
    std::vector<std::uint32_t> flags;
    std::size_t vertices;
    bool polygon;
  };
  // The polygon layout needs a known shape on each face and enough vertices for their sum: two
  // faces of 0x03 take 4 + 4, so 8 pass and 7 fail. 0x01 and 0x04 are refused even with 9
  // vertices.
  const Case cases[] = {
      {{0x02}, 3, true},  {{0x10}, 3, true},  {{0x11}, 4, true},  {{0x11}, 3, false},
      {{0x01}, 9, false}, {{0x02, 0x04}, 9, false}, {{0x03, 0x03}, 8, true}, {{0x03, 0x03}, 7, false},
  };
  for (const auto& c : cases) {
    CollisionSpec spec;
    spec.vertices.assign(c.vertices, {0, 0, 0});
    for (auto f : c.flags) spec.faces.push_back({{0, 0, 0}, 0, f | 0x100});
    const ChunkData chunk = collision_chunk(spec);
    auto faces = parse_collision_faces(chunk.data, chunk.value);
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->polygon, c.polygon) << c.flags.size() << " " << c.vertices;
    EXPECT_EQ(faces->faces[0].flags, c.polygon ? 0x100u : (c.flags[0] | 0x100));
  }
}

TEST(CollisionFaces, FlagWordsFollowThePaddedAttributes) {
  for (std::uint32_t faces : {2u, 3u}) {
    CollisionSpec spec;
    spec.vertices.assign(12, {0, 0, 0});
    for (std::uint32_t i = 0; i < faces; ++i) spec.faces.push_back({{0, 0, 0}, 0, 0x1000u * (i + 1) + 2});
    const ChunkData chunk = collision_chunk(spec);
    const std::uint32_t hi = chunk.value >> 16;
    // Two u16 attributes fill 4 bytes; three take 6 and are padded to 8.
    EXPECT_EQ(chunk.data.size(), hi + 4 * ((faces + 1) / 2) + 4 * faces);
    auto parsed = parse_collision_faces(chunk.data, chunk.value);
    ASSERT_TRUE(parsed);
    // The shape byte is stripped although the faces use just 6 or 9 of the 12 vertices, so spare
    // vertices do not rule out the polygon layout.
    EXPECT_EQ(parsed->faces.back().flags, 0x1000u * faces);
    // One byte short of the last flags word.
    auto cut = parse_collision_faces(std::span(chunk.data).first(chunk.data.size() - 1), chunk.value);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), fmt::format("collision faces at {:#x}+{:#x} overruns {:#x}",
                                                 hi + 4 * ((faces + 1) / 2), 4 * faces, chunk.data.size() - 1));
  }
}

TEST(CollisionFaces, BadOffsets) {
  // 13 is no multiple of 12 and lies above the second offset, 0; 24 lies above 12; and 12 to 20
  // leaves 8 bytes, which is no whole face vector.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {13, "collision: bad offsets 0xd/0x0"},
      {24 | (12 << 16), "collision: bad offsets 0x18/0xc"},
      {12 | (20 << 16), "collision: bad offsets 0xc/0x14"},
  };
  for (const auto& [value, message] : cases) {
    auto faces = parse_collision_faces(Bytes(64, 0), value);
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error().message(), message);
  }
}

}  // namespace
}  // namespace brenvik::assets
