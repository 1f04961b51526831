#pragma once
// Actor meshes: soft-skinned meshes ("AN_soft", parts of segmented VIF streams with index lists)
// and rigid meshes ("AN_hard", parts of one VIF stream whose strips close triangles).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using MeshTriangle = std::array<std::uint32_t, 3>;

struct SoftVertex {
  // Word k of the vertex's V4-32 element with its low 8 bits cleared, read as an f32; 0 for
  // weights the vertex does not have.
  std::array<float, 4> weights{};
  std::array<std::int16_t, 2> uv{};
  std::array<std::uint8_t, 4> joints{};  // (word >> 2) & 0x3F per weight
  std::array<std::int16_t, 3> position{};
  std::array<std::uint8_t, 4> normal{};
};

struct SoftMeshPart {
  std::string name;
  std::vector<SoftVertex> vertices;
  std::vector<MeshTriangle> triangles;
  std::uint16_t texture = 0;
  float scalar = 0;
};

struct SoftMesh {
  std::string name;
  std::vector<SoftMeshPart> parts;
};

struct RigidVertex {
  std::array<std::int16_t, 2> uv{};
  std::array<std::int16_t, 4> position{};  // x, y, z, w
  std::array<std::int8_t, 3> normal{};     // bit 0 of z also marks a vertex that closes a triangle
  std::uint8_t extra = 0;                  // the V4-8 element's fourth byte >> 2
};

struct RigidMeshPart {
  std::string name;
  std::vector<RigidVertex> vertices;
  std::vector<MeshTriangle> triangles;
  std::uint64_t header_value = 0;
  std::uint16_t texture = 0;
  float scalar = 0;
};

struct RigidMesh {
  std::string name;
  std::vector<RigidMeshPart> parts;
};

core::Result<SoftMesh> read_soft_mesh(std::span<const std::uint8_t> data, std::uint32_t name_offset);
core::Result<RigidMesh> read_rigid_mesh(std::span<const std::uint8_t> data, std::uint32_t name_offset);

// The payloads of the sub-chunks in data[0, end), each of which must carry `tag`.
core::Result<std::vector<std::span<const std::uint8_t>>> split_actor_subchunks(std::span<const std::uint8_t> data,
                                                                                std::size_t end,
                                                                                std::array<std::uint8_t, 4> tag);

// "n.tim" with n a decimal number from 0 to 65535, optionally after a "+".
core::Result<std::uint16_t> parse_texture_reference(std::string_view text);

}  // namespace brenvik::assets
