// The main and lod1_ mesh nodes: each level's triangle budget shared among the parts by size,
// each part simplified to its share, then regrouped into one primitive per material.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "brenvik/core/num.hpp"
#include "brenvik/gta5/simplify/simplify.hpp"
#include "convert/stages.hpp"

namespace brenvik::gta5 {
namespace {

struct Level {
  std::uint64_t budget;
  std::string_view prefix;
  std::uint64_t minimum;
  float target_error;
  float normal_weight;
};

// The underscore must follow the label directly, as make_material writes it: "Paint_none" matches
// "Paint", "Painted_none" does not. The size test keeps the index within the name.
bool named(const CarMaterial& m, std::initializer_list<std::string_view> labels) {
  return std::any_of(labels.begin(), labels.end(), [&](std::string_view label) {
    return m.name.size() > label.size() && m.name.starts_with(label) && m.name[label.size()] == '_';
  });
}

}  // namespace

void mirror_piece_uvs(MeshPrimitive& primitive) {
  const std::size_t count = primitive.positions.size();
  std::vector<std::uint32_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&](std::uint32_t v) {
    while (parent[v] != v) {
      // Points each visited vertex at its grandparent, which shortens the chain for later lookups.
      parent[v] = parent[parent[v]];
      v = parent[v];
    }
    return v;
  };
  const auto join = [&](std::uint32_t a, std::uint32_t b) { parent[root(a)] = root(b); };
  const auto& idx = primitive.indices;
  for (std::size_t t = 0; t + 3 <= idx.size(); t += 3) {
    join(idx[t], idx[t + 1]);
    join(idx[t], idx[t + 2]);
  }
  std::vector<std::optional<Vec2>> range(count);  // (low, high) of u per piece root
  // Runs after all the joins, since a range is stored under its piece's final root.
  for (std::uint32_t v = 0; v < count; ++v) {
    const float u = primitive.uvs[v][0];
    auto& r = range[root(v)];
    if (!r) r = Vec2{u, u};
    else r = Vec2{core::fmin((*r)[0], u), core::fmax((*r)[1], u)};
  }
  // Built apart because corner still reads the old primitive until the last triangle is added.
  MeshPrimitive rebuilt;
  rebuilt.material = primitive.material;
  const auto corner = [&](std::uint32_t v) {
    const Vec2& r = *range[root(v)];
    return MeshVertex{primitive.positions[v], primitive.normals[v], (r[1] + r[0]) - primitive.uvs[v][0], primitive.uvs[v][1]};
  };
  for (std::size_t t = 0; t + 3 <= idx.size(); t += 3)
    mesh_add_triangle(rebuilt, corner(idx[t]), corner(idx[t + 1]), corner(idx[t + 2]));
  primitive = std::move(rebuilt);
}

std::pair<std::uint64_t, std::uint64_t> build_lod_nodes(CarConverter& c, const Assembly& assembly) {
  std::vector<float> weights;
  // Indexed by material number, so assemble_parts must have made all the materials by now.
  for (const CarMaterial& m : c.materials) weights.push_back(named(m, {"Paint", "Trim", "Chrome", "Glass"}) ? 4.0f : 1.0f);
  const auto weight = [&](std::uint64_t m) { return weights.at(m); };
  const std::array<Level, 2> levels = {{{c.options->triangle_budget, "", 64, 0.03f, 1.0f},
                                        {c.options->lod1_triangle_budget, "lod1_", 12, 0.08f, 0.5f}}};
  std::array<std::uint64_t, 2> counts{};
  for (std::size_t l = 0; l < levels.size(); ++l) {
    const Level& level = levels[l];
    const float total = assembly.triangles == 0 ? 1.0f : static_cast<float>(assembly.triangles);
    const float ratio = core::fmin(static_cast<float>(level.budget) / total, 1.0f);
    for (const auto& [name, mesh] : assembly.parts) {
      const std::uint64_t n = mesh.indices.size() / 3;
      // A part gets its proportional share, but at least the level's minimum, or all its triangles
      // if it has fewer. At a ratio of 0.5 in the main level, 1000 triangles become 500, 100
      // become 64 rather than 50, and 30 stay 30. Small parts can thus push the sum above the
      // budget.
      const std::uint64_t target =
          std::max(std::min(n, level.minimum), core::saturate_cast<std::uint64_t>(static_cast<float>(n) * ratio));
      const SimplifiedMesh simple = simplify_mesh(mesh, target, level.target_error, level.normal_weight, weight);
      // A part simplified to nothing gets no node; for a tyre in the main level, check_four_tyres
      // then fails the car.
      if (simple.indices.empty()) continue;
      counts[l] += simple.indices.size() / 3;
      std::vector<MeshPrimitive> primitives;
      for (std::size_t t = 0; t + 3 <= simple.indices.size(); t += 3) {
        // Works because simplify_mesh keeps the input's vertex numbering, so the old per-vertex
        // materials still apply. The first corner speaks for the triangle.
        const std::uint64_t material = mesh.materials.at(simple.indices[t]);
        auto it = std::find_if(primitives.begin(), primitives.end(), [&](const MeshPrimitive& p) { return p.material == material; });
        if (it == primitives.end()) {
          primitives.emplace_back();
          primitives.back().material = material;
          it = primitives.end() - 1;
        }
        const auto corner = [&](std::uint32_t v) {
          return MeshVertex{simple.positions.at(v), simple.normals.at(v), simple.uvs.at(v)[0], simple.uvs.at(v)[1]};
        };
        mesh_add_triangle(*it, corner(simple.indices[t]), corner(simple.indices[t + 1]), corner(simple.indices[t + 2]));
      }
      if (c.options->mirror)
        for (MeshPrimitive& p : primitives)
          if (named(c.materials.at(p.material), {"Badge", "Plate"})) mirror_piece_uvs(p);
      c.nodes.push_back({std::string(level.prefix) + name, std::move(primitives), std::nullopt});
    }
  }
  return {counts[0], counts[1]};
}

// Names must match exactly, so a "lod1_" tyre does not count, nor does a tyre node whose
// primitives have no indices.
core::Result<void> check_four_tyres(const std::vector<CarNode>& nodes) {
  for (const char* tyre : {"tyre_fl", "tyre_fr", "tyre_rl", "tyre_rr"}) {
    const bool present = std::any_of(nodes.begin(), nodes.end(), [&](const CarNode& n) {
      return n.name == tyre && n.primitives &&
             std::any_of(n.primitives->begin(), n.primitives->end(), [](const MeshPrimitive& p) { return !p.indices.empty(); });
    });
    if (!present)
      return core::fail("no {} node: every vehicle needs the four tyres tyre_fl, tyre_fr, tyre_rl, tyre_rr (or wheel_*)", tyre);
  }
  return {};
}

}  // namespace brenvik::gta5
