#pragma once
// BNT model files: submodels of meshes stored as PS2 VIF packets, placements of them in instance
// sets, named points, GIM textures, collision and a few opaque chunks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/assets/bnt/chunks.hpp"
#include "brenvik/assets/bnt/tags.hpp"
#include "brenvik/assets/gim/gim.hpp"

namespace brenvik::assets {

// Bit 0 of a normal's z byte closes a strip triangle at this vertex; bit 0 of its x byte picks
// the triangle's winding when the packet's winding word is negative.
struct BntVertex {
  std::array<std::int16_t, 2> uv{};
  std::array<std::int16_t, 3> position{};
  std::array<std::int8_t, 3> normal{};

  bool operator==(const BntVertex&) const = default;
};
static_assert(sizeof(BntVertex) == 14);

struct BntMesh {
  std::vector<BntVertex> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;  // indices from the mesh's first vertex
  std::uint32_t packet_count = 0;
  std::uint16_t header_a = 0;  // imported vehicles: the material id, also the texture chunks' value
  std::int16_t winding = 0;    // the flags word; its sign selects explicit winding
  std::uint16_t header_b = 0;

  bool operator==(const BntMesh&) const = default;
};

struct BntSubmodel {
  std::vector<BntMesh> meshes;
  std::array<std::uint8_t, 16> trailer{};  // byte 0 is the kind
  std::uint8_t kind = 0;
  std::uint32_t number = 0;  // instances name submodels by it
  std::uint32_t flags = 0;
  std::array<float, 4> bounds{};  // sphere centre x, y, z and radius, in vertex units

  bool operator==(const BntSubmodel&) const = default;
};

// A point p of the submodel maps to (p.x sx) row0 + (p.y sy) row1 + (p.z sz) row2 + row3.
struct BntInstance {
  std::array<float, 16> matrix{};  // four rows
  std::array<float, 3> vector_a{};
  std::array<float, 3> scale{};
  std::uint32_t submodel = 0;
  std::uint16_t tail = 0;

  bool operator==(const BntInstance&) const = default;
};

struct BntTexture {
  Gim gim;
  std::uint32_t value = 0;

  bool operator==(const BntTexture&) const = default;
};

template <class Value>
struct BntBlob {
  Value value{};
  std::vector<std::uint8_t> data;

  bool operator==(const BntBlob&) const = default;
};

struct BntModel {
  std::vector<BntSubmodel> submodels;
  std::vector<std::vector<BntInstance>> instance_sets;  // index = set number
  std::vector<BntTag> tags;
  std::vector<BntTexture> textures;
  std::vector<BntBlob<std::uint32_t>> so_ctr;
  std::vector<BntBlob<std::uint16_t>> nrmpng;  // PNG normal maps
  std::optional<BntBlob<std::uint32_t>> collision;
  bool left_hand_drive = false;

  bool operator==(const BntModel&) const = default;
};

inline constexpr std::uint32_t kMaxInstanceSet = 15;

Result<BntModel> parse_bnt_model(std::span<const std::uint8_t> bytes);

// The GIM of a "gim64" chunk, behind the padding that the value's bits 16 to 31 give in quadwords.
Result<BntTexture> read_gim64_chunk(const BntChunk& chunk);

// Mirrors the model's steering parts, cabin and left/right tags for left-hand drive, or back.
// Nothing happens when the model's flag already equals `flag`.
void set_left_hand_drive(BntModel& model, bool flag);

// The first submodel with this number, if any.
const BntSubmodel* find_submodel(const BntModel& model, std::uint32_t number);

// Where an instance places a vertex position (x, y, z of the placed point).
std::array<float, 3> place_vertex(const BntInstance& instance, const std::array<std::int16_t, 3>& p);

}  // namespace brenvik::assets
