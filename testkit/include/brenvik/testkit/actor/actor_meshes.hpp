#pragma once
// Writers of actor meshes: soft-skinned "AN_soft" chunks of "mt0" parts (segments of VIF UNPACK
// batches with index lists) and rigid "AN_hard" chunks of "hsm" parts (one VIF stream of strip
// batches).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/testkit/actor/actor_chunks.hpp"
#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

// A VIF code followed by its data, padded to whole words.
void write_vif_code(ByteWriter& out, std::uint8_t command, std::uint8_t num, std::span<const std::uint8_t> data = {},
                    std::uint16_t immediate = 0);

struct SoftVertexSpec {
  std::vector<std::pair<std::uint8_t, float>> weights = {{0, 1.0f}};  // (joint 0 to 63, weight), 1 to 4
  std::array<std::int16_t, 2> uv{};
  std::array<std::int16_t, 3> position{};
  std::array<std::uint8_t, 4> normal{};
};

// The vertex's V4-32 element: each weight's f32 bits with the low 8 cleared, its joint in bits
// 2 to 7, and the weight count less one in bits 0 and 1 of the first word.
std::array<std::uint32_t, 4> soft_weight_words(const SoftVertexSpec& vertex);

using IndexEntry = std::array<std::uint8_t, 4>;  // three index bytes and an end flag

struct SoftSegmentSpec {
  // Each batch is written as UNPACKs of uv (V2-16), position (V3-16), normal (V4-8) and then the
  // weights (V4-32), which close it.
  std::vector<std::vector<SoftVertexSpec>> batches;
  std::vector<IndexEntry> index_list;  // written in whole quadwords, padded with zero entries
};

// Index entries of triangles given by part-wide vertex numbers: their low 8 bits, with the end
// flag on the last entry.
std::vector<IndexEntry> index_entries(const std::vector<std::array<std::uint32_t, 3>>& triangles);

struct SoftPartSpec {
  std::string texture = "0.tim";
  float scalar = 0;
  std::string name;
  std::vector<SoftSegmentSpec> segments;
  // The header's triangle count; by default the entries the reader takes (non-zero entries up
  // to each list's end flag).
  std::optional<std::uint32_t> triangle_count;
};

Bytes mt0_payload(const SoftPartSpec& part);

struct RigidVertexSpec {
  std::array<std::int16_t, 2> uv{};
  std::array<std::int16_t, 4> position{};
  std::array<std::int8_t, 3> normal{};  // set bit 0 of z on a vertex that closes a triangle
  std::uint8_t extra = 0;               // 0 to 63
};

struct RigidPartSpec {
  std::string texture = "0.tim";
  std::uint64_t header_value = 0;
  float scalar = 0;
  std::string name;
  // Each batch is written as UNPACKs of position (V4-16), normal (V4-8) and uv (V2-16).
  std::vector<std::vector<RigidVertexSpec>> batches;
};

Bytes hsm_payload(const RigidPartSpec& part);

// A sub-chunk: the 4-byte tag, the payload size, 8 spare bytes and the payload.
Bytes actor_subchunk(std::array<std::uint8_t, 4> tag, const Bytes& payload);

// The parts as sub-chunks, then the mesh name; the chunk value is the name's offset.
ChunkData soft_mesh_chunk(const std::string& name, const std::vector<SoftPartSpec>& parts);
ChunkData rigid_mesh_chunk(const std::string& name, const std::vector<RigidPartSpec>& parts);

}  // namespace brenvik::testkit
