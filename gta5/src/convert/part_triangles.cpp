// A drawable's geometry as triangles in car space, each named by the part its bone belongs to.
#include <cmath>
#include <cstring>

#include "brenvik/core/bytes.hpp"
#include "convert/stages.hpp"

namespace brenvik::gta5 {
namespace {

// Each group of four elements is the image of one axis, and elements 12 to 14 are the translation.
Vec3 transform_point(const Mat4& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// Leaves the translation out, since a direction has no place. A scaling matrix changes the length,
// so the caller passes the result through unit.
Vec3 transform_direction(const Mat4& m, const Vec3& n) {
  return {m[0] * n[0] + m[4] * n[1] + m[8] * n[2], m[1] * n[0] + m[5] * n[1] + m[9] * n[2],
          m[2] * n[0] + m[6] * n[1] + m[10] * n[2]};
}

// The vector at length 1, or nothing when its length is zero or not finite.
std::optional<Vec3> unit(const Vec3& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  return Vec3{v[0] / length, v[1] / length, v[2] / length};
}

// Bytes of element `element` of a vertex: its offset is the size of the present elements before it.
const std::uint8_t* element_bytes(const Geometry& g, std::uint64_t vertex, unsigned element, std::uint64_t size) {
  const VertexDeclaration& d = g.declaration;
  std::uint64_t offset = 0;
  for (unsigned j = 0; j < element; ++j)
    if ((d.element_mask >> j) & 1) offset += vertex_type_size((d.types >> (4 * j)) & 0xF);
  const std::uint64_t available = g.vertices.size();
  // Bounds the vertex number by division before it is multiplied, so vertex * stride cannot
  // overflow.
  if (d.stride != 0 && vertex > available / d.stride) return nullptr;
  const std::uint64_t start = offset + vertex * d.stride;
  // Subtracting from the available size, after start is known to fit, avoids an overflow in start
  // + size.
  if (start > available || size > available - start) return nullptr;
  return g.vertices.data() + start;
}

float f32_at(const std::uint8_t* p) { return core::load_le<float>(p); }

// The type code selects the reading: two half floats, the first two of four halves, or the first
// two 32-bit floats. An absent element or another code gives 0, 0.
Vec2 read_uv(const Geometry& g, std::uint64_t vertex) {
  if (!((g.declaration.element_mask >> vertex_element::kTexCoord0) & 1)) return {0, 0};
  switch ((g.declaration.types >> (4 * vertex_element::kTexCoord0)) & 0xF) {
    case 1:
      if (const auto* p = element_bytes(g, vertex, vertex_element::kTexCoord0, 4)) {
        return {half_to_f32(core::load_le<std::uint16_t>(p)), half_to_f32(core::load_le<std::uint16_t>(p + 2))};
      }
      return {0, 0};
    case 3: {
      const auto h = read_vertex_half4(g, vertex, vertex_element::kTexCoord0);
      return {h[0], h[1]};
    }
    case 5:
    case 7:
      if (const auto* p = element_bytes(g, vertex, vertex_element::kTexCoord0, 8)) return {f32_at(p), f32_at(p + 4)};
      return {0, 0};
    default: return {0, 0};
  }
}

// The bone of a skinned vertex: the blend slot of the largest weight, through the bone ids.
std::uint64_t skinned_bone(const Geometry& g, std::uint64_t vertex, std::uint64_t model_bone) {
  // Weights {10, 200, 45, 0} with indices {3, 7, 1, 0} select slot 1, so the bone is bone_ids[7].
  // Without blend indices the model's own bone stands.
  const std::uint32_t mask = g.declaration.element_mask;
  if (!((mask >> vertex_element::kBlendIndices) & 1)) return model_bone;
  // Stands in for data past the vertex buffer. As weights it selects slot 3, and as indices it
  // holds 255 in that slot.
  static constexpr std::array<std::uint8_t, 4> kOutside{0, 0, 0, 255};
  // Without a weight element the first slot carries everything.
  std::array<std::uint8_t, 4> weights{255, 0, 0, 0};
  if ((mask >> vertex_element::kBlendWeights) & 1) {
    const auto* p = element_bytes(g, vertex, vertex_element::kBlendWeights, 4);
    weights = kOutside;
    if (p) std::memcpy(weights.data(), p, 4);
  }
  std::array<std::uint8_t, 4> indices = kOutside;
  if (const auto* p = element_bytes(g, vertex, vertex_element::kBlendIndices, 4)) std::memcpy(indices.data(), p, 4);
  std::size_t slot = 0;
  for (std::size_t k = 1; k < 4; ++k)
    if (weights[k] > weights[slot]) slot = k;
  const std::uint8_t index = indices[slot];
  // An index past the bone id list is taken as the bone number itself, which may lie past the
  // skeleton; the caller handles that.
  return index < g.bone_ids.size() ? g.bone_ids[index] : index;
}

// The bone's name chooses the kind of part, but the side letter comes from where the triangle
// lies, not from the name. Wheel bones other than the two front ones count as rear: a Tyre
// triangle of "wheel_lr" on the left is "tyre_rl". Rules run from specific to general, so interior
// material on a front door stays with the door and becomes "cabin" only when no earlier bone rule
// matched.
std::string part_name(std::string_view bone, MaterialClass cls, bool left) {
  const std::string side = left ? "l" : "r";
  if (bone.starts_with("wheel_")) {
    const bool front = bone == "wheel_lf" || bone == "wheel_rf";
    return std::string(cls == MaterialClass::Tyre ? "tyre_" : "rim_") + (front ? "f" : "r") + side;
  }
  if (bone.starts_with("door_") && bone.ends_with("_f")) return "door_f" + side;
  if (bone == "window_lf" || bone == "window_rf") return "door_f" + side;
  if (bone == "window_lr" || bone == "window_rr") return "window_r" + side;
  if (bone == "steeringwheel") return "steering";
  if (bone == "windscreen") return "windscreen";
  if (bone == "boot") return "boot";
  if (bone.starts_with("headlight_")) return "lamp_f" + side;
  if (bone.starts_with("taillight_") || bone.starts_with("brakelight_")) return "lamp_r" + side;
  if (bone.starts_with("siren")) return "lightbar";
  if (bone.starts_with("seat_") || cls == MaterialClass::Interior) return "cabin";
  return "body";
}

}  // namespace

// Works geometry by geometry: transforms every vertex once, then builds triangles from copies of
// those vertices. set_triangle_budget must have run for the car, and calls on the same converter
// draw on one triangles_left. Any failure discards everything collected in the call.
core::Result<CollectedTriangles> collect_part_triangles(CarConverter& c, std::span<const Model> models,
                                                        std::span<const std::uint64_t> shader_table, const Mat4& base,
                                                        std::optional<std::uint64_t> wheel_bone) {
  const bool mirror = c.options->mirror;
  CollectedTriangles out;
  std::vector<PartVertex> vertices;
  std::vector<bool> has_normal;
  for (const Model& model : models) {
    // Bits 8 to 15 of the binding mark a skinned model and bits 24 to 31 hold its bone: 0x05000000
    // is a rigid model on bone 5.
    const bool skinned = ((model.binding >> 8) & 0xFF) != 0;
    const std::uint64_t bone_index = (model.binding >> 24) & 0xFF;
    // Only a rigid model outside the wheels is moved by its bone's matrix, and then by base.
    // Skinned models and wheels use base alone.
    const bool own_matrix = !skinned && !wheel_bone && bone_index < c.bone_world.size();
    const Mat4 matrix = own_matrix ? mat4_mul(c.bone_world[bone_index], base) : base;

    for (const Geometry& g : model.geometries) {
      const bool has_material = g.shader_index < shader_table.size();
      const std::uint64_t material = has_material ? shader_table[g.shader_index] : 0;
      const ShaderMaterial* shader = has_material ? &c.shader_materials[material] : nullptr;
      const MaterialClass cls =
          shader ? classify_shader(shader->shader, shader->diffuse) : classify_shader("", std::nullopt);
      if (cls == MaterialClass::Hidden) continue;

      // The corners are made per vertex: a geometry's vertices are held to the same bound.
      if (g.vertex_count > c.triangle_budget)
        return core::fail("a geometry of {} vertices: more than one per byte of the fragment file and {} more",
                          g.vertex_count, kSpareTriangles);
      // The buffers are shared by all geometries to save allocations, so assign must reset every
      // entry before reuse.
      vertices.assign(g.vertex_count, {});
      // Turns false only where a stored normal has no usable length. A geometry without a normal
      // element keeps 0, 0, 1 on every corner and does not take face normals.
      has_normal.assign(g.vertex_count, true);
      const bool normals = (g.declaration.element_mask >> vertex_element::kNormal) & 1;
      for (std::uint64_t v = 0; v < g.vertex_count; ++v) {
        PartVertex& out_vertex = vertices[v];
        out_vertex.position = transform_point(matrix, read_vertex_element(g, v, vertex_element::kPosition));
        if (normals) {
          const auto n = unit(transform_direction(matrix, read_vertex_element(g, v, vertex_element::kNormal)));
          has_normal[v] = n.has_value();
          out_vertex.normal = n.value_or(Vec3{0, 0, 1});
        } else {
          out_vertex.normal = {0, 0, 1};
        }
        out_vertex.uv = read_uv(g, v);
        // A given wheel bone overrides both the skinning and the model's bone, so all these
        // triangles are named after that wheel.
        out_vertex.bone = wheel_bone ? *wheel_bone : skinned ? skinned_bone(g, v, bone_index) : bone_index;
      }

      // One or two indices left at the end are ignored: seven indices make two triangles.
      for (std::size_t t = 0; t + 3 <= g.indices.size(); t += 3) {
        const std::uint32_t a = g.indices[t], b = g.indices[t + 1], cc = g.indices[t + 2];
        if (a >= g.vertex_count || b >= g.vertex_count || cc >= g.vertex_count)
          return core::fail("index past the vertices");
        const Vec3& p0 = vertices[a].position;
        const Vec3& p1 = vertices[b].position;
        const Vec3& p2 = vertices[cc].position;
        const Vec3 e1{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, e2{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        // Its length is twice the triangle's area and its direction is the face normal for the
        // stored corner order.
        const Vec3 cross{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        // A triangle of no area (repeated indices, or corners that meet) draws nothing: dropped here,
        // before it costs a record, so index data of zeros makes no triangles.
        if (cross[0] == 0.0f && cross[1] == 0.0f && cross[2] == 0.0f) continue;
        // Tested before the decrement, as the unsigned counter would otherwise wrap to a huge
        // budget.
        if (c.triangles_left == 0)
          return core::fail("the models make more than {} triangles, one per byte of the fragment file and {} more",
                            c.triangle_budget, kSpareTriangles);
        --c.triangles_left;
        PartTriangle triangle{has_material ? 1u : 0u, material, {vertices[a], vertices[b], vertices[cc]}};
        // A normal of no length takes the face's normal, so no NaN reaches simplification or the file.
        if (!has_normal[a] || !has_normal[b] || !has_normal[cc]) {
          // A cross product that is not zero can still have no usable length when its squares
          // underflow or overflow, hence the second fallback.
          const Vec3 face = unit(cross).value_or(Vec3{0, 0, 1});
          const std::uint32_t ids[3] = {a, b, cc};
          for (int k = 0; k < 3; ++k)
            if (!has_normal[ids[k]]) triangle.corners[k].normal = face;
        }
        // With mirror off, bone_position negates x on the way to the model frame. Such a flip
        // reverses the winding, and swapping two corners restores it. This has to follow the
        // normal repair above, which pairs ids with corners in their stored order.
        if (!mirror) std::swap(triangle.corners[1], triangle.corners[2]);
        // One corner's bone names the whole triangle, even when the others follow different bones.
        // The swap leaves corner 0 in place, so mirroring does not change the choice.
        const PartVertex& first = triangle.corners[0];
        // A bone past the skeleton counts as "chassis", which part_name turns into "cabin" for
        // interior material and "body" otherwise.
        const std::string bone_name = first.bone < c.bones.size() ? c.bones[first.bone].name : "chassis";
        const float mean_x =
            (triangle.corners[0].position[0] + triangle.corners[1].position[0] + triangle.corners[2].position[0]) / 3.0f;
        // Takes the sign x will have in the model frame, where left is positive. With mirror off,
        // a mean of -0.8 becomes 0.8 and is left; exactly 0 also counts as left.
        const float s = mirror ? mean_x : -mean_x;
        out.emplace_back(part_name(bone_name, cls, s >= 0.0f), triangle);
      }
    }
  }
  return out;
}

// Appends, so several collections can feed one map and a part keeps its triangles in the order
// they were made.
void add_to_part_map(PartMap& parts, CollectedTriangles triangles) {
  for (auto& [name, triangle] : triangles) parts[name].push_back(triangle);
}

// Sets the limit and the remaining count together: a file of 1,000,000 bytes allows 1,065,536
// triangles. triangle_budget then stays fixed for the vertex check and messages while
// triangles_left counts down.
void set_triangle_budget(CarConverter& c, std::uint64_t file_bytes) {
  c.triangle_budget = file_bytes + kSpareTriangles;
  c.triangles_left = c.triangle_budget;
}

}  // namespace brenvik::gta5
