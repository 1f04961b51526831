/*
 * Checks that a bicycle is built correctly from a glTF document: which nodes become its named
 * parts, what is measured from its meshes, and where the rider's contact points go as it is posed.
 * Most tests start from the valid bicycle of gltf_test_bicycle, edit its JSON through doc(), and
 * pass it as GLB bytes to the importer by way of import or error_of. Edits address nodes by index,
 * which node_named looks up from the name as written in the document, suffix included.
 */
#include "brenvik/assets/bicycle/bicycle_model.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"

namespace brenvik::assets {
namespace {

using testkit::GltfWriter;
using testkit::Json;

Result<BicycleModel> import(const GltfWriter& w) { return import_gltf_bicycle(w.glb()); }

// Returns a marker on success instead of failing, so one string comparison covers both outcomes
// and a wrong one shows in the test output.
std::string error_of(const GltfWriter& w) {
  auto r = import(w);
  return r ? std::string("(imported)") : r.error().full();
}

// Matches the raw name, so "frame.001" must be asked for with its suffix. Callers use the result
// as an index without checking for -1, so the name has to exist.
int node_named(const GltfWriter& w, std::string_view name) {
  const auto& nodes = const_cast<GltfWriter&>(w).doc()["nodes"];
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].value("name", "") == name) return static_cast<int>(i);
  return -1;
}

void expect_near(glm::vec3 a, glm::vec3 b, const char* what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-5) << what << " component " << k;
}

TEST(GltfBicycleImport, PartsMeasuresAndAnchors) {
  auto b = import(testkit::gltf_test_bicycle());
  ASSERT_TRUE(b) << b.error().full();
  ASSERT_EQ(b->joints.size(), 10u);
  EXPECT_EQ(b->joints[0].name, "frame");  // ".001" dropped
  EXPECT_EQ(b->joints[1].name, "saddle");  // the last child is visited first
  EXPECT_EQ(b->saddle, 1u);
  EXPECT_EQ(b->cranks, 2u);
  EXPECT_EQ(b->wheel_front, 9u);
  // Joints are numbered in visiting order, so here the evaluation order is simply 0 to 9, with the
  // root first.
  EXPECT_EQ(b->order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_NEAR(b->wheel_radius, 0.35f, 1e-5);
  EXPECT_NEAR(b->wheelbase, 1.05f, 1e-5);
  // The 1.75 in total equals the wheelbase of 1.05 plus a wheel radius of 0.35 at each end, giving
  // 0.875.
  EXPECT_NEAR(b->half_length, (0.95f + 0.8f) / 2, 1e-5);

  const RiderAnchors rest = bicycle_rider_anchors(*b, {});
  expect_near(rest.grip_left, {-0.25f, 1.35f, 0.5f}, "grip_left");
  expect_near(rest.saddle, {0, 0.9f, -0.2f}, "saddle");
  expect_near(rest.pedal_left, {-0.1f, 0.35f, 0.17f}, "pedal_left");
  // Half a turn of the cranks carries the pedals about the cranks' x axis.
  const RiderAnchors turned = bicycle_rider_anchors(*b, {.steer = 0, .crank = static_cast<float>(M_PI), .front_wheel = 0, .rear_wheel = 0});
  // The crank axis passes through y 0.35, z 0. Half a turn reverses the pedal's offset from it, so
  // z goes from 0.17 to -0.17 while x and the height stay.
  expect_near(turned.pedal_left, {-0.1f, 0.35f, -0.17f}, "turned pedal_left");
  expect_near(turned.pedal_right, {0.1f, 0.35f, 0.17f}, "turned pedal_right");
  // A pedal keeps its orientation relative to the bicycle.
  const auto m = bicycle_model_matrices(*b, {.steer = 0, .crank = 1.0f, .front_wheel = 0, .rear_wheel = 0});
  // Column 1 of a joint's matrix is its y axis. If the pedal merely inherited the crank's turn of
  // 1 radian, this axis would be tilted by that much.
  expect_near(glm::vec3(m[b->pedal_left][1]), {0, 1, 0}, "pedal up axis");
  // Steering turns the grips about the fork's y axis.
  const RiderAnchors steered = bicycle_rider_anchors(*b, {.steer = static_cast<float>(M_PI / 2), .crank = 0, .front_wheel = 0, .rear_wheel = 0});
  // The fork axis runs through x 0, z 0.5. A quarter turn takes the grip's offset of -0.25 in x to
  // +0.25 in z, hence 0.5 + 0.25 = 0.75.
  expect_near(steered.grip_left, {0, 1.35f, 0.75f}, "steered grip_left");
}

TEST(GltfBicycleImport, NamesAndHierarchy) {
  {
    GltfWriter w = testkit::gltf_test_bicycle();
    w.doc()["nodes"][node_named(w, "grip_left")]["name"] = "grip.left";
    // Neither dropping ".left" nor keeping the name whole yields grip_left, so the part is
    // missing.
    EXPECT_EQ(error_of(w), "no node named grip_left");
  }
  {
    GltfWriter w = testkit::gltf_test_bicycle();
    w.doc()["nodes"][node_named(w, "wheel_front")]["name"] = "wheel_front.001";
    // This name matches exactly, while the bicycle's own saddle is "saddle.002". The exact match
    // must not win over the one visited earlier.
    const int second_saddle = w.node({{"name", "saddle"}});
    w.doc()["nodes"][node_named(w, "wheel_rear")]["children"] = Json::array({second_saddle});
    auto b = import(w);
    ASSERT_TRUE(b) << b.error().full();
    EXPECT_EQ(b->joints[b->wheel_front].name, "wheel_front");
    EXPECT_EQ(b->saddle, 1u);  // of two saddles, the one visited first
    // Parent 0 is the frame, which proves that the saddle under wheel_rear was not the one chosen.
    EXPECT_EQ(b->joints[b->saddle].parent, 0u);
  }
  EXPECT_EQ(error_of(testkit::gltf_test_bicycle({.pedals_under_cranks = false})), "pedal_left must be under cranks");
  GltfWriter cyclic = testkit::gltf_test_bicycle();
  // Makes the root a child of its own descendant. The walk has to stop at the second visit, as it
  // would otherwise never end.
  cyclic.doc()["nodes"][node_named(cyclic, "saddle.002")]["children"] = Json::array({node_named(cyclic, "frame.001")});
  EXPECT_EQ(error_of(cyclic), fmt::format("node {} appears twice in the scene", node_named(cyclic, "frame.001")));
}

TEST(GltfBicycleImport, WheelMeasure) {
  auto b = import(testkit::gltf_test_bicycle({.wheel_radius = 0.6f}));
  ASSERT_TRUE(b) << b.error().full();
  EXPECT_NEAR(b->wheel_radius, 0.6f, 1e-5);
  // The wheel's mesh in a child of wheel_front is measured.
  GltfWriter child = testkit::gltf_test_bicycle({.wheel_mesh = false});
  // The ring has two radii, 0.2 and 0.3; the wheel's radius is the outer one.
  const int ring = testkit::gltf_ring_mesh(child, "ring", 0.2f, 0.3f);
  const int hub = child.node({{"name", "hub"}, {"mesh", ring}});
  child.doc()["nodes"][node_named(child, "wheel_front")]["children"] = Json::array({hub});
  auto measured = import(child);
  ASSERT_TRUE(measured) << measured.error().full();
  EXPECT_NEAR(measured->wheel_radius, 0.3f, 1e-5);
  // A sibling's mesh is not.
  GltfWriter sibling = testkit::gltf_test_bicycle({.wheel_mesh = false});
  const int ring2 = testkit::gltf_ring_mesh(sibling, "ring", 0.2f, 0.3f);
  const int beside = sibling.node({{"name", "beside"}, {"mesh", ring2}});
  sibling.doc()["nodes"][node_named(sibling, "fork")]["children"].push_back(beside);
  EXPECT_EQ(error_of(sibling), "wheel_front has no mesh to measure");
}

TEST(GltfBicycleImport, HalfLengthHasAFloor) {
  GltfWriter w = testkit::gltf_test_bicycle({.wheel_radius = 0.1f});
  auto& nodes = w.doc()["nodes"];
  nodes[node_named(w, "frame.001")].erase("mesh");
  // wheel_front hangs under the fork, so its height is 0.6 - 0.55 = 0.05, the same as the rear
  // wheel's translation. With both at z 0 the wheelbase is zero, and wheels of radius 0.1 add
  // little length.
  nodes[node_named(w, "fork")]["translation"] = Json::array({0, 0.6, 0});
  nodes[node_named(w, "wheel_front")]["translation"] = Json::array({0, -0.55, 0});
  nodes[node_named(w, "wheel_rear")]["translation"] = Json::array({0, 0.05, 0});
  auto b = import(w);
  ASSERT_TRUE(b) << b.error().full();
  // Exact comparison works because the result is the floor itself and not a measured value.
  EXPECT_EQ(b->half_length, 0.3f);
}

TEST(GltfBicycleImport, ReaderErrorsAndExternalFiles) {
  const std::vector<std::uint8_t> junk = {'n', 'o', 't'};
  auto r = import_gltf_bicycle(junk);
  ASSERT_FALSE(r);
  // Only the outermost context is checked, which leaves the reader free to word its own error.
  EXPECT_EQ(r.error().chain().front(), "glTF");
  const GltfWriter w = testkit::gltf_test_bicycle();
  // The span passed below borrows this string's memory, so the string must be a named variable
  // that outlives the call.
  const std::string external = w.gltf_external("bike.bin");
  r = import_gltf_bicycle(std::span(reinterpret_cast<const std::uint8_t*>(external.data()), external.size()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(),
            "glTF: buffer 0: the file \"bike.bin\" is refused: a model given as bytes reads only embedded data");
  GltfWriter empty;
  // There is no "glTF: " in front, unlike the reader errors above, although error_of returns the
  // full chain.
  EXPECT_EQ(error_of(empty), "no scene");
}

TEST(GltfBicycleImport, TheMeshesHoldAtMostTheImportVertexBudget) {
  // Two nodes drawing one mesh of buffer-less positions: each is read, and they count twice.
  auto with_shared = [](std::uint32_t vertices) {
    GltfWriter w = testkit::gltf_test_bicycle();
    const int mesh = testkit::gltf_zeros_mesh(w, "zeros", vertices);
    auto& frame = w.doc()["nodes"][node_named(w, "frame.001")];
    for (const char* name : {"bell", "lamp"}) frame["children"].push_back(w.node({{"name", name}, {"mesh", mesh}}));
    return w;
  };
  const auto kVertices = static_cast<std::uint32_t>(kMaxImportVertices);
  // Half the budget plus one fits when counted once. Drawn by two nodes it exceeds the budget by
  // one or two vertices, even before the bicycle's own meshes are added.
  EXPECT_EQ(error_of(with_shared(kVertices / 2 + 1)),
            fmt::format("the bicycle's meshes hold more than {} vertices", kVertices));
  EXPECT_EQ(error_of(with_shared(1000)), "(imported)");
}

}  // namespace
}  // namespace brenvik::assets
