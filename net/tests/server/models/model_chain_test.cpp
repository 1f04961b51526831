/*
 * Checks how a model's box and links become spans, spheres, capsules and points along its body.
 * setup_model_chain fills the links and the measures from an imported model, while the later tests
 * start from chained_state, whose links run back from z = 0. Distances along a model are positive
 * ahead of the entity and negative behind it. Behind, points follow the trail, and ahead they
 * follow the path; where either is missing or ends, they go on in a straight line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/server/models/model_motion.hpp"
#include "brenvik/net/server/models/model_state.hpp"
#include "server/models/model_fixtures.hpp"

namespace brenvik::net::server {
namespace {

// A box model from (-1, 0, -1.5) to (1, 3, 2.0) with one joint "body".
assets::ImportedModel box_model() {
  assets::ImportedModel model;
  model.joints = {{std::nullopt, {0, 0, 0, 1}, "body", {0, 0, 0}, {1, 1, 1}}};
  model.order = {0};
  model.bounds = {{-1, 0, -1.5f}, {1, 3, 2.0f}};
  return model;
}

TEST(ModelChain, AModelWithoutAChainTakesItsBoxTimesTheScale) {
  for (const float scale : {1.0f, 2.0f}) {
    ModelState state;
    state.model = "docks:crate";
    state.scale = scale;
    setup_model_chain(state, box_model());
    // Links that are set but empty mean a model set up without a chain; unset links mean that it
    // is not set up.
    ASSERT_TRUE(state.links);
    EXPECT_TRUE(state.links->empty());
    EXPECT_FLOAT_EQ(state.front, 2.0f * scale);
    // The back is kept as a positive distance, the negated lowest z of the box, so the span below
    // has to end at -1.5 times the scale.
    EXPECT_FLOAT_EQ(state.back, 1.5f * scale);
    EXPECT_FLOAT_EQ(state.half_width, 1.0f * scale);
    EXPECT_FLOAT_EQ(state.height, 3.0f * scale);
    // The whole model is one span.
    const std::vector<LinkSpan> spans = chain_link_spans(state);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_FLOAT_EQ(spans[0].start, 2.0f * scale);
    EXPECT_FLOAT_EQ(spans[0].end, -1.5f * scale);
  }
}

TEST(ModelChain, AChainNamingAMissingNodeIsWarnedAndTheBoxIsUsed) {
  core::log::CaptureSink logs;
  ModelState state;
  state.model = "docks:crate";
  state.chain = {"body", "missing"};
  setup_model_chain(state, box_model());
  ASSERT_TRUE(state.links);
  // One missing name discards the whole chain: the joint "body" does exist but gives no link
  // either.
  EXPECT_TRUE(state.links->empty());
  EXPECT_FLOAT_EQ(state.front, 2.0f);
  EXPECT_TRUE(logs.contains("server model docks:crate: chain: no node missing"));
  clear_chain_links(state);
  EXPECT_FALSE(state.links);
  // With the links cleared, both calls return nothing instead of falling back to the box.
  EXPECT_TRUE(chain_capsules(state, {}).empty());
  EXPECT_TRUE(chain_spheres(state, {}).empty());
}

TEST(ModelChain, ThreeLinksOfFourMetresGiveSpheresTwoMetresApart) {
  const ModelState state = test::chained_state(3, 4);
  const EntityPose pose{{10, 0, 20}, 0};  // facing +z, no trail: the links lie straight behind
  const std::vector<ModelSphere> spheres = chain_spheres(state, pose);
  ASSERT_EQ(spheres.size(), 6u);
  for (std::size_t i = 0; i < spheres.size(); ++i) {
    // From each link's back forward: -4, -2 for the first link, -8, -6, then -12, -10.
    const float link_back = -4.0f * static_cast<float>(i / 2 + 1);
    // For i = 3 the link is the second, its back is at -8, and the sphere sits 2 m forward of
    // that: 20 - 8 + 2 = 14.
    EXPECT_FLOAT_EQ(spheres[i].z, 20 + link_back + 2.0f * static_cast<float>(i % 2)) << i;
    EXPECT_FLOAT_EQ(spheres[i].x, 10);
    EXPECT_FLOAT_EQ(spheres[i].radius, 1);
  }
  const std::vector<Vec3> line = chain_polyline(state, pose);
  // Neighbouring links share a point, so three links give four, the last at 20 - 12 = 8.
  ASSERT_EQ(line.size(), 4u);
  EXPECT_FLOAT_EQ(line[3].z, 8);
  const std::vector<ModelCapsule> capsules = chain_capsules(state, pose);
  ASSERT_EQ(capsules.size(), 3u);
  EXPECT_FLOAT_EQ(capsules[1].a.z, 16);
  EXPECT_FLOAT_EQ(capsules[1].b.z, 12);
  EXPECT_FLOAT_EQ(capsules[1].height, 2);
}

TEST(ModelChain, AHugeLinkGivesAtMost64Spheres) {
  // A link's length comes from a mod's file: 10 km would be 4,000 spheres.
  const ModelState state = test::chained_state(1, 10000);
  EXPECT_EQ(chain_spheres(state, {}).size(), max_spheres_per_link);
  // A length that is not a number must still end in a definite count, here one sphere.
  ModelState odd = test::chained_state(1, std::nanf(""));
  EXPECT_EQ(chain_spheres(odd, {}).size(), 1u);
}

TEST(ModelChain, PointsBehindPastTheTrailGoStraightBackFromTheEntity) {
  ModelState state = test::chained_state(2, 4);
  const float yaw = std::numbers::pi_v<float> / 2;  // facing +x
  const EntityPose pose{{0, 0, 0}, yaw};
  Vec3 p = point_along_model(state, pose, -6);
  EXPECT_NEAR(p.x, -6, 1e-5);
  EXPECT_NEAR(p.z, 0, 1e-5);
  // With a trail of 2 m behind (along -z), the rest goes on in the trail's last direction.
  state.trail = {{0, 0, 0}, {0, 0, -2}};
  // Of the 5 m, 2 lie on the trail and 3 continue along -z, although the entity faces +x.
  p = point_along_model(state, pose, -5);
  EXPECT_NEAR(p.x, 0, 1e-5);
  EXPECT_NEAR(p.z, -5, 1e-5);
  // Ahead without a path: along the facing.
  p = point_along_model(state, pose, 3);
  EXPECT_NEAR(p.x, 3, 1e-5);
}

TEST(ModelChain, PointsAheadFollowThePathAndGoOnPastItsEnd) {
  ModelState state = test::chained_state(1, 4);
  const std::vector<Vec3> points = {{10, 0, 0}};
  set_model_path(state, {0, 0, 0}, points, 1, PathEnd::Free, false, std::nullopt);
  EntityPose pose;
  // Speed 1 for a step of 1 s without a drive style moves exactly 1 m, which matches the poses
  // used below.
  step_model_motion(state, pose, 1, nullptr, {}, 0);  // builds the path, 1 m along
  // Yaw 0 faces +z, so a result along x can only come from the path: 1 + 2 = 3.
  const Vec3 ahead = point_along_model(state, {{1, 0, 0}, 0}, 2);
  EXPECT_NEAR(ahead.x, 3, 1e-4);
  // The path ends at x = 10, so 12 m ahead of 1 goes 3 m past it in the direction of its last
  // segment.
  const Vec3 past = point_along_model(state, {{1, 0, 0}, 0}, 12);
  EXPECT_NEAR(past.x, 13, 1e-4);
  EXPECT_NEAR(past.z, 0, 1e-4);
}

}  // namespace
}  // namespace brenvik::net::server
