// Simplification properties on procedural meshes: valid indices, counts near the budget, the
// material groups kept and in order, vertices untouched.
#include <cmath>
#include <set>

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

void expect_valid(const SimplifiedMesh& s, const PartMesh& m) {
  EXPECT_EQ(s.indices.size() % 3, 0u);
  for (const auto i : s.indices) ASSERT_LT(i, m.positions.size());
  EXPECT_EQ(s.positions, m.positions);
  EXPECT_EQ(s.uvs, m.uvs);
  ASSERT_EQ(s.normals.size(), m.normals.size());
  for (const auto& n : s.normals) EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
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
    expect_valid(s, m);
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
  expect_valid(z, m);
  EXPECT_LE(triangles_of(z, m, 0), 4u);
  EXPECT_GT(triangles_of(z, m, 0), 0u);
}

TEST(Simplify, BudgetZeroKeepsAFewPerGroup) {
  const PartMesh m = grid(16);
  const auto s = simplify_mesh(m, 0, 1.0f, 1.0f, kEven);
  expect_valid(s, m);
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

}  // namespace
}  // namespace brenvik::gta5
