
/*
 * Reads a rigid mesh chunk by splitting it into hsm payloads, each of which becomes one part.
 * read_hsm walks the payload's VIF codes and collects the position, normal and uv streams in
 * whatever order they come. Once all three are present it appends their vertices, turns that batch
 * into triangles and starts afresh. Triangle indices count through the whole part, but a strip
 * stays within its batch.
 */
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "anim/field_text.hpp"
#include "brenvik/assets/bnt/actor/mesh.hpp"
#include "bnt/actor/unpack_stream.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

namespace {

constexpr std::size_t hsm_header_size = 64;

RigidVertex rigid_vertex(std::span<const std::uint8_t> p, const UnpackStream& uv, const UnpackStream& position,
                         const UnpackStream& normal, std::size_t i) {
  RigidVertex v;
  // The strides follow from the stream formats: two 16-bit values take 4 bytes, four take 8, and
  // four 8-bit values take 4.
  for (std::size_t k = 0; k < 2; ++k) v.uv[k] = load_le<std::int16_t>(p.data() + uv.at + 4 * i + 2 * k);
  for (std::size_t k = 0; k < 4; ++k) v.position[k] = load_le<std::int16_t>(p.data() + position.at + 8 * i + 2 * k);
  for (std::size_t k = 0; k < 3; ++k) v.normal[k] = static_cast<std::int8_t>(p[normal.at + 4 * i + k]);
  // Only the upper six bits of the fourth normal byte are kept: 0xB7 gives 0x2D.
  v.extra = static_cast<std::uint8_t>(p[normal.at + 4 * i + 3] >> 2);
  return v;
}

glm::vec3 position_of(const RigidVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
glm::vec3 normal_of(const RigidVertex& v) {
  return glm::vec3(v.normal[0], v.normal[1], v.normal[2]) / 127.0f;
}
bool same_position(const RigidVertex& a, const RigidVertex& b) {
  return a.position[0] == b.position[0] && a.position[1] == b.position[1] && a.position[2] == b.position[2];
}

// A batch is a triangle strip: each vertex from the third on whose normal's z byte has bit 0 set
// closes a triangle with the two before it, wound to face along the summed normals.
void add_strip_triangles(std::size_t first, RigidMeshPart& part) {
  const auto& v = part.vertices;
  // Starting at first + 2 keeps k - 2 inside this batch; with fewer than three new vertices the
  // loop doesn't run.
  for (std::size_t k = first + 2; k < v.size(); ++k) {
    // The flag shares its byte with the normal's z: -127 (0x81) closes a triangle, -128 (0x80)
    // does not.
    if ((v[k].normal[2] & 1) == 0) continue;
    const RigidVertex& a = v[k - 2];
    const RigidVertex& b = v[k - 1];
    const RigidVertex& c = v[k];
    if (same_position(a, b) || same_position(a, c) || same_position(b, c)) continue;
    const glm::vec3 p0 = position_of(a);
    const glm::vec3 face = glm::cross(position_of(b) - p0, position_of(c) - p0);
    // Catches three different points on one line, such as x = 0, 10 and 20 with equal y and z:
    // their cross product is zero and gives no facing.
    if (glm::dot(face, face) == 0.0f) continue;
    const glm::vec3 n = normal_of(a) + normal_of(b) + normal_of(c);
    const auto i = static_cast<std::uint32_t>(k);
    // Swapping the first two corners reverses the winding: for k = 7 the triangle is {6, 5, 7}
    // instead of {5, 6, 7}. A dot product of exactly zero keeps the strip order.
    if (glm::dot(face, n) < 0.0f)
      part.triangles.push_back({i - 1, i - 2, i});
    else
      part.triangles.push_back({i - 2, i - 1, i});
  }
}

core::Result<RigidMeshPart> read_hsm(std::span<const std::uint8_t> p) {
  if (p.size() < hsm_header_size) return core::fail("hsm too small");
  RigidMeshPart part;
  part.texture = BRENVIK_TRY(parse_texture_reference(field_text(p.first(16))));
  part.header_value = load_le<std::uint64_t>(p.data() + 16);
  part.scalar = load_le<float>(p.data() + 24);
  const std::uint64_t stream_size = load_le<std::uint32_t>(p.data() + 28);
  part.name = field_text(p.subspan(32, 32));
  if (hsm_header_size + stream_size > p.size()) return core::fail("hsm stream overruns");

  const auto codes = BRENVIK_TRY(walk_vif_codes(p, hsm_header_size, hsm_header_size + stream_size));
  UnpackStream position, normal, uv;
  for (const VifCode& code : codes) {
    if (code.command < kVifUnpack) continue;
    switch (code.command) {
      case unpack_v4_16: position = unpack_stream(code); break;
      case unpack_v4_8: normal = unpack_stream(code); break;
      case unpack_v2_16: uv = unpack_stream(code); break;
      default: return core::fail("unexpected UNPACK {:#x} in rigid mesh", code.command);
    }
    if (!position.seen() || !normal.seen() || !uv.seen()) continue;
    // One index i addresses all three streams in rigid_vertex, so their lengths have to agree.
    if (position.count != normal.count || position.count != uv.count)
      return core::fail("rigid stream lengths differ");
    const std::size_t first = part.vertices.size();
    for (std::size_t i = 0; i < position.count; ++i)
      part.vertices.push_back(rigid_vertex(p, uv, position, normal, i));
    add_strip_triangles(first, part);
    // Without this reset, the next single UNPACK would complete a batch with two stale streams.
    position = normal = uv = {};
  }
  return part;
}

}  // namespace

core::Result<RigidMesh> read_rigid_mesh(std::span<const std::uint8_t> data, std::uint32_t name_offset) {
  if (name_offset > data.size()) return core::fail("AN_hard name offset out of range");
  const auto payloads = BRENVIK_TRY(split_actor_subchunks(data, name_offset, {'h', 's', 'm', 0}));
  RigidMesh mesh;
  mesh.parts.reserve(payloads.size());
  for (const auto payload : payloads) mesh.parts.push_back(BRENVIK_TRY(read_hsm(payload)));
  mesh.name = field_text(data.subspan(name_offset));
  return mesh;
}

}  // namespace brenvik::assets
