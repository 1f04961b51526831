#pragma once
// Models of world tiles: a chain of sub-models, each a chain of batches of vector-unit UNPACK
// streams (positions, normals or colours with strip flags, texture coordinates), optionally
// ended by an attachment (matrix, collision block, auxiliary block).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/assets/world/chunks.hpp"
#include "brenvik/assets/world/collision.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Mat4 = std::array<float, 16>;  // four columns of four floats

struct TileSubModel {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;                      // vertices of batches in normal mode
  std::vector<std::array<std::uint8_t, 4>> colours;  // vertices of batches in colour mode; A is 0x80
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;  // three per triangle
  // Meaning not known: kept as read, so that a writer can give them back unchanged.
  std::uint16_t word_a = 0;
  std::uint16_t word_b = 0;
  std::uint8_t byte_c = 0;
};

struct AuxDetail {
  std::uint8_t byte1 = 0, byte2 = 0, byte3 = 0;
  float value = 0;  // |f32| - 10
  std::uint32_t word = 0;
  std::uint16_t half = 0;
  std::uint8_t byte15 = 0;  // bit 7 cleared

  // The meaning the simulation's placement reads into these bytes: three signed anchor offsets
  // (cm, along the instance's axes) in bytes 8..14, and a signed byte (-1 = none), a flag byte
  // and a kind byte in bytes 1..3.
  std::array<std::int16_t, 3> anchor_offsets() const {
    return {static_cast<std::int16_t>(word & 0xFFFF), static_cast<std::int16_t>(word >> 16),
            static_cast<std::int16_t>(half)};
  }
  std::int8_t signed_byte() const { return static_cast<std::int8_t>(byte1); }
  std::uint8_t flag_byte() const { return byte2; }
  std::uint8_t kind_byte() const { return byte3; }
};

struct AuxTail {
  bool flag = false;      // bit 7 of byte 15
  std::uint16_t bits = 0;  // bytes 14..16 with bit 15 cleared
  std::uint8_t byte16 = 0, byte17 = 0, byte18 = 0, byte19 = 0;
};

struct AuxBlock {
  std::uint64_t offset = 0;
  std::uint8_t kind = 0;
  std::optional<AuxDetail> detail;
  std::optional<AuxTail> tail;
};

struct ModelAttachment {
  std::optional<Mat4> matrix;
  std::vector<LineSeg> line_segs;
  std::optional<CollisionFaces> hcoll;
  std::optional<CollisionFaces> vcoll;
  std::uint32_t word = 0;
  std::optional<AuxBlock> aux;
};

struct TileModel {
  std::uint32_t id = 0;    // header value >> 2
  std::uint8_t flags = 0;  // header value & 3: bit 0 attachment header, bit 1 aux block
  std::uint64_t offset = 0;
  Vec4 head{};
  std::vector<TileSubModel> sub_models;
  std::optional<ModelAttachment> attachment;
};

inline constexpr std::size_t max_sub_models = 256;
inline constexpr std::size_t max_batches = 4096;

// `buffer` is the whole buffer the chunk lies in: the tile file, or a prop's chunk data.
core::Result<TileModel> parse_tile_model(std::span<const std::uint8_t> buffer, const TileChunk& chunk);
core::Result<ModelAttachment> parse_model_attachment(std::span<const std::uint8_t> buffer, std::uint64_t base,
                                                     std::uint64_t at, std::uint32_t header_value);

// Moves a sub-model by the affine transform of axis columns x, y, z and translation t (the
// fourth components unused); `flip` keeps the winding of a mirroring transform.
TileSubModel place_sub_model(const TileSubModel& sub, const Vec4& x, const Vec4& y, const Vec4& z, const Vec4& t,
                             bool flip);

}  // namespace brenvik::assets
