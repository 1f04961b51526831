#pragma once
// Writer of world tile files "bigfiles/{}.big": the chunk stream and the data of every chunk
// kind a tile holds (models with their VIF batches and attachments, instances, props with their
// sub-chunks, proxies, stairs, connections, lights, portals, collision faces, line segments,
// trees, recordings, road blocks, fileEnd). Tests damage the results by editing the bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit::world {

using F3 = std::array<float, 3>;
using F4 = std::array<float, 4>;

// Chunk data and the header value that goes with it.
struct ChunkData {
  Bytes data;
  std::uint32_t value = 0;
};

class TileWriter {
 public:
  // Appends a chunk; returns the offset of its header.
  std::uint64_t chunk(std::string_view tag, const ChunkData& chunk);
  std::uint64_t chunk(std::string_view tag, std::span<const std::uint8_t> data, std::uint32_t value = 0);
  std::uint64_t size() const { return out_.size(); }
  const Bytes& bytes() const { return out_.bytes(); }
  Bytes take() { return out_.take(); }

 private:
  ByteWriter out_;
};

// Models: sub-models of batches of vertices. In normal mode b0..b2 are the signed normal bytes,
// in colour mode the colour; bit 0 of b2 closes a strip triangle at the vertex, bit 0 of b0
// flips its winding.
struct VertexSpec {
  std::int16_t x = 0, y = 0, z = 0;
  std::uint8_t b0 = 0, b1 = 0, b2 = 0;
  std::int16_t u = 0, v = 0;
};

struct BatchSpec {
  std::vector<VertexSpec> vertices;  // at most 255
  bool colour = false;
};

struct SubModelSpec {
  std::vector<BatchSpec> batches;
  std::uint16_t word_a = 0, word_b = 0;  // word_a, word_b, byte_c: meaning not known, written as given
  std::uint8_t byte_c = 0;
};

struct AttachmentSpec {
  bool header = true;  // the block starts with the 16-byte attachment header
  std::optional<std::array<float, 16>> matrix;
  Bytes collision;  // a chunk stream ("hcoll02", "vcoll02", "lineseg"); empty: no collision block
  std::uint32_t word = 0;
  std::optional<Bytes> aux;  // the auxiliary block's bytes
};

struct ModelSpec {
  std::uint32_t id = 0;
  F4 head{};
  std::vector<SubModelSpec> sub_models;
  std::optional<AttachmentSpec> attachment;
};

ChunkData model_chunk(const ModelSpec& spec);
// A strip of triangles (every vertex from the third closes one), normals straight up.
BatchSpec strip_batch(const std::vector<std::array<std::int16_t, 3>>& points);

struct InstanceSpec {
  F4 head{1, 1, 1, 0};
  F3 scale{1, 1, 1};
  F4 axis_x{1, 0, 0, 0}, axis_y{0, 1, 0, 0}, axis_z{0, 0, 1, 0}, translation{0, 0, 0, 1};
  std::uint32_t model = 0xFFFFFFFF;  // the model chunk's header offset (in a prop: the model id)
  std::uint16_t flags = 0;
  std::uint8_t kind = 0;
  std::uint32_t id = 0;
};

ChunkData instances_chunk(const std::vector<InstanceSpec>& instances);

struct ProxySpec {
  std::array<F4, 4> rows{F4{1, 0, 0, 0}, F4{0, 1, 0, 0}, F4{0, 0, 1, 0}, F4{0, 0, 0, 1}};  // w: prop, word, set, enabled
};
ProxySpec proxy(std::uint32_t prop, std::uint32_t set, F3 position, std::uint32_t word = 0, bool enabled = true);
ChunkData proxies_chunk(const std::vector<ProxySpec>& proxies);

struct StairSpec {
  std::array<F3, 4> points{};
  float value = 0;
  float code = 0;
};
ChunkData stairs_chunk(const std::vector<StairSpec>& stairs);
ChunkData connects_chunk(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& connects);

struct LineSegSpec {
  float first = 0, second = 0;
  std::uint32_t word = 0;
};
ChunkData line_segs_chunk(const std::vector<LineSegSpec>& segs);

struct LightSpec {
  F3 params{}, position{};
  float radius = 0;
  F3 direction{};
  float spot = 0;
};
struct LightGridSpec {
  float x = 0, z = 0;
  std::uint32_t width = 0, height = 0;
  Bytes cells;
};
struct LightsSpec {
  F4 head_a{}, head_b{};  // the head: meaning not known, written as given
  F3 head_c{};
  std::vector<LightSpec> records;
  bool records_offset_negative = false;
  std::optional<LightGridSpec> grid;  // none: a negative grid offset
};
ChunkData lights_chunk(const LightsSpec& spec);

struct PortalSpec {
  std::vector<F3> vertices;
  std::uint32_t word = 0;
  float value = 0;
};
// Portals one after another, each naming the next; `loop_to` makes the last name that portal.
ChunkData portals_chunk(const std::vector<PortalSpec>& portals, std::optional<std::size_t> loop_to = std::nullopt);

struct FaceSpec {
  F3 vector{};
  std::uint16_t attr = 0;
  std::uint32_t flags = 0;  // low byte 2, 3, 16 or 17 in polygon layout; bit 0 set: four vertices
};
struct CollisionSpec {
  std::vector<F3> vertices;
  std::vector<FaceSpec> faces;
};
ChunkData collision_chunk(const CollisionSpec& spec);

struct TreeSpec {
  F3 position{};
  std::array<float, 2> params{};
  std::uint32_t word = 0;
  std::uint16_t species = 0;
};
ChunkData trees_chunk(const std::vector<std::string>& species, const std::vector<TreeSpec>& trees);

struct DynSimSpec {
  std::uint32_t id = 0;
  std::uint32_t head_word = 0;
  float frames = 1, fps = 30;
  F3 origin{};
  std::vector<std::uint32_t> entity_ids;
  std::vector<std::array<std::int16_t, 7>> samples;  // rotation x, y, z, w, translation x, y, z
  std::uint32_t siment_padding = 0;                  // extra bytes after the entity entries
};
ChunkData dyn_sim_chunk(const std::vector<DynSimSpec>& recordings);

struct RoadBlockSpec {
  F3 position{};
  std::uint32_t word_a = 0, word_b = 0, value = 0;  // word_a, word_b: meaning not known, written as given
  std::string name;  // up to 8 bytes
  std::optional<std::uint32_t> instance_id;  // sets flags bit 0x04 and puts the id in the name's first four bytes
  std::uint8_t flags = 0;
};
// none: an empty slot (CC CC CC CC, then filler).
ChunkData road_blocks_chunk(const std::vector<std::optional<RoadBlockSpec>>& slots);

struct FileEndSpec {
  F4 bounds{};
  std::uint32_t end_word = 0;
  std::string names;  // TAB-separated
  std::uint32_t value = 0;
};
ChunkData file_end_chunk(const FileEndSpec& spec);

// The barriers of the outlier tile: `count` of `length` metres zigzagging along x one metre
// apart from 2 km south of the centre on, that band turned `turn` degrees about the centre
// (from +x toward +z).
struct OutlierBarriers {
  float length = 4e6f;
  std::uint32_t count = 2000;
  float turn = 0;
};
// A crafted tile of about 24 KB (12 bytes a barrier more) whose one section reaches across the
// map: a floor 20,000 km across 30 m below (x, z), a wall 20,000 km long 3 km north of it (+z)
// and the barriers (by default 2,000 of 4,000 km from 2 km to 4 km south; x and z in metres).
Bytes outlier_tile(float x, float z, std::uint32_t section, const OutlierBarriers& barriers = {});

struct TagSpec {
  std::string name;  // up to 4 bytes
  float value = 0;
  std::uint16_t word = 0;
};
struct PropSpec {
  std::uint32_t id = 0;
  std::vector<ModelSpec> models;
  std::vector<std::pair<std::uint32_t, std::vector<InstanceSpec>>> sets;  // value, instances
  std::vector<std::pair<std::uint32_t, std::vector<TagSpec>>> tags;       // value, tags
};
ChunkData prop_chunk(const PropSpec& spec);

}  // namespace brenvik::testkit::world
