// Simplification properties on procedural meshes: valid indices, counts near the budget, the
// material groups kept and in order, kept vertices moved along their surface with their normals
// and uvs updated, and results held against meshoptimizer's plain simplifier.
#include <algorithm>
#include <cmath>
#include <set>

#include <meshoptimizer.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/gta5/simplify/simplify.hpp"

namespace brenvik::gta5 {
namespace {

// A side x side grid of quads on the plane y = 0; the left half is material 0, the right half
// material 1 (vertices on the seam exist once per material).
PartMesh grid(int side, bool two_materials = true) {
  PartMesh m;
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) {
      const std::uint64_t material = two_materials && x >= side / 2 ? 1 : 0;
      const auto corner = [&](int cx, int cz) {
        mesh_add_vertex(m, {static_cast<float>(cx), 0, static_cast<float>(cz)}, {0, 2, 0},
                        static_cast<float>(cx) / side, static_cast<float>(cz) / side, material);
      };
      corner(x, z), corner(x, z + 1), corner(x + 1, z);
      corner(x + 1, z), corner(x, z + 1), corner(x + 1, z + 1);
    }
  return m;
}

std::size_t triangles_of(const SimplifiedMesh& s, const PartMesh& m, std::uint64_t material) {
  std::size_t n = 0;
  for (std::size_t t = 0; t < s.indices.size() / 3; ++t) n += m.materials[s.indices[3 * t]] == material;
  return n;
}

// Valid indices, and every vertex still where a grid vertex can be: on the plane y = 0 inside
// the grid, its uv its place over the side (the grid's uvs are linear, so an updated uv is
// that of the vertex's new place) and its normal the plane's.
void expect_valid(const SimplifiedMesh& s, const PartMesh& m, int side) {
  EXPECT_EQ(s.indices.size() % 3, 0u);
  for (const auto i : s.indices) ASSERT_LT(i, m.positions.size());
  ASSERT_EQ(s.positions.size(), m.positions.size());
  ASSERT_EQ(s.uvs.size(), m.uvs.size());
  ASSERT_EQ(s.normals.size(), m.normals.size());
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    const Vec3& p = s.positions[i];
    EXPECT_NEAR(p[1], 0.0f, 1e-5f) << i;
    EXPECT_TRUE(p[0] >= -1e-4f && p[0] <= side + 1e-4f && p[2] >= -1e-4f && p[2] <= side + 1e-4f) << i;
    EXPECT_NEAR(s.uvs[i][0], p[0] / side, 1e-4f) << i;
    EXPECT_NEAR(s.uvs[i][1], p[2] / side, 1e-4f) << i;
    EXPECT_NEAR(s.normals[i][1], 1.0f, 1e-5f) << i;
  }
}

const auto kEven = [](std::uint64_t) { return 1.0f; };

TEST(Simplify, BudgetMetKeepsEverything) {
  PartMesh m = grid(4);
  m.indices.push_back(0);  // a trailing index survives this path
  const auto s = simplify_mesh(m, 1000, 0.01f, 1.0f, kEven);
  EXPECT_EQ(s.indices, m.indices);
  EXPECT_EQ(s.normals[0], (Vec3{0, 1, 0}));  // renormalised from (0, 2, 0)
  EXPECT_TRUE(simplify_mesh(PartMesh{}, 0, 0.01f, 1.0f, kEven).indices.empty());
}

TEST(Simplify, CountsNearTheBudgetWithGroupsInOrder) {
  const PartMesh m = grid(32);  // 2048 triangles, 1024 per material
  for (const std::uint64_t budget : {1024u, 400u, 100u}) {
    const auto s = simplify_mesh(m, budget, 1.0f, 1.0f, kEven);
    expect_valid(s, m, 32);
    const std::size_t total = s.indices.size() / 3;
    EXPECT_LE(total, budget + budget / 10 + 8) << budget;
    EXPECT_GE(total, budget / 2) << budget;
    // Both materials are still there, material 0's group first.
    EXPECT_GT(triangles_of(s, m, 0), 0u);
    EXPECT_GT(triangles_of(s, m, 1), 0u);
    const std::size_t first = triangles_of(s, m, 0);
    for (std::size_t t = 0; t < total; ++t) EXPECT_EQ(m.materials[s.indices[3 * t]], t < first ? 0u : 1u);
  }
}

TEST(Simplify, WeightsShareTheBudget) {
  const PartMesh m = grid(32);
  // Material 0 weighs so much that its share is whole: its triangles stay as they were.
  const auto s = simplify_mesh(m, 1024 + 256, 1.0f, 1.0f, [](std::uint64_t k) { return k == 0 ? 1000.0f : 1.0f; });
  ASSERT_GE(s.indices.size(), 3u * 1024);
  const std::vector<std::uint32_t> group0(m.indices.begin(), m.indices.begin() + 6 * 16);
  EXPECT_EQ(std::vector<std::uint32_t>(s.indices.begin(), s.indices.begin() + 6 * 16), group0);
  EXPECT_EQ(triangles_of(s, m, 0), 1024u);
  EXPECT_LE(triangles_of(s, m, 1), 256u + 32);

  // A weight of 0 simplifies that group toward 4 triangles.
  const auto z = simplify_mesh(m, 1024, 1.0f, 1.0f, [](std::uint64_t k) { return k == 0 ? 0.0f : 1.0f; });
  expect_valid(z, m, 32);
  EXPECT_LE(triangles_of(z, m, 0), 4u);
  EXPECT_GT(triangles_of(z, m, 0), 0u);
}

TEST(Simplify, BudgetZeroKeepsAFewPerGroup) {
  const PartMesh m = grid(16);
  const auto s = simplify_mesh(m, 0, 1.0f, 1.0f, kEven);
  expect_valid(s, m, 16);
  EXPECT_GT(triangles_of(s, m, 0), 0u);
  EXPECT_LE(triangles_of(s, m, 0), 4u);
  EXPECT_GT(triangles_of(s, m, 1), 0u);
  EXPECT_LE(triangles_of(s, m, 1), 4u);

  // Groups of four triangles or fewer are never simplified; the result is ordered by group.
  const PartMesh tiny = grid(2);  // 8 triangles, 4 per material, interleaved row by row
  std::vector<std::uint32_t> regrouped;
  for (const std::uint64_t material : {0u, 1u})
    for (std::size_t t = 0; t < 8; ++t)
      if (tiny.materials[tiny.indices[3 * t]] == material)
        regrouped.insert(regrouped.end(), tiny.indices.begin() + 3 * t, tiny.indices.begin() + 3 * t + 3);
  EXPECT_NE(regrouped, tiny.indices);
  EXPECT_EQ(simplify_mesh(tiny, 1, 1.0f, 1.0f, kEven).indices, regrouped);
}

TEST(Simplify, CurvedSurfaceWithZeroNormals) {
  // A bumpy single-material sheet; vertex 0's normal has no length and comes back as it was.
  PartMesh m;
  const int side = 24;
  const auto h = [](int x, int z) { return 0.3f * std::sin(x * 0.5f) * std::cos(z * 0.4f); };
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) {
      const auto corner = [&](int cx, int cz) {
        const bool origin = cx == 0 && cz == 0;
        mesh_add_vertex(m, {static_cast<float>(cx), h(cx, cz), static_cast<float>(cz)},
                        origin ? Vec3{0, 0, 0} : Vec3{0.1f, 1, 0}, 0, 0, 7);
      };
      corner(x, z), corner(x, z + 1), corner(x + 1, z);
      corner(x + 1, z), corner(x, z + 1), corner(x + 1, z + 1);
    }
  const auto s = simplify_mesh(m, 300, 0.05f, 1.0f, kEven);
  EXPECT_EQ(s.normals[0], (Vec3{0, 0, 0}));
  EXPECT_LT(s.indices.size() / 3, m.indices.size() / 3);
  for (const auto i : s.indices) ASSERT_LT(i, m.positions.size());
  // With a tight error the simplifier stops early: more than the share survives.
  const auto tight = simplify_mesh(m, 300, 1e-6f, 1.0f, kEven);
  EXPECT_GT(tight.indices.size() / 3, 300u);
}

// A bumpy single-material sheet, side x side quads, with uvs linear in x and z and each
// vertex's normal given by `normal`.
template <typename Normal>
PartMesh bumpy_sheet(int side, Normal normal) {
  PartMesh m;
  const auto h = [](int x, int z) { return 0.3f * std::sin(x * 0.5f) * std::cos(z * 0.4f); };
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) {
      const auto corner = [&](int cx, int cz) {
        mesh_add_vertex(m, {static_cast<float>(cx), h(cx, cz), static_cast<float>(cz)}, normal(cx, cz),
                        static_cast<float>(cx) / side, static_cast<float>(cz) / side, 3);
      };
      corner(x, z), corner(x, z + 1), corner(x + 1, z);
      corner(x + 1, z), corner(x, z + 1), corner(x + 1, z + 1);
    }
  return m;
}

const auto kUpright = [](int, int) { return Vec3{0, 1, 0}; };

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance from p to the triangle abc (the closest point by the triangle's regions).
float point_triangle_distance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  const auto at = [&](float v, float w) {
    const Vec3 q = {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w};
    return std::sqrt(dot(sub(p, q), sub(p, q)));
  };
  if (d1 <= 0 && d2 <= 0) return at(0, 0);
  const Vec3 bp = sub(p, b);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return at(1, 0);
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  const Vec3 cp = sub(p, c);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return at(0, 1);
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  const float denominator = 1 / (va + vb + vc);
  return at(vb * denominator, vc * denominator);
}

// How far the simplified surface strays from the input: the largest distance of an input vertex
// to its nearest kept triangle.
float deviation(const PartMesh& m, const std::vector<Vec3>& positions, const std::vector<std::uint32_t>& indices) {
  float worst = 0;
  for (const Vec3& p : m.positions) {
    float nearest = INFINITY;
    for (std::size_t t = 0; t + 3 <= indices.size(); t += 3)
      nearest = std::min(nearest, point_triangle_distance(p, positions[indices[t]], positions[indices[t + 1]],
                                                          positions[indices[t + 2]]));
    worst = std::max(worst, nearest);
  }
  return worst;
}

// meshoptimizer's plain simplifier over the whole (single-material) mesh: vertices stay put.
std::vector<std::uint32_t> plain_simplify(const PartMesh& m, std::uint64_t budget, float target_error) {
  std::vector<std::uint32_t> kept(m.indices.size());
  kept.resize(meshopt_simplify(kept.data(), m.indices.data(), m.indices.size(), m.positions[0].data(),
                               m.positions.size(), sizeof(Vec3), budget * 3, target_error, 0, nullptr));
  return kept;
}

TEST(Simplify, KeptVerticesMoveAlongTheSurfaceAndTakeTheirNormalsAndUvsAlong) {
  const int side = 24;
  const PartMesh m = bumpy_sheet(side, kUpright);
  const auto s = simplify_mesh(m, 150, 0.05f, 1.0f, kEven);
  ASSERT_GT(s.indices.size(), 0u);
  ASSERT_EQ(s.positions.size(), m.positions.size());
  std::size_t moved = 0;
  for (const auto i : std::set<std::uint32_t>(s.indices.begin(), s.indices.end())) {
    const Vec3& p = s.positions[i];
    moved += p != m.positions[i];
    // The uvs are linear in x and z, so the updated uv is the one of the vertex's new place.
    EXPECT_NEAR(s.uvs[i][0], p[0] / side, 1e-3f) << i;
    EXPECT_NEAR(s.uvs[i][1], p[2] / side, 1e-3f) << i;
    EXPECT_NEAR(dot(s.normals[i], s.normals[i]), 1.0f, 1e-5f) << i;
  }
  EXPECT_GT(moved, 0u);
  // Unreferenced vertices are left as they were.
  const std::set<std::uint32_t> kept(s.indices.begin(), s.indices.end());
  for (std::size_t i = 0; i < m.positions.size(); ++i)
    if (!kept.count(static_cast<std::uint32_t>(i))) {
      EXPECT_EQ(s.positions[i], m.positions[i]) << i;
    }
}

TEST(Simplify, TheNormalWeightEntersTheError) {
  // Smooth shading of a dome over the bumps: the normals change across the whole sheet.
  const int side = 24;
  const PartMesh m = bumpy_sheet(side, [&](int x, int z) {
    const Vec3 n = {static_cast<float>(x - side / 2), static_cast<float>(side) / 2, static_cast<float>(z - side / 2)};
    const float inverse = 1 / std::sqrt(dot(n, n));
    return Vec3{n[0] * inverse, n[1] * inverse, n[2] * inverse};
  });
  // Under an error bound the simplifier stops sooner the more the normals weigh.
  const auto light = simplify_mesh(m, 50, 0.02f, 0.0f, kEven);
  const auto heavy = simplify_mesh(m, 50, 0.02f, 4.0f, kEven);
  EXPECT_GT(heavy.indices.size(), light.indices.size() + 30);
  // With a budget that the error bound does not hold up, the weight chooses other vertices.
  const auto a = simplify_mesh(m, 200, 1.0f, 0.0f, kEven);
  const auto b = simplify_mesh(m, 200, 1.0f, 4.0f, kEven);
  EXPECT_NE(a.indices, b.indices);
}

TEST(Simplify, HeldAgainstThePlainSimplifier) {
  const PartMesh m = bumpy_sheet(24, kUpright);  // 1152 triangles
  for (const std::uint64_t budget : {600u, 300u, 100u})
    for (const float normal_weight : {0.0f, 1.0f}) {
      const std::string label = fmt::format("budget {}, normal weight {}", budget, normal_weight);
      const auto s = simplify_mesh(m, budget, 1.0f, normal_weight, kEven);
      const auto plain = plain_simplify(m, budget, 1.0f);
      const std::size_t count = s.indices.size() / 3, plain_count = plain.size() / 3;
      // Both reach the budget, within the same bounds, and close to each other.
      for (const std::size_t n : {count, plain_count}) {
        EXPECT_LE(n, budget) << label;
        EXPECT_GE(n, budget - budget / 10 - 4) << label;
      }
      EXPECT_LE(std::max(count, plain_count) - std::min(count, plain_count), budget / 20 + 4) << label;
      // Moving the kept vertices strays no further from the input surface than keeping them.
      const float moved = deviation(m, s.positions, s.indices), kept = deviation(m, m.positions, plain);
      EXPECT_LE(moved, kept * 1.25f + 0.01f) << label << ": " << moved << " against " << kept;
    }
}

}  // namespace
}  // namespace brenvik::gta5
