/*
 * Checks the model side of the muzzle search. A glTF file, text or binary, is read into a tree of
 * nodes and scenes; that tree is then walked from a scene's roots into a list of named points in
 * scene space. Reading refuses broken files and URIs that leave the model's folder, while the walk
 * refuses bad indices and nodes met twice. A separate name check decides which node counts as the
 * muzzle.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

#include "brenvik/mods/weapons/model_nodes.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/models/gltf_writer.hpp"

namespace brenvik::mods {
namespace {

using ::testing::HasSubstr;

using testkit::GltfWriter;
using testkit::Json;

ModelTree tree_of(const GltfWriter& doc, bool binary = false) {
  testkit::TempDir dir;
  const auto path = binary ? dir.write("model.glb", doc.glb()) : dir.write("model.gltf", doc.gltf_embedded());
  auto tree = read_model_tree(path);
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and cannot stand in a
  // function with a result; a failed read yields an empty tree.
  EXPECT_TRUE(tree) << doc.gltf_embedded() << ": " << (tree ? "" : tree.error().full());
  return tree ? *tree : ModelTree{};
}

std::vector<std::string> names(const std::vector<ModelPoint>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(p.name);
  return out;
}

void expect_near(glm::vec3 a, glm::vec3 b) {
  // Turning by a rounded square root leaves small errors, so each axis may be off by 1e-6.
  EXPECT_NEAR(a.x, b.x, 1e-6f);
  EXPECT_NEAR(a.y, b.y, 1e-6f);
  EXPECT_NEAR(a.z, b.z, 1e-6f);
}

TEST(ModelPoints, DepthFirstEachNodeBeforeItsChildren) {
  GltfWriter doc;
  doc.node({{"name", "a"}, {"children", {2, 3}}});
  doc.node({{"name", "b"}});
  doc.node({{"name", "c"}, {"children", {4}}});
  doc.node({{"name", "d"}});
  doc.node({{"name", "e"}});
  doc.node(Json::object());
  doc.scene({0, 1, 5});
  for (bool binary : {false, true}) {
    auto points = list_model_points(tree_of(doc, binary));
    ASSERT_TRUE(points);
    // Roots 0, 1 and 5 are walked in turn: a, then its child c with c's child e, then d, then b.
    // The node without a name keeps its place with an empty one.
    EXPECT_EQ(names(*points), (std::vector<std::string>{"a", "c", "e", "d", "b", ""}));
  }
}

TEST(ModelPoints, DefaultSceneElseTheFirst) {
  GltfWriter doc;
  doc.node({{"name", "first"}});
  doc.node({{"name", "second"}});
  doc.scene({0});
  doc.scene({1});
  // The writer makes the scene added last the default, hence "second". A default that does not
  // exist is an error and does not fall back to the first scene.
  EXPECT_EQ(names(*list_model_points(tree_of(doc))), std::vector<std::string>{"second"});
  ModelTree bad_default = tree_of(doc);
  bad_default.default_scene = 2;
  EXPECT_EQ(list_model_points(bad_default).error().full(), "scene 2 does not exist");
  doc.doc().erase("scene");
  EXPECT_EQ(names(*list_model_points(tree_of(doc))), std::vector<std::string>{"first"});
  doc.doc().erase("scenes");
  EXPECT_EQ(list_model_points(tree_of(doc)).error().full(), "no scene");
}

TEST(ModelPoints, PositionsThroughTheParentsTransforms) {
  // A quarter turn about y, a doubling scale, then a translation.
  const float s = std::sqrt(0.5f);
  GltfWriter doc;
  doc.node({{"name", "root"}, {"translation", {1, 2, 3}}, {"rotation", {0.0f, s, 0.0f, s}}, {"scale", {2, 2, 2}},
            {"children", {1}}});
  doc.node({{"name", "tip"}, {"translation", {0, 0, 1}}, {"children", {2}}});
  // glTF matrices are stored column by column, so 0.5 as the thirteenth number is a shift along x.
  doc.node({{"name", "m"}, {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, 1}}});
  doc.scene({0});
  const auto points = *list_model_points(tree_of(doc));
  ASSERT_EQ(points.size(), 3u);
  expect_near(points[0].position, {1, 2, 3});
  expect_near(points[1].position, {3, 2, 3});  // (0, 0, 1) scaled to 2 and turned onto +x
  expect_near(points[2].position, {3, 2, 2});  // (0.5, 0, 0) scaled to 1 and turned onto -z
}

TEST(ModelPoints, CyclesSharedNodesAndBadIndicesAreRefused) {
  // The trees are built by hand to reach the walk directly. Refusing a node met twice ends loops
  // such as 0, 1, 0 and also catches a node with two parents, as c has in shared.
  ModelTree cycle;
  cycle.nodes = {{"a", glm::mat4(1.0f), {1}}, {"b", glm::mat4(1.0f), {0}}};
  cycle.scenes = {{0}};
  EXPECT_EQ(list_model_points(cycle).error().full(), "node 0 appears twice in the scene");
  ModelTree self = cycle;
  self.nodes = {{"a", glm::mat4(1.0f), {0}}};
  EXPECT_EQ(list_model_points(self).error().full(), "node 0 appears twice in the scene");
  ModelTree shared;
  shared.nodes = {{"a", glm::mat4(1.0f), {2}}, {"b", glm::mat4(1.0f), {2}}, {"c", glm::mat4(1.0f), {}}};
  shared.scenes = {{0, 1}};
  EXPECT_EQ(list_model_points(shared).error().full(), "node 2 appears twice in the scene");
  ModelTree missing;
  missing.nodes = {{"a", glm::mat4(1.0f), {7}}};
  missing.scenes = {{0}};
  EXPECT_EQ(list_model_points(missing).error().full(), "node 7 does not exist");
}

TEST(ModelTreeRead, BrokenFilesFail) {
  // Of the two longer binary cases, the first has a header that claims 255 bytes in a file of 12;
  // the second states its 20 bytes rightly, but its chunk claims 64. The explicit lengths keep the
  // zero bytes in the view.
  const std::string_view cases[] = {
      "not json",
      "[1, 2]",
      R"({"asset":{"version":"2.0"},"nodes":[{"children":[5]}]})",
      R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[3]}]})",
      std::string_view("glTF\x02\0\0\0\xff\0\0\0", 12),
      std::string_view("glTF\x02\0\0\0\x14\0\0\0\x40\0\0\0JSON", 20),
      "glTF",
  };
  for (std::string_view bytes : cases) {
    testkit::TempDir dir;
    auto tree = read_model_tree(dir.write("model.glb", bytes));
    EXPECT_FALSE(tree) << bytes;
  }
  testkit::TempDir dir;
  EXPECT_FALSE(read_model_tree(dir / "missing.glb"));
}

// The list argument picks buffers or images; doubled braces are how fmt prints a single one.
std::string document_with_uri(std::string_view list, std::string_view uri) {
  return fmt::format(R"({{"asset":{{"version":"2.0"}},"{}":[{{"uri":"{}","byteLength":4}}],)"
                     R"("scenes":[{{"nodes":[0]}}],"nodes":[{{"name":"tag_GUN0"}}]}})",
                     list, uri);
}

TEST(ModelTreeRead, UrisMustStayInsideTheModelsFolder) {
  testkit::TempDir dir;
  // outside.bin exists, so a refusal of it cannot come from a missing file. %2e%2e is a
  // percent-encoded pair of dots and must be refused like the plain form; sub/../gun.bin is
  // accepted because it ends inside the folder.
  dir.write("outside.bin", std::string_view("1234"));
  dir.write("weapon/gun.bin", std::string_view("1234"));
  dir.write("weapon/sub/gun.bin", std::string_view("1234"));
  for (std::string_view uri : {"gun.bin", "sub/../gun.bin", "./sub/gun.bin", "data:application/octet-stream;base64,AAAAAA=="}) {
    auto tree = read_model_tree(dir.write("weapon/model.gltf", document_with_uri("buffers", uri)));
    ASSERT_TRUE(tree) << uri << ": " << tree.error().full();
    EXPECT_EQ(names(*list_model_points(*tree)), std::vector<std::string>{"tag_GUN0"});
  }
  const std::string absolute = (dir / "outside.bin").string();
  for (std::string_view uri : {std::string_view("../outside.bin"), std::string_view("%2e%2e/outside.bin"),
                               std::string_view("sub/../../outside.bin"), std::string_view(absolute),
                               std::string_view("file:///etc/passwd")}) {
    auto tree = read_model_tree(dir.write("weapon/model.gltf", document_with_uri("buffers", uri)));
    ASSERT_FALSE(tree) << uri;
    EXPECT_THAT(tree.error().full(), HasSubstr("buffer 0: the URI ")) << uri;
  }
  auto image = read_model_tree(dir.write("weapon/model.gltf", document_with_uri("images", "../outside.bin")));
  ASSERT_FALSE(image);
  EXPECT_THAT(image.error().full(), HasSubstr("leaves the model's folder"));
}

TEST(MuzzleNodeName, SuffixOfAFullStopAndDigits) {
  // A full stop needs at least one digit after it and nothing further. Case counts, and a trailing
  // space is not trimmed.
  const std::pair<std::string_view, bool> cases[] = {
      {"tag_GUN0", true},  {"GUN0", true},        {"tag_GUN0.001", true}, {"GUN0.9", true},
      {"tag_GUN0.", false}, {"tag_GUN0.a", false}, {"tag_gun0", false},    {"gun0", false},
      {"tag_GUN0.1.2", false}, {"tag_GUN0 ", false}, {"tag_GUN01", false},  {"", false},
  };
  for (const auto& [name, match] : cases) EXPECT_EQ(is_muzzle_node_name(name), match) << name;
}

}  // namespace
}  // namespace brenvik::mods
