#pragma once
// One loaded tile section as the simulation keeps it: its collision, its placed objects with
// their body boxes and object bodies, compound objects with their switchable parts, recordings,
// coded lines, lights and road blocks, every length converted to metres where the simulation
// derives it (records that keep the tile's own values stay in centimetres).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "brenvik/assets/world/placement.hpp"
#include "brenvik/assets/world/tile.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"

namespace brenvik::sim {

using Mat4 = std::array<float, 16>;  // four columns

// A placed model of a section with what the loader reads of it (Part of the tile readers'
// `PlacedModel` plus the model's flag word and aux bytes).
struct SimPlacedModel {
  CollisionBox first_box;   // cm
  CollisionBox second_box;  // cm
  std::uint32_t source_kind = 0;  // 0 section instance, 1 geometry placement
  std::uint64_t source_index = 0;
  Mat4 transform{};  // scaled axes and translation, cm
  std::uint32_t model_flags = 0;  // bit 0: object
  float model_value = 0;          // cm
  std::array<std::int16_t, 3> anchor_offsets{};
  std::int8_t signed_byte = -1;
  std::uint8_t flag_byte = 0;
  std::uint8_t kind_byte = 0;
  std::uint32_t model_id = 0;
  std::uint8_t not_listed = 1;
};

struct BodyBox {
  std::array<Vec3, 8> corners{};  // metres; corner k on the + side of X, Y, Z by bits 0, 1, 2
  Vec3 origin;
  Vec3 anchor;
  std::int8_t signed_byte = -1;
  std::uint8_t flag_byte = 0;
  std::uint8_t kind_byte = 0;
  bool operator==(const BodyBox&) const = default;
};

struct PlacedObject {
  CollisionBox first_box;  // cm
  std::optional<BodyBox> body_box;
  Mat4 transform{};  // unscaled rotation and translation, cm
  std::uint32_t model_id = 0;
  std::uint8_t not_listed = 1;
};

struct ObjectBody {
  std::uint8_t box_present = 0;
  Mat4 box{};  // edge vectors and centre; x, y, z in metres, w as stored
  std::uint32_t placed_position = 0;
  Vec3 position;      // metres
  float value = 0;    // metres
  std::int8_t signed_byte = -1;
  std::uint8_t flag_byte = 0;
  std::uint8_t kind_byte = 0;
  bool operator==(const ObjectBody&) const = default;
};

struct CompoundPart {
  CollisionBox first_box;  // cm; empty when the part's model is not in the library
  std::uint8_t second_present = 0;
  Mat4 second_box{};  // x, y, z in metres, w as stored
  std::optional<ObjectBody> object_body;
  std::uint32_t part_id = 0;
  std::uint32_t next_part_id = 0;
  std::uint32_t part_number = 0;
  Vec3 trailing_position;  // the part model's head point, metres
  std::uint8_t kind_byte = 2;
  std::array<std::uint8_t, 6> raw{};  // the aux tail's bits (two bytes) and bytes 16 to 19
};

struct CompoundObject {
  CollisionBox first_box;  // cm
  Mat4 transform{};        // cm
  std::vector<CompoundPart> parts;
  std::uint32_t selected_part = 0;
  std::int32_t placed_position = 0;
  std::uint32_t model_id = 0;
  std::uint8_t recording = 0;
};

struct RecordingBinding {
  std::vector<std::pair<std::uint8_t, std::uint32_t>> entities;  // (found, placed position)
  std::shared_ptr<assets::DynSimRecording> recording;              // shared with later holders
};

struct CodedLine {
  float ax = 0, az = 0, bx = 0, bz = 0;  // metres
  bool operator==(const CodedLine&) const = default;
};

struct PointLight {
  std::uint32_t has_direction = 0;
  Vec3 direction;
  float cone = 0;
  Vec3 position;  // metres
  float radius = 0;
  std::array<float, 3> params{};  // carried as read
};

struct SectionLights {
  std::vector<PointLight> lights;
  std::optional<std::vector<std::uint8_t>> grid_cells;
  float grid_x = 0, grid_z = 0;  // metres
  std::uint32_t grid_width = 0, grid_height = 0;
  std::uint32_t section_number = 0;
  Vec3 colour_a_scaled;
  Vec3 colour_b_scaled;
  Vec3 sun_direction;
  Vec3 colour_a;
  Vec3 colour_b;
};

struct ObjectOverride {
  Mat4 transform{};  // metres
  std::uint8_t disabled_when_on = 0;
  std::uint8_t force_disabled = 0;
};

struct LoadedTile {
  TileCollision collision;
  std::vector<PlacedObject> placed_objects;
  std::vector<ObjectBody> object_bodies;
  std::vector<std::uint8_t> object_states;
  std::vector<CompoundObject> compound_objects;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> part_numbers;
  std::vector<RecordingBinding> recordings;
  std::vector<CodedLine> coded_lines;
  std::optional<SectionLights> lights;
  std::optional<RoadBlockGroup> road_blocks;
  std::unordered_map<std::uint32_t, ObjectOverride> object_overrides;  // by placed number
  std::uint32_t section_number = 0;
  std::array<float, 4> sphere{};
};

// The placed models of a section in placed order (instances, then geometry placements).
std::vector<SimPlacedModel> place_section_models(const assets::WorldTile& tile, const assets::TilePart& section);

bool is_collidable(const SimPlacedModel& model);

// Axis-aligned boxes (min x, y, z, max x, y, z; metres) of the collision meshes of the
// collidable placed models, by placed number.
std::map<std::uint32_t, std::array<float, 6>> place_tile_instances(const assets::WorldTile& tile,
                                                                    const assets::TilePart& section,
                                                                    std::span<const SimPlacedModel> models);

// Every geometry placement of a multi-part group gets a copy of all the group's parts, so a few
// large groups placed many times could make a small file hold gigabytes of parts: a section may
// hold at most this many parts per geometry placement and part record of its own (plus a
// floor), and a load that would need more fails.
inline constexpr std::size_t compound_parts_per_record = 8;
inline constexpr std::size_t min_compound_part_budget = 256;

core::Result<LoadedTile> load_tile_collision(const assets::TilePart& section, std::span<const SimPlacedModel> models,
                                             const std::map<std::uint32_t, std::array<float, 6>>& stage_one);

// The three calls of one section's load, in order.
core::Result<LoadedTile> load_section(const assets::WorldTile& tile, const assets::TilePart& section);

std::optional<BodyBox> object_body_box(const SimPlacedModel& model, const std::optional<std::array<float, 6>>& box);
std::vector<CodedLine> coded_line_segments(const assets::TilePart& section);
std::set<std::uint32_t> recording_entity_ids(const assets::TilePart& section);
SectionLights build_tile_lights(std::uint32_t section_number, const assets::TileLights& chunk);

}  // namespace brenvik::sim
