// The road graph build: a fixed sequence of phases over the network, each reading what the
// earlier ones wrote.
#include "brenvik/game/traffic/graph/build.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "vec_ops.hpp"

namespace brenvik::game::traffic {
namespace {

using assets::TrafficLink;
using assets::TrafficNetwork;

const core::log::Logger log{"brenvik_game::traffic::graph"};

// Metres from the origin beyond which a road point cannot be part of a city.
constexpr float max_coordinate = 1e7f;
bool within_world(const Vec3& p) {
  return std::fabs(p.x) <= max_coordinate && std::fabs(p.y) <= max_coordinate && std::fabs(p.z) <= max_coordinate;
}

// The index test comes first, so a link naming a node past the list is dropped without the read.
// Only x and z are tested, the two coordinates nodes() uses.
bool finite_node(const TrafficNetwork& net, std::uint32_t node) {
  return node < net.nodes.size() && std::isfinite(net.nodes[node].x) && std::isfinite(net.nodes[node].z);
}

// The link's polyline when it makes a usable segment; a link from a mod with non-finite
// coordinates or no length is left out (with a warning), so no data can break the graph's
// invariants.
std::optional<std::vector<Vec3>> usable_polyline(const TrafficNetwork& net, std::uint32_t link) {
  const TrafficLink& l = net.links[link];
  const auto finite_curve_point = [](const assets::TrafficPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.tx) && std::isfinite(p.ty) &&
           std::isfinite(p.tz);
  };
  // Added in 64 bits, since a large first_point could wrap in 32 and pass: 4294967295 + 2 would
  // come out as 1.
  if (std::uint64_t{l.first_point} + l.point_count > net.points.size())
    index_out_of_bounds("link point", std::uint64_t{l.first_point} + l.point_count, net.points.size());
  std::optional<std::vector<Vec3>> points;
  if (std::ranges::all_of(assets::link_points(net, link), finite_curve_point) && finite_node(net, l.from) &&
      finite_node(net, l.to)) {
    points = link_polyline(net, link);
    // Coordinates near the float range overflow once sampled.
    if (!std::ranges::all_of(*points, finite)) points.reset();
  }
  // Empty here means either that a raw coordinate or end node failed the test or that sampling
  // overflowed.
  if (!points) {
    log.warn("traffic network link {}: non-finite coordinates; left out of the road graph", link);
    return std::nullopt;
  }
  // Far beyond any city, distances between such points (and the connectors joining them to
  // other lanes) would overflow.
  if (!std::ranges::all_of(*points, within_world)) {
    log.warn("traffic network link {}: coordinates out of range; left out of the road graph", link);
    return std::nullopt;
  }
  if (points->size() < 2) {
    log.warn("traffic network link {}: no length; left out of the road graph", link);
    return std::nullopt;
  }
  return points;
}

bool is_cycle_link(const TrafficLink& l) { return (l.path_byte & assets::path_byte_cycle) != 0; }
bool carries_traffic(const TrafficLink& l) { return (l.flags & assets::link_flag_footway) == 0; }

// Takes a Lane or a CyclePath only: on a connector std::get throws. The callers pass ids from
// lane_ids_ and cycle_ids_, which hold nothing else.
std::uint32_t link_of(const RoadSegment& segment) {
  if (const auto* lane = std::get_if<Lane>(&segment.kind)) return lane->link;
  return std::get<CyclePath>(segment.kind).link;
}

template <class Map>
std::optional<SegmentId> find_in(const Map& map, std::uint32_t key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// Strictly crossing pieces in the x-z plane: each piece's ends lie strictly on opposite sides of
// the other's line.
bool pieces_cross(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1) {
  // Twice the signed area of triangle p, q, r: with p (0, 0) and q (1, 0) in x-z, r at (0.5, 1)
  // gives 1 and at (0.5, -1) gives -1. Opposite signs multiply to less than 0; a point on the line
  // gives 0, so pieces that merely touch do not cross.
  const auto side = [](Vec3 p, Vec3 q, Vec3 r) { return (q.x - p.x) * (r.z - p.z) - (q.z - p.z) * (r.x - p.x); };
  return side(a0, a1, b0) * side(a0, a1, b1) < 0 && side(b0, b1, a0) * side(b0, b1, a1) < 0;
}

// Tries each piece of one against each piece of the other, in x-z alone, so a difference in height
// does not keep two connectors from crossing.
bool polylines_cross(const RoadSegment& a, const RoadSegment& b) {
  for (std::size_t i = 0; i + 1 < a.points.size(); ++i)
    for (std::size_t j = 0; j + 1 < b.points.size(); ++j)
      if (pieces_cross(a.points[i], a.points[i + 1], b.points[j], b.points[j + 1])) return true;
  return false;
}

struct Candidate {
  std::optional<SegmentId> id;
  float distance = 0;
};
struct NeighbourNote {
  SegmentId lane = 0;
  Candidate plus, minus;
};

// Phase 11 for one pair: the lateral offsets of b from a at a's quarter points, or none when b
// does not run beside a.
std::optional<std::array<float, 3>> offsets_beside(const RoadSegment& a, const RoadSegment& b) {
  std::array<float, 3> offsets{};
  const std::array<float, 3> fractions{0.25f, 0.5f, 0.75f};
  for (std::size_t i = 0; i < 3; ++i) {
    const SegmentPlace p = segment_point_at(a, fractions[i] * a.length);
    const float along = segment_project(b, p.point).along;
    const SegmentPlace q = segment_point_at(b, along);
    const Vec3 da = normalise_xz_or(p.direction, forward_z), db = normalise_xz_or(q.direction, forward_z);
    // One failing quarter point rejects the pair. The directions must agree to about 26 degrees
    // (cosine 0.9), the heights to 2 m, and q may lie at most 1 m ahead of or behind p, which
    // fails where b does not reach alongside.
    if (dot_xz(da, db) < 0.9f || std::fabs(q.point.y - p.point.y) > 2.0f ||
        std::fabs(dot_xz(q.point - p.point, da)) > 1.0f)
      return std::nullopt;
    offsets[i] = lateral_offset(p.point, q.point, da);
  }
  return offsets;
}

void note_candidates(const RoadGraph& graph, const std::vector<SegmentId>& group, SegmentId a, NeighbourNote& note) {
  const RoadSegment& lane = segment_at(graph, a);
  for (const SegmentId b : group) {
    if (b == a) continue;
    const auto l = offsets_beside(lane, segment_at(graph, b));
    if (!l) continue;
    const float l1 = std::fabs((*l)[1]);
    // Offsets 3.4, 3.5 and 3.6 pass: each end is within 1 m of the middle and 3.5 lies in 1.8 to
    // 5.5. Offsets 2.0, 3.5 and 3.6 fail, as the lanes draw apart by 1.5 m. The negated form also
    // turns away NaN.
    if (!(std::fabs((*l)[0] - (*l)[1]) < 1.0f && std::fabs((*l)[2] - (*l)[1]) < 1.0f && l1 >= 1.8f && l1 <= 5.5f))
      continue;
    Candidate& side = (*l)[1] > 0 ? note.plus : note.minus;
    if (!side.id || side.distance > l1) {
      side.id = b;
      // The narrowest of the three offsets is kept, and neighbours_and_rows() hands it on as the
      // lane's gap on that side.
      side.distance = std::min({std::fabs((*l)[0]), l1, std::fabs((*l)[2])});
    }
  }
}

// Holds the state that the phases share. A segment's id is its index in g_.segments, so phases may
// append but never reorder or remove. Good for one build(), which moves the graph out.
class GraphBuilder {
 public:
  explicit GraphBuilder(const TrafficNetwork& net) : net_(net) {}

  // The order matters: connectors look up the lanes and cycle paths made before them, conflicts()
  // needs the connectors of both kinds, and oncoming_on_minus() searches the cells that
  // spatial_hashes() fills. The warning waits until both link phases have charged their points.
  RoadGraph build() {
    nodes();
    lanes();
    connectors();
    cycle_paths();
    warn_points_over();
    cycle_connectors();
    for (RoadSegment& s : g_.segments) {
      std::ranges::sort(s.next);
      std::ranges::sort(s.cycle_exits);
    }
    conflicts();
    node_cells();
    spatial_hashes();
    neighbours_and_rows();
    g_.max_spawn_weight = 1.0f;
    // Starting from 1 keeps the weight at least 1 even with no segments; a density of 2 gives 1 +
    // 0.5 * 2 = 2.
    for (const RoadSegment& s : g_.segments) g_.max_spawn_weight = core::fmax(g_.max_spawn_weight, 1 + 0.5f * s.density);
    g_.oncoming_on_minus = oncoming_on_minus();
    settle_segments();
    pack_polylines(g_);
    trim_lists();
    // A member is not moved from by itself on return: without std::move the whole graph would be
    // copied.
    return std::move(g_);
  }

 private:
  // The records are read all over at random as the cars drive: moved, once whole, into memory
  // that the system may back with large pages.
  void settle_segments() {
    std::vector<RoadSegment> settled;
    // Reserved in full so that the moves below never reallocate, which would leave the advised
    // memory behind. The order stays, and with it every id.
    settled.reserve(g_.segments.size());
    core::advise_large_pages(settled.data(), g_.segments.size() * sizeof(RoadSegment));
    std::ranges::move(g_.segments, std::back_inserter(settled));
    g_.segments = std::move(settled);
  }

  // The lists keep no spare room: the graph is read-only from here on.
  void trim_lists() {
    for (RoadSegment& s : g_.segments) {
      s.points.shrink_to_fit();
      s.next.shrink_to_fit();
      s.conflicts.shrink_to_fit();
    }
  }

  void nodes() {
    g_.node_points.reserve(net_.nodes.size());
    for (std::uint32_t i = 0; i < net_.nodes.size(); ++i) {
      u16_index_insert(g_.node_by_id, net_.nodes[i].id, i);
      // Node i of the network is point i here, whatever its id, so links can index by node.
      // Coordinates are scaled by 0.01: 1250 becomes 12.5. The height is set to 0.
      g_.node_points.push_back({net_.nodes[i].x * 0.01f, 0, net_.nodes[i].z * 0.01f});
    }
  }

  // Links may share one run of curve points (the reader allows it), so that a 24-byte link could
  // ask for a 2,541-point lane. Each link built is charged its point count against the points the
  // network holds; links past that are left out. Links that own their points never reach it.
  bool charge_points(std::uint32_t link) {
    // With 100 points, a link of 60 leaves 40; one of 50 is then refused and takes nothing, so a
    // later one of 30 still fits. The charge stands even if usable_polyline() then rejects the
    // link.
    const std::uint32_t count = net_.links[link].point_count;
    if (count <= points_left_) {
      points_left_ -= count;
      return true;
    }
    if (!first_over_) first_over_ = link;
    ++links_over_;
    return false;
  }

  void warn_points_over() const {
    if (first_over_)
      log.warn("traffic network: {} links from link {} on reuse curve points past the network's {}; left out of the road graph",
               links_over_, *first_over_, net_.points.size());
  }

  void lanes() {
    for (std::uint32_t link = 0; link < net_.links.size(); ++link) {
      const TrafficLink& l = net_.links[link];
      // Skipped before charging, so footways and cycle links use up none of the points that lanes
      // may need.
      if (!carries_traffic(l) || is_cycle_link(l)) continue;
      if (!charge_points(link)) continue;
      auto points = usable_polyline(net_, link);
      if (!points) continue;
      const SegmentId id = lane_segment_from_polyline(g_.segments, net_, link, Lane{link}, std::move(*points));
      g_.lane_by_link[link] = id;
      // l.to is a valid node index here, since usable_polyline() has checked both ends.
      g_.lanes_into_node[l.to].push_back(id);
      lane_ids_.push_back(id);
    }
  }

  void connectors() {
    for (const SegmentId lane : lane_ids_) {
      const std::uint32_t link = link_of(g_.segments[lane]);
      const TrafficLink& l = net_.links[link];
      const auto exits = assets::link_exits_open(net_, link);
      for (std::size_t j = 0; j < exits.size() && j < 8; ++j) {
        // Bit j of the mask admits exit j: a mask of 5 admits exits 0 and 2. Exits past the eighth
        // are not looked at.
        if (!(l.exit_mask & (1u << j))) continue;
        const auto to = find_in(g_.lane_by_link, exits[j]);
        // The exit may be a footway, a cycle link or a link that was left out: no lane, so no
        // connector.
        if (!to) continue;
        const SegmentId c = junction_connector(g_.segments, lane, *to, l, false);
        // Indexed afresh, because making a connector can grow g_.segments and leave an earlier
        // reference dangling.
        g_.segments[lane].next.push_back(c);
        junctions_[g_.segments[c].end_node].push_back(c);
      }
    }
  }

  void cycle_paths() {
    for (std::uint32_t link = 0; link < net_.links.size(); ++link) {
      // The cycle bit alone decides here: a cycle link that also has the footway flag still
      // becomes a path.
      if (!is_cycle_link(net_.links[link])) continue;
      if (!charge_points(link)) continue;
      auto points = usable_polyline(net_, link);
      if (!points) continue;
      const SegmentId id = lane_segment_from_polyline(g_.segments, net_, link, CyclePath{link}, std::move(*points));
      g_.cycle_by_link[link] = id;
      cycle_ids_.push_back(id);
    }
  }

  void cycle_connectors() {
    const auto visit = [&](SegmentId from, bool from_cycle) {
      const std::uint32_t link = link_of(g_.segments[from]);
      const TrafficLink& l = net_.links[link];
      for (const std::uint32_t exit : assets::link_exits(net_, link)) {
        std::optional<SegmentId> to = find_in(g_.cycle_by_link, exit);
        // A cycle path leads to another cycle path or, failing that, to a lane. A lane gets only
        // its cycle exits here, since connectors() has made its ways to other lanes; they go to
        // cycle_exits, apart from next.
        if (!to && from_cycle) to = find_in(g_.lane_by_link, exit);
        if (!to) continue;
        const SegmentId c = junction_connector(g_.segments, from, *to, l, true);
        (from_cycle ? g_.segments[from].next : g_.segments[from].cycle_exits).push_back(c);
        junctions_[g_.segments[c].end_node].push_back(c);
      }
    };
    for (const SegmentId id : cycle_ids_) visit(id, true);
    for (const SegmentId id : lane_ids_) visit(id, false);
  }

  // Takes each pair of connectors with the same end node once and records it on both, so the
  // relation is symmetric. No segment is added any more, so the references hold.
  void conflicts() {
    for (const auto& [node, list] : junctions_) {
      for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          RoadSegment& a = g_.segments[list[i]];
          RoadSegment& b = g_.segments[list[j]];
          const auto ea = connector_ends_of(a.kind), eb = connector_ends_of(b.kind);
          // Two ways out of the same segment are no conflict, even where their polylines cross.
          if (!ea || !eb || ea->from == eb->from) continue;
          // Ways into one segment conflict without a crossing test, as they merge at its start,
          // where the strict test may find nothing.
          if (ea->to == eb->to || polylines_cross(a, b)) {
            a.conflicts.push_back(list[j]);
            b.conflicts.push_back(list[i]);
          }
        }
    }
    junctions_.clear();
  }

  void node_cells() {
    for (const auto& [node, lanes] : g_.lanes_into_node) {
      if (node >= g_.node_points.size()) continue;
      const Vec3 p = g_.node_points[node];
      g_.node_cells[cell_of(p.x, p.z, node_cell_size)].push_back(node);
    }
  }

  void spatial_hashes() {
    const auto enter = [&](CellMap& cells, SegmentId id) {
      const RoadSegment& s = g_.segments[id];
      for (std::uint32_t k = 0; k < s.points.size(); ++k) {
        auto& list = cells[cell_of(s.points[k].x, s.points[k].z, lane_cell_size)];
        // A segment's points are entered in one go, so if it is in the cell already it is the last
        // entry. It thus appears once per cell, with the first of its points there.
        if (list.empty() || list.back().segment != id) list.push_back({id, k});
        // Only points are entered, so a piece can pass through a cell that does not list it; this
        // records how long such a piece may be. Lengths 0, 4, 11 give pieces of 4 and 7, so 7.
        if (k > 0) g_.longest_piece = core::fmax(g_.longest_piece, s.lengths[k] - s.lengths[k - 1]);
      }
    };
    // Lanes come before cycle paths in id order.
    for (const SegmentId id : lane_ids_) enter(g_.lane_cells, id);
    for (const SegmentId id : cycle_ids_) enter(g_.cycle_cells, id);
  }

  // Only lanes with the same start and end nodes are compared. All notes are taken before links
  // are written, then one-sided links are cleared, and only then are rows numbered by following
  // the links.
  void neighbours_and_rows() {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<SegmentId>> by_ends;
    for (const SegmentId id : lane_ids_) by_ends[{g_.segments[id].start_node, g_.segments[id].end_node}].push_back(id);
    std::vector<std::vector<SegmentId>> groups;
    for (auto& [ends, members] : by_ends)
      if (members.size() >= 2) groups.push_back(std::move(members));
    // Members ascend by id, so this orders the groups by their lowest lane.
    std::ranges::sort(groups);

    std::vector<NeighbourNote> notes;
    for (const auto& group : groups)
      for (const SegmentId a : group) {
        NeighbourNote note{a, {}, {}};
        note_candidates(g_, group, a, note);
        notes.push_back(note);
      }
    for (const NeighbourNote& n : notes) {
      g_.segments[n.lane].plus_neighbour = n.plus.id;
      g_.segments[n.lane].minus_neighbour = n.minus.id;
    }
    for (const NeighbourNote& n : notes) {
      RoadSegment& a = g_.segments[n.lane];
      // Both sides must name each other: if 4 has 5 on its plus side but 5 has 6 on its minus
      // side, 4 loses the link. Clearing as the loop goes cannot undo a mutual pair, since each
      // test finds the other's link in place.
      if (a.plus_neighbour && g_.segments[*a.plus_neighbour].minus_neighbour != n.lane) a.plus_neighbour.reset();
      if (a.minus_neighbour && g_.segments[*a.minus_neighbour].plus_neighbour != n.lane) a.minus_neighbour.reset();
      a.plus_gap = a.plus_neighbour ? n.plus.distance : no_gap;
      a.minus_gap = a.minus_neighbour ? n.minus.distance : no_gap;
    }
    for (const NeighbourNote& n : notes) {
      // Already numbered with an earlier lane's row: in a row 7, 8, 9, lane 7 gives all three road
      // 7, and 8 and 9 are passed over.
      if (g_.segments[n.lane].road != n.lane) continue;
      const auto row = lane_row(g_, n.lane);
      const SegmentId smallest = std::ranges::min(row);
      for (const SegmentId id : row) g_.segments[id].road = smallest;
    }
  }

  // Lets the lanes vote: from the middle of each sampled lane, the nearest oncoming lane counts
  // for the side it lies on.
  bool oncoming_on_minus() {
    const std::size_t n = lane_ids_.size();
    // At least 1, or the loop would not advance with fewer than 4000 lanes; 12000 lanes give a
    // step of 3, so 4000 samples.
    const std::size_t step = std::max<std::size_t>(1, n / 4000);
    std::size_t minus = 0, plus = 0;
    std::vector<CellEntry> near;
    for (std::size_t i = 0; i < n; i += step) {
      const SegmentId a = lane_ids_[i];
      const SegmentPlace p = segment_point_at(g_.segments[a], g_.segments[a].length / 2);
      near.clear();
      segments_near(g_, p.point, 12.0f, near);
      // Brings the entries of one segment together, so that comparing with the last one skips
      // repeats; of equally near lanes the lowest id wins.
      std::ranges::sort(near, [](const CellEntry& x, const CellEntry& y) { return x.segment < y.segment; });
      std::optional<std::pair<float, Vec3>> oncoming;  // distance, point
      SegmentId last = a;
      bool first = true;
      for (const CellEntry& entry : near) {
        if (entry.segment == a || (!first && entry.segment == last)) continue;
        first = false;
        last = entry.segment;
        const RoadSegment& b = g_.segments[entry.segment];
        const Projection on = segment_project(b, p.point);
        const SegmentPlace q = segment_point_at(b, on.along);
        if (!(on.distance < 12.0f && dot(p.direction, q.direction) < -0.8f && std::fabs(q.point.y - p.point.y) < 3.0f))
          continue;
        if (!oncoming || on.distance < oncoming->first) oncoming = {{on.distance, q.point}};
      }
      if (!oncoming) continue;
      const float l = lateral_offset(p.point, oncoming->second, p.direction);
      // An offset within half a metre of the centre shows no clear side and is not counted.
      if (l < -0.5f) ++minus;
      if (l > 0.5f) ++plus;
    }
    // A tie goes to minus, as does a network with no oncoming lanes at all.
    return minus >= plus;
  }

  const TrafficNetwork& net_;
  RoadGraph g_;
  std::vector<SegmentId> lane_ids_;   // in link order, which is id order
  std::vector<SegmentId> cycle_ids_;  // the same
  // Initialised from net_, which must therefore stay declared before it.
  std::uint64_t points_left_ = net_.points.size();
  std::optional<std::uint32_t> first_over_;
  std::uint64_t links_over_ = 0;
  std::unordered_map<std::uint32_t, std::vector<SegmentId>> junctions_;  // node -> connectors made
};

}  // namespace

RoadGraph build_road_graph(const TrafficNetwork& network) { return GraphBuilder(network).build(); }

}  // namespace brenvik::game::traffic
