// The game car glTF export on the test car model and on small hand-made models, read back by
// tinygltf.
#include "brenvik/assets/vehicle_gltf/bnt_export.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <tiny_gltf.h>

#include "brenvik/assets/model_gltf/gltf_file.hpp"
#include "brenvik/testkit/models/car_model.hpp"

namespace brenvik::assets {
namespace {

// The JSON chunk's text.
std::string json_of(const std::vector<std::uint8_t>& glb) {
  // A GLB file starts with a 12-byte header, followed by the first chunk's length and type, so the
  // length is at byte 12 and the text at byte 20. The text keeps the spaces that pad the chunk.
  // Copying the length straight into an integer assumes a little-endian machine.
  std::uint32_t length;
  std::memcpy(&length, glb.data() + 12, 4);
  return std::string(glb.begin() + 20, glb.begin() + 20 + length);
}

// EXPECT is used because gtest's ASSERT macros need a void function. After a failed load the test
// carries on with whatever the model holds.
tinygltf::Model load(const std::vector<std::uint8_t>& glb) {
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string err, warn;
  EXPECT_TRUE(loader.LoadBinaryFromMemory(&model, &err, &warn, glb.data(), static_cast<unsigned>(glb.size()))) << err;
  return model;
}

// Sets a blend bit on every mesh so that all are drawn. The unchanged test car has no mesh that
// the exporter draws, which the test of empty models relies on.
BntModel opaque_test_car() {
  BntModel model = testkit::make_test_car().model;
  for (auto& sub : model.submodels)
    for (auto& mesh : sub.meshes) mesh.header_b = 1;
  return model;
}

// Positions are in centimetres, so the corner at 100 lands at 1 m. A uv of 4096 is 1.0, and a
// normal of 127 is full length.
BntSubmodel triangle_submodel(std::uint32_t number, std::uint8_t kind, std::uint16_t texture, std::uint16_t blend,
                              std::int16_t render = 0) {
  BntMesh mesh;
  mesh.vertices = {{{0, 0}, {0, 0, 0}, {0, 0, 127}}, {{4096, 0}, {100, 0, 0}, {0, 0, 127}}, {{0, 4096}, {0, 100, 0}, {0, 0, 127}}};
  mesh.triangles = {{0, 1, 2}};
  mesh.header_a = texture;
  mesh.header_b = blend;
  mesh.winding = render;
  BntSubmodel sub;
  sub.kind = kind;
  sub.number = number;
  sub.meshes = {mesh};
  return sub;
}

// The submodel is named by its number, not by its index. The matrix is the identity, so scale
// alone changes the placement.
BntInstance place(std::uint32_t submodel, std::array<float, 3> scale = {1, 1, 1}) {
  BntInstance i;
  i.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  i.scale = scale;
  i.submodel = submodel;
  return i;
}

TEST(BntGltfExport, TheTestCarReadsBackWithItsPartsAndBounds) {
  const auto glb = write_bnt_gltf(opaque_test_car(), {});
  ASSERT_TRUE(glb) << glb.error().full();
  const tinygltf::Model doc = load(*glb);
  std::vector<std::string> names;
  for (const auto& n : doc.nodes) names.push_back(n.name);
  for (const char* part : {"body", "door_fl", "door_fr", "tyre_fl", "tyre_rr", "rim_fl", "lamp_rr", "steering", "cabin", "lod1_body"})
    EXPECT_NE(std::find(names.begin(), names.end(), part), names.end()) << part;
  // Positions in metres: the body is 4.2 m long along z.
  float zmin = 1e9f, zmax = -1e9f;
  for (const auto& n : doc.nodes) {
    // Tags have no mesh, and the lower levels of detail would mix their own bounds into those of
    // the full car.
    if (n.mesh < 0 || n.name.starts_with("lod")) continue;
    for (const auto& p : doc.meshes[static_cast<std::size_t>(n.mesh)].primitives) {
      const auto& a = doc.accessors[static_cast<std::size_t>(p.attributes.at("POSITION"))];
      zmin = std::min(zmin, static_cast<float>(a.minValues[2]));
      zmax = std::max(zmax, static_cast<float>(a.maxValues[2]));
    }
  }
  EXPECT_NEAR(zmax - zmin, 4.2f, 0.2f);
  // Two textures, each with its placeholder image; the file passes the import's own checks.
  EXPECT_EQ(doc.images.size(), 2u);
  EXPECT_TRUE(read_gltf_bytes(*glb));
  EXPECT_NE(std::find_if(doc.nodes.begin(), doc.nodes.end(), [](const auto& n) { return n.name.starts_with("tag_"); }),
            doc.nodes.end());
}

TEST(BntGltfExport, NamesPlacementAndFlags) {
  BntModel model;
  model.submodels = {triangle_submodel(1, 0, 5, 1), triangle_submodel(2, 7, 5, 3, 0x41),
                     triangle_submodel(3, 123, 6, 5, static_cast<std::int16_t>(0x8000)), triangle_submodel(4, 0, 5, 0)};
  // The first set is the full level, and the second gets the prefix lod1_. Using a submodel twice
  // gives a second name such as body.001. Number 9 matches no submodel, so that instance yields no
  // node; seven nodes remain with the tag.
  model.instance_sets = {{place(1), place(1), place(2), place(3, {-1, 1, 1}), place(4), place(9)}, {place(1), place(1)}};
  // The dash and the space are dropped from the tag's node name, and 150 cm becomes 1.5 m.
  model.tags = {{"A- 1", 150, 0, -20}};
  const auto glb = write_bnt_gltf(model, {});
  ASSERT_TRUE(glb) << glb.error().full();
  const std::string json = json_of(*glb);
  EXPECT_TRUE(json.starts_with(R"({"asset":{"version":"2.0","generator":"brenvik-ostrave bnt_to_gltf"},"scene":0,"scenes":[{"nodes":[0,1,2,3,4,5,6]}],)"))
      << json;
  // -20 x 0.01 in single precision is the f32 just above -0.2.
  EXPECT_NE(json.find(R"({"name":"tag_A1","translation":[1.5,0,-0.19999999]})"), std::string::npos) << json;
  const tinygltf::Model doc = load(*glb);
  std::vector<std::string> names;
  for (const auto& n : doc.nodes) names.push_back(n.name);
  // The packet without blend bits 0 and 1 gives no mesh, but its instance still counts a use of "body".
  EXPECT_EQ(names, (std::vector<std::string>{"body", "body.001", "part_07", "part_123", "lod1_body", "lod1_body.001", "tag_A1"}));
  // Texture 5 is used with two blend values and so makes two materials, which share one texture.
  // Blend 1 gives OPAQUE, 3 gives BLEND and 5 gives MASK.
  ASSERT_EQ(doc.materials.size(), 3u);
  EXPECT_EQ(doc.materials[0].alphaMode, "OPAQUE");
  EXPECT_EQ(doc.materials[1].alphaMode, "BLEND");
  EXPECT_TRUE(doc.materials[1].doubleSided);
  EXPECT_DOUBLE_EQ(doc.materials[1].pbrMetallicRoughness.roughnessFactor, 0.3);
  EXPECT_EQ(doc.materials[2].alphaMode, "MASK");
  EXPECT_EQ(doc.materials[2].name, "tex6");
  EXPECT_EQ(doc.textures.size(), 2u);
  // The mirrored instance: x negated and the winding reversed, so the flat normal stays +z.
  const auto& prim = doc.meshes[3].primitives[0];
  const auto& view = doc.bufferViews[static_cast<std::size_t>(doc.accessors[static_cast<std::size_t>(prim.attributes.at("NORMAL"))].bufferView)];
  float normal[3];
  // Twelve bytes are the three floats of the first corner's normal. Reading from the view's own
  // offset relies on the accessor starting at the beginning of its view.
  std::memcpy(normal, doc.buffers[0].data.data() + view.byteOffset, 12);
  EXPECT_EQ(normal[2], 1.0f);
  const auto& pos = doc.accessors[static_cast<std::size_t>(prim.attributes.at("POSITION"))];
  // The corner at 100 cm under a scale of -1 lies at -1 m.
  EXPECT_DOUBLE_EQ(pos.minValues[0], -1.0);
  for (const auto& v : doc.bufferViews) {
    // tinygltf reports target 0 for a view that names none, which separates the image bytes from
    // vertex and index data.
    if (v.target == 0) {
      EXPECT_EQ(v.byteOffset % 4, 0u);  // the images
    }
  }
}

TEST(BntGltfExport, EmptyModelsAndTextureSizes) {
  // glTF allows no empty arrays and no buffer of no bytes: a model with nothing drawn lists only
  // what it has (its tags), and its file has no binary chunk.
  const struct {
    const char* what;
    BntModel model;
    std::string json;
  } nothing_drawn[] = {
      {"empty model", {}, R"({"asset":{"version":"2.0","generator":"brenvik-ostrave bnt_to_gltf"}})"},
      {"test car, no mesh drawn", testkit::make_test_car().model, ""},
  };
  for (const auto& c : nothing_drawn) {
    const auto glb = write_bnt_gltf(c.model, {});
    ASSERT_TRUE(glb) << c.what;
    const std::string json = json_of(*glb);
    if (!c.json.empty()) {
      // The chunk is padded with spaces to a multiple of four, so they are cut off before the
      // comparison.
      EXPECT_EQ(json.substr(0, json.find_last_not_of(' ') + 1), c.json) << c.what;
    }
    for (const char* absent : {"[]", "\"meshes\"", "\"materials\"", "\"accessors\"", "\"buffers\"", "\"images\""})
      EXPECT_EQ(json.find(absent), std::string::npos) << c.what << ": " << absent << " in " << json;
    EXPECT_EQ(glb->size(), 20 + json.size()) << c.what;  // header and JSON chunk only
    EXPECT_EQ(glb->size() % 4, 0u);
    EXPECT_TRUE(read_gltf_bytes(*glb)) << c.what;
  }
  // With no mesh drawn the tags remain, one root node for each.
  const auto tagged = load(*write_bnt_gltf(testkit::make_test_car().model, {}));
  EXPECT_EQ(tagged.nodes.size(), testkit::make_test_car().model.tags.size());
  EXPECT_EQ(tagged.scenes.at(0).nodes.size(), tagged.nodes.size());
  BntModel model;
  model.submodels = {triangle_submodel(1, 0, 5, 1)};
  model.instance_sets = {{place(1)}};
  // An RGBA image of 2 x 2 needs 16 bytes; this one is a byte short.
  const BntTextureImage short_image{5, std::vector<std::uint8_t>(15), 2, 2};
  const auto refused = write_bnt_gltf(model, std::span(&short_image, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "texture size");
  // Width x height x 4 passes 64 bits here, so a size check that wraps could compare the empty
  // pixel list with a wrong number.
  const BntTextureImage huge{5, {}, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_FALSE(write_bnt_gltf(model, std::span(&huge, 1)));
  // One triangle placed 30 000 times: more than 64 times the model's geometry plus a margin.
  BntModel repeated;
  repeated.submodels = {triangle_submodel(1, 0, 5, 1)};
  // For one triangle the factor of 64 allows very little, so the margin decides. The counts of
  // 30000 and 20000 bracket the limit without fixing its exact value.
  repeated.instance_sets = {std::vector<BntInstance>(30000, place(1))};
  const auto too_much = write_bnt_gltf(repeated, {});
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error().full(), "the instances place more than 64 times the model's geometry");
  repeated.instance_sets[0].resize(20000);
  EXPECT_TRUE(write_bnt_gltf(repeated, {}));
  // Parts without a name of their own get their decimal number with at least two digits.
  EXPECT_EQ(bnt_part_name(7), "part_07");
  EXPECT_EQ(bnt_part_name(40), "part_40");
  EXPECT_EQ(bnt_part_name(24), "tyre_rr");
}

}  // namespace
}  // namespace brenvik::assets
