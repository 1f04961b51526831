// The section's triangles in the order that gives them their ids: floor faces, wall faces,
// barrier walls from the line segments, box sides; then stairs tagging and the grid.

#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/sim/collision/line_codes.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"
#include "brenvik/sim/collision/tile_queries.hpp"
#include "box_sides.hpp"
#include "geometry.hpp"

namespace brenvik::sim {
namespace {

constexpr float cm_to_m = 0.01f;

Vec3 metres(const std::array<float, 3>& cm) { return {cm[0] * cm_to_m, cm[1] * cm_to_m, cm[2] * cm_to_m}; }

// Starts inverted, so the first vertex sets both ends. `any` stays false when no triangle was
// kept, and the infinities must then not be used.
struct HeightRange {
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -std::numeric_limits<float>::infinity();
  bool any = false;
};

// Fans every usable face of a chunk into triangles; `orient` turns each normal.
template <class Orient>
void add_faces(const std::optional<assets::CollisionFaces>& faces, TriangleKind kind, Orient orient,
               std::vector<CollisionTriangle>& out, HeightRange* range) {
  if (!faces || !faces->polygon) return;
  const auto& vertices = faces->vertices;
  for (std::size_t position = 0; position < faces->faces.size(); ++position) {
    const assets::CollisionFace& face = faces->faces[position];
    // The sum is taken in 64 bits: a `first` near the top of the 32-bit range would otherwise wrap
    // and pass the test. Such a face is skipped whole.
    if (face.count < 3 || std::uint64_t{face.first} + face.count > vertices.size()) continue;
    const Vec3 p0 = metres(vertices[face.first]);
    // Each triangle starts at the face's first vertex: five vertices give (0,1,2), (0,2,3) and
    // (0,3,4), which fills the face properly only if it is convex.
    for (std::uint32_t k = 2; k < face.count; ++k) {
      const Vec3 a = p0, b = metres(vertices[face.first + k - 1]), c = metres(vertices[face.first + k]);
      auto normal = triangle_normal(a, b, c);
      if (!normal) continue;
      // The index is the face's position in its chunk, so all triangles of one fan share it, and
      // skipped faces still use up their number.
      CollisionTriangle t{a, b, c, orient(*normal, face), static_cast<std::uint32_t>(position), face.flags, 0,
                          face.attr, kind};
      if (range) {
        for (const Vec3& v : {a, b, c}) {
          range->lowest = core::fmin(range->lowest, v.y);
          range->highest = core::fmax(range->highest, v.y);
        }
        range->any = true;
      }
      out.push_back(t);
    }
  }
}

// How many triangles add_faces gives at most: each usable face fans into count - 2 over vertices
// of the list, and parsed faces never share vertices, so the bound never passes the vertices
// present.
std::size_t face_triangle_bound(const std::optional<assets::CollisionFaces>& faces) {
  // The tests here must match those of add_faces, or the reserved size would no longer bound what
  // is added.
  if (!faces || !faces->polygon) return 0;
  std::size_t n = 0;
  for (const assets::CollisionFace& face : faces->faces)
    if (face.count >= 3 && std::uint64_t{face.first} + face.count <= faces->vertices.size()) n += face.count - 2u;
  return n;
}

// Raises a vertical wall of two triangles over each segment between neighbouring points. The range
// must already cover the section's floors, because the line points carry no height.
void add_barriers(const std::vector<assets::LineSeg>& points, const HeightRange& range,
                  std::vector<CollisionTriangle>& out) {
  // The walls reach well past the floors at both ends: floors from 2 m to 4 m give walls from -3 m
  // to 29 m.
  const float low = range.lowest - 5.0f, high = range.highest + 25.0f;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    // The first point's code can break the line here; the second point's code, passed through
    // barrier_code, decides whether the segment gets a wall and is stored in its triangles.
    if (line_cut_at(points[i].code())) continue;
    const std::uint32_t code = barrier_code(points[i + 1].code());
    if (is_coded_line(code)) continue;
    const float ax = points[i].first * cm_to_m, az = points[i].second * cm_to_m;
    const float bx = points[i + 1].first * cm_to_m, bz = points[i + 1].second * cm_to_m;
    const float ex = bx - ax, ez = bz - az;
    const float len = std::sqrt(ex * ex + ez * ez);
    // Repeated points have no direction, and dividing by their zero length would spoil the normal.
    if (!(len > 0) || !std::isfinite(len)) continue;
    // Horizontal and square to the segment; its side follows the point order. From (0, 0) to (10,
    // 0) in X-Z it is (0, 0, -1), and the reversed segment gives (0, 0, 1).
    const Vec3 normal{ez / len, 0, -ex / len};
    const Vec3 al{ax, low, az}, bl{bx, low, bz}, bh{bx, high, bz}, ah{ax, high, az};
    const auto index = static_cast<std::uint32_t>(i);
    out.push_back({al, bl, bh, normal, index, code, 0, 0, TriangleKind::Barrier});
    out.push_back({al, bh, ah, normal, index, code, 0, 0, TriangleKind::Barrier});
  }
}

// Footprint triangles of a stairs quad: corner triples with a usable X-Z area.
bool on_stairs(const CollisionTriangle& t, const StairsQuad& quad) {
  // The four triples together cover a convex quad in whatever order its corners are stored.
  static constexpr std::array<std::array<int, 3>, 4> triples{{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}};
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (const Vec3& c : quad.corners) {
    low = core::fmin(low, c.y);
    high = core::fmax(high, c.y);
  }
  // The mean height must be more than 10 cm above the lowest corner, which keeps the level floor
  // at the foot of the flight out. With the lowest corner at 1 m, a triangle averaging 1.05 m is
  // refused.
  if (!((t.v0.y + t.v1.y + t.v2.y) / 3.0f > low + 0.1f)) return false;
  for (const Vec3& v : {t.v0, t.v1, t.v2})
    if (!(v.y >= low - 0.05f && v.y <= high + 0.05f)) return false;
  for (const Vec3& v : {t.v0, t.v1, t.v2}) {
    bool covered = false;
    for (const auto& [i, j, k] : triples) {
      const Vec3 a = quad.corners[i], b = quad.corners[j], c = quad.corners[k];
      const float area = (b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x);
      // Twice the signed X-Z area; corners in one line, seen from above, enclose nothing to test
      // against.
      if (!(std::fabs(area) > 0.0001f)) continue;
      // A vertex up to 5 cm outside an edge still counts, so floors that meet the quad's border
      // with small rounding differences are tagged.
      constexpr float near_sq = 0.05f * 0.05f;
      if (inside_xz(v.x, v.z, a, b, c) || segment_distance_sq_xz(v.x, v.z, a.x, a.z, b.x, b.z) <= near_sq ||
          segment_distance_sq_xz(v.x, v.z, b.x, b.z, c.x, c.z) <= near_sq ||
          segment_distance_sq_xz(v.x, v.z, c.x, c.z, a.x, a.z) <= near_sq) {
        covered = true;
        break;
      }
    }
    if (!covered) return false;
  }
  return true;
}

}  // namespace

// Takes portals off the front of `rest` until one has at least three vertices, so repeated calls
// walk the list; none means that the span is used up.
std::optional<PortalVolume> next_portal_volume(std::span<const assets::TilePortal>& rest) {
  while (!rest.empty()) {
    const assets::TilePortal& portal = rest.front();
    rest = rest.subspan(1);
    if (portal.vertices.size() <= 2) continue;
    PortalVolume volume;
    float min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& cm : portal.vertices) {
      const Vec3 v = metres(cm);
      volume.vertices.push_back(v);
      const float c[3] = {v.x, v.y, v.z};
      for (int i = 0; i < 3; ++i) {
        min[i] = core::fmin(min[i], c[i]);
        max[i] = core::fmax(max[i], c[i]);
      }
    }
    volume.lowest_y = min[1];
    volume.highest_y = max[1];
    volume.centre = {(min[0] + max[0]) * 0.5f, (min[1] + max[1]) * 0.5f, (min[2] + max[2]) * 0.5f};
    // The centre is the middle of the bounding box, not the mean of the vertices, so the radius
    // has to be measured to the farthest vertex.
    for (const Vec3& v : volume.vertices) volume.radius = core::fmax(volume.radius, length(v - volume.centre));
    volume.value = portal.word;
    return volume;
  }
  return std::nullopt;
}

TileCollision build_tile_collision(const assets::TilePart& section, std::span<const CollisionBox> boxes) {
  // The list is reserved once for the faces' fans, two barrier triangles for each pair of
  // neighbouring line points and the eight sides of an upright box (a tilted one may have twelve
  // and grow the list).
  std::size_t present_boxes = 0;
  for (const CollisionBox& box : boxes) present_boxes += box.present & 1;
  // An empty list needs its own case, as size() - 1 would wrap to a huge reservation.
  const std::size_t barrier_pairs = section.line_segs.empty() ? 0 : section.line_segs.size() - 1;
  std::vector<CollisionTriangle> triangles;
  triangles.reserve(face_triangle_bound(section.hcoll) + face_triangle_bound(section.vcoll) +
                    2 * barrier_pairs + 8 * present_boxes);
  HeightRange range;
  // Floor normals are turned upward whatever the winding of the face.
  add_faces(section.hcoll, TriangleKind::Floor,
            [](Vec3 n, const assets::CollisionFace&) { return n.y < 0 ? -n : n; }, triangles, &range);
  add_faces(
      section.vcoll, TriangleKind::Wall,
      [](Vec3 n, const assets::CollisionFace& face) {
        const Vec3 stored{face.vector[0], face.vector[1], face.vector[2]};
        // The vector stored with the face picks the side, so the winding does not matter here
        // either.
        return dot(n, stored) < 0 ? -n : n;
      },
      triangles, nullptr);
  // Without floor triangles the height comes from the bounding sphere, centre y minus and plus
  // radius, so the barriers get finite ends.
  if (!range.any) {
    const auto& s = section.bounds;
    range.lowest = (s[1] - s[3]) * cm_to_m;
    range.highest = (s[1] + s[3]) * cm_to_m;
  }
  add_barriers(section.line_segs, range, triangles);
  // Part ids count from 1 by position in `boxes`, absent ones included: the third box is part 3
  // even when the second is absent. Part 0 marks triangles of no part.
  for (std::size_t n = 0; n < boxes.size(); ++n)
    if (boxes[n].present & 1) append_box_sides(boxes[n], static_cast<std::uint32_t>(n + 1), triangles);

  std::vector<StairsQuad> stairs;
  std::vector<std::uint32_t> stairs_ids;
  for (const assets::TileStair& s : section.stairs) {
    StairsQuad quad;
    for (int i = 0; i < 4; ++i) quad.corners[i] = metres(s.points[i]);
    quad.kind = s.code;
    stairs.push_back(quad);
    // Values outside the 32-bit range are clamped to its ends.
    stairs_ids.push_back(core::saturate_cast<std::uint32_t>(s.value));
  }
  // Stairs tagging reads only part ids, which the grid does not use: tag through the grid so that
  // each flight tests only the floors near it, quad after quad as the ids are given.
  TileCollision collision = build_triangle_grid(std::move(triangles));
  const auto box_count = static_cast<std::uint32_t>(boxes.size());
  for (std::size_t i = 0; i < stairs.size(); ++i) {
    // Flights are numbered after the boxes: with four boxes the first flight is part 5.
    const auto part = static_cast<std::uint32_t>(box_count + 1 + i);
    float min_x = INFINITY, min_z = INFINITY, max_x = -INFINITY, max_z = -INFINITY;
    for (const Vec3& c : stairs[i].corners) {
      min_x = core::fmin(min_x, c.x), max_x = core::fmax(max_x, c.x);
      min_z = core::fmin(min_z, c.z), max_z = core::fmax(max_z, c.z);
    }
    // The margin equals the edge tolerance of on_stairs, so floors just beyond the quad are
    // visited too.
    tile_visit_cells(collision, min_x - 0.05f, min_z - 0.05f, max_x + 0.05f, max_z + 0.05f, [&](std::uint32_t k) {
      CollisionTriangle& t = collision.triangles[k];
      // Testing for part 0 leaves a floor with the first flight that claims it when two overlap.
      if (t.kind == TriangleKind::Floor && t.part_id == 0 && on_stairs(t, stairs[i])) t.part_id = part;
      return true;
    });
  }
  // One entry for each box, absent ones included, then one for each flight, all starting at 0.
  collision.part_disabled.assign(boxes.size() + stairs.size(), 0);
  collision.stairs_ids = std::move(stairs_ids);
  collision.stairs = std::move(stairs);
  const auto& s = section.bounds;
  collision.sphere = {s[0] * cm_to_m, s[1] * cm_to_m, s[2] * cm_to_m, s[3] * cm_to_m};
  collision.section_number = section.end_value;
  collision.box_part_count = box_count;
  std::span<const assets::TilePortal> portals(section.portals);
  while (auto volume = next_portal_volume(portals)) collision.portals.push_back(std::move(*volume));
  for (const auto& connect : section.connects) collision.connect_values.push_back(connect.first);
  collision.interior = assets::is_interior_tile(section) ? 1 : 0;
  // Needs bit 0 together with bit 1 or bit 2: 3 and 5 give 1, while 1 and 6 give 0.
  collision.section_flag = (section.end_word & 1u) && (section.end_word & 6u) ? 1 : 0;
  collision.no_portals = section.portals.empty() ? 1 : 0;
  return collision;
}

}  // namespace brenvik::sim
