#include "brenvik/game/chains/model_chain.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/model_gltf/imported_model.hpp"

namespace brenvik::game {
namespace {

using assets::ImportedModel;

// A hand-made articulated model: "body" at the origin, "cab" 4 m ahead of it and "trailer" (a
// child of body) 5 m behind; one skin joint per node with the identity inverse bind, and a box of
// vertices around each node (2 m wide, 1.5 m high, 3 m long) weighted to its joint.
ImportedModel articulated_model() {
  ImportedModel m;
  m.joints = {{std::nullopt, {0, 0, 0, 1}, "body", {0, 0, 0}, {1, 1, 1}},
              {0, {0, 0, 0, 1}, "cab", {0, 0, 4}, {1, 1, 1}},
              {0, {0, 0, 0, 1}, "trailer", {0, 0, -5}, {1, 1, 1}},
              {2, {0, 0, 0, 1}, "axle", {0, -0.5f, 0}, {1, 1, 1}}};
  m.order = {0, 1, 2, 3};
  for (std::size_t j = 0; j < m.joints.size(); ++j) m.palette.push_back({j, glm::mat4(1.0f)});
  assets::ModelMesh mesh;
  const float z[3] = {0, 4, -5};
  for (std::uint32_t j = 0; j < 3; ++j)
    for (float dx : {-1.0f, 1.0f})
      for (float dz : {-1.5f, 1.5f}) {
        assets::ModelVertex v;
        v.joints = {j, 0, 0, 0};
        v.weights = {1, 0, 0, 0};
        v.position = {dx, 1.5f, z[j] + dz};  // in the joint's bind frame (identity inverse bind)
        mesh.vertices.push_back(v);
      }
  m.meshes.push_back(mesh);
  return m;
}

TEST(ModelChain, LinksTakeTheirJointsAndExtents) {
  const ImportedModel m = articulated_model();
  EXPECT_TRUE(build_chain(m, {})->empty());
  const auto links = build_chain(m, {"cab", "body", "trailer"});
  ASSERT_TRUE(links) << links.error().full();
  ASSERT_EQ(links->size(), 3u);
  EXPECT_EQ((*links)[0].joints, (std::vector<std::size_t>{1}));
  EXPECT_EQ((*links)[1].joints, (std::vector<std::size_t>{0}));
  EXPECT_EQ((*links)[2].joints, (std::vector<std::size_t>{2, 3}));  // the axle hangs below the trailer
  // Cab z from 6.5 to 9.5 (its vertices are bound 4 m ahead and sit 4 m ahead again), body -1.5
  // to 1.5, trailer -11.5 to -8.5.
  EXPECT_FLOAT_EQ((*links)[0].z_front, 9.5f);
  EXPECT_FLOAT_EQ((*links)[0].z_back, (6.5f + 1.5f) / 2);
  EXPECT_FLOAT_EQ((*links)[1].z_front, (6.5f + 1.5f) / 2);
  EXPECT_FLOAT_EQ((*links)[1].z_back, (-1.5f - 8.5f) / 2);
  EXPECT_FLOAT_EQ((*links)[2].z_back, -11.5f);
  EXPECT_FLOAT_EQ((*links)[2].half_width, 1.0f);
  EXPECT_FLOAT_EQ((*links)[2].top_y, 1.5f);
}

TEST(ModelChain, OuterLinkTakesWhatTheInnerDoesNot) {
  const auto links = build_chain(articulated_model(), {"body", "trailer"});
  ASSERT_TRUE(links);
  EXPECT_EQ((*links)[0].joints, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ((*links)[1].joints, (std::vector<std::size_t>{2, 3}));
}

TEST(ModelChain, EvenSplitCountsForTheLaterJoint) {
  ImportedModel m = articulated_model();
  for (auto& v : m.meshes[0].vertices)
    if (v.joints[0] == 1) {
      v.joints = {1, 2, 0, 0};
      v.weights = {0.5f, 0.5f, 0, 0};  // the cab's vertices now count for the trailer
    }
  EXPECT_EQ(build_chain(m, {"cab", "trailer"}).error().message(), "node cab has no faces");
}

TEST(ModelChain, ErrorsNameTheNode) {
  const ImportedModel m = articulated_model();
  EXPECT_EQ(build_chain(m, {"cab", "wagon"}).error().message(), "no node wagon");
  EXPECT_EQ(build_chain(m, {"axle"}).error().message(), "node axle has no faces");
  EXPECT_EQ(*resolve_chain_node(m, "trailer"), 2u);
}

TEST(ModelChain, ParentCycleIsRefused) {
  ImportedModel m = articulated_model();
  m.joints[0].parent = 3;  // body -> axle -> trailer -> body
  const auto links = build_chain(m, {"cab"});
  ASSERT_FALSE(links);
  EXPECT_NE(links.error().message().find("parent cycle"), std::string::npos);
}

}  // namespace
}  // namespace brenvik::game
