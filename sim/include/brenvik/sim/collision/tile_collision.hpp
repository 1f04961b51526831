#pragma once
// The static collision geometry of one loaded tile section: its triangles in metres, bucketed
// into a grid of 4 m cells in the horizontal (X-Z) plane, with the stairs quads, portal volumes,
// per-part switches and bounds that the world queries read.
//
// The grid stays bounded whatever the section's data: a triangle whose cells would number more
// than a few thousand (a floor spanning the whole map, a wall kilometres long, a vertex out at
// 1e30 m) is kept in `wide_items` instead, and every query tests those too. When the occupied
// cells would make a dense table much larger than the triangle list itself, every triangle goes
// to `wide_items` and the section has no grid.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/assets/world/tile.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::sim {

using game::Vec3;

enum class TriangleKind : std::uint8_t { Floor = 0, Wall = 1, Barrier = 2 };

struct CollisionTriangle {
  Vec3 v0, v1, v2;  // metres
  Vec3 normal;      // unit
  std::uint32_t source_index = 0;
  std::uint32_t attributes = 0;
  std::uint32_t part_id = 0;  // 0 fixed; 1..box_part_count box sides; then stairs floors
  std::uint16_t face_value = 0;
  TriangleKind kind = TriangleKind::Floor;
  bool operator==(const CollisionTriangle&) const = default;
};

// A placed model's box in centimetres: edge vectors X, Y, Z and the centre, as four columns of
// four floats (the fourth component of each is not used here).
struct CollisionBox {
  std::uint8_t present = 0;  // bit 0
  std::array<float, 16> columns{};
  bool operator==(const CollisionBox&) const = default;
};

struct BoxPartUpdate {
  std::uint32_t part_id = 0;
  CollisionBox box;
};

struct StairsQuad {
  std::array<Vec3, 4> corners{};  // metres, file order
  std::uint8_t kind = 0;
  bool operator==(const StairsQuad&) const = default;
};

struct PortalVolume {
  std::vector<Vec3> vertices;  // metres
  float lowest_y = 0, highest_y = 0;
  Vec3 centre;  // midpoints of the vertex box
  float radius = 0;
  std::uint32_t value = 0;
  bool operator==(const PortalVolume&) const = default;
};

// A wide triangle in one cell of a coarse level: level L has square cells of 4 x 16^L metres,
// counted from the collision's coarse origin. Within a cell the items are grouped into runs by
// the direction along which their X-Z footprint is thinnest (an index into the collision's
// `coarse_directions`) and by the size class of that thickness (at most 2^(thickness - 4) in
// that direction's units), and sorted by the footprint's lower edge along that direction, so
// that a query finds the long thin triangles beside it, at whatever angle, by binary search
// instead of testing each. The triangle's box is not stored: the triangle gives it.
struct CoarseItem {
  float low = 0;  // the footprint's lower edge along the direction, from the coarse origin
  std::uint32_t triangle = 0;
  bool operator==(const CoarseItem&) const = default;
};

// One run of a coarse cell's items, of one direction and thickness class: its items are
// coarse_items[first, the next run's first).
struct CoarseCell {
  std::uint8_t level = 0;
  std::uint8_t axis = 0;
  std::uint8_t thickness = 0;
  std::int32_t cx = 0, cz = 0;
  std::uint32_t first = 0;
  bool operator==(const CoarseCell&) const = default;
};

// The coarsest level's cells (2^34 m) hold any triangle below max_grid_coordinate in at most
// 2 x 2 of them.
inline constexpr int coarse_levels = 9;

struct TileCollision {
  std::vector<CollisionTriangle> triangles;
  std::vector<std::uint32_t> cell_starts;  // columns x rows + 1; empty without a grid
  std::vector<std::uint32_t> cell_items;
  std::vector<std::uint32_t> wide_items;  // ascending; in no 4 m cell of the grid
  // The wide triangles with finite coordinates below max_grid_coordinate, each in the at most
  // max_coarse_cells cells its footprint meets at the finest coarse level where they are that
  // few, sorted by level, cell x, cell z, direction, thickness and lower edge; queries read only
  // the cells they meet and test a triangle's footprint against the query box before visiting it. The other wide
  // triangles (`unplaced_items`, ascending) are tested by every query.
  std::vector<CoarseItem> coarse_items;
  std::vector<CoarseCell> coarse_cells;  // sorted by level, x, z, axis, thickness; a last entry closes the list
  // (1, 0), (0, 1), (1, 1), (1, -1), then up to 251 unit normals each shared by many wide
  // triangles lying in line (parallel barriers at any angle).
  std::vector<std::array<float, 2>> coarse_directions;
  std::array<std::uint32_t, coarse_levels + 1> coarse_level_starts{};  // into coarse_cells
  std::array<std::array<float, 4>, coarse_levels> coarse_level_boxes{};  // union of each level's triangle boxes, from the coarse origin
  std::vector<std::uint32_t> unplaced_items;
  float coarse_origin_x = 0, coarse_origin_z = 0;
  std::int32_t origin_cell_x = 0;
  std::int32_t origin_cell_z = 0;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::vector<PortalVolume> portals;
  std::vector<std::uint32_t> connect_values;
  std::vector<std::uint8_t> part_disabled;
  std::vector<std::uint32_t> stairs_ids;
  std::vector<StairsQuad> stairs;
  std::array<float, 4> bounds{};  // min x, min z, max x, max z
  std::array<float, 4> sphere{};  // centre x, y, z and radius, metres
  std::uint32_t section_number = 0;
  std::uint32_t box_part_count = 0;
  std::uint8_t interior = 0;
  std::uint8_t section_flag = 0;
  std::uint8_t no_portals = 0;
};

// Grid cells are 4 m squares.
inline constexpr float collision_cell_size = 4.0f;
// A triangle whose box covers more cells than this is placed by its real extent (walls along
// their longest edge, floors by cell centre); one that would still cover more goes wide.
inline constexpr std::int64_t small_triangle_cells = 64;
inline constexpr std::int64_t max_floor_cells = 4096;
inline constexpr std::int64_t max_line_steps = 1024;
// Triangles with a coordinate beyond this (metres) are wide: their cells would not fit i32 sums.
inline constexpr float max_grid_coordinate = 2147483648.0f;
// The dense table may hold at most this many cells per triangle (and at least 4096 in all).
inline constexpr std::int64_t grid_cells_per_triangle = 256;
// Large triangles take cells only while the section's cell items stay within this many per
// triangle (and at least the minimum); the rest go wide.
inline constexpr std::size_t cell_items_per_triangle = 64;
inline constexpr std::size_t min_cell_item_budget = 16384;
// A wide triangle takes the finest coarse level at which its footprint meets at most this many
// cells, so the coarse items number at most this many per wide triangle (8 bytes each).
inline constexpr std::int64_t max_coarse_cells = 4;
// Wide triangles whose longest edges point alike (within 1/65,536 of a half turn) share a coarse
// direction of their own when at least this many do.
inline constexpr std::size_t coarse_direction_members = 16;

// The collision of one section from its faces, line segments, the boxes of its placed models
// (in placed order, box part n = boxes[n - 1]) and its stairs. Never fails.
TileCollision build_tile_collision(const assets::TilePart& section, std::span<const CollisionBox> boxes);

// Only the triangles, grid and bounds; every other field empty.
TileCollision build_triangle_grid(std::vector<CollisionTriangle> triangles);

// Replaces the side triangles of the named box parts by those of the new boxes.
void replace_box_parts(TileCollision& collision, std::span<const BoxPartUpdate> updates);

// The next portal of `rest` with three or more vertices (advancing past it), or none.
std::optional<PortalVolume> next_portal_volume(std::span<const assets::TilePortal>& rest);

// Moves every position by -shift (dx, 0, dz) metres; dx and dz must be whole multiples of 4 m
// so that the grid moves by whole cells (a frame shift is a multiple of 2048 m).
void shift_tile_collision(TileCollision& collision, const Vec3& shift);

}  // namespace brenvik::sim
