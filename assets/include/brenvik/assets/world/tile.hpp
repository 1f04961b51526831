#pragma once
// A parsed world tile "bigfiles/{}.big": its models keyed by the file offset of their chunk, and
// its runs (one per "fileEnd" chunk) of instances, props, proxies, lights, collision faces,
// trees, recordings, road blocks and names.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/assets/dynsim/dyn_sim.hpp"
#include "brenvik/assets/trees/trees.hpp"
#include "brenvik/assets/world/chunks.hpp"
#include "brenvik/assets/world/collision.hpp"
#include "brenvik/assets/world/model.hpp"
#include "brenvik/assets/world/road_blocks.hpp"

namespace brenvik::assets {

struct TileInstance {
  Vec4 head{};   // x, y, z: per-axis scale of the model transform
  Vec3 scale{};  // per-axis scale of the collision transform; its signs give the flip flag
  Vec4 axis_x{}, axis_y{}, axis_z{}, translation{};
  std::optional<std::uint64_t> model;  // key into WorldTile::models
  std::uint16_t flags = 0;
  std::uint8_t kind = 0;
  std::uint32_t id = 0;
};

inline constexpr std::size_t tile_instance_record = 128;

struct TileProxy {
  Mat4 transform{};
  std::uint32_t prop = 0;  // the TileProp::id it places
  std::uint32_t word = 0;
  std::uint32_t set = 0;   // the PropInstanceSet::value it places
  bool enabled = false;
};

struct TileConnect {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

struct TileStair {
  std::array<Vec3, 4> points{};
  float value = 0;
  std::uint8_t code = 0;
};

struct TilePortal {
  std::vector<Vec3> vertices;  // at most 64
  std::uint32_t word = 0;
  float value = 0;
};

inline constexpr std::size_t max_portal_vertices = 64;
inline constexpr std::size_t max_portals = 4096;

struct LightRecord {
  Vec3 params{};
  Vec3 position{};
  float radius = 0;
  Vec3 direction{};
  float spot = 0;
};

struct TileLights {
  // The block's head: meaning not known, kept as read so that a writer can give it back unchanged.
  Vec4 head_a{};
  Vec4 head_b{};
  Vec3 head_c{};
  std::vector<LightRecord> records;
  float grid_x = 0, grid_z = 0;
  std::uint32_t grid_width = 0, grid_height = 0;
  std::vector<std::uint8_t> cells;  // grid_width x grid_height
};

struct TileTag {
  std::string name;
  float value = 0;
  std::uint16_t word = 0;
};

struct PropInstance {
  std::uint32_t model = 0;  // key into TileProp::models
  TileInstance instance;    // its `model` is none
};

struct PropInstanceSet {
  std::uint32_t value = 0;
  std::vector<PropInstance> instances;
  std::vector<TileTag> tags;
};

struct TileProp {
  std::uint32_t id = 0;
  std::vector<PropInstanceSet> sets;
  std::map<std::uint32_t, TileModel> models;  // by TileModel::id
};

struct TileChunkRef {
  std::string tag;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t value = 0;
};

struct TilePart {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  Vec4 bounds{};  // x, y, z and a fourth value, cm
  std::uint32_t end_word = 0;
  std::uint32_t end_value = 0;
  std::vector<std::string> names;
  std::vector<std::uint64_t> model_keys;
  std::vector<std::uint32_t> images;
  std::vector<TileInstance> instances;
  std::vector<TileProp> props;
  std::vector<TileProxy> proxies;
  std::vector<TileConnect> connects;
  std::vector<TileStair> stairs;
  std::vector<TilePortal> portals;
  std::vector<LineSeg> line_segs;
  std::optional<TileLights> lights;
  std::optional<TreeSet> trees;
  std::vector<DynSimRecording> dyn_sims;
  std::optional<CollisionFaces> hcoll;
  std::optional<CollisionFaces> vcoll;
  std::optional<std::vector<TileRoadBlock>> road_blocks;
  std::vector<std::uint32_t> road_block_instance_ids;
  std::vector<TileChunkRef> other_chunks;
};

struct WorldTile {
  std::vector<TilePart> parts;
  std::map<std::uint64_t, TileModel> models;  // by the file offset of the model chunk's header
};

// Reads the bytes of a whole (decompressed) tile file; the result keeps no view into them.
core::Result<WorldTile> parse_world_tile(std::span<const std::uint8_t> bytes);
// The caller has checked that the 128-byte record at `at` lies inside the buffer.
TileInstance read_tile_instance(std::span<const std::uint8_t> buffer, std::uint64_t at);
bool is_interior_tile(const TilePart& part);

}  // namespace brenvik::assets
