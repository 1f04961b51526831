/*
 * Writes models with write_bnt_model and checks the result at two levels: layout tests split the
 * file with read_bnt_chunks and compare words at fixed offsets, and round trips feed it to
 * parse_bnt_model and compare models. A mesh does not come back as it was given: each triangle
 * gets three vertices of its own, and the low bits of the normals' x and z are taken over as strip
 * bits, so the comparisons allow for both. The car test then switches the parsed model to
 * left-hand drive and back, and writes it again.
 */
#include "brenvik/assets/bnt/write/model_writer.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/bnt/chunks.hpp"
#include "brenvik/core/bytes.hpp"
#include "brenvik/testkit/models/car_model.hpp"

namespace brenvik::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Tri = std::array<std::uint32_t, 3>;

// Each triangle has its own three vertices, lies 20 units further along x than the one before and
// faces +z. Coordinates are 16-bit, so count must not exceed 1638, where the largest x is 32750.
BntMesh triangles_mesh(std::size_t count, std::int16_t winding = -1) {
  BntMesh mesh;
  mesh.winding = winding;
  mesh.header_a = 9;
  mesh.header_b = 4;
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = static_cast<std::int16_t>(i * 20);
    mesh.vertices.push_back({{1, 2}, {x, 0, 0}, {3, 4, 5}});
    mesh.vertices.push_back({{1, 2}, {static_cast<std::int16_t>(x + 10), 0, 0}, {2, 4, 6}});
    // The closing vertex has normal z 0, so the z bit that makes the reader keep the triangle has
    // to come from the writer.
    mesh.vertices.push_back({{1, 2}, {x, 10, 0}, {0, 4, 0}});
    const auto b = static_cast<std::uint32_t>(3 * i);
    mesh.triangles.push_back({b, b + 1, b + 2});
  }
  return mesh;
}

BntModel one_submodel(BntMesh mesh) {
  BntModel model;
  BntSubmodel sub;
  sub.number = 5;
  sub.flags = 2;
  sub.kind = 21;
  // Byte 0 is 99 while the kind is 21. The layout test finds 21 in that place, so the kind wins
  // over trailer[0].
  sub.trailer = {99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  sub.meshes.push_back(std::move(mesh));
  model.submodels.push_back(std::move(sub));
  return model;
}

std::int32_t i32_at(std::span<const std::uint8_t> b, std::size_t at) { return core::load_le<std::int32_t>(b.data() + at); }
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) { return core::load_le<std::uint16_t>(b.data() + at); }

TEST(BntModelWriter, OneTriangleLayout) {
  const Bytes file = write_bnt_model(one_submodel(triangles_mesh(1)), {});
  auto chunks = read_bnt_chunks(file);
  ASSERT_TRUE(chunks) << chunks.error().full();
  ASSERT_EQ(chunks->size(), 1u);
  const auto& c = (*chunks)[0];
  EXPECT_EQ(c.tag, "model");
  EXPECT_EQ(c.value, 5u << 2 | 2);
  ASSERT_EQ(c.size, 128u);
  // The trailer's distance from the first mesh header at 16 is 112 - 16 = 96, negative because no
  // mesh follows.
  EXPECT_EQ(i32_at(c.data, 16 + 12), -96);  // mesh link: trailer at 112
  EXPECT_EQ(c.data[112], 21);               // the kind, then trailer bytes 1 to 15 as kept
  EXPECT_EQ(c.data[113], 1);
  EXPECT_EQ(c.data[127], 15);
  // The packet header's VIF code as one little-endian word: command 0x69, NUM 2, immediate 0.
  EXPECT_EQ(core::load_le<std::uint32_t>(c.data.data() + 32), 0x69020000u);
  EXPECT_EQ(u16_at(c.data, 36), 3);   // vertex count
  EXPECT_EQ(u16_at(c.data, 40), 5);   // 1 + 2 + 1 + 1 quadwords
  EXPECT_EQ(i32_at(c.data, 44), 0);   // the last packet
  // Bounds: centre (5, 5, 0), radius sqrt(50).
  EXPECT_EQ(core::load_le<float>(c.data.data()), 5.0f);
  // Half of the 10 by 10 extent is 5 along x and y, and sqrt(5 * 5 + 5 * 5) reaches the corners.
  EXPECT_EQ(core::load_le<float>(c.data.data() + 12), std::sqrt(50.0f));
  EXPECT_EQ(bnt_packet_quadwords(3), 5u);
  // 60 vertices take 364, 184 and 244 stream bytes, padded to 23, 12 and 16 quadwords, plus one
  // for the header.
  EXPECT_EQ(bnt_packet_quadwords(60), 52u);
}

TEST(BntModelWriter, TwentyOneTrianglesMakeTwoPackets) {
  const Bytes file = write_bnt_model(one_submodel(triangles_mesh(21)), {});
  auto chunks = read_bnt_chunks(file);
  ASSERT_TRUE(chunks);
  const auto data = (*chunks)[0].data;
  // The 63 vertices split as 60 + 3, which cuts no triangle; the second packet starts 832 bytes
  // after the first.
  EXPECT_EQ(u16_at(data, 36), 60);
  EXPECT_EQ(u16_at(data, 40), 52);
  EXPECT_EQ(i32_at(data, 44), 832);  // (1 + 23 + 12 + 16) quadwords
  EXPECT_EQ(u16_at(data, 32 + 832 + 4), 3);
  EXPECT_EQ(i32_at(data, 32 + 832 + 12), 0);
  auto model = parse_bnt_model(file);
  ASSERT_TRUE(model) << model.error().full();
  const auto& mesh = model->submodels[0].meshes[0];
  EXPECT_EQ(mesh.packet_count, 2u);
  ASSERT_EQ(mesh.triangles.size(), 21u);
  // Indices run on across the packet boundary: triangle 20 is {60, 61, 62}, although it is the
  // first in its packet.
  for (std::uint32_t k = 0; k < 21; ++k) EXPECT_EQ(mesh.triangles[k], (Tri{3 * k, 3 * k + 1, 3 * k + 2}));
}

TEST(BntModelWriter, InstancesTagsAndChunkOrder) {
  BntModel model = one_submodel(triangles_mesh(1));
  BntInstance a;
  a.submodel = 5;
  a.tail = 0x1234;
  a.matrix[0] = 2;
  // The empty set 1 gets no chunk, and the sets around it keep their index as the chunk's value, 0
  // and 2.
  model.instance_sets = {{a, a, a}, {}, {a}};
  model.tags = {{"ST", 1, 2, 3}, {"LONGER", -4, 5, 6}};
  model.collision = BntBlob<std::uint32_t>{0x77, {1, 2}};
  model.so_ctr = {{0x10, {3}}, {0x20, {4, 4}}};
  model.nrmpng = {{0x0102, {0x89}}};
  model.left_hand_drive = true;  // not written
  const std::vector<BntTextureChunk> textures = {{0x0042, {7, 7, 7}}, {0x0001, {8}}};
  const Bytes file = write_bnt_model(model, textures);
  auto chunks = read_bnt_chunks(file);
  ASSERT_TRUE(chunks) << chunks.error().full();
  std::vector<std::pair<std::string_view, std::uint32_t>> order;
  for (const auto& c : *chunks) order.emplace_back(c.tag, c.value);
  EXPECT_EQ(order, (std::vector<std::pair<std::string_view, std::uint32_t>>{
                       {"model", 22}, {"instanc", 0}, {"instanc", 2}, {"tags", 0}, {"collis", 0x77},
                       {"gim64", 0x42}, {"gim64", 1}, {"so_ctr", 0x10}, {"so_ctr", 0x20}, {"nrmpng", 0x0102}}));
  const auto& set0 = (*chunks)[1].data;
  ASSERT_EQ(set0.size(), 3u * 128);
  // The marker is the record's own index, except for -1 in the last record of the set.
  EXPECT_EQ(i32_at(set0, 0x74), 0);
  EXPECT_EQ(i32_at(set0, 128 + 0x74), 1);
  EXPECT_EQ(i32_at(set0, 256 + 0x74), -1);
  EXPECT_EQ(u16_at(set0, 0x68), 0x1234);
  const auto& tags = (*chunks)[3].data;
  EXPECT_EQ(core::load_le<std::uint32_t>(tags.data()), 0xCCCCCCCCu);
  // Names are four bytes wide: the short one is padded with spaces, the long one cut. The second
  // tag starts at 8 + 12 = 20.
  EXPECT_EQ(std::string(tags.begin() + 8, tags.begin() + 12), "ST  ");
  EXPECT_EQ(std::string(tags.begin() + 20, tags.begin() + 24), "LONG");
  EXPECT_EQ(Bytes((*chunks)[5].data.begin(), (*chunks)[5].data.end()), (Bytes{7, 7, 7}));
  // The "fileEnd" header closes the file with size and value 0.
  EXPECT_EQ(Bytes(file.end() - 16, file.end()), (Bytes{'f', 'i', 'l', 'e', 'E', 'n', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BntModelWriter, TrianglesComeBackInOrderOrByTheirNormals) {
  BntMesh mesh = triangles_mesh(2, 0x0100);  // positive winding word: oriented by the normals
  mesh.vertices.push_back({{0, 0}, {0, 0, 0}, {0, 0, 127}});
  mesh.vertices.push_back({{0, 0}, {0, 0, 0}, {0, 0, 127}});
  mesh.triangles.push_back({6, 7, 0});  // two equal positions: dropped on reading
  for (auto& v : mesh.vertices) v.normal = {0, 0, -127};  // against the +z cross products: swapped
  auto model = parse_bnt_model(write_bnt_model(one_submodel(mesh), {}));
  ASSERT_TRUE(model) << model.error().full();
  const auto& back = model->submodels[0].meshes[0];
  // The dropped triangle still costs three vertices, so 9 come back although two triangles remain.
  ASSERT_EQ(back.vertices.size(), 9u);
  EXPECT_EQ(back.triangles, (std::vector<Tri>{{1, 0, 2}, {4, 3, 5}}));
  EXPECT_EQ(back.winding, 0x0100);
  // The copies carry the strip bits: closing vertex z bit set and x bit clear, others z bit clear.
  EXPECT_EQ(back.vertices[2].normal[2] & 1, 1);
  EXPECT_EQ(back.vertices[2].normal[0] & 1, 0);
  // -127 is odd, so this bit was set in the input and has been cleared in the copy.
  EXPECT_EQ(back.vertices[0].normal[2] & 1, 0);
}

TEST(BntModelWriter, CarModelRoundTrip) {
  const testkit::TestCar car = testkit::make_test_car();
  const Bytes file = write_bnt_model(car.model, car.textures);
  auto parsed = parse_bnt_model(file);
  ASSERT_TRUE(parsed) << parsed.error().full();
  const BntModel& back = *parsed;

  ASSERT_EQ(back.submodels.size(), car.model.submodels.size());
  for (std::size_t s = 0; s < back.submodels.size(); ++s) {
    const auto& want = car.model.submodels[s];
    const auto& got = back.submodels[s];
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.trailer, want.trailer);
    ASSERT_EQ(got.meshes.size(), want.meshes.size());
    for (std::size_t m = 0; m < got.meshes.size(); ++m) {
      const auto& wm = want.meshes[m];
      const auto& gm = got.meshes[m];
      EXPECT_EQ(gm.header_a, wm.header_a);
      EXPECT_EQ(gm.winding, wm.winding);
      EXPECT_EQ(gm.header_b, wm.header_b);
      // Rounds up to packets of 60 vertices: 21 triangles would give (63 + 59) / 60 = 2.
      EXPECT_EQ(gm.packet_count, (wm.triangles.size() * 3 + 59) / 60);
      ASSERT_EQ(gm.vertices.size(), wm.triangles.size() * 3);
      ASSERT_EQ(gm.triangles.size(), wm.triangles.size()) << "submodel " << s << " mesh " << m;
      for (std::size_t t = 0; t < wm.triangles.size(); ++t) {
        const auto k = static_cast<std::uint32_t>(3 * t);
        EXPECT_EQ(gm.triangles[t], (Tri{k, k + 1, k + 2}));
        for (int c = 0; c < 3; ++c) {
          // Copy k + c stands for corner c of triangle t, so its source is found through the
          // indices of the mesh that was written.
          const BntVertex& src = wm.vertices[wm.triangles[t][c]];
          const BntVertex& copy = gm.vertices[k + c];
          EXPECT_EQ(copy.position, src.position);
          EXPECT_EQ(copy.uv, src.uv);
          EXPECT_EQ(copy.normal[1], src.normal[1]);
          // Or-ing 1 into both sides hides the strip bit, which may differ, and compares the other
          // seven bits.
          EXPECT_EQ(copy.normal[0] | 1, src.normal[0] | 1);
          EXPECT_EQ(copy.normal[2] | 1, src.normal[2] | 1);
        }
      }
    }
  }
  EXPECT_EQ(back.instance_sets, car.model.instance_sets);
  EXPECT_EQ(back.tags, car.model.tags);
  EXPECT_EQ(back.collision, car.model.collision);
  EXPECT_EQ(back.so_ctr, car.model.so_ctr);
  EXPECT_EQ(back.nrmpng, car.model.nrmpng);
  ASSERT_EQ(back.textures.size(), 2u);
  EXPECT_EQ(back.textures[0].value, testkit::kCarPaintTexture);
  EXPECT_EQ(gim_variants(back.textures[0].gim).size(), 9u);  // three paints of three palettes
  EXPECT_EQ(back.textures[1].value, testkit::kCarTrimTexture);
  EXPECT_FALSE(back.left_hand_drive);

  // Left-hand drive on the model as read back: only the steering wheel and the cabin move, the
  // driver's-side tags change sides, and setting it back restores the model exactly.
  BntModel mirrored = back;
  set_left_hand_drive(mirrored, true);
  ASSERT_EQ(mirrored.instance_sets.size(), back.instance_sets.size());
  std::vector<std::uint8_t> moved_kinds;
  for (std::size_t set = 0; set < back.instance_sets.size(); ++set)
    for (std::size_t i = 0; i < back.instance_sets[set].size(); ++i) {
      const BntInstance& before = back.instance_sets[set][i];
      const BntInstance& after = mirrored.instance_sets[set][i];
      // Skipping equal instances leaves the changed ones in set order, so one mover too many would
      // lengthen moved_kinds and fail the comparison below.
      if (after == before) continue;
      moved_kinds.push_back(find_submodel(back, before.submodel)->kind);
      // Elements 0, 4, 8 and 12 are the x parts of the four rows, the translation included, so
      // negating them mirrors the instance across the plane x = 0.
      for (int row = 0; row < 4; ++row) EXPECT_EQ(after.matrix[row * 4], -before.matrix[row * 4]);
    }
  EXPECT_EQ(moved_kinds, (std::vector<std::uint8_t>{testkit::kCarCabin, testkit::kCarSteering}));
  ASSERT_EQ(mirrored.tags.size(), 4u);
  for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(mirrored.tags[t].x, -back.tags[t].x) << back.tags[t].name;
  EXPECT_EQ(mirrored.tags[3], back.tags[3]);  // EXH1 stays
  set_left_hand_drive(mirrored, false);
  EXPECT_EQ(mirrored, back);

  // Writing what was read gives the same file.
  std::vector<BntTextureChunk> same = car.textures;
  // Compares the bytes of a first and a second write with a parse in between, so a detail lost or
  // reordered by either side would show as a difference.
  EXPECT_EQ(write_bnt_model(back, same), write_bnt_model(*parse_bnt_model(write_bnt_model(back, same)), same));
}

}  // namespace
}  // namespace brenvik::assets
