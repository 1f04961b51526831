// Wiper separation on a synthetic car: a windscreen leaning back, wiper blades lying on its
// lower part, a pivot cap touching one of them, and pieces that must stay.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <glm/geometric.hpp>

#include "brenvik/gta5/wipers/wipers.hpp"
#include "wipers/neighbour_grids.hpp"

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

TEST(Wipers, ABladeOfExactlyOneMetreIsAWiper) {
  // Two triangles sharing the blade's edge: its ends are the farthest corners, apart by exactly
  // 1 m (or a little more), lying 2 cm over the lower glass.
  const auto with_blade = [](float half) {
    CarModel model;
    model.nodes.push_back(node("windscreen", {windscreen()}));
    MeshPrimitive blade;
    const Vec3 a = on_glass(-half, -0.4f, 0.02f), b = on_glass(half, -0.4f, 0.02f);
    triangle(blade, a, b, on_glass(0, -0.38f, 0.02f));
    triangle(blade, b, a, on_glass(0, -0.42f, 0.02f));
    model.nodes.push_back(node("body", {blade}));
    return model;
  };
  CarModel exact = with_blade(0.5f);
  const auto& blade = (*find(exact, "body").primitives)[0].positions;
  ASSERT_EQ(glm::length(glm::dvec3(blade[1][0], blade[1][1], blade[1][2]) - glm::dvec3(blade[0][0], blade[0][1], blade[0][2])),
            1.0);
  EXPECT_EQ(split_wipers(exact), 2u);
  CarModel longer = with_blade(0.5001f);
  EXPECT_EQ(split_wipers(longer), 0u);
}

TEST(WiperGrids, TheNearestGlassPointIsTheScansAnswer) {
  std::mt19937 random(57);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Layout {
    const char* name;
    std::function<GlassPoint(std::size_t)> point;
    std::size_t count;
  };
  const Layout layouts[] = {
      {"scattered", [&](std::size_t) { return GlassPoint{unit(random), unit(random) * 0.5, unit(random)}; }, 3000},
      // Shared vertices repeat a point with other heights: the first in the list is the answer.
      {"repeated", [&](std::size_t i) { return GlassPoint{0.1 * double(i % 7), 0.2 * double(i % 5), double(i)}; }, 700},
      {"a line", [&](std::size_t i) { return GlassPoint{0.001 * double(i), 0.25, double(i)}; }, 2000},
      {"one point", [&](std::size_t i) { return GlassPoint{0.5, -0.5, double(i)}; }, 50},
      {"one not finite", [&](std::size_t i) { return GlassPoint{i == 9 ? nan : unit(random), unit(random), 0}; }, 100},
  };
  for (const auto& layout : layouts) {
    std::vector<GlassPoint> points;
    for (std::size_t i = 0; i < layout.count; ++i) points.push_back(layout.point(i));
    const GlassGrid grid(points);
    std::vector<std::pair<double, double>> queries = {{0, 0}, {5, -7}, {-40, 3}, {0.1, 0.2}, {nan, 0}, {0, INFINITY}};
    for (int q = 0; q < 2000; ++q) queries.emplace_back(unit(random) * 1.5, unit(random) * 1.5);
    for (const auto& [a, b] : queries)
      ASSERT_EQ(&grid.nearest(a, b), &nearest_glass_point_by_scan(points, a, b)) << layout.name << " at " << a << ", " << b;
  }
}

TEST(WiperGrids, TouchingIsTheFullComparisonsAnswer) {
  std::mt19937 random(57);
  std::uniform_real_distribution<double> unit(-0.3, 0.3);
  std::vector<glm::dvec3> wipers;
  for (int i = 0; i < 400; ++i) wipers.emplace_back(unit(random), unit(random), unit(random));
  wipers.emplace_back(std::numeric_limits<double>::quiet_NaN(), 0, 0);
  wipers.emplace_back(INFINITY, 0, 0);
  const TouchGrid grid(wipers);
  std::vector<glm::dvec3> queries = {{INFINITY, 0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0, 0}, {1e300, 0, 0}};
  // Just inside and just outside the touching distance of a wiper vertex, along each axis.
  for (const double d : {0.0299999, 0.03, std::nextafter(0.03, 0.0)})
    for (int k = 0; k < 3; ++k) {
      glm::dvec3 v = wipers[0];
      v[k] += d;
      queries.push_back(v);
    }
  for (int q = 0; q < 5000; ++q) queries.emplace_back(unit(random) * 1.2, unit(random) * 1.2, unit(random) * 1.2);
  int touching = 0;
  for (const auto& v : queries) {
    const bool expected =
        std::any_of(wipers.begin(), wipers.end(), [&](const glm::dvec3& w) { return glm::length(v - w) < TouchGrid::kTouch; });
    touching += expected;
    ASSERT_EQ(grid.touches(v), expected) << v.x << ", " << v.y << ", " << v.z;
  }
  EXPECT_GT(touching, 100);  // both answers are met
}

}  // namespace
}  // namespace brenvik::gta5
