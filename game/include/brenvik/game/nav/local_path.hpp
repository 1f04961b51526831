#pragma once
// The short path search of armed characters: the collision triangles near the start and the
// goal are rasterised into a 0.25 m occupancy grid, searched with eight-way A*, and the cell
// path is shortened by line-of-sight tests. Nothing is kept between requests.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// One try's grid: cell (i, j) stands for the point (x0 + i / 4, z0 + j / 4).
struct PathGrid {
  float x0 = 0, z0 = 0, margin = 0;
  std::int32_t nx = 0, nz = 0;
  std::vector<std::uint8_t> cells;  // row-major by z; 0 free, 1 blocked

  bool inside(std::int64_t i, std::int64_t j) const { return i >= 0 && j >= 0 && i < nx && j < nz; }
  bool free(std::int64_t i, std::int64_t j) const {
    return inside(i, j) && cells[static_cast<std::size_t>(j * nx + i)] == 0;
  }
};

struct GridCell {
  std::int32_t i = 0, j = 0;
  bool operator==(const GridCell&) const = default;
};

struct LocalPathStats {
  std::uint32_t expansions = 0;  // A* expansions over all tries
  std::uint32_t tries = 0;
  std::uint32_t disconnected = 0;  // tries stopped early: the goal lay apart from the start
};

inline constexpr std::uint32_t local_path_max_expansions = 20000;

// The waypoints from `from` toward `to` (the start is not among them; empty when the start is
// already in the goal's cell), or none when no path can be given (the caller then walks
// straight). Ends that are not finite give none.
std::optional<std::vector<Vec3>> find_local_path(const FrameCollision& collision, const Vec3& from, const Vec3& to);
std::optional<std::vector<Vec3>> find_local_path(const FrameCollision& collision, const Vec3& from, const Vec3& to,
                                                 LocalPathStats& stats);

// The cell itself when free, else the free cell within 4 cells each way nearest to it (the
// first in row order on a tie); none when all 81 are blocked or outside.
std::optional<GridCell> nearest_free_cell(const PathGrid& grid, std::int32_t i, std::int32_t j);

}  // namespace brenvik::game
