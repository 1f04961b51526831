/*
 * Writes small glTF documents in memory, imports them and compares the resulting joints, palette,
 * batched meshes, images, clips and warnings with values worked out by hand. Most tests build a
 * GltfWriter, often edit its JSON to break one rule, and pass it through the GLB reader and then
 * the importer. Failures are matched by their full text, so the wording of a message and the order
 * in which the checks run are both part of what is tested. Image conversion and skeleton matrices
 * are also called directly, without a document. Accessor and buffer view numbers in the expected
 * messages follow from the order in which a helper adds them.
 */
#include "brenvik/assets/model_gltf/imported_model.hpp"

#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brenvik/testkit/address_space.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"

namespace brenvik::assets {
namespace {

using testkit::GltfWriter;
using testkit::Json;

// Goes through real GLB bytes, so the reader is exercised along with the importer. An error of
// either stage comes back in the same Result, and callers cannot tell which stage refused the file
// except by its text.
Result<std::pair<ImportedModel, NormalMaps>> import(const GltfWriter& w) {
  const auto glb = w.glb();
  auto file = read_gltf_bytes(glb);
  if (!file) return std::unexpected(file.error());
  return import_gltf_model(*file);
}

// A successful import gives a fixed text instead of an error, so a test that expects a refusal
// fails with a readable mismatch rather than by reading an error that is not there.
std::string error_of(const GltfWriter& w) {
  auto r = import(w);
  return r ? std::string("(imported)") : r.error().full();
}

// A mesh of one triangle primitive with the given attributes, indices (or none) and material.
int triangle_mesh(GltfWriter& w, std::vector<float> positions, Json extra = Json::object(), int material = -1,
                  std::optional<std::vector<std::uint32_t>> indices = std::nullopt, int mode = 4) {
  // Accessors in `extra` were written by the caller, so they are numbered before POSITION, and the
  // indices come after it. Callers may pass {} here: that is a JSON null, which becomes an object
  // at the first keyed assignment.
  Json attributes = extra;
  attributes["POSITION"] = w.floats(positions, "VEC3");
  Json primitive{{"attributes", attributes}, {"mode", mode}};
  if (indices) primitive["indices"] = w.indices(*indices);
  // A negative number leaves the key out, which in glTF means the default material.
  if (material >= 0) primitive["material"] = material;
  return w.mesh(Json{{"name", "m"}, {"primitives", Json::array({primitive})}});
}

// Counter-clockwise in the xy plane, so its face normal is +z.
const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// One pass over a whole skinned model. Joints are numbered in visiting order, not by node index:
// the hat is reached as a descendant of the hips before the second root, the body, so it is joint
// 3 and the body joint 4.
TEST(GltfModelImport, CharacterJointsPaletteMeshesAndBounds) {
  auto r = import(testkit::gltf_test_character());
  ASSERT_TRUE(r) << r.error().full();
  const auto& m = r->first;
  ASSERT_EQ(m.joints.size(), 5u);
  const char* names[] = {"hips", "spine", "head", "hat", "body"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.joints[i].name, names[i]);
  EXPECT_FALSE(m.joints[0].parent);
  EXPECT_EQ(m.joints[3].parent, 2u);
  EXPECT_FALSE(m.joints[4].parent);
  EXPECT_EQ(m.order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(m.palette.size(), 4u);  // three skin joints, then the hat's rigid entry
  EXPECT_EQ(m.palette[3].joint, 3u);
  // glm indexes by column and then row, so [3][1] is the y translation of the third skin joint's
  // inverse bind matrix.
  EXPECT_EQ(m.palette[2].inverse_bind[3][1], -1.9f);
  ASSERT_EQ(m.meshes.size(), 2u);  // the hat comes first in visiting order
  EXPECT_EQ(m.materials[0].name, "felt");
  EXPECT_TRUE(m.materials[0].alpha);
  EXPECT_EQ(m.materials[1].name, "skin");
  EXPECT_EQ(m.images[0].pixels[0], 51);  // 0.2 x 255
  EXPECT_EQ(m.images[1].width, 4u);
  const auto& body = m.meshes[1];
  ASSERT_EQ(body.vertices.size(), 8u);
  // Vertex joints are palette indices, not node numbers. Slots without weight hold 0.
  EXPECT_EQ(body.vertices[2].joints, (std::array<std::uint32_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(body.vertices[2].weights, glm::vec4(0.75f, 0.25f, 0, 0));
  // A mesh without a skin is bound to the palette entry of its own node, here entry 3, which
  // points at joint 3.
  EXPECT_EQ(m.meshes[0].vertices[0].joints[0], 3u);
  EXPECT_NEAR(m.bounds.min.y, 0.8f, 1e-5);
  EXPECT_NEAR(m.bounds.max.y, 2.15f, 1e-5);
  EXPECT_NEAR(m.bounds.max.x, 0.3f, 1e-5);
  EXPECT_TRUE(m.warnings.empty());
  ASSERT_EQ(m.clips.size(), 1u);
  EXPECT_EQ(m.clips[0].name, "walk");
  EXPECT_EQ(m.clips[0].duration, 1.0f);
  ASSERT_EQ(m.clips[0].channels.size(), 2u);
  EXPECT_EQ(m.clips[0].channels[0].joint, 1u);
  EXPECT_EQ(m.clips[0].channels[0].property, ChannelProperty::Rotation);
  EXPECT_EQ(m.clips[0].channels[1].interpolation, Interpolation::Step);
  // Channel values are kept as four floats. A three-component value leaves the last at 0.
  EXPECT_EQ(m.clips[0].channels[1].values[1], glm::vec4(0, 1, 0.5f, 0));
  // The normal maps run parallel to the materials: one slot for each, empty where the material has
  // none.
  EXPECT_EQ(r->second.size(), 2u);
  EXPECT_FALSE(r->second[0]);
}

// glTF places a skinned mesh by its joints alone and ignores the transform of the node that holds
// it. The expected bounds are those of the unchanged character; applying the translation of 5
// would push max x to about 5.3.
TEST(GltfModelImport, SkinnedNodeTransformDoesNotMoveVertices) {
  GltfWriter w = testkit::gltf_test_character({.clip = false, .textured = false});
  w.doc()["nodes"][3]["translation"] = Json::array({5, 5, 5});
  auto r = import(w);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_NEAR(r->first.bounds.max.x, 0.3f, 1e-5);
  EXPECT_NEAR(r->first.bounds.min.y, 0.8f, 1e-5);
}

// A scene must be a tree, so a second visit to a node is an error whichever way it comes about.
// That same check is what ends the walk when the nodes form a cycle.
TEST(GltfModelImport, NodeReachedTwiceOrInACycle) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"root listed twice", [](Json& d) { d["scenes"][0]["nodes"] = Json::array({0, 3, 0}); }, "node 0 appears twice in the scene"},
      {"child of two nodes", [](Json& d) { d["nodes"][0]["children"] = Json::array({1, 2}); }, "node 2 appears twice in the scene"},
      {"cycle", [](Json& d) { d["nodes"][2]["children"] = Json::array({4, 1}); }, "node 1 appears twice in the scene"},
  };
  for (const auto& c : cases) {
    // The change edits the document in place, so each case starts from a fresh character.
    GltfWriter w = testkit::gltf_test_character({.clip = false, .textured = false});
    c.change(w.doc());
    EXPECT_EQ(error_of(w), c.message) << c.name;
  }
}

TEST(GltfModelImport, LinesOnlyWarnsThenHasNoTriangles) {
  GltfWriter w;
  // Mode 1 is a line list in glTF; the helper's default of 4 is a triangle list.
  w.scene({w.node({{"name", "n"}, {"mesh", triangle_mesh(w, kTriangle, {}, -1, std::nullopt, 1)}})});
  // Skipping a primitive is only a warning, but a model left with nothing to draw is an error.
  EXPECT_EQ(error_of(w), "no triangles in the model");
  GltfWriter ok;
  ok.node({{"mesh", triangle_mesh(ok, kTriangle, {}, -1, std::nullopt, 1)}});
  ok.node({{"mesh", triangle_mesh(ok, kTriangle)}});
  ok.scene({0, 1});
  auto r = import(ok);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->first.warnings, (std::vector<std::string>{"mesh m: a primitive of mode Lines skipped (triangles only)"}));
  EXPECT_EQ(r->first.palette.size(), 2u);  // the skipped node still costs an entry
}

// Tests both sides of the limit: 120 skin joints and 8 rigid nodes make exactly 128 entries, and a
// ninth rigid node makes 129.
TEST(GltfModelImport, PaletteLimit) {
  for (int rigid : {8, 9}) {
    GltfWriter w;
    std::vector<int> roots, joints;
    for (int i = 0; i < 120; ++i) joints.push_back(w.node({{"name", "j"}}));
    roots = joints;
    const int mesh = triangle_mesh(w, kTriangle);
    // The nodes share one mesh, yet each needs its own palette entry because each has its own
    // transform.
    for (int i = 0; i < rigid; ++i) roots.push_back(w.node({{"mesh", mesh}}));
    // No node uses this skin, and its joints count all the same. It has no inverse bind matrices,
    // so they read as identity.
    w.add("skins", Json{{"joints", joints}});
    w.scene(roots);
    if (rigid == 8) {
      auto r = import(w);
      ASSERT_TRUE(r) << r.error().full();
      EXPECT_EQ(r->first.palette.size(), 128u);
      EXPECT_EQ(r->first.palette[0].inverse_bind, glm::mat4(1.0f));
    } else {
      EXPECT_EQ(error_of(w), "129 joints and rigid meshes (at most 128)");
    }
  }
}

// A triangle list of `n` vertices (n a multiple of 3), without indices.
std::vector<float> triangle_soup(std::size_t n) {
  std::vector<float> positions;
  // Each group of three has its corners at (0, 0), (1, 0) and (0, 1) in xy, and z grows by 0.001
  // per vertex. No triangle is degenerate and no two positions are equal.
  for (std::size_t v = 0; v < n; ++v)
    positions.insert(positions.end(), {static_cast<float>(v % 3 == 1), static_cast<float>(v % 3 == 2), 0.001f * v});
  return positions;
}

// `nodes` rigid nodes that all use one mesh of `vertices` vertices.
GltfWriter instanced_mesh(int nodes, std::size_t vertices) {
  GltfWriter w;
  const int mesh = triangle_mesh(w, triangle_soup(vertices));
  std::vector<int> roots;
  for (int i = 0; i < nodes; ++i) roots.push_back(w.node({{"mesh", mesh}}));
  w.scene(roots);
  return w;
}

// The bound counts vertices after instancing, not those stored in the file: 100 x 21,000 =
// 2,100,000 is over 2,097,152, while 99 x 21,000 = 2,079,000 fits.
TEST(GltfModelImport, InstancedMeshesAreBoundedPerImport) {
  // A 250 KB buffer used by 100 nodes: 2.1 million vertices, over the import's bound.
  EXPECT_EQ(error_of(instanced_mesh(100, 21000)),
            "mesh m: the model's meshes hold more than 2097152 vertices or 6291456 indices");
  auto within = import(instanced_mesh(99, 21000));
  ASSERT_TRUE(within) << within.error().full();
  // All nodes use the same default material, so their vertices end up in a single batch.
  EXPECT_EQ(within->first.meshes.at(0).vertices.size(), 99u * 21000);
}

TEST(GltfModelImport, AnImportThatWillExceedThePaletteBuildsNoVertices) {
  // 129 rigid nodes of 15,000 vertices each: 1.9 million vertices (124 MB built) for an import
  // that fails on its palette. Run in a child with 48 MiB of address space to spare.
  const auto glb = instanced_mesh(129, 15000).glb();
  auto file = read_gltf_bytes(glb);
  ASSERT_TRUE(file) << file.error().full();
  EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{48} << 20, [&] {
    auto r = import_gltf_model(*file);
    // The exact message is compared so that a failure for another reason, such as running out of
    // memory, does not pass.
    return !r && r.error().full() == "129 joints and rigid meshes (at most 128)";
  }));
  // The checks of the mesh pass still come first.
  GltfWriter w = instanced_mesh(129, 3);
  // This document breaks two rules, 129 palette entries and a missing POSITION, and the expected
  // message shows which is reported.
  w.doc()["meshes"][0]["primitives"][0]["attributes"].erase("POSITION");
  EXPECT_EQ(error_of(w), "a primitive without positions");
}

TEST(GltfModelImport, SkinsAndJoints) {
  {
    GltfWriter w = testkit::gltf_test_character({.clip = false, .textured = false});
    // Added to the document but not to the scene's roots, so the walk never gives it a joint. The
    // character already has skin 0, hence skin 1 in the message.
    const int outside = w.node({{"name", "outside"}});
    w.add("skins", Json{{"joints", {0, outside}}});
    EXPECT_EQ(error_of(w), fmt::format("skin 1: joint {} is not in the scene", outside));
  }
  {
    GltfWriter w = testkit::gltf_test_character({.clip = false, .textured = false});
    // One matrix for two joints: the first gets the scale of 2 and the second, which has no
    // matrix, gets identity.
    w.add("skins", Json{{"joints", {0, 1}}, {"inverseBindMatrices", w.floats(std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, "MAT4")}});
    auto r = import(w);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_EQ(r->first.palette.size(), 6u);  // the unused skin's joints are in the palette too
    // Skins fill the palette in their order, ahead of the rigid meshes: entries 0 to 2 are the
    // character's skin, 3 and 4 this one, and 5 the hat.
    EXPECT_EQ(r->first.palette[3].inverse_bind[0][0], 2.0f);
    EXPECT_EQ(r->first.palette[4].inverse_bind, glm::mat4(1.0f));
  }
}

// One skinned triangle over a skin of four joints.
GltfWriter skinned_triangle(std::vector<std::uint32_t> joints, std::vector<float> weights) {
  GltfWriter w;
  std::vector<int> bones;
  for (int i = 0; i < 4; ++i) bones.push_back(w.node({{"name", fmt::format("b{}", i)}}));
  // Written before the positions, so JOINTS_0 is accessor 0, WEIGHTS_0 accessor 1 and POSITION
  // accessor 2. Three vertices need 12 values in each list; tests pass fewer to get a short
  // attribute.
  Json extra{{"JOINTS_0", w.integers(joints, "VEC4", 5121)}, {"WEIGHTS_0", w.floats(weights, "VEC4")}};
  // Names skin 0 before it is added below. That works because the document is read only once it is
  // complete.
  const int node = w.node({{"mesh", triangle_mesh(w, kTriangle, extra)}, {"skin", 0}});
  w.add("skins", Json{{"joints", bones}});
  bones.push_back(node);
  w.scene(bones);
  return w;
}

TEST(GltfModelImport, WeightsAreNormalisedAndJointsChecked) {
  // Vertex 0 has no weight at all and falls back to its first joint with weight 1. Vertex 1 has
  // weights 2 and 2, which divided by their sum of 4 give 0.5 each.
  auto r = import(skinned_triangle({0, 1, 2, 3, 3, 2, 1, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 2, 2, 0, 0, 0.5f, 0.5f, 0, 0}));
  ASSERT_TRUE(r) << r.error().full();
  const auto& v = r->first.meshes[0].vertices;
  EXPECT_EQ(v[0].weights, glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(v[1].weights, glm::vec4(0.5f, 0.5f, 0, 0));
  EXPECT_EQ(v[1].joints, (std::array<std::uint32_t, 4>{3, 2, 1, 0}));
  // A skin of four joints allows 0 to 3, so 4 is the first value refused.
  EXPECT_EQ(error_of(skinned_triangle({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}, std::vector<float>(12, 0.25f))),
            "joint 4 beyond the skin's 4");
  GltfWriter short_joints = skinned_triangle({0, 0, 0, 0}, std::vector<float>(12, 0.25f));
  EXPECT_EQ(error_of(short_joints),
            "mesh m primitive 0: JOINTS_0 has a count of 1 and POSITION of 3: every attribute must have POSITION's count");
  GltfWriter no_weights = skinned_triangle(std::vector<std::uint32_t>(12, 0), {});
  no_weights.doc()["meshes"][0]["primitives"][0]["attributes"].erase("WEIGHTS_0");
  EXPECT_EQ(error_of(no_weights), "a skinned primitive without WEIGHTS_0");
  // With both attributes gone the message names JOINTS_0, so that one is checked first.
  no_weights.doc()["meshes"][0]["primitives"][0]["attributes"].erase("JOINTS_0");
  EXPECT_EQ(error_of(no_weights), "a skinned primitive without JOINTS_0");
}

TEST(GltfModelImport, IndicesAndGeneratedNormals) {
  // Five vertices without indices cannot form whole triangles. The six below make two: (0, 0), (1,
  // 0), (0, 1) and (1, 2), (0, 1), (1, 1).
  std::vector<float> five(15, 0), six;
  for (int i = 0; i < 6; ++i) six.insert(six.end(), {float(i % 2), float(i / 2 % 2 + (i >= 3)), 0});
  {
    GltfWriter w;
    w.scene({w.node({{"mesh", triangle_mesh(w, five)}})});
    EXPECT_EQ(error_of(w), "mesh m: bad indices");
  }
  {
    GltfWriter w;
    // Three vertices allow indices 0 to 2.
    w.scene({w.node({{"mesh", triangle_mesh(w, kTriangle, {}, -1, std::vector<std::uint32_t>{0, 1, 3})}})});
    EXPECT_EQ(error_of(w), "mesh m: bad indices");
  }
  {
    GltfWriter w;
    w.scene({w.node({{"mesh", triangle_mesh(w, six)}})});
    auto r = import(w);
    ASSERT_TRUE(r) << r.error().full();
    // A primitive without indices gets them in vertex order.
    EXPECT_EQ(r->first.meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  }
  {
    // Two triangles sharing an edge, one four times the area: the shared vertices lean to it.
    GltfWriter w;
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -2, 5, 5, 5};
    w.scene({w.node({{"mesh", triangle_mesh(w, p, {}, -1, std::vector<std::uint32_t>{0, 1, 2, 0, 3, 1, 4, 4, 4})}})});
    auto r = import(w);
    ASSERT_TRUE(r) << r.error().full();
    const auto& v = r->first.meshes[0].vertices;
    EXPECT_EQ(v[2].normal, glm::vec3(0, 0, 1));
    // The edge cross products are (0, 0, 1) for triangle 0, 1, 2 and (0, -2, 0) for triangle 0, 3,
    // 1. Adding them before normalising weights each face by its area and gives about (0, -0.894,
    // 0.447).
    const glm::vec3 expected = glm::normalize(glm::vec3(0, 0, 1) + glm::vec3(0, -2, 0));
    EXPECT_NEAR(v[0].normal.y, expected.y, 1e-6);
    EXPECT_NEAR(v[0].normal.z, expected.z, 1e-6);
    // Triangle 4, 4, 4 has a zero cross product, which cannot be normalised, so the vertex gets +y
    // instead of NaN.
    EXPECT_EQ(v[4].normal, glm::vec3(0, 1, 0));  // only on a degenerate triangle
  }
}

TEST(GltfModelImport, MaterialsBatchAndConvert) {
  GltfWriter w;
  const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  // Only the first 16 bytes are used: 2 x 2 pixels of four channels.
  const int image = w.png_image(2, 2, std::span(px).subspan(0, 16));
  const int tex = w.texture(image);
  const int red = w.material({{"name", "red"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", tex}, {"texCoord", 1}}}, {"baseColorFactor", {1.0, 0.5, 0.0, 1.0}}}}});
  const int twin = w.material({{"name", "red"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", tex}}}}}});
  const int a = triangle_mesh(w, kTriangle, {}, red), b = triangle_mesh(w, kTriangle, {}, twin);
  const int c = triangle_mesh(w, kTriangle), d = triangle_mesh(w, kTriangle, {}, red);
  // Batches form by material in visiting order: the first and last meshes share `red` and merge,
  // so four nodes give three meshes.
  w.scene({w.node({{"mesh", a}}), w.node({{"mesh", b}}), w.node({{"mesh", c}}), w.node({{"mesh", d}})});
  auto r = import(w);
  ASSERT_TRUE(r) << r.error().full();
  const auto& m = r->first;
  // The two materials share a name and a texture but stay apart, because neither is what
  // identifies a material here.
  ASSERT_EQ(m.materials.size(), 3u);  // identical materials stay two
  ASSERT_EQ(m.meshes.size(), 3u);
  EXPECT_EQ(m.meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));  // offset by the first's vertices
  // The green factor of 0.5 turns 200 into 100. The twin uses the same texture without a factor
  // and keeps 200, so the tint goes into a separate image for each material.
  EXPECT_EQ(m.images[0].pixels[1], 100);  // tinted by its own factor
  EXPECT_EQ(m.images[1].pixels[1], 200);
  // The mesh without a material gets an entry of its own, with an empty name and a plain white
  // image.
  EXPECT_EQ(m.materials[2].name, "");
  EXPECT_FALSE(m.materials[2].alpha);
  EXPECT_EQ(m.images[2], solid_colour_image({1, 1, 1, 1}));
  // Two meshes use this material, yet it is warned about once.
  EXPECT_EQ(m.warnings, (std::vector<std::string>{"material red: only TEXCOORD_0 is read"}));
}

TEST(GltfModelImport, NormalMapsAndImageFormats) {
  auto with_normal = [](double scale, int bits) {
    GltfWriter w;
    const std::vector<std::uint8_t> px(16, 128);
    const int tex = w.texture(w.png_image(2, 2, px, bits));
    const int mat = w.material({{"name", "n"}, {"normalTexture", {{"index", tex}, {"scale", scale}, {"texCoord", 2}}}});
    w.scene({w.node({{"mesh", triangle_mesh(w, kTriangle, {}, mat)}})});
    return w;
  };
  // A scale this close to 1 gives no warning, so the texture coordinate set is the only one
  // reported.
  auto r = import(with_normal(1.0005, 8));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->first.warnings, (std::vector<std::string>{"material n: the normal map's TEXCOORD_2 is read as TEXCOORD_0"}));
  ASSERT_TRUE(r->second[0]);
  EXPECT_EQ(r->second[0]->width, 2u);
  r = import(with_normal(0.5, 8));
  ASSERT_TRUE(r);
  // The scale warning follows the one about texture coordinates, hence back().
  EXPECT_EQ(r->first.warnings.back(), "material n: the normal map's scale 0.5 is drawn as 1");
  EXPECT_EQ(error_of(with_normal(1, 16)),
            "image 0: unsupported image format R16G16B16A16 (use 8-bit PNG or JPEG)");
  GltfWriter missing = with_normal(1, 8);
  // The document holds one image, so source 5 points at nothing.
  missing.doc()["textures"][0]["source"] = 5;
  EXPECT_EQ(error_of(missing), "image 5 missing");
}

TEST(GltfModelImport, ImageConversions) {
  const RgbaImage solid = solid_colour_image({1.2f, 0.5f, -0.1f, 1});
  // 256 bytes are 64 RGBA pixels. Components are clamped to 0..1 and rounded: 1.2 gives 255, 0.5
  // gives 127.5 and so 128, and -0.1 gives 0.
  ASSERT_EQ(solid.pixels.size(), 256u);
  for (std::size_t i = 0; i < 64; ++i)
    ASSERT_EQ(std::vector<std::uint8_t>(solid.pixels.begin() + 4 * i, solid.pixels.begin() + 4 * i + 4),
              (std::vector<std::uint8_t>{255, 128, 0, 255}));
  struct Case {
    ImageLayout layout;
    std::vector<std::uint8_t> pixel;
    std::vector<std::uint8_t> rgba;
  };
  // One channel is grey with full alpha, two are grey and alpha, and three get an alpha of 255.
  const Case cases[] = {
      {ImageLayout::R8, {90}, {90, 90, 90, 255}},
      {ImageLayout::R8G8, {90, 10}, {90, 90, 90, 10}},
      {ImageLayout::R8G8B8, {1, 2, 3}, {1, 2, 3, 255}},
      {ImageLayout::R8G8B8A8, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    auto image = decoded_image_to_rgba(DecodedImage{c.pixel, 1, 1, c.layout}, {1, 1, 1, 1});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, c.rgba);
  }
  // Factors are clamped before they multiply: 2 acts as 1 and leaves 200, where a clamp afterwards
  // would give 255. Both -1 and NaN give 0.
  auto tinted = decoded_image_to_rgba(DecodedImage{{200, 200, 200, 200}, 1, 1, ImageLayout::R8G8B8A8}, {0.5f, 2, -1, NAN});
  ASSERT_TRUE(tinted);
  EXPECT_EQ(tinted->pixels, (std::vector<std::uint8_t>{100, 200, 0, 0}));
  // The layout alone causes the refusal, so the pixel list can stay empty.
  auto wide = decoded_image_to_rgba(DecodedImage{{}, 1, 1, ImageLayout::R32G32B32FLOAT}, {1, 1, 1, 1});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "unsupported image format R32G32B32FLOAT (use 8-bit PNG or JPEG)");
}

TEST(GltfModelImport, SkeletonMatricesComposeParentFirst) {
  ImportedModel m;
  // The second field is the rotation as x, y, z, w. Joint c names joint 3 as its parent although
  // that one comes after it in the order.
  m.joints = {{std::nullopt, {0, 0, 0, 1}, "a", {1, 0, 0}, {1, 1, 1}}, {0, {0, 0, 0, 1}, "b", {0, 2, 0}, {2, 2, 2}},
              {3, {0, 0, 0, 1}, "c", {0, 0, 3}, {1, 1, 1}}, {std::nullopt, {0, 0, 0, 1}, "d", {9, 9, 9}, {1, 1, 1}}};
  m.order = {0, 1, 2, 3};
  std::vector<JointTransform> locals;
  for (const auto& j : m.joints) locals.push_back({j.rotation, j.translation, j.scale});
  const float h = std::sqrt(0.5f);
  // A quaternion holds the sine and cosine of half the angle, and both are sqrt(0.5) at 45
  // degrees.
  locals[0].rotation = {0, 0, h, h};  // 90 degrees about z
  std::vector<glm::mat4> out;
  skeleton_model_matrices(m, locals, out);
  ASSERT_EQ(out.size(), 4u);
  const glm::vec4 b = out[1][3];
  EXPECT_NEAR(b.x, 1 - 2, 1e-6);  // (0, 2, 0) turned to (-2, 0, 0), moved by (1, 0, 0)
  EXPECT_NEAR(b.y, 0, 1e-6);
  EXPECT_NEAR(out[1][0][1], 2, 1e-6);  // scale 2 on the turned x axis
  // Matrices are built in one pass along the order, so a parent must come before its children.
  // Here joint 3 is not yet known when joint 2 is built; with it the translation would be (9, 9,
  // 12).
  EXPECT_EQ(out[2][3], glm::vec4(0, 0, 3, 1));  // its parent comes later: identity
}

TEST(GltfModelImport, PrimitivesThatCannotBeImported) {
  using Change = std::function<void(GltfWriter&, Json&)>;
  // Returns a reference into the document, so a case can erase or replace an attribute in place.
  auto attributes = [](Json& d) -> Json& { return d["meshes"][0]["primitives"][0]["attributes"]; };
  struct Case {
    const char* name;
    Change change;
    const char* message;
  };
  const Case cases[] = {
      {"no POSITION", [&](GltfWriter&, Json& d) { attributes(d).erase("POSITION"); }, "a primitive without positions"},
      {"short NORMAL",
       [&](GltfWriter& w, Json& d) { attributes(d)["NORMAL"] = w.floats(std::vector<float>{0, 0, 1, 0, 0, 1}, "VEC3"); },
       "mesh m primitive 0: NORMAL has a count of 2 and POSITION of 3: every attribute must have POSITION's count"},
      {"short TEXCOORD_0",
       [&](GltfWriter& w, Json& d) { attributes(d)["TEXCOORD_0"] = w.floats(std::vector<float>{0, 0}, "VEC2"); },
       "mesh m primitive 0: TEXCOORD_0 has a count of 1 and POSITION of 3: every attribute must have POSITION's count"},
      {"signed indices",
       [&](GltfWriter& w, Json& d) {
         // The triangle's positions are accessor 0, so the accessor a case adds is number 1 in the
         // message.
         d["meshes"][0]["primitives"][0]["indices"] = w.integers(std::vector<std::uint32_t>{0, 1, 2}, "SCALAR", 5122);
       },
       "accessor 1 (indices): signed short components are not allowed"},
      {"texture coordinates as plain bytes",
       [&](GltfWriter& w, Json& d) {
         // Not marked as normalised, the helper's default. glTF allows integer texture coordinates
         // only when they are.
         attributes(d)["TEXCOORD_0"] = w.integers(std::vector<std::uint32_t>(6, 1), "VEC2", 5121);
       },
       "accessor 1 (texture coordinates): integer components must be normalised"},
      {"texture coordinates as signed bytes",
       [&](GltfWriter& w, Json& d) {
         // Marked as normalised, which leaves the signed component type as the reason for refusal.
         attributes(d)["TEXCOORD_0"] = w.integers(std::vector<std::uint32_t>(6, 1), "VEC2", 5120, true);
       },
       "accessor 1 (texture coordinates): signed byte components are not allowed"},
  };
  for (const auto& c : cases) {
    GltfWriter w;
    w.scene({w.node({{"mesh", triangle_mesh(w, kTriangle)}})});
    c.change(w, w.doc());
    EXPECT_EQ(error_of(w), c.message) << c.name;
  }
  // Float joints are not joints.
  GltfWriter w = skinned_triangle({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::vector<float>(12, 0.25f));
  // The helper wrote joints, weights and positions as accessors 0 to 2, so the replacement is
  // number 3.
  w.doc()["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = w.floats(std::vector<float>(12, 0), "VEC4");
  EXPECT_EQ(error_of(w), "accessor 3 (joints): float components are not allowed");
}

// The bytes of little-endian floats or unsigned shorts, for buffer views of sparse storage.
testkit::Bytes float_bytes(std::vector<float> values) {
  testkit::Bytes out(values.size() * 4);
  // Copies the values as they lie in memory, which is the byte order glTF wants on a little-endian
  // host.
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}
testkit::Bytes u16_bytes(std::vector<std::uint16_t> values) {
  testkit::Bytes out(values.size() * 2);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// A one-triangle mesh whose POSITION accessor is `accessor` (the caller's JSON), indexed 0, 1, 2.
GltfWriter triangle_with_positions(const std::function<Json(GltfWriter&)>& accessor) {
  GltfWriter w;
  // The callback runs before its accessor is added, so it may add buffer views, which are numbered
  // from 0. It must add no accessor of its own if the positions are to be accessor 0.
  const int positions = w.add("accessors", accessor(w));
  Json primitive{{"attributes", {{"POSITION", positions}}}, {"indices", w.indices(std::vector<std::uint32_t>{0, 1, 2})}};
  w.scene({w.node({{"mesh", w.mesh(Json{{"name", "m"}, {"primitives", Json::array({primitive})}})}})});
  return w;
}

// The count comes from the indices alone, so a test can pass too few values on purpose. The index
// view is added before the value view.
Json sparse_of(GltfWriter& w, std::vector<std::uint16_t> indices, std::vector<float> values) {
  return Json{{"count", indices.size()},
              {"indices", {{"bufferView", w.view(u16_bytes(indices))}, {"componentType", 5123}}},
              {"values", {{"bufferView", w.view(float_bytes(values))}}}};
}

TEST(GltfModelImport, AttributeListsLongerThanThePositionsAreRefusedBeforeTheyAreRead) {
  // A thousand nodes draw one triangle whose NORMAL and TEXCOORD_0 claim two million elements each.
  GltfWriter w;
  // One below the vertex bound, so the claimed count alone is not over any limit and the
  // comparison with POSITION has to refuse it.
  const int mesh = testkit::gltf_overlong_attributes_mesh(w, "long", static_cast<std::uint32_t>(kMaxImportVertices) - 1);
  std::vector<int> roots;
  for (int i = 0; i < 1000; ++i) roots.push_back(w.node({{"name", fmt::format("n{}", i)}, {"mesh", mesh}}));
  w.scene(roots);
  // The claimed elements take almost no room in the file, so its size gives no hint of what
  // reading them would cost.
  EXPECT_LT(w.glb().size(), 40'000u);
  EXPECT_EQ(error_of(w), "mesh long primitive 0: NORMAL has a count of 2097151 and POSITION of 3: every attribute must "
                         "have POSITION's count");
}

TEST(GltfModelImport, AccessorsWithoutAViewAndSparseAccessorsReadAsGltfDefinesThem) {
  const std::vector<glm::vec3> expected = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto positions_of = [](const GltfWriter& w) -> Result<std::vector<glm::vec3>> {
    auto r = import(w);
    if (!r) return std::unexpected(r.error());
    std::vector<glm::vec3> out;
    for (const auto& v : r->first.meshes.at(0).vertices) out.push_back(v.position);
    return out;
  };
  const struct {
    const char* name;
    std::function<Json(GltfWriter&)> accessor;
  } cases[] = {
      {"zeros, then sparse values",
       [](GltfWriter& w) {
         return Json{{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {1, 1, 0}},
                     {"sparse", sparse_of(w, {1, 2}, {1, 0, 0, 0, 1, 0})}};
       }},
      {"a buffer view, then sparse values",
       [](GltfWriter& w) {
         // The 7s in element 1 are there to be overwritten: if one survives, the sparse values
         // were not applied.
         return Json{{"bufferView", w.view(float_bytes({0, 0, 0, 7, 7, 7, 0, 1, 0}))}, {"componentType", 5126},
                     {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {1, 1, 0}},
                     {"sparse", sparse_of(w, {1}, {1, 0, 0})}};
       }},
  };
  for (const auto& c : cases) {
    auto positions = positions_of(triangle_with_positions(c.accessor));
    ASSERT_TRUE(positions) << c.name << ": " << positions.error().full();
    EXPECT_EQ(*positions, expected) << c.name;
  }
  // Without a view or sparse values: all zeros.
  auto zeros = positions_of(triangle_with_positions([](GltfWriter&) {
    return Json{{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {0, 0, 0}}};
  }));
  ASSERT_TRUE(zeros) << zeros.error().full();
  // Three equal positions form a triangle without area, and the import still accepts it.
  EXPECT_EQ(*zeros, std::vector<glm::vec3>(3, glm::vec3(0)));
}

TEST(GltfModelImport, SparseAndViewlessAccessorsThatCannotBeRead) {
  const struct {
    const char* name;
    std::function<Json(GltfWriter&)> accessor;
    std::string message;
  } cases[] = {
      {"a sparse index past the elements",
       [](GltfWriter& w) {
         // Three elements allow sparse indices 0 to 2.
         return Json{{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"sparse", sparse_of(w, {3}, {1, 0, 0})}};
       },
       "accessor 0: sparse index 3 beyond its 3 elements"},
      {"sparse values overrunning their view",
       [](GltfWriter& w) {
         // Two sparse entries need 24 bytes and the view holds 12. The indices are in view 0 and
         // the values in view 1, the one the message names.
         return Json{{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"sparse", sparse_of(w, {0, 1}, {1, 0, 0})}};
       },
       "accessor 0: its data overruns buffer view 1"},
      {"more sparse values than elements",
       [](GltfWriter& w) {
         return Json{{"componentType", 5126}, {"count", 1}, {"type", "VEC3"}, {"sparse", sparse_of(w, {0, 0}, std::vector<float>(6, 0))}};
       },
       "accessor 0: 2 sparse values for 1 elements"},
      {"signed sparse indices",
       [](GltfWriter& w) {
         Json sparse = sparse_of(w, {0}, {1, 0, 0});
         // Changed after the JSON is built, because the helper writes unsigned 16-bit indices.
         sparse["indices"]["componentType"] = 5122;
         return Json{{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"sparse", sparse}};
       },
       "accessor 0: sparse indices of component type 5122"},
      {"millions of zeros from a few bytes",
       [](GltfWriter&) { return Json{{"componentType", 5126}, {"count", 3'000'000}, {"type", "VEC3"}}; },
       "accessor 0: 3000000 elements without a buffer view (at most 2097152)"},
  };
  for (const auto& c : cases) {
    GltfWriter w = triangle_with_positions(c.accessor);
    // The positions are the document's first accessor.
    EXPECT_EQ(error_of(w), c.message) << c.name;
  }
}

TEST(GltfModelImport, MorphTargetsAreWarnedAboutAndLeftOut) {
  GltfWriter w;
  w.scene({w.node({{"mesh", triangle_mesh(w, kTriangle)}})});
  w.doc()["meshes"][0]["primitives"][0]["targets"] = Json::array({{{"POSITION", w.floats(std::vector<float>(9, 1), "VEC3")}}});
  auto r = import(w);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->first.warnings, (std::vector<std::string>{"mesh m: morph targets skipped"}));
  // Morph targets are offsets added to the base: at full weight this one would move the vertex to
  // (2, 1, 1).
  EXPECT_EQ(r->first.meshes[0].vertices[1].position, glm::vec3(1, 0, 0));
}

// Vertex 1 has joints (0, 4, 0, 0) and weights (1, 0, 0, 0). A check that passed over slots
// without weight would accept it and leave an index outside the skin in the built vertex.
TEST(GltfModelImport, AJointValueIsCheckedEvenWithoutWeight) {
  // The value 4 sits on a weight of zero: still beyond a skin of four joints.
  EXPECT_EQ(error_of(skinned_triangle({0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})),
            "joint 4 beyond the skin's 4");
}

}  // namespace
}  // namespace brenvik::assets
