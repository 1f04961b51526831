/*
 * Answers questions about a position in the loaded tiles: floor and stairs height, section, the
 * way through portals, blocked lines, and nearby triangles and objects. Most queries gather
 * candidate tiles by x and z, test each tile's collision data and merge the results. The section
 * lookup prefers floor hits and falls back to tile spheres, and the portal walk starts from it.
 * The world is only read, but the portal walk moves its start point and the last three queries
 * append to the caller's list.
 */
#include "brenvik/sim/frame/point_queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "../collision/geometry.hpp"

namespace brenvik::sim {
namespace {

float distance_sq(const std::array<float, 4>& sphere, const Vec3& p) {
  const float dx = p.x - sphere[0], dy = p.y - sphere[1], dz = p.z - sphere[2];
  return dx * dx + dy * dy + dz * dz;
}

// Where segment a-b crosses the portal polygon, as a fraction along it.
std::optional<float> portal_crossing(const PortalVolume& portal, const Vec3& a, const Vec3& b) {
  const auto& w = portal.vertices;
  if (w.size() <= 2) return std::nullopt;
  // The normal is left unnormalised because only signs and a ratio of distances are used. If the
  // first three vertices lie on one line it is zero, both distances become 0 and no crossing is
  // reported.
  const Vec3 n = cross(w[1] - w[0], w[2] - w[0]);
  const float da = dot(n, a - w[0]), db = dot(n, b - w[0]);
  if (da == db) return std::nullopt;
  if ((da >= 0) == (db >= 0)) return std::nullopt;  // NaN counts with the negative side
  // The signs differ here, so the divisor is not zero: da = 3 and db = -1 give 0.75.
  const float f = da / (da - db);
  const Vec3 x = a + (b - a) * f;
  bool positive = false, negative = false;
  // The point counts as inside when no two edges put it on opposite sides, which relies on a
  // convex polygon. A point exactly on an edge gives 0, sets neither flag and is accepted.
  for (std::size_t i = 0; i < w.size(); ++i) {
    const Vec3 e = w[(i + 1) % w.size()] - w[i];
    const float side = dot(n, cross(e, x - w[i]));
    positive |= side > 0;
    negative |= side < 0;
  }
  if (positive && negative) return std::nullopt;
  return f;
}

std::array<float, 16> identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The matrix is stored by columns, with the translation in m[12] to m[14]. A w of 1 applies that
// translation and a w of 0 leaves it out.
std::array<float, 4> apply(const std::array<float, 16>& m, float x, float y, float z, float w) {
  return {m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
          m[2] * x + m[6] * y + m[10] * z + m[14] * w, m[3] * x + m[7] * y + m[11] * z + m[15] * w};
}

}  // namespace

// The highest hit among the gathered tiles wins; the result is empty when none of them has a floor
// hit.
std::optional<float> ground_height_at(const StreamedWorld& world, const Vec3& p, float rise) {
  std::optional<float> best;
  for (const LoadedTile* tile : tiles_near(world, p.x, p.z, 0)) {
    const TriangleHit hit = tile_floor_height(tile->collision, p, rise);
    if (hit.hit()) best = best ? core::fmax(*best, hit.value) : hit.value;
  }
  return best;
}

std::optional<std::uint32_t> floor_attributes_at(const StreamedWorld& world, const Vec3& p, float rise) {
  TriangleHit current;
  for (const LoadedTile* tile : tiles_near(world, p.x, p.z, 0)) {
    const TriangleHit hit = tile_floor_height(tile->collision, p, rise);
    if (hit.hit() && (!current.hit() || !core::total_less(hit.value, current.value))) current = hit;  // later wins ties
  }
  if (!current.hit()) return std::nullopt;
  // The low eight bits are dropped, so attributes of 0x0503 return 5.
  return current.triangle.attributes >> 8;
}

StairsHeight stairs_height_at(const StreamedWorld& world, const Vec3& p) {
  StairsHeight current;
  for (const LoadedTile* tile : tiles_near(world, p.x, p.z, 0)) {
    const StairsHeight s = tile_stairs_height(tile->collision, p);
    // Kind 2 is treated as no result. Among the others the height nearest p.y wins, above or
    // below: at p.y = 10, 11 beats 8. The earlier tile keeps a tie.
    if (s.kind == 2) continue;
    if (current.kind == 2 || std::fabs(s.height - p.y) < std::fabs(current.height - p.y)) current = s;
  }
  return current;
}

std::vector<std::uint32_t> sections_at(const StreamedWorld& world, const Vec3& p) {
  std::vector<std::pair<float, std::uint32_t>> records;
  for (const LoadedTile* tile : tiles_near(world, p.x, p.z, 0)) {
    const TriangleHit hit = tile_floor_height(tile->collision, p, 0.5f);
    if (hit.hit()) records.push_back({hit.value, tile->section_number});
  }
  // The highest hit must be known before filtering, hence two passes. Heights 5.0, 4.95 and 4.0
  // keep the first two.
  float top = -std::numeric_limits<float>::infinity();
  for (const auto& [height, section] : records) top = core::fmax(top, height);
  std::vector<std::uint32_t> out;
  for (const auto& [height, section] : records)
    if (height >= top - 0.1f) out.push_back(section);
  // Sorting makes the front the lowest section number, which section_at returns when several
  // floors lie close together.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uint32_t> section_at(const StreamedWorld& world, const Vec3& p) {
  const std::vector<std::uint32_t> sections = sections_at(world, p);
  if (!sections.empty()) return sections.front();
  // With no floor hit, take the tile whose sphere contains the point and has the nearest centre.
  // Distances stay squared throughout, and the negated test also skips a NaN distance.
  std::optional<std::uint32_t> best;
  float best_distance = 0;
  for (const auto& [group, tiles] : world.loaded)
    for (const LoadedTile& tile : tiles) {
      const float d = distance_sq(tile.sphere, p);
      if (!(tile.sphere[3] * tile.sphere[3] >= d)) continue;
      if (!best || d < best_distance) best = tile.section_number, best_distance = d;
    }
  return best;
}

// Follows the line from a to b through portals and returns the section it ends in, leaving a just
// past the last portal crossed. The result is empty if the start has no section or a section
// reached has no tile reference.
std::optional<std::uint32_t> portal_walk(const StreamedWorld& world, Vec3& a, const Vec3& b) {
  std::optional<std::uint32_t> s = section_at(world, a);
  if (!s) return std::nullopt;
  std::optional<std::uint32_t> prev;
  for (std::uint32_t crossings = 0;;) {
    const auto refs = tile_index_sections(world.tile_index, *s);
    if (refs.empty()) return std::nullopt;
    const LoadedTile& tile = section_of_ref(world, refs.front()[1]);
    std::optional<float> best;
    std::uint32_t next = 0;
    for (const PortalVolume& portal : tile.collision.portals) {
      // Skips portals leading back to the section just left, since the new start lies almost on
      // the one used to enter.
      if (crossings > 0 && prev && portal.value == *prev) continue;
      const auto f = portal_crossing(portal, a, b);
      if (f && (!best || *f < *best)) best = f, next = portal.value;
    }
    if (!best) return s;
    const Vec3 ab = b - a;
    const float inv = 1.0f / length(ab);
    // Steps 0.001 units past the portal plane so the next pass does not start on it. When a equals
    // b the length is 0 and inv is infinite, so no step is added.
    const Vec3 nudge = inv > 0 && std::isfinite(inv) ? ab * (0.001f * inv) : Vec3{};
    a = a + ab * *best + nudge;
    prev = s;
    s = next;
    // The limit ends walks that would otherwise keep passing between portals; the section just
    // entered is returned.
    if (++crossings >= max_portal_crossings) return s;
  }
}

bool barrier_free_line(const StreamedWorld& world, const Vec3& a, const Vec3& b) {
  const float mx = (a.x + b.x) / 2, mz = (a.z + b.z) / 2;
  // A circle around the midpoint with half the horizontal length covers the whole line. From (0,
  // 0) to (6, 8) the centre is (3, 4) and r is 5.
  const float r = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z)) / 2;
  for (const LoadedTile* tile : tiles_near(world, mx, mz, r))
    if (tile_crosses_barrier(tile->collision, a, b)) return false;
  return true;
}

void floor_triangles_near(const StreamedWorld& world, const Vec3& p, float radius,
                          std::vector<CollisionTriangle>& out) {
  const float r = bounded_query_radius(radius);
  // Entries the caller already had lie before this index and are not filtered.
  const std::size_t start = out.size();
  for (const LoadedTile* tile : tiles_near(world, p.x, p.z, r)) tile_sphere_contacts(tile->collision, p, r, out);
  for (std::size_t i = start; i < out.size();) {
    if (out[i].kind == TriangleKind::Floor) {
      ++i;
      continue;
    }
    // The last entry fills the gap and i stays put, so the moved entry is checked next. The order
    // of the new triangles is not kept.
    out[i] = out.back();
    out.pop_back();
  }
}

void wall_contacts_near(const StreamedWorld& world, const Vec3& p, float radius, std::vector<game::WallContact>& out) {
  const float r = bounded_query_radius(radius);
  const TileList tiles = tiles_near(world, p.x, p.z, r);
  const QueryIdFilter filter = build_section_filter(tiles, p, r);
  for (const LoadedTile* tile : tiles) {
    const TileCollision& c = tile->collision;
    // The filter holds separate answers for walls and barriers, so a section may supply one kind
    // and not the other.
    const bool walls = query_id_filter_second(filter, c.section_number);
    const bool barriers = query_id_filter_first(filter, c.section_number);
    if (!walls && !barriers) continue;
    tile_visit_cells(c, core::fmin(p.x - r, p.x + r), core::fmin(p.z - r, p.z + r), core::fmax(p.x - r, p.x + r),
                     core::fmax(p.z - r, p.z + r), [&](std::uint32_t i) {
                       const CollisionTriangle& t = c.triangles[i];
                       if (!triangle_enabled(c, t) || t.kind == TriangleKind::Floor) return true;
                       if ((t.kind == TriangleKind::Wall && !walls) || (t.kind == TriangleKind::Barrier && !barriers))
                         return true;
                       const float low = core::fmin(core::fmin(t.v0.y, t.v1.y), t.v2.y);
                       const float high = core::fmax(core::fmax(t.v0.y, t.v1.y), t.v2.y);
                       // A cheap height test before the closest-point work: with p.y = 1 and r =
                       // 0.5, a triangle spanning 2 to 3 is dropped.
                       if (low > p.y + r || high < p.y - r) return true;
                       const Vec3 d = p - collision_closest_point(p, t.v0, t.v1, t.v2);
                       if (dot(d, d) > r * r) return true;
                       out.push_back({t.kind == TriangleKind::Wall ? 1u : 2u, t.attributes, {t.v0, t.v1, t.v2}, t.normal});
                       return true;
                     });
  }
}

void object_bodies_near(const StreamedWorld& world, const Vec3& p, float radius,
                        std::vector<game::NearObjectBody>& out) {
  const float r = bounded_query_radius(radius);
  const QueryIdFilter filter = build_query_filter(world, p, 8.0f);
  // Tiles are searched 8 units beyond r because a body's own size can bring it into range from
  // further away.
  const float reach = r + 8.0f;
  for (const LoadedTile* tile : tiles_near(world, p.x, p.z, reach)) {
    if (tile->object_bodies.empty() || !query_id_filter_second(filter, tile->section_number)) continue;
    for (const ObjectBody& body : tile->object_bodies) {
      const std::uint32_t q = body.placed_position;
      // The range check must come before the state lookup. Only bodies in state 1 go on.
      if (q >= tile->object_states.size() || tile->object_states[q] != 1) continue;
      std::array<float, 16> t = identity();
      // Overrides are keyed by position plus one. Without an entry the identity matrix leaves the
      // body where it is stored.
      if (const auto entry = tile->object_overrides.find(q + 1); entry != tile->object_overrides.end()) {
        if (entry->second.disabled_when_on != 0) continue;
        t = entry->second.transform;
      }
      const auto c4 = apply(t, body.position.x, body.position.y, body.position.z, 1);
      const Vec3 centre{c4[0], c4[1], c4[2]};
      const bool has_box = body.box_present & 1;
      const auto& b = body.box;
      // The length of the first and third box columns added together: (3, 0, 0) and (0, 0, 4) give
      // 5. It uses the box before the transform.
      const float extent = has_box ? length(Vec3{b[0] + b[8], b[1] + b[9], b[2] + b[10]}) : 0.0f;
      const float dx = p.x - centre.x, dz = p.z - centre.z;
      // Height is ignored here. With r = 1, a body value of 0.5 and an extent of 5, bodies up to
      // 8.5 units away horizontally are kept.
      if (std::sqrt(dx * dx + dz * dz) > r + body.value + extent + 2.0f) continue;
      game::NearObjectBody near;
      near.has_box = has_box ? 1 : 0;
      if (has_box)
        for (int col = 0; col < 4; ++col) {
          // Each column passes its own fourth component, so the translation affects only columns
          // where that is not zero.
          const auto v = apply(t, b[4 * col], b[4 * col + 1], b[4 * col + 2], b[4 * col + 3]);
          for (int k = 0; k < 4; ++k) near.box[4 * col + k] = v[k];
        }
      near.section_number = tile->section_number;
      near.placed_position = q;
      near.signed_byte = body.signed_byte;
      near.flag_byte = body.flag_byte;
      near.kind_byte = body.kind_byte;
      near.position = centre;
      near.model_value = body.value;
      out.push_back(near);
    }
  }
}

}  // namespace brenvik::sim
