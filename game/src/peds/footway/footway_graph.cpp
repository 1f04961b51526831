/*
 * Builds a graph of walkable lanes from the footway links of a traffic network. Each link's curve
 * becomes a polyline with distances along it, and lanes that share a node are joined by turns, of
 * which the wide ones count as crossings. Crossings then collect the lights values of the road
 * pieces they cut, and lane ends learn their neighbours around the node. The steps build on each
 * other: turns need every lane in place, signals need the turns, and the packed cell index is made
 * last from the filled cell map. Lanes are known everywhere by their position in graph.lanes, so
 * that vector must not be reordered afterwards.
 */
#include "brenvik/game/peds/footway/footway_graph.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

const core::log::Logger& footway_log() {
  static const core::log::Logger logger("brenvik_game::peds::footway");
  return logger;
}

// One cubic Bézier span in metres.
struct Span {
  // c0 and c3 are the ends the curve passes through; c1 and c2 only pull it towards themselves.
  Vec3 c0, c1, c2, c3;
  Vec3 at(float t) const {
    const float u = 1.0f - t;
    return (u * u * u) * c0 + (3.0f * u * u * t) * c1 + (3.0f * u * t * t) * c2 + (t * t * t) * c3;
  }
  // The weights of at(0.5) written out: 1/8, 3/8, 3/8, 1/8.
  Vec3 middle() const { return 0.125f * c0 + 0.375f * c1 + 0.375f * c2 + 0.125f * c3; }
};

// The spans of a link's curve, or none when a value read is not finite. The network stores
// centimetres; every value is taken to metres as it is read.
std::optional<std::vector<Span>> link_spans(std::span<const assets::TrafficPoint> points) {
  std::vector<Span> spans;
  spans.reserve(points.size() - 1);
  const auto position = [](const assets::TrafficPoint& p) { return Vec3{p.x * 0.01f, p.y * 0.01f, p.z * 0.01f}; };
  const auto handle = [](const assets::TrafficPoint& p) { return Vec3{p.tx * 0.01f, p.ty * 0.01f, p.tz * 0.01f}; };
  // All points are checked before a span is made, so a link gives either its whole curve or
  // nothing.
  for (const auto& p : points)
    if (!finite(position(p)) || !finite(handle(p))) return std::nullopt;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const Vec3 a = position(points[k]), b = position(points[k + 1]);
    // A handle points forward along the link at both ends, so it is added at the start and
    // subtracted at the end. Points at 0 and 3 m with handles of 1 m give control points 0, 1, 2
    // and 3, an evenly run straight line.
    spans.push_back({a, a + handle(points[k]), b - handle(points[k + 1]), b});
  }
  return spans;
}

// The dense points of a footway: ten samples a span, near duplicates (under 1 mm) dropped; a
// curve that collapses to a point gives that point and a copy 1 cm further along z.
std::vector<Vec3> dense_points(const std::vector<Span>& spans) {
  std::vector<Vec3> points{spans.front().c0};
  for (const auto& span : spans)
    for (int i = 1; i <= 10; ++i) {
      // Sampling starts at i = 1 because t = 0 is the end of the span before, or the first point
      // already stored. The distance is taken from the last point kept, not the last sample, so a
      // run of tiny steps still yields a point once it adds up to 1 mm.
      const Vec3 p = span.at(static_cast<float>(i) / 10.0f);
      if (distance_squared(p, points.back()) >= 1e-6f) points.push_back(p);
    }
  // Guarantees two points and a length above zero for ordinary coordinates, so a lane has a front,
  // a back and a direction.
  if (points.size() < 2) points.push_back({points[0].x, points[0].y, points[0].z + 0.01f});
  return points;
}

// Entry i is the distance walked along the polyline from its start to point i. The result runs
// parallel to the points, begins with 0 and ends with the lane's full length.
std::vector<float> arc_lengths(const std::vector<Vec3>& points) {
  std::vector<float> lengths{0.0f};
  lengths.reserve(points.size());
  for (std::size_t i = 1; i < points.size(); ++i)
    lengths.push_back(lengths.back() + std::sqrt(distance_squared(points[i], points[i - 1])));
  return lengths;
}

// Registers the lane in every lookup and then appends it. The index is its future position in
// graph.lanes, so nothing else may be appended in between, and the move comes last because the
// loops still read the lane's points.
void add_footway_lane(FootwayGraph& graph, PavementLane lane) {
  const auto index = static_cast<std::uint32_t>(graph.lanes.size());
  if (!lane.points.empty()) {
    lane.min_x = lane.max_x = lane.points[0].x;
    lane.min_z = lane.max_z = lane.points[0].z;
    for (const Vec3& q : lane.points) {
      lane.min_x = std::min(lane.min_x, q.x);
      lane.max_x = std::max(lane.max_x, q.x);
      lane.min_z = std::min(lane.min_z, q.z);
      lane.max_z = std::max(lane.max_z, q.z);
    }
  }
  graph.lane_of_link[lane.link] = index;
  graph.lanes_from[lane.from_node].push_back(index);
  graph.lanes_to[lane.to_node].push_back(index);
  for (std::size_t i = 0; i < lane.points.size(); ++i) {
    auto& entries = graph.cells[footway_cell_of(lane.points[i].x, lane.points[i].z)];
    // Lanes are entered one at a time, so the last entry of a cell tells whether this lane is
    // already there, even if it left the cell and came back. Each lane thus has at most one entry
    // per cell, holding the index of its first point in it.
    if (entries.empty() || entries.back().lane != index) entries.push_back({index, static_cast<std::uint32_t>(i)});
  }
  graph.lanes.push_back(std::move(lane));
}

// Lanes, in link order. A link's points are charged against the network's point count, so that
// links that share one run of points cannot make a small file into a huge graph.
void add_lanes(FootwayGraph& graph, const assets::TrafficNetwork& network) {
  std::uint64_t points_left = network.points.size();
  std::optional<std::uint32_t> first_over;
  std::uint64_t over = 0;
  for (std::uint32_t l = 0; l < network.links.size(); ++l) {
    const auto& link = network.links[l];
    if (!(link.flags & assets::link_flag_footway)) continue;
    // A link that does not fit is not charged, so a shorter one after it may still get a lane:
    // with 100 points and links of 60, 50 and 40, the first and third are taken.
    if (link.point_count > points_left) {
      if (!first_over) first_over = l;
      ++over;
      continue;
    }
    // The charge falls before the curve is looked at, so a link that turns out to be unusable has
    // used up its share too.
    points_left -= link.point_count;
    const auto spans = link_spans(assets::link_points(network, l));
    PavementLane lane;
    if (spans) {
      lane.points = dense_points(*spans);
      lane.lengths = arc_lengths(lane.points);
    }
    // Finite input can still overflow on the way, for instance when the distance between far
    // points is squared, so the results are checked as well. spans is tested first because lengths
    // is empty without it and back() needs an element.
    const bool usable = spans && std::all_of(lane.points.begin(), lane.points.end(), finite) &&
                        std::isfinite(lane.lengths.back());
    if (!usable) {
      footway_log().warn("footways: link {} has non-finite points; it gives no lane", l);
      continue;
    }
    lane.length = lane.lengths.back();
    lane.link = l;
    lane.from_node = link.from;
    lane.to_node = link.to;
    lane.link_flags = link.flags;
    // The start and the middle of each span are kept as distances along the lane; the end of the
    // last span gets no mark. The projection needs the lane's points and lengths, so this has to
    // follow their filling.
    for (const auto& span : *spans)
      for (const Vec3 q : {span.c0, span.middle()}) lane.marks.push_back(lane_project(lane, q.x, q.z).s);
    add_footway_lane(graph, std::move(lane));
  }
  if (first_over)
    footway_log().warn("footways: {} links from link {} on reuse curve points past the network's {}; they give no lane",
                       over, *first_over, network.points.size());
}

float horizontal_distance(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// For a node without lanes it returns a shared empty vector that lives as long as the program, so
// callers can loop over the reference without a check and the map gains no entry.
const std::vector<std::uint32_t>& lanes_at(const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& map,
                                           std::uint32_t node) {
  static const std::vector<std::uint32_t> none;
  const auto it = map.find(node);
  return it == map.end() ? none : it->second;
}

// Lists the ways on from one end of a lane, given as point, to the other lanes at the node. A lane
// that starts there is entered at its front with direction 1, one that ends there at its back with
// -1, and one that does both is listed twice.
std::vector<Turn> turns_at_node(const FootwayGraph& graph, std::uint32_t lane, std::uint32_t node, Vec3 point) {
  std::vector<Turn> turns;
  const auto add = [&](std::uint32_t m, float dir, Vec3 entry) {
    const float gap = horizontal_distance(point, entry);
    // Written so that a gap that is not a number is dropped along with those out of reach.
    if (!(gap <= footway_turn_reach)) return;
    turns.push_back({m, dir, gap >= footway_crossing_gap, gap, {}});
  };
  for (const auto m : lanes_at(graph.lanes_from, node))
    if (m != lane) add(m, 1.0f, graph.lanes[m].points.front());
  for (const auto m : lanes_at(graph.lanes_to, node))
    if (m != lane) add(m, -1.0f, graph.lanes[m].points.back());
  // Nearest first, because link_footway_lanes cuts the list from the back. The stable sort leaves
  // equal gaps in the order found, starting lanes before ending ones, so the same network gives
  // the same graph.
  std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return core::total_less(a.gap, b.gap); });
  return turns;
}

void link_footway_lanes(FootwayGraph& graph) {
  std::uint64_t cut = 0;
  auto nearest = [&](std::vector<Turn> turns) {
    if (turns.size() > footway_turns_per_end) {
      turns.resize(footway_turns_per_end);
      // A node with many lanes makes a long list for each lane end that meets there; this asks for
      // the unused room back.
      turns.shrink_to_fit();
      ++cut;
    }
    return turns;
  };
  for (std::uint32_t l = 0; l < graph.lanes.size(); ++l) {
    // Only the points and nodes of other lanes are read here, never their turns, so the turns can
    // be stored while the loop is still running.
    auto end = nearest(turns_at_node(graph, l, graph.lanes[l].to_node, graph.lanes[l].points.back()));
    auto start = nearest(turns_at_node(graph, l, graph.lanes[l].from_node, graph.lanes[l].points.front()));
    graph.lanes[l].end_turns = std::move(end);
    graph.lanes[l].start_turns = std::move(start);
  }
  if (cut > 0)
    footway_log().warn("footways: {} lane ends have more than {} ways on within {} m; each keeps the nearest", cut,
                       footway_turns_per_end, footway_turn_reach);
}

// A crossing's line: the lane end and the entry point of the lane it leads to, horizontal.
struct CrossingLine {
  float ax, az, bx, bz;
};

CrossingLine crossing_line(const FootwayGraph& graph, const PavementLane& lane, bool at_end, const Turn& turn) {
  const Vec3 a = at_end ? lane.points.back() : lane.points.front();
  const auto& to = graph.lanes[turn.to];
  const Vec3 b = turn.dir > 0 ? to.points.front() : to.points.back();
  return {a.x, a.z, b.x, b.z};
}

// Calls body for each crossing turn, the ones at a lane's end before those at its start. The turn
// is passed by reference so that body can write to it. RoadGrid and add_crossing_signals both come
// through here and so see the same lines.
template <class F>
void for_each_crossing(FootwayGraph& graph, F&& body) {
  for (auto& lane : graph.lanes) {
    for (auto& turn : lane.end_turns)
      if (turn.crossing) body(crossing_line(graph, lane, true, turn), turn);
    for (auto& turn : lane.start_turns)
      if (turn.crossing) body(crossing_line(graph, lane, false, turn), turn);
  }
}

// Visits the cells of the box around two corners given in any order, both edges included. The
// counters are 64-bit because a cell number can be saturated at the largest 32-bit value, and
// stepping past it in 32 bits would overflow.
template <class F>
void for_each_cell_of_box(float x0, float z0, float x1, float z1, F&& body) {
  const FootwayCell lo = footway_cell_of(core::fmin(x0, x1), core::fmin(z0, z1));
  const FootwayCell hi = footway_cell_of(core::fmax(x0, x1), core::fmax(z0, z1));
  for (std::int64_t x = lo.x; x <= hi.x; ++x)
    for (std::int64_t z = lo.z; z <= hi.z; ++z) body(FootwayCell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
}

struct RoadPiece {
  float x0, z0, x1, z1;
  std::uint8_t lights;
};

// The signalled road pieces of the build, kept only in the cells that some crossing reads (no
// other cell is ever looked at, so the answer is the same as with every cell filled). A piece
// finds its cells through the columns of those cells, so a huge piece costs the cells it meets,
// not its extent; the work is capped in proportion to the pieces and cells.
class RoadGrid {
 public:
  explicit RoadGrid(FootwayGraph& graph) {
    for_each_crossing(graph, [&](const CrossingLine& c, const Turn&) {
      // Naming the cell is enough: operator[] creates an empty list, which marks the cell as one
      // that some crossing will read.
      for_each_cell_of_box(c.ax, c.az, c.bx, c.bz, [&](FootwayCell cell) { cells_[cell]; });
    });
    for (const auto& [cell, pieces] : cells_) columns_[cell.x].push_back(cell.z);
    // The cell map hands out its keys in no set order, and add() searches each column with
    // lower_bound, which needs it sorted.
    for (auto& [x, zs] : columns_) std::sort(zs.begin(), zs.end());
    // Ten cells start with 64 * 11 = 704 units, and each piece offered brings 64 more. A unit is
    // spent for each cell filled and for each column visited.
    allowance_ = 64 * (cells_.size() + 1);
  }

  // Files the piece under the wanted cells of its bounding box, not just those its line runs
  // through; properly_cross makes the exact test later. The allowance is checked after each
  // column, so one column may overshoot it. Once it is used up, what has been filed stays and
  // later pieces are ignored.
  void add(const RoadPiece& piece, std::uint32_t link) {
    if (columns_.empty() || full_) return;
    allowance_ += 64;
    const FootwayCell lo = footway_cell_of(core::fmin(piece.x0, piece.x1), core::fmin(piece.z0, piece.z1));
    const FootwayCell hi = footway_cell_of(core::fmax(piece.x0, piece.x1), core::fmax(piece.z0, piece.z1));
    for (auto column = columns_.lower_bound(lo.x); column != columns_.end() && column->first <= hi.x; ++column) {
      const auto& zs = column->second;
      for (auto z = std::lower_bound(zs.begin(), zs.end(), lo.z); z != zs.end() && *z <= hi.z; ++z) {
        cells_[{column->first, *z}].push_back(piece);
        ++spent_;
      }
      if (++spent_ > allowance_) {
        footway_log().warn("footways: road link {} and later ones give crossings no signals (the road grid is too dense)",
                           link);
        full_ = true;
        return;
      }
    }
  }

  const std::vector<RoadPiece>* pieces(FootwayCell cell) const {
    const auto it = cells_.find(cell);
    return it == cells_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<FootwayCell, std::vector<RoadPiece>, FootwayCellHash> cells_;
  std::map<std::int32_t, std::vector<std::int32_t>> columns_;
  std::uint64_t allowance_ = 0, spent_ = 0;
  bool full_ = false;
};

// Feeds the grid with the roads whose lights value is neither 0 nor 255. As 0 never gets in, a 0
// among a turn's signals is an empty place. The point budget is separate from that of add_lanes,
// and the first link that exceeds it ends the whole fill.
void fill_road_grid(RoadGrid& grid, const assets::TrafficNetwork& network) {
  std::uint64_t points_left = network.points.size();
  for (std::uint32_t l = 0; l < network.links.size(); ++l) {
    const auto& link = network.links[l];
    if ((link.flags & assets::link_flag_footway) || (link.path_byte & assets::path_byte_cycle)) continue;
    if (link.lights == 0 || link.lights == 255) continue;
    if (link.point_count > points_left) {
      footway_log().warn("footways: road links from link {} on reuse curve points past the network's {}; they give "
                         "crossings no signals", l, network.points.size());
      return;
    }
    points_left -= link.point_count;
    const auto spans = link_spans(assets::link_points(network, l));
    if (!spans) {
      footway_log().warn("footways: road link {} has non-finite points; it gives no signal", l);
      continue;
    }
    for (const auto& span : *spans) {
      Vec3 previous = span.c0;
      // Four straight chords stand in for each curved span, each starting where the one before
      // ended.
      for (const float t : {0.25f, 0.5f, 0.75f, 1.0f}) {
        const Vec3 next = span.at(t);
        grid.add({previous.x, previous.z, next.x, next.z, link.lights}, l);
        previous = next;
      }
    }
  }
}

// The sign tells on which side of u the vector v lies; it is 0 when they are parallel.
float cross(float ux, float uz, float vx, float vz) { return ux * vz - uz * vx; }

// Proper crossing: each segment's ends lie strictly on opposite sides of the other's line.
bool properly_cross(const CrossingLine& c, const RoadPiece& p) {
  const float px = p.x1 - p.x0, pz = p.z1 - p.z0;
  const float cx = c.bx - c.ax, cz = c.bz - c.az;
  // Ends on opposite sides give cross products of opposite sign and so a negative product. A
  // crossing from (0, -1) to (0, 1) and a piece from (-1, 0) to (1, 0) give -4 in both tests. An
  // end that just touches the other line gives 0 and does not count.
  return cross(px, pz, c.ax - p.x0, c.az - p.z0) * cross(px, pz, c.bx - p.x0, c.bz - p.z0) < 0.0f &&
         cross(cx, cz, p.x0 - c.ax, p.z0 - c.az) * cross(cx, cz, p.x1 - c.ax, p.z1 - c.az) < 0.0f;
}

// Gives each crossing up to four different lights values, in the order they are met. A piece may
// sit in several cells of the box, but its value is stored once; the cheap checks for a full array
// or a known value come before the geometry.
void add_crossing_signals(FootwayGraph& graph, const RoadGrid& grid) {
  for_each_crossing(graph, [&](const CrossingLine& c, Turn& turn) {
    std::array<std::uint8_t, 4> found{};
    std::size_t count = 0;
    for_each_cell_of_box(c.ax, c.az, c.bx, c.bz, [&](FootwayCell cell) {
      const auto* pieces = grid.pieces(cell);
      if (!pieces) return;
      for (const auto& piece : *pieces) {
        if (count == found.size() || std::find(found.begin(), found.begin() + count, piece.lights) != found.begin() + count)
          continue;
        if (properly_cross(c, piece)) found[count++] = piece.lights;
      }
    });
    turn.signals = found;
  });
}

// The footway lane of the link in the slot, when that link is a footway that touches the node
// (at a to-node only one that starts there).
std::optional<std::uint32_t> corner_lane(const FootwayGraph& graph, const assets::TrafficNetwork& network,
                                         std::uint32_t link_index, std::uint32_t node, bool to_node) {
  if (link_index >= network.links.size()) return std::nullopt;
  const auto& link = network.links[link_index];
  if (!(link.flags & assets::link_flag_footway)) return std::nullopt;
  const bool touches = link.from == node || (!to_node && link.to == node);
  if (!touches) return std::nullopt;
  // A footway link can be missing here because add_lanes gave it no lane; the corner then stays
  // empty.
  const auto it = graph.lane_of_link.find(link_index);
  if (it == graph.lane_of_link.end()) return std::nullopt;
  return it->second;
}

// Looks up the links before and after this one in the node's list, which is treated as a ring.
// Corner 0 belongs to the from-node and corner 1 to the to-node.
void add_corners(FootwayGraph& graph, const assets::TrafficNetwork& network) {
  for (auto& lane : graph.lanes) {
    const auto& link = network.links[lane.link];
    for (int e = 0; e < 2; ++e) {
      const std::uint32_t node_index = e == 0 ? lane.from_node : lane.to_node;
      const std::uint64_t slot = e == 0 ? link.from_slot : link.to_slot;
      const auto& node = network.nodes[node_index];
      const std::uint64_t n = assets::slot_count(node);
      if (n == 0) continue;
      const auto at = [&](std::uint64_t k) { return network.adjacency[node.first_slot + k]; };
      lane.corners[e].next = corner_lane(graph, network, at((slot + 1) % n), node_index, e == 1);
      // Adding n first keeps the unsigned slot from going below zero: with n = 4 and slot 0, next
      // is 1 and prev is 3.
      lane.corners[e].prev = corner_lane(graph, network, at((slot + n - 1) % n), node_index, e == 1);
    }
  }
}

}  // namespace

// floor, not a plain cast, sends -0.1 to cell -1 instead of sharing cell 0 with small positive
// values. Saturation puts coordinates too large for the cell type in the outermost cell.
FootwayCell footway_cell_of(float x, float z) {
  return {core::saturate_cast<std::int32_t>(std::floor(x / footway_cell_size)),
          core::saturate_cast<std::int32_t>(std::floor(z / footway_cell_size))};
}

FootwayGraph build_footways(const assets::TrafficNetwork& network) {
  FootwayGraph graph;
  add_lanes(graph, network);
  link_footway_lanes(graph);
  {
    // The constructor reads the crossings, so the turns must exist by now. The block frees the
    // grid once its values have been copied into the turns.
    RoadGrid grid(graph);
    fill_road_grid(grid, network);
    add_crossing_signals(graph, grid);
  }
  add_corners(graph, network);
  index_footway_cells(graph);
  return graph;
}

// Packs the cell map into one array of entries with an offset table over the bounding rectangle of
// the cells. When the rectangle is too sparse the index is left empty, and footway_cell_runs_near
// reads the map instead.
void index_footway_cells(FootwayGraph& graph) {
  FootwayCellIndex index;
  if (graph.cells.empty()) {
    graph.cell_index = std::move(index);
    return;
  }
  std::int64_t x0 = INT32_MAX, x1 = INT32_MIN, z0 = INT32_MAX, z1 = INT32_MIN;
  std::size_t count = 0;
  for (const auto& [cell, entries] : graph.cells) {
    x0 = std::min<std::int64_t>(x0, cell.x);
    x1 = std::max<std::int64_t>(x1, cell.x);
    z0 = std::min<std::int64_t>(z0, cell.z);
    z1 = std::max<std::int64_t>(z1, cell.z);
    count += entries.size();
  }
  const std::uint64_t width = static_cast<std::uint64_t>(x1 - x0) + 1, depth = static_cast<std::uint64_t>(z1 - z0) + 1;
  const std::uint64_t most = 8 * static_cast<std::uint64_t>(graph.cells.size()) + 64;
  // 100 cells allow 864 slots, so a 30 by 20 rectangle is packed and a 40 by 30 one is not. Each
  // side is tested before the product, which could otherwise wrap around; the count must fit the
  // 32-bit offsets.
  if (width > most || depth > most || width * depth > most || count > UINT32_MAX) {
    graph.cell_index = std::move(index);
    return;
  }
  index.x0 = static_cast<std::int32_t>(x0);
  index.z0 = static_cast<std::int32_t>(z0);
  index.width = static_cast<std::uint32_t>(width);
  index.depth = static_cast<std::uint32_t>(depth);
  // Counts first, then each cell's entries at its place.
  index.begin.assign(width * depth + 1, 0);
  // x is the outer and z the inner order, so cells that follow each other in z lie side by side.
  // The query depends on this to take a whole row as one run.
  const auto slot = [&](const FootwayCell& c) {
    return static_cast<std::size_t>(c.x - x0) * depth + static_cast<std::size_t>(c.z - z0);
  };
  // Each count goes one slot late, so that after summing begin[k] is where cell k starts and
  // begin[k + 1] where it ends: counts 2, 0, 3 become 0, 2, 2, 5.
  for (const auto& [cell, entries] : graph.cells) index.begin[slot(cell) + 1] = static_cast<std::uint32_t>(entries.size());
  for (std::size_t k = 1; k < index.begin.size(); ++k) index.begin[k] += index.begin[k - 1];
  index.entries.resize(count);
  for (const auto& [cell, entries] : graph.cells)
    std::copy(entries.begin(), entries.end(), index.entries.begin() + index.begin[slot(cell)]);
  // The query compares this with the map's present size to notice new cells. Entries added to an
  // existing cell leave the size as it is, so after such a change this function has to run again.
  index.made_from = graph.cells.size();
  graph.cell_index = std::move(index);
}

}  // namespace brenvik::game
