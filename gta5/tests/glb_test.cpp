// The GLB writer: the container, the document's member order and number forms, block alignment,
// shared images and materials, and nodes without meshes.
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "brenvik/gta5/glb/glb_writer.hpp"

namespace brenvik::gta5 {
namespace {

using Json = nlohmann::json;

// Copies the bytes because a chunk field need not be aligned for a direct read. The result is in
// the host's byte order, which must be little-endian as in GLB, and the caller must make sure that
// four bytes are there.
std::uint32_t u32_at(const core::Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

struct Glb {
  std::string json;  // with its padding
  core::Bytes bin;
};

// Checks the container while taking it apart: 12 bytes of header with magic, version and total
// length, then the JSON chunk with its length at 12, type at 16 and payload at 20. The checks only
// record failures, so a badly broken file can still lead to reads outside it.
Glb split(const core::Bytes& file) {
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "glTF");
  EXPECT_EQ(u32_at(file, 4), 2u);
  EXPECT_EQ(u32_at(file, 8), file.size());
  const std::uint32_t j = u32_at(file, 12);
  EXPECT_EQ(j % 4, 0u);
  EXPECT_EQ(std::string(file.begin() + 16, file.begin() + 20), "JSON");
  if (file.size() == 20 + j) return {std::string(file.begin() + 20, file.end()), {}};  // no binary chunk
  // The binary chunk follows the JSON directly, with its length at 20 + j, its type at 24 + j and
  // its data from 28 + j.
  const std::uint32_t b = u32_at(file, 20 + j);
  // The type ends in a zero byte, which a comparison of C strings would never look at, so four
  // bytes are compared.
  EXPECT_EQ(std::memcmp(file.data() + 24 + j, "BIN\0", 4), 0);
  EXPECT_EQ(28 + j + b, file.size());
  return {std::string(file.begin() + 20, file.begin() + 20 + j), core::Bytes(file.begin() + 28 + j, file.end())};
}

// The material index isn't checked here, which lets a test name one that the model lacks. The
// corners lie in the plane y = 0, so the bounds run from (0, 0, 0) to (1, 0, 1).
MeshPrimitive triangle(std::uint64_t material) {
  MeshPrimitive p;
  p.material = material;
  mesh_add_triangle(p, {{0, 0, 0}, {0, 1, 0}, 0, 0}, {{1, 0, 0}, {0, 1, 0}, 1, 0}, {{0, 0, 1}, {0, 1, 0}, 0, 1});
  return p;
}

TEST(GlbWriter, AnEmptyModelGivesTheBareDocument) {
  const auto file = write_glb({});
  ASSERT_TRUE(file);
  const Glb glb = split(*file);
  std::string expected =
      R"({"asset":{"generator":"brenvik-gta5","version":"2.0"}})";  // no empty list, no buffer
  while (expected.size() % 4) expected += ' ';
  // The text has 54 characters, so two spaces pad it to 56. Spaces keep the chunk valid JSON,
  // which zero bytes would not.
  EXPECT_EQ(glb.json, expected);
  EXPECT_TRUE(glb.bin.empty());
}

TEST(GlbWriter, MembersSortedAndNumbersInTheirForms) {
  CarModel m;
  CarMaterial badge{std::nullopt, std::nullopt, "Badge_b", AlphaMask{0.5f}, {1, 1, 1, 1}, 0, 0.8f, true};
  // JSON has no infinity, so this must come out as null below.
  badge.metallic = std::numeric_limits<float>::infinity();
  m.materials.push_back(badge);
  m.nodes.push_back({"body", std::vector{triangle(0)}, std::nullopt});
  m.nodes.push_back({"tag_ST01", std::nullopt, Vec3{0.5f, 1, 0}});
  const auto file = write_glb(m);
  ASSERT_TRUE(file);
  const Glb glb = split(*file);
  // 0.8f is widened to a double before it is printed, hence 0.800000011920929, while 0.5 is exact.
  // Whole floats keep their ".0".
  EXPECT_NE(glb.json.find(R"({"alphaCutoff":0.5,"alphaMode":"MASK","doubleSided":true,"name":"Badge_b","pbrMetallicRoughness":{"baseColorFactor":[1.0,1.0,1.0,1.0],"metallicFactor":null,"roughnessFactor":0.800000011920929}})"),
            std::string::npos)
      << glb.json;
  // The members are sorted by name, but the accessors are numbered in the order position, normal,
  // uv, indices, so NORMAL comes first with index 1.
  EXPECT_NE(glb.json.find(R"("attributes":{"NORMAL":1,"POSITION":0,"TEXCOORD_0":2},"indices":3,"material":0)"), std::string::npos);
  EXPECT_NE(glb.json.find(R"({"name":"tag_ST01","translation":[0.5,1.0,0.0]})"), std::string::npos);
  EXPECT_NE(glb.json.find(R"("max":[1.0,0.0,1.0],"min":[0.0,0.0,0.0])"), std::string::npos);
  EXPECT_EQ(glb.json.find("images"), std::string::npos);
  EXPECT_EQ(glb.json.find("samplers"), std::string::npos);
  // Three vertices give 3 × 12 bytes for positions, the same for normals and 3 × 8 for uvs; the
  // three indices take 4 bytes each.
  EXPECT_EQ(glb.bin.size(), 36u + 36u + 24u + 12u);
}

TEST(GlbWriter, ImagesAlignedSharedAndOnlyWhenUsed) {
  CarModel m;
  // The first two textures differ only in name, so they must share one image, which keeps the
  // first name. No material refers to the fourth.
  m.textures = {{"first", {1, 2, 3, 4, 5}}, {"same", {1, 2, 3, 4, 5}}, {"other", {9, 9, 9}}, {"unused", {7}}};
  m.materials.push_back({0, 2, "A", AlphaOpaque{}, {1, 1, 1, 1}, 0, 1, false});
  m.materials.push_back({1, std::nullopt, "B", AlphaOpaque{}, {1, 1, 1, 1}, 0, 1, false});
  const auto file = write_glb(m);
  ASSERT_TRUE(file);
  const Glb glb = split(*file);
  const Json doc = Json::parse(glb.json);
  ASSERT_EQ(doc["images"].size(), 2u);
  EXPECT_EQ(doc["images"][0]["name"], "first");
  EXPECT_EQ(doc["images"][1]["name"], "other");
  EXPECT_EQ(doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
  // Texture 2 of the model is image 1 of the document, because the indices are renumbered once
  // duplicates have been merged.
  EXPECT_EQ(doc["materials"][0]["normalTexture"]["index"], 1);
  EXPECT_EQ(doc["materials"][1]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
  // The five PNG bytes, three zeros, then the second image at offset 8.
  EXPECT_EQ(doc["bufferViews"][1]["byteOffset"], 8);
  EXPECT_FALSE(doc["bufferViews"][1].contains("target"));
  // 5 bytes + 3 of padding + 3 bytes + 1 of padding = 12. The unused texture's byte isn't among
  // them.
  EXPECT_EQ(glb.bin.size(), 12u);
  EXPECT_EQ(doc["samplers"][0], (Json{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}));
  EXPECT_EQ(doc["textures"][1], (Json{{"sampler", 0}, {"source", 1}}));

  // Only an unused texture: no images at all.
  CarModel lone;
  lone.textures = {{"unused", {7}}};
  EXPECT_EQ(Json::parse(split(*write_glb(lone)).json).contains("images"), false);
}

TEST(GlbWriter, EqualMaterialsMergeAndEmptyNodesHaveNoMesh) {
  CarModel m;
  const CarMaterial paint{std::nullopt, std::nullopt, "Paint_none", AlphaOpaque{}, {1, 0, 0, 1}, 0, 0.25f, false};
  CarMaterial renamed = paint;
  renamed.name = "Paint_other";
  // The name counts in the comparison. Material 1 merges into 0, while the renamed one stays and
  // moves from index 2 to 1, so the primitives' material numbers must be remapped as well.
  m.materials = {paint, paint, renamed};
  m.nodes.push_back({"body", std::vector{triangle(1), triangle(2)}, std::nullopt});
  // A primitive without triangles leaves the node with its name only. No mesh is written for it,
  // so the boot gets mesh 1 and not 2.
  m.nodes.push_back({"cabin", std::vector{MeshPrimitive{}}, std::nullopt});
  m.nodes.push_back({"boot", std::vector{triangle(0)}, std::nullopt});
  const Json doc = Json::parse(split(*write_glb(m)).json);
  EXPECT_EQ(doc["materials"].size(), 2u);
  EXPECT_EQ(doc["meshes"][0]["primitives"][0]["material"], 0);
  EXPECT_EQ(doc["meshes"][0]["primitives"][1]["material"], 1);
  EXPECT_EQ(doc["nodes"][1], (Json{{"name", "cabin"}}));
  EXPECT_EQ(doc["nodes"][2]["mesh"], 1);
  EXPECT_EQ(doc["meshes"][1]["name"], "boot");
  EXPECT_EQ(doc["scenes"][0]["nodes"], (Json{0, 1, 2}));
}

TEST(GlbWriter, BrokenModelsAndNamesWriteNothing) {
  CarModel past;
  past.nodes.push_back({"body", std::vector{triangle(3)}, std::nullopt});  // no material 3
  EXPECT_FALSE(write_glb(past));
  CarModel bad_name;
  // The byte 0xFF can't occur in UTF-8, so the name has no JSON form. The writer must return an
  // error here and not let an exception out.
  bad_name.nodes.push_back({"body\xff", std::nullopt, std::nullopt});
  const auto file = write_glb(bad_name);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message().starts_with("glTF JSON"));
}

}  // namespace
}  // namespace brenvik::gta5
