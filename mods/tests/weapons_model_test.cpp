#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include "brenvik/mods/weapons/model_nodes.hpp"
#include "brenvik/testkit/weapons/weapon_model.hpp"

namespace brenvik::mods {
namespace {

using ::testing::HasSubstr;

ModelTree tree_of(const testkit::GltfNodeTree& doc, bool binary = false) {
  const std::string json = testkit::gltf_node_json(doc);
  const auto glb = testkit::glb_file(json);
  auto tree = binary ? parse_model_tree(std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()))
                     : parse_model_tree(json);
  EXPECT_TRUE(tree) << json << ": " << (tree ? "" : tree.error().full());
  return tree ? *tree : ModelTree{};
}

std::vector<std::string> names(const std::vector<ModelPoint>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(p.name);
  return out;
}

void expect_near(glm::vec3 a, glm::vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-6f);
  EXPECT_NEAR(a.y, b.y, 1e-6f);
  EXPECT_NEAR(a.z, b.z, 1e-6f);
}

TEST(ModelPoints, DepthFirstEachNodeBeforeItsChildren) {
  testkit::GltfNodeTree doc;
  doc.nodes = {{.name = "a", .children = {2, 3}}, {.name = "b"}, {.name = "c", .children = {4}}, {.name = "d"},
               {.name = "e"}, {}};
  doc.scenes = {{0, 1, 5}};
  for (bool binary : {false, true}) {
    auto points = list_model_points(tree_of(doc, binary));
    ASSERT_TRUE(points);
    EXPECT_EQ(names(*points), (std::vector<std::string>{"a", "c", "e", "d", "b", ""}));
  }
}

TEST(ModelPoints, DefaultSceneElseTheFirst) {
  testkit::GltfNodeTree doc;
  doc.nodes = {{.name = "first"}, {.name = "second"}};
  doc.scenes = {{0}, {1}};
  EXPECT_EQ(names(*list_model_points(tree_of(doc))), std::vector<std::string>{"first"});
  doc.scene = 1;
  EXPECT_EQ(names(*list_model_points(tree_of(doc))), std::vector<std::string>{"second"});
  doc.scene = 2;
  EXPECT_EQ(list_model_points(tree_of(doc)).error().full(), "scene 2 does not exist");
  doc.scenes.clear();
  doc.scene.reset();
  EXPECT_EQ(list_model_points(tree_of(doc)).error().full(), "no scene");
}

TEST(ModelPoints, PositionsThroughTheParentsTransforms) {
  testkit::GltfNodeTree doc;
  // A quarter turn about y, a doubling scale, then a translation.
  const float s = std::sqrt(0.5f);
  doc.nodes = {{.name = "root", .translation = std::array{1.0f, 2.0f, 3.0f}, .rotation = std::array{0.0f, s, 0.0f, s},
                .scale = std::array{2.0f, 2.0f, 2.0f}, .children = {1}},
               {.name = "tip", .translation = std::array{0.0f, 0.0f, 1.0f}, .children = {2}},
               {.name = "m", .matrix = std::array{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
                                                  0.0f, 0.5f, 0.0f, 0.0f, 1.0f}}};
  doc.scenes = {{0}};
  const auto points = *list_model_points(tree_of(doc));
  ASSERT_EQ(points.size(), 3u);
  expect_near(points[0].position, {1, 2, 3});
  expect_near(points[1].position, {3, 2, 3});   // (0, 0, 1) scaled to 2 and turned onto +x
  expect_near(points[2].position, {3, 2, 2});   // (0.5, 0, 0) scaled to 1 and turned onto -z
}

TEST(ModelPoints, CyclesSharedNodesAndBadIndicesAreRefused) {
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

TEST(ModelTreeParse, BrokenFilesFail) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"not json", "does not parse"},
      {"[1, 2]", "not a JSON object"},
      {"{}", "no asset version"},
      {R"({"asset":{"version":"1.0"}})", "glTF version 1.0 is not supported"},
      {R"({"asset":{"version":"2.0"},"nodes":{}})", "nodes is not a list"},
      {R"({"asset":{"version":"2.0"},"nodes":[{"children":[-1]}]})", "node 0 is not an index"},
      {R"({"asset":{"version":"2.0"},"nodes":[{"translation":[1,2]}]})", "node 0: translation is not 3 numbers"},
      {R"({"asset":{"version":"2.0"},"nodes":[{"name":3}]})", "node 0: name is not a string"},
      {R"({"asset":{"version":"2.0"},"scenes":[{"nodes":["x"]}]})", "scene 0 is not an index"},
      {R"({"asset":{"version":"2.0"},"scene":-1})", "scene is not an index"},
      {std::string_view("glTF\x01\0\0\0\x14\0\0\0", 12), "glb version 1 is not supported"},
      {std::string_view("glTF\x02\0\0\0\xff\0\0\0", 12), "past the end"},
      {std::string_view("glTF\x02\0\0\0\x14\0\0\0\x04\0\0\0BIN\0", 20), "not JSON"},
      {std::string_view("glTF\x02\0\0\0\x14\0\0\0\x40\0\0\0JSON", 20), "needs 64 bytes at offset 20"},
      {"glTF", "needs 4 bytes at offset 4"},
  };
  for (const auto& [bytes, part] : cases) {
    auto tree = parse_model_tree(bytes);
    ASSERT_FALSE(tree) << bytes;
    EXPECT_THAT(tree.error().full(), HasSubstr(part)) << bytes;
  }
}

std::string document_with_uri(std::string_view list, std::string_view uri) {
  return fmt::format(R"({{"asset":{{"version":"2.0"}},"{}":[{{"uri":"{}","byteLength":4}}],)"
                     R"("scenes":[{{"nodes":[0]}}],"nodes":[{{"name":"tag_GUN0"}}]}})",
                     list, uri);
}

TEST(ModelTreeParse, UrisMustStayInsideTheModelsFolder) {
  // Named files are never opened; a name inside the folder passes.
  for (std::string_view uri : {"gun.bin", "data:application/octet-stream;base64,AAAA", "textures/../gun.bin",
                               "./a/b/../c.png", "a%20b.bin"}) {
    for (std::string_view list : {"buffers", "images"}) {
      auto tree = parse_model_tree(document_with_uri(list, uri));
      ASSERT_TRUE(tree) << uri << ": " << tree.error().full();
      EXPECT_EQ(names(*list_model_points(*tree)), std::vector<std::string>{"tag_GUN0"});
    }
  }
  for (std::string_view uri : {"../gun.bin", "/etc/passwd", "%2e%2e/gun.bin", "a/../../gun.bin", "file:///etc/passwd",
                               "C:\\\\gun.bin", "sub\\\\..\\\\..\\\\gun.bin", "\\\\\\\\host\\\\share", "%2Fetc%2Fpasswd"}) {
    auto tree = parse_model_tree(document_with_uri("buffers", uri));
    ASSERT_FALSE(tree) << uri;
    EXPECT_THAT(tree.error().full(), HasSubstr("buffer 0: the URI ")) << uri;
    EXPECT_THAT(tree.error().full(), HasSubstr("leaves the model's folder")) << uri;
  }
  auto image = parse_model_tree(document_with_uri("images", "../../etc/shadow"));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().full(), "image 0: the URI \"../../etc/shadow\" leaves the model's folder");
}

TEST(MuzzleNodeName, SuffixOfAFullStopAndDigits) {
  const std::pair<std::string_view, bool> cases[] = {
      {"tag_GUN0", true},  {"GUN0", true},        {"tag_GUN0.001", true}, {"GUN0.9", true},
      {"tag_GUN0.", false}, {"tag_GUN0.a", false}, {"tag_gun0", false},    {"gun0", false},
      {"tag_GUN0.1.2", false}, {"tag_GUN0 ", false}, {"tag_GUN01", false},  {"", false},
  };
  for (const auto& [name, match] : cases) EXPECT_EQ(is_muzzle_node_name(name), match) << name;
}

}  // namespace
}  // namespace brenvik::mods
