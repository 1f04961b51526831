// Wiper separation on a synthetic car: a windscreen leaning back, wiper blades lying on its
// lower part, a pivot cap touching one of them, and pieces that must stay.
#include <gtest/gtest.h>

#include "brenvik/gta5/wipers/wipers.hpp"

namespace brenvik::gta5 {
namespace {

// The glass frame of the windscreen below: centre, across, up the glass, out of the glass.
constexpr Vec3 kCentre = {0, 1.3f, 0.6f};
constexpr Vec3 kAcross = {1, 0, 0};
constexpr Vec3 kUp = {0, 0.6f, -0.8f};
constexpr Vec3 kOut = {0, 0.8f, 0.6f};

Vec3 on_glass(float a, float b, float h) {
  Vec3 p;
  for (int k = 0; k < 3; ++k) p[k] = kCentre[k] + a * kAcross[k] + b * kUp[k] + h * kOut[k];
  return p;
}

void triangle(MeshPrimitive& m, const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  mesh_add_triangle(m, {p0, {0, 1, 0}, 0, 0}, {p1, {0, 1, 0}, 0, 0}, {p2, {0, 1, 0}, 0, 0});
}

// A closed box in glass coordinates: 12 triangles over 8 shared corners.
void box(MeshPrimitive& m, float a0, float a1, float b0, float b1, float h0, float h1) {
  Vec3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = on_glass(i & 1 ? a1 : a0, i & 2 ? b1 : b0, i & 4 ? h1 : h0);
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& f : faces) {
    triangle(m, c[f[0]], c[f[1]], c[f[2]]);
    triangle(m, c[f[0]], c[f[2]], c[f[3]]);
  }
}

// The glass: an 8 x 4 grid of quads, 1.4 m across and 1 m up the glass.
MeshPrimitive windscreen(bool vertical = false) {
  MeshPrimitive m;
  const auto at = [&](int i, int j) {
    const float a = -0.7f + 1.4f * i / 8, b = -0.5f + 1.0f * j / 4;
    return vertical ? Vec3{a, 1.3f + b, 0.6f} : on_glass(a, b, 0);
  };
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) {
      triangle(m, at(i, j), at(i + 1, j), at(i + 1, j + 1));
      triangle(m, at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  return m;
}

CarNode node(std::string name, std::vector<MeshPrimitive> primitives) {
  return {std::move(name), std::move(primitives), std::nullopt};
}

std::size_t triangle_count(const CarNode& n) {
  std::size_t t = 0;
  if (n.primitives)
    for (const auto& p : *n.primitives) t += p.indices.size() / 3;
  return t;
}

const CarNode& find(const CarModel& m, std::string_view name) {
  for (const auto& n : m.nodes)
    if (n.name == name) return n;
  throw std::runtime_error("no node");
}

TEST(Wipers, BladesAndTheirCapAreRemoved) {
  CarModel model;
  model.materials.push_back(CarMaterial{});
  model.nodes.push_back(node("windscreen", {windscreen()}));

  MeshPrimitive panels;
  box(panels, -0.8f, 0.8f, -1.4f, -0.6f, -0.1f, -0.05f);     // bonnet: wider than the glass
  box(panels, -0.6f, -0.05f, -0.41f, -0.39f, 0.01f, 0.03f);  // left blade, 0.55 m
  box(panels, -0.07f, -0.02f, -0.38f, -0.33f, 0.0f, 0.05f);  // pivot cap within 3 cm of it
  box(panels, 0.30f, 0.35f, 0.0f, 0.05f, 0.0f, 0.05f);       // a small piece far from the blades
  box(panels, -0.5f, 0.51f, -0.3f, -0.28f, 0.01f, 0.03f);    // 1.01 m long: no wiper
  box(panels, -0.6f, -0.1f, -0.2f, -0.18f, -0.031f, -0.011f);  // 3.1 cm behind the glass
  box(panels, 0.1f, 0.6f, -0.76f, -0.45f, 0.01f, 0.03f);     // reaches 26 cm below the lower edge
  box(panels, 0.1f, 0.6f, 0.1f, 0.12f, 0.01f, 0.03f);        // above 60 % of the glass height
  MeshPrimitive blade;
  box(blade, 0.05f, 0.6f, -0.41f, -0.39f, 0.01f, 0.03f);     // right blade, alone in its primitive
  model.nodes.push_back(node("body", {panels, blade}));

  MeshPrimitive cabin_blade;
  box(cabin_blade, -0.3f, 0.3f, -0.45f, -0.43f, 0.0f, 0.02f);
  model.nodes.push_back(node("cabin", {cabin_blade}));

  // The coarser level has no windscreen; the coarsest one's glass stands upright.
  MeshPrimitive lod1_blade;
  box(lod1_blade, -0.6f, -0.05f, -0.41f, -0.39f, 0.01f, 0.03f);
  model.nodes.push_back(node("lod1_body", {lod1_blade}));
  model.nodes.push_back(node("lod2_windscreen", {windscreen(true)}));
  model.nodes.push_back(node("lod2_body", {lod1_blade}));

  EXPECT_EQ(split_wipers(model), 48u);
  const CarNode& body = find(model, "body");
  ASSERT_TRUE(body.primitives);
  ASSERT_EQ(body.primitives->size(), 1u);  // the right blade's primitive went whole
  EXPECT_EQ(triangle_count(body), 6u * 12);
  EXPECT_FALSE(find(model, "cabin").primitives);  // emptied: the node stays without a mesh
  EXPECT_EQ(triangle_count(find(model, "lod1_body")), 12u);
  EXPECT_EQ(triangle_count(find(model, "lod2_body")), 12u);
  EXPECT_EQ(triangle_count(find(model, "windscreen")), 64u);
  EXPECT_TRUE(car_model_is_consistent(model));
  // Nothing is left to find.
  EXPECT_EQ(split_wipers(model), 0u);
}

TEST(Wipers, SmallPiecesAloneStay) {
  CarModel model;
  model.nodes.push_back(node("windscreen", {windscreen()}));
  MeshPrimitive parts;
  box(parts, -0.6f, -0.41f, -0.41f, -0.39f, 0.01f, 0.03f);  // 0.19 m: small, and no wiper near
  model.nodes.push_back(node("body", {parts}));
  EXPECT_EQ(split_wipers(model), 0u);
  EXPECT_EQ(triangle_count(find(model, "body")), 12u);
}

TEST(Wipers, NodeLookupAndTriangles) {
  std::vector<CarNode> nodes;
  nodes.push_back({"body", std::nullopt, std::nullopt});
  MeshPrimitive p;
  triangle(p, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  p.indices.push_back(0);  // a trailing index is no triangle
  nodes.push_back(node("body", {MeshPrimitive{}, p}));
  EXPECT_FALSE(collect_node_triangles(nodes, "Body"));
  const auto found = collect_node_triangles(nodes, "body");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->triangles.size(), 1u);
  EXPECT_EQ(found->refs[0], (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
  EXPECT_EQ(found->triangles[0][3], 1.0);
}

}  // namespace
}  // namespace brenvik::gta5
