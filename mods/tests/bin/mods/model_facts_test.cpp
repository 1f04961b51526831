// The figures the reports give of a model: triangles, size and the nodes its joints are bound to.
#include "brenvik/mods/bin/mods/model_facts.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"

namespace brenvik::mods::tool {
namespace {

// Only the number of indices matters to the triangle count, so they can all be 0.
assets::ModelMesh with_indices(std::size_t count) {
  assets::ModelMesh mesh;
  mesh.indices.assign(count, 0);
  return mesh;
}

assets::ImportedModel with_joints(std::initializer_list<std::string_view> names) {
  assets::ImportedModel model;
  for (std::string_view name : names) {
    assets::ModelJoint joint;
    joint.name = std::string(name);
    model.joints.push_back(joint);
  }
  return model;
}

TEST(ModelFacts, EachMeshDropsItsOwnRemainder) {
  assets::ImportedModel model;
  // Each mesh gives 12 triangles, the 37th index being dropped, so the sum is 36.
  for (std::size_t count : {36u, 36u, 37u}) model.meshes.push_back(with_indices(count));
  EXPECT_EQ(triangle_count(model), 36u);
  // This mesh tells the two ways of counting apart: dividing all 111 indices at once would give
  // 37, while mesh by mesh it stays 36.
  model.meshes.push_back(with_indices(2));
  EXPECT_EQ(triangle_count(model), 36u);
  EXPECT_EQ(triangle_count(assets::ImportedModel{}), 0u);
}

TEST(ModelFacts, TheSizeIsTheBoxsExtent) {
  assets::ImportedModel model;
  // The bounds are sums of powers of two, so the differences are exact and can be compared without
  // a tolerance.
  model.bounds = {{-0.5f, 0.0f, -2.0f}, {0.25f, 1.75f, 1.0f}};
  const ModelSize size = model_size(model);
  EXPECT_EQ(size.x, 0.75f);
  EXPECT_EQ(size.y, 1.75f);
  EXPECT_EQ(size.z, 3.0f);
}

TEST(ModelFacts, ANameRepeatedByTheNextJointIsGivenOnce) {
  struct Case {
    std::initializer_list<std::string_view> names;
    std::string text;
  };
  // Only neighbours are merged: head, spine, head keeps both heads. Control characters in a name
  // are escaped, and a model without joints gives an empty text.
  const Case cases[] = {
      {{"spine", "head", "head"}, "spine, head"},
      {{"head", "spine", "head"}, "head, spine, head"},
      {{"a", "a", "a", "b", "b", "a"}, "a, b, a"},
      {{"hand\x1b[2J"}, "hand\\u{1b}[2J"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(joint_node_names(with_joints(c.names)), c.text) << c.text;
}

}  // namespace
}  // namespace brenvik::mods::tool
