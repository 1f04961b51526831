#pragma once
// The neighbour searches of the wiper separation, through grids of cells instead of comparing all
// pairs: the nearest glass point in the windscreen's plane, and whether a vertex lies within the
// touching distance of the wiper vertices. Each answers exactly as the full comparison would.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

namespace brenvik::gta5 {

// A glass vertex in the windscreen frame: across and up along the glass, height off it.
struct GlassPoint {
  double across, up, height;
};

struct CellKeyHash {
  std::size_t operator()(const std::array<std::int64_t, 3>& k) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const auto v : k) h = (h ^ static_cast<std::uint64_t>(v)) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// The first point of least distance in the (across, up) plane, in the list's order; the first
// point when no distance is a number. `points` must not be empty.
const GlassPoint& nearest_glass_point_by_scan(const std::vector<GlassPoint>& points, double across, double up);

// The glass points in square cells of the (across, up) plane, about one point a cell; a query
// visits rings of cells around its own until no unvisited cell can hold a nearer point. Points or
// queries that are not finite go to the scan.
class GlassGrid {
 public:
  explicit GlassGrid(const std::vector<GlassPoint>& points);
  const GlassPoint& nearest(double across, double up) const;

 private:
  std::int64_t cell_of(double offset) const;
  std::int64_t column(double across) const;
  std::int64_t row(double up) const;

  const std::vector<GlassPoint>& points_;
  bool usable_ = false;
  double a0_ = 0, b0_ = 0, cell_ = 1;
  std::int64_t columns_ = 1, rows_ = 1;
  std::vector<std::uint32_t> start_;  // cell c's points are order_[start_[c]] .. order_[start_[c + 1]]
  std::vector<std::uint32_t> order_;  // point numbers by cell, ascending within a cell
};

// Vertices in cubic cells twice the touching distance wide: a vertex closer than that to another
// lies in its cell or one of the 26 around it.
class TouchGrid {
 public:
  static constexpr double kTouch = 0.03;  // metres, exclusive
  explicit TouchGrid(const std::vector<glm::dvec3>& vertices);
  // Whether some vertex lies less than kTouch from `v`.
  bool touches(const glm::dvec3& v) const;

 private:
  std::unordered_map<std::array<std::int64_t, 3>, std::vector<glm::dvec3>, CellKeyHash> cells_;
};

}  // namespace brenvik::gta5
