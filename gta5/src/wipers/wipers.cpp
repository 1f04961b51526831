/*
 * Finds the wipers modelled into a car's body or cabin mesh and cuts their triangles out, for the
 * main level and the two lod levels alike. The windscreen node of a level gives a plane frame; the
 * body is split into connected pieces, and each is judged by its place, height and shape against
 * that glass. Pieces too short to judge wait until the wipers are known and go with them if they
 * touch. Triangles are flagged by their number in the collected list, so the node must stay
 * unchanged between collecting and removing.
 */
#include "brenvik/gta5/wipers/wipers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "brenvik/core/num.hpp"
#include "wipers/neighbour_grids.hpp"

namespace brenvik::gta5 {

namespace {

using glm::dvec3;

constexpr double kInf = std::numeric_limits<double>::infinity();

dvec3 corner(const std::array<double, 9>& t, int i) { return {t[3 * i], t[3 * i + 1], t[3 * i + 2]}; }

// Minimum and maximum, passing over NaN.
struct Range {
  // The inverted start lets the first number set both ends; if none is added, spread() is minus
  // infinity.
  double min = kInf;
  double max = -kInf;
  void add(double v) {
    min = core::fmin(min, v);
    max = core::fmax(max, v);
  }
  double spread() const { return max - min; }
};

// The three axes are unit vectors at right angles. Ranges and points are measured from `centre`,
// so subtract it from a position before comparing.
struct WindscreenFrame {
  dvec3 normal, across, up, centre;
  Range across_range, up_range;
  std::vector<GlassPoint> points;
};

std::optional<WindscreenFrame> windscreen_frame(const NodeTriangles& glass) {
  dvec3 sum(0.0);
  std::vector<dvec3> vertices;
  for (const auto& t : glass.triangles) {
    // The cross product is twice the triangle's area long, so the sum is an average normal in
    // which large triangles weigh more.
    const dvec3 p0 = corner(t, 0), p1 = corner(t, 1), p2 = corner(t, 2);
    dvec3 c = glm::cross(p1 - p0, p2 - p0);
    if (c.z < 0) c = -c;  // every normal faces forward
    // Drops panes seen nearly edge-on from the front. A triangle without area has c.z = 0 and
    // fails too, as does one with NaN, because the comparison is negated.
    if (!(c.z > 0.2 * core::fmax(glm::length(c), 1e-12))) continue;
    sum += c;
    vertices.insert(vertices.end(), {p0, p1, p2});
  }
  // The empty test must come first: a zero sum would give NaN, which is not below 0.1 and would
  // slip through. Glass that hardly faces +y yields no frame.
  if (vertices.empty() || sum.y / glm::length(sum) < 0.1) return std::nullopt;

  WindscreenFrame f;
  f.normal = sum / glm::length(sum);
  const dvec3& n = f.normal;
  // The x axis with its part along n removed. The 0.2 test above keeps n well away from the x
  // axis, so something is left to normalize. For n = (0, 0.6, 0.8) across is (1, 0, 0) and up is
  // (0, 0.8, -0.6).
  f.across = glm::normalize(dvec3(1 - n.x * n.x, -n.x * n.y, -n.x * n.z));
  f.up = glm::cross(f.normal, f.across);
  f.up *= std::signbit(f.up.y) ? -1.0 : 1.0;  // from the lower edge toward the roof

  dvec3 centre(0.0);
  for (const auto& v : vertices) centre += v;
  f.centre = centre / static_cast<double>(vertices.size());
  for (const auto& v : vertices) {
    const dvec3 d = v - f.centre;
    const GlassPoint p{glm::dot(d, f.across), glm::dot(d, f.up), glm::dot(d, f.normal)};
    f.across_range.add(p.across);
    f.up_range.add(p.up);
    f.points.push_back(p);
  }
  return f;
}

// Union-find over welded vertex numbers, with path halving.
std::uint64_t find(std::vector<std::uint64_t>& parent, std::uint64_t x) {
  while (parent[x] != x) {
    // Points x at its grandparent, so later walks along the same chain are shorter.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Pieces: maximal sets of triangles linked through shared welded vertices (0.1 mm steps).
std::vector<std::vector<std::size_t>> pieces_of(const NodeTriangles& body) {
  const std::size_t n = body.triangles.size();
  std::unordered_map<std::array<std::int64_t, 3>, std::uint64_t, CellKeyHash> weld;
  std::vector<std::array<std::uint64_t, 3>> corners(n);
  for (std::size_t t = 0; t < n; ++t)
    for (int i = 0; i < 3; ++i) {
      const auto& tri = body.triangles[t];
      // Corners that round to the same step count as one vertex: 0.12344 becomes 1234. Two corners
      // on either side of a rounding edge stay apart however close they are.
      const std::array<std::int64_t, 3> key = {core::round_saturate<std::int64_t>(tri[3 * i] * 10000),
                                               core::round_saturate<std::int64_t>(tri[3 * i + 1] * 10000),
                                               core::round_saturate<std::int64_t>(tri[3 * i + 2] * 10000)};
      // The size is read before the insertion, so new keys are numbered 0, 1, 2 and so on without
      // gaps, and can index `parent`. A known key keeps its number.
      corners[t][i] = weld.try_emplace(key, weld.size()).first->second;
    }
  std::vector<std::uint64_t> parent(weld.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (const auto& [a, b, c] : corners) {
    // ra stays a root throughout, so linking it to itself, when the corners are already joined,
    // changes nothing.
    const std::uint64_t ra = find(parent, a);
    const std::uint64_t rb = find(parent, b);
    parent[rb] = ra;
    const std::uint64_t rc = find(parent, c);
    parent[rc] = ra;
  }
  std::vector<std::uint64_t> label(n);
  // Read only after all the links are made, since a root found earlier may have been joined to
  // another.
  for (std::size_t t = 0; t < n; ++t) label[t] = find(parent, corners[t][0]);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Brings each piece's triangles together as one run of equal labels; being stable, the sort
  // leaves them in ascending order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return label[a] < label[b]; });

  std::vector<std::vector<std::size_t>> pieces;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || label[order[i]] != label[order[i - 1]]) pieces.emplace_back();
    pieces.back().push_back(order[i]);
  }
  return pieces;
}

// `small` is no final answer: such a piece is removed only if it touches a wiper.
enum class Verdict { rejected, small, wiper };

// Position, height over the glass, length and shape of a piece against the glass frame.
Verdict judge_piece(const WindscreenFrame& f, const GlassGrid& glass, const std::vector<dvec3>& vertices) {
  Range a, b;
  for (const auto& v : vertices) {
    a.add(glm::dot(v - f.centre, f.across));
    b.add(glm::dot(v - f.centre, f.up));
  }
  // A wiper may overhang the glass by 5 cm at the sides and 25 cm below, and reach 60 % of the way
  // up. Glass from -0.4 to 0.4 allows -0.65 to 0.08.
  if (a.min < f.across_range.min - 0.05) return Verdict::rejected;
  if (a.max > f.across_range.max + 0.05) return Verdict::rejected;
  if (b.min < f.up_range.min - 0.25) return Verdict::rejected;
  if (b.max > f.up_range.min + 0.6 * (f.up_range.max - f.up_range.min)) return Verdict::rejected;

  Range height;
  for (const auto& v : vertices) {
    const dvec3 d = v - f.centre;
    const double va = glm::dot(d, f.across), vb = glm::dot(d, f.up), vh = glm::dot(d, f.normal);
    // Measured from the nearest glass vertex instead of the plane, so that the curve of the
    // windscreen does not count as height.
    height.add(vh - glass.nearest(va, vb).height);
  }
  if (height.min < -0.03 || height.max > 0.1) return Verdict::rejected;

  dvec3 g(0.0);
  for (const auto& v : vertices) g += v;
  g /= static_cast<double>(vertices.size());
  const auto farthest_from = [&](const dvec3& from) {
    std::size_t best = 0;
    double best_distance = -kInf;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      const double d = glm::length(vertices[i] - from);
      if (d > best_distance) {
        best_distance = d;
        best = i;
      }
    }
    return vertices[best];
  };
  // Two sweeps, from the mean to the farthest vertex and from there to the farthest again, give
  // the long axis without comparing all pairs.
  const dvec3 p0 = farthest_from(g);
  const dvec3 p1 = farthest_from(p0);
  const double length = glm::length(p1 - p0);
  // Also keeps the division by `length` below away from zero.
  if (length < 0.2) return Verdict::small;
  if (length > 1.0) return Verdict::rejected;

  const dvec3 blade = (p1 - p0) / length;
  // The glass normal made perpendicular to the blade. A blade standing along the normal would
  // leave nothing, but its ends share one nearest glass vertex, so their heights differ by 0.2 or
  // more and the height test has rejected it.
  const dvec3 out = glm::normalize(f.normal - glm::dot(f.normal, blade) * blade);
  const dvec3 side = glm::cross(blade, out);
  Range across_blade, off_glass;
  for (const auto& v : vertices) {
    across_blade.add(glm::dot(v - g, side));
    off_glass.add(glm::dot(v - g, out));
  }
  if (across_blade.spread() > 0.12 || off_glass.spread() > 0.09) return Verdict::rejected;
  return Verdict::wiper;
}

// One flag per body triangle: 1 for the wipers and the small pieces touching them.
std::vector<std::uint8_t> mark_wipers(const WindscreenFrame& frame, const NodeTriangles& body) {
  std::vector<std::uint8_t> flags(body.triangles.size(), 0);
  struct Small {
    std::vector<std::size_t> triangles;
    std::vector<dvec3> vertices;
  };
  std::vector<Small> small;
  bool any = false;
  // Keeps a reference to the frame's points, so the frame must outlive it.
  const GlassGrid glass(frame.points);
  for (auto& piece : pieces_of(body)) {
    std::vector<dvec3> vertices;
    for (const std::size_t t : piece)
      for (int i = 0; i < 3; ++i) vertices.push_back(corner(body.triangles[t], i));
    switch (judge_piece(frame, glass, vertices)) {
      case Verdict::wiper:
        for (const std::size_t t : piece) flags[t] = 1;
        any = true;
        break;
      case Verdict::small: small.push_back({std::move(piece), std::move(vertices)}); break;
      case Verdict::rejected: break;
    }
  }
  // Without a wiper there is nothing for the small pieces to touch, so they stay in the body.
  if (!any) return flags;

  std::vector<dvec3> wiper_vertices;
  for (std::size_t t = 0; t < flags.size(); ++t)
    if (flags[t])
      for (int i = 0; i < 3; ++i) wiper_vertices.push_back(corner(body.triangles[t], i));
  // Built before any small piece is flagged: one that touches only another small piece is not
  // taken.
  const TouchGrid wipers(wiper_vertices);
  for (const auto& piece : small) {
    const bool touches =
        std::any_of(piece.vertices.begin(), piece.vertices.end(), [&](const dvec3& v) { return wipers.touches(v); });
    if (touches)
      for (const std::size_t t : piece.triangles) flags[t] = 1;
  }
  return flags;
}

// Picks by the same rule as collect_node_triangles, so both settle on the same node.
CarNode* find_node(std::vector<CarNode>& nodes, std::string_view name) {
  for (auto& node : nodes)
    if (node.name == name && node.primitives) return &node;
  return nullptr;
}

void remove_flagged(CarNode& node, const NodeTriangles& body, const std::vector<std::uint8_t>& flags) {
  auto& primitives = *node.primitives;
  std::vector<std::vector<std::uint8_t>> per_primitive(primitives.size());
  for (std::size_t p = 0; p < primitives.size(); ++p) per_primitive[p].assign(primitives[p].indices.size() / 3, 0);
  // Turns the flat triangle numbers back into primitive and triangle, which holds only while the
  // node is as it was when `body` was collected.
  for (std::size_t t = 0; t < flags.size(); ++t) per_primitive[body.refs[t].first][body.refs[t].second] = flags[t];

  for (std::size_t p = 0; p < primitives.size(); ++p) {
    auto& indices = primitives[p].indices;
    std::vector<std::uint32_t> kept;
    for (std::size_t t = 0; t < indices.size() / 3; ++t)
      if (!per_primitive[p][t]) kept.insert(kept.end(), indices.begin() + 3 * t, indices.begin() + 3 * t + 3);
    indices = std::move(kept);
  }
  // Must wait until the loop is done, because the flags go by the primitives' old positions.
  std::erase_if(primitives, [](const MeshPrimitive& p) { return p.indices.empty(); });
  // A node left without primitives is then passed over by both node lookups.
  if (primitives.empty()) node.primitives.reset();
}

}  // namespace

std::optional<NodeTriangles> collect_node_triangles(const std::vector<CarNode>& nodes, std::string_view name) {
  const auto node = std::find_if(nodes.begin(), nodes.end(),
                                 [&](const CarNode& n) { return n.name == name && n.primitives.has_value(); });
  if (node == nodes.end()) return std::nullopt;
  NodeTriangles out;
  for (std::size_t p = 0; p < node->primitives->size(); ++p) {
    const auto& primitive = (*node->primitives)[p];
    for (std::size_t t = 0; t < primitive.indices.size() / 3; ++t) {
      std::array<double, 9> triangle;
      for (int i = 0; i < 3; ++i) {
        const Vec3& v = primitive.positions[primitive.indices[3 * t + i]];
        for (int k = 0; k < 3; ++k) triangle[3 * i + k] = v[k];
      }
      out.triangles.push_back(triangle);
      out.refs.emplace_back(p, t);
    }
  }
  return out;
}

std::uint64_t split_wipers(CarModel& model) {
  std::uint64_t removed = 0;
  for (const std::string prefix : {"", "lod1_", "lod2_"}) {
    const auto glass = collect_node_triangles(model.nodes, prefix + "windscreen");
    if (!glass) continue;
    for (const char* body_name : {"body", "cabin"}) {
      const std::string name = prefix + body_name;
      const auto body = collect_node_triangles(model.nodes, name);
      if (!body) continue;
      const auto frame = windscreen_frame(*glass);
      if (!frame) continue;
      const auto flags = mark_wipers(*frame, *body);
      const auto count = static_cast<std::uint64_t>(std::count(flags.begin(), flags.end(), 1));
      if (count == 0) continue;
      removed += count;
      // Cannot be null: collecting `body` found this node, and nothing has changed it since.
      remove_flagged(*find_node(model.nodes, name), *body, flags);
    }
  }
  return removed;
}

}  // namespace brenvik::gta5
