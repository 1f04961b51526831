/*
 * Builds the segments of the road graph from the curves of a traffic network, and answers a few
 * geometric questions about them. A link becomes points in link_polyline, polyline_lengths adds
 * the running lengths, and blank_segment turns both into the common part of a segment that the
 * lane and connector builders then fill in. Both builders append to the same vector and use the
 * position there as the id, so segments must keep their order once built. Lanes have to exist
 * before the connectors that join them, because a connector takes its ends, directions and some
 * attributes from its two lanes.
 */
#include "brenvik/game/traffic/graph/segment.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "vec_ops.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float cm = 0.01f;

Vec3 metres(float x, float y, float z) { return {x * cm, y * cm, z * cm}; }

// The weights add up to 1, and t = 0 gives p0 while t = 1 gives p3, so neighbouring spans meet
// exactly at their shared curve point.
Vec3 bezier(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t) {
  const float u = 1 - t;
  return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

// The attributes every segment kind starts with.
RoadSegment blank_segment(Polyline line, SegmentKind kind, SegmentId id) {
  // The points must be in the segment before computed_piece_direction reads them. Each piece is
  // compared with the first one and not with its neighbour, so a long gentle bend still fails the
  // test once it has turned too far in total. With fewer than two points nearly_straight keeps its
  // default.
  RoadSegment s;
  s.points = std::move(line.points);
  s.lengths = std::move(line.lengths);
  s.length = line.total;
  if (s.points.size() >= 2) {
    // cos 0.024 = 0.999712; the margin covers the rounding of the dot products.
    const Vec3 first = computed_piece_direction(s, 0);
    s.nearly_straight = true;
    for (std::size_t k = 0; k + 1 < s.points.size() && s.nearly_straight; ++k)
      s.nearly_straight = dot(first, computed_piece_direction(s, k)) >= 0.99971f;
  }
  s.kind = kind;
  s.road = id;
  return s;
}

// The low seven bits count tenths: 15 gives 1.5. With the cycle bit set the offset is 0 whatever
// the other bits hold.
float lateral_offset_of(std::uint8_t path_byte) {
  return (path_byte & assets::path_byte_cycle) ? 0.0f : static_cast<float>(path_byte & 0x7F) * 0.1f;
}

}  // namespace

// lengths[k] is the distance along the line from the first point to point k, so it has as many
// entries as points and starts at 0. Pieces of 3 m and 4 m give 0, 3, 7 and a total of 7.
Polyline polyline_lengths(std::vector<Vec3> points) {
  Polyline line;
  line.lengths.reserve(points.size());
  float total = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k > 0) total += distance(points[k], points[k - 1]);
    line.lengths.push_back(total);
  }
  line.total = points.empty() ? 0 : total;
  line.points = std::move(points);
  return line;
}

std::vector<Vec3> link_polyline(const assets::TrafficNetwork& network, std::uint32_t link) {
  if (link >= network.links.size()) index_out_of_bounds("link", link, network.links.size());
  const auto& l = network.links[link];
  if (l.point_count == 0) index_out_of_bounds("link point", 0, 0);
  // The sum is widened to 64 bits so that a large first_point cannot wrap around and pass the
  // check. This has to come before link_points uses the range.
  if (std::uint64_t{l.first_point} + l.point_count > network.points.size())
    index_out_of_bounds("link point", std::uint64_t{l.first_point} + l.point_count - 1, network.points.size());
  const auto curve = assets::link_points(network, link);

  std::vector<Vec3> points;
  points.reserve(1 + 10 * (curve.size() - 1));
  // Drops a sample less than 1 mm from the last kept one (1e-6 is the squared distance), which
  // would give a piece without a usable direction. A curve whose points all coincide therefore
  // comes back as a single point.
  const auto keep = [&](Vec3 p) {
    const Vec3 d = p - points.back();
    if (dot(d, d) >= 1e-6f) points.push_back(p);
  };
  points.push_back(metres(curve[0].x, curve[0].y, curve[0].z));
  for (std::size_t k = 0; k + 1 < curve.size(); ++k) {
    const Vec3 p0 = metres(curve[k].x, curve[k].y, curve[k].z);
    const Vec3 h0 = metres(curve[k].tx, curve[k].ty, curve[k].tz);
    const Vec3 p3 = metres(curve[k + 1].x, curve[k + 1].y, curve[k + 1].z);
    const Vec3 h1 = metres(curve[k + 1].tx, curve[k + 1].ty, curve[k + 1].tz);
    // Step 0 is left out because it equals the end of the previous span. The second handle is
    // subtracted, so the stored tangents point along the direction of travel at both ends.
    for (int step = 1; step <= 10; ++step) keep(bezier(p0, p0 + h0, p3 - h1, p3, static_cast<float>(step) * 0.1f));
  }
  return points;
}

SegmentId lane_segment_from_link(std::vector<RoadSegment>& segments, const assets::TrafficNetwork& network,
                                 std::uint32_t link, SegmentKind kind) {
  return lane_segment_from_polyline(segments, network, link, kind, link_polyline(network, link));
}

SegmentId lane_segment_from_polyline(std::vector<RoadSegment>& segments, const assets::TrafficNetwork& network,
                                     std::uint32_t link, SegmentKind kind, std::vector<Vec3> points) {
  if (link >= network.links.size()) index_out_of_bounds("link", link, network.links.size());
  if (points.empty()) index_out_of_bounds("link point", 0, 0);
  const auto& l = network.links[link];
  // A curve without length still makes a two-point segment.
  if (points.size() == 1) points.push_back(points[0] + Vec3{0, 0, 0.01f});
  // The id is the index the segment gets from the push_back below, so nothing may be appended in
  // between.
  const auto id = static_cast<SegmentId>(segments.size());
  RoadSegment s = blank_segment(polyline_lengths(std::move(points)), kind, id);
  const auto tiles = assets::link_tiles(network, link);
  s.tiles.assign(tiles.begin(), tiles.end());
  s.end_node = l.to;
  s.start_node = l.from;
  // From km/h to m/s: 50 becomes about 13.89.
  s.speed_limit = static_cast<float>(l.speed_kmh) / 3.6f;
  s.lateral_offset = lateral_offset_of(l.path_byte);
  s.restricted = network.trn2_form && (l.flags & 0x04) && !(l.flags & 0x08);
  s.flags = l.flags;
  s.lights = l.lights;
  s.arms = l.end_arms;
  s.density = l.class3;
  segments.push_back(std::move(s));
  return id;
}

SegmentId junction_connector(std::vector<RoadSegment>& segments, SegmentId from, SegmentId to,
                             const assets::TrafficLink& from_link, bool cycle) {
  const RoadSegment& a = segment_at(segments, from);
  const RoadSegment& b = segment_at(segments, to);
  if (a.points.empty() || b.points.empty()) index_out_of_bounds("segment point", 0, 0);
  const Vec3 start = a.points.back();
  const Vec3 end = b.points.front();
  const Vec3 d_start = segment_point_at(a, a.length).direction;
  const Vec3 d_end = segment_point_at(b, 0).direction;

  std::vector<Vec3> points;
  float straightness = 1;
  const float gap = distance(end, start);
  // Below 5 cm the direction across the gap is unreliable and the division may blow up, so the
  // connector becomes a 5 cm stub along the target lane, with straightness 1.
  if (gap < 0.05f) {
    points = {start, end + d_end * 0.05f};
  } else {
    const Vec3 u = (end - start) * (1.0f / gap);
    const Vec3 p1 = start + d_start * (gap / 3), p2 = end - d_end * (gap / 3);
    for (int step = 0; step <= 10; ++step) points.push_back(bezier(start, p1, p2, end, static_cast<float>(step) * 0.1f));
    // The mean cosine between the chord and the two lane directions: 1 straight ahead, about 0.71
    // for an even right-angle turn, and 0 when the lanes run back beside each other.
    straightness = core::fclamp((dot(u, d_start) + dot(u, d_end)) / 2, 0.0f, 1.0f);
  }

  const auto id = static_cast<SegmentId>(segments.size());
  const SegmentKind kind = cycle ? SegmentKind{CycleConnector{from, to}} : SegmentKind{Connector{from, to}};
  RoadSegment s = blank_segment(polyline_lengths(std::move(points)), kind, id);
  s.next = {to};
  if (!a.tiles.empty()) s.tiles = {a.tiles.back()};
  s.start_node = s.end_node = from_link.to;
  s.straightness = straightness;
  s.speed_limit = static_cast<float>(from_link.speed_kmh) / 3.6f;
  s.lateral_offset = a.lateral_offset;
  s.restricted = b.restricted;
  s.flags = from_link.flags;
  s.density = from_link.class3;
  // a and b refer into this vector and may dangle once it grows, so everything taken from them is
  // read before this line.
  segments.push_back(std::move(s));
  return id;
}

// Walks to the lane furthest on the plus side, then lists the row from there towards minus. The
// move limit ends the first walk if the plus links form a ring; the search for a repeated lane
// ends the second.
std::vector<SegmentId> lane_row(const RoadGraph& graph, SegmentId lane) {
  SegmentId first = lane;
  for (std::size_t moves = 0; moves < lane_row_limit; ++moves) {
    const auto& plus = segment_at(graph, first).plus_neighbour;
    if (!plus) break;
    first = *plus;
  }
  std::vector<SegmentId> row{first};
  while (row.size() < lane_row_limit) {
    const auto& minus = segment_at(graph, row.back()).minus_neighbour;
    if (!minus || std::ranges::find(row, *minus) != row.end()) break;
    row.push_back(*minus);
  }
  return row;
}

// An end point takes the direction of its one piece, an inner point the middle of its two: (1,0,0)
// and (0,0,1) give about (0.71,0,0.71). If the two cancel out, the outgoing piece decides.
Vec3 polyline_tangent(std::span<const Vec3> points, std::size_t k) {
  const std::size_t n = points.size();
  if (n < 2 || k >= n) index_out_of_bounds("polyline point", k, n);
  const auto piece = [&](std::size_t i) { return normalise_or(points[i + 1] - points[i], forward_z); };
  if (k == 0) return piece(0);
  if (k == n - 1) return piece(n - 2);
  const Vec3 out = piece(k);
  return normalise_or(piece(k - 1) + out, out);
}

void u16_index_insert(std::unordered_map<std::uint16_t, std::uint32_t>& map, std::uint16_t key, std::uint32_t value) {
  map.insert_or_assign(key, value);
}

}  // namespace brenvik::game::traffic
