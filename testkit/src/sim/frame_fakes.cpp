/*
 * Answers collision queries by a linear scan over a list of triangles, with no spatial index. A
 * triangle's kind decides which queries see it: height and tile lookups take floors, sphere
 * contacts take everything else, the pair query takes barriers, and the segment cast takes every
 * kind. Ray tests go through ray_hit and nearness tests through closest_point, while the shape
 * cast ignores the triangles and tests one separate box. The free functions at the end build a
 * triangle list and move it into a FakeFrameCollision, and FloorWithObjects adds object bodies
 * that only its surface lookup reports.
 */
#include "brenvik/testkit/sim/frame_fakes.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::testkit::sim {
namespace {

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The direction follows the winding a, b, c, so swapping two vertices flips it. A triangle without
// area has no normal and gets straight up instead of a division by zero.
Vec3 unit_normal(const FakeTriangle& t) {
  const Vec3 n = cross(sub(t.b, t.a), sub(t.c, t.a));
  const float len = std::sqrt(dot(n, n));
  return len > 0 ? scale(n, 1 / len) : Vec3{0, 1, 0};
}

// The ray parameter at which origin + t d meets the triangle, 0 <= t <= length.
std::optional<float> ray_hit(const FakeTriangle& tri, Vec3 o, Vec3 d, float length) {
  // Solves for the barycentric u and v and the ray parameter t together. Taking the absolute value
  // of det makes the test two-sided, so winding does not matter here.
  const Vec3 e1 = sub(tri.b, tri.a), e2 = sub(tri.c, tri.a);
  const Vec3 p = cross(d, e2);
  const float det = dot(e1, p);
  // Rejects rays parallel to the plane and triangles without area. The comparisons are written
  // negated so that a NaN also counts as a miss.
  if (!(std::fabs(det) >= 1e-9f)) return std::nullopt;
  const Vec3 s = sub(o, tri.a);
  const float u = dot(s, p) / det;
  // The small tolerance lets a ray through the shared diagonal of a quad hit at least one half in
  // spite of rounding.
  if (!(u >= -1e-5f && u <= 1.00001f)) return std::nullopt;
  const Vec3 q = cross(s, e1);
  const float v = dot(d, q) / det;
  if (!(v >= -1e-5f) || !(u + v <= 1.00001f)) return std::nullopt;
  const float t = dot(e2, q) / det;
  // t counts in lengths of d, so it is a distance only when d has unit length.
  if (!(t >= 0 && t <= length)) return std::nullopt;
  return t;
}

// Finds which feature of the triangle p is nearest to, trying corners and edges before the face.
// The dot products d1 to d6 are p's offsets from each corner, measured along ab and ac.
Vec3 closest_point(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 ab = sub(b, a), ac = sub(c, a);
  const float d1 = dot(ab, sub(p, a)), d2 = dot(ac, sub(p, a));
  if (d1 <= 0 && d2 <= 0) return a;
  const float d3 = dot(ab, sub(p, b)), d4 = dot(ac, sub(p, b));
  if (d3 >= 0 && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  // Nearest to edge ab. With a at x = 0, b at x = 4 and p at x = 1, d1 is 4 and d3 is -12, so the
  // point lies 4 / 16 = 0.25 of the way along.
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(a, scale(ab, d1 / (d1 - d3)));
  const float d5 = dot(ab, sub(p, c)), d6 = dot(ac, sub(p, c));
  if (d6 >= 0 && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(a, scale(ac, d2 / (d2 - d6)));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
    return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const float denom = va + vb + vc;
  // A triangle with almost no area would divide by nearly zero here, so corner a stands for the
  // whole of it.
  if (std::fabs(denom) < 1e-12f) return a;
  return add(a, add(scale(ab, vb / denom), scale(ac, vc / denom)));
}

// The corners must run around the outline, because the split is along the diagonal a-c; both
// halves then share one winding.
void quad(std::vector<FakeTriangle>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, FakeKind kind) {
  out.push_back({a, b, c, kind, 0});
  out.push_back({a, c, d, kind, 0});
}

void floor_square(std::vector<FakeTriangle>& out, float y, float x0, float z0, float x1, float z1) {
  quad(out, {x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, FakeKind::floor);
}

// These codes differ from the ones frame_sphere_contacts writes: a wall is 3 here but 1 there.
std::uint8_t hit_kind(FakeKind kind) { return kind == FakeKind::floor ? 2 : kind == FakeKind::wall ? 3 : 1; }

}  // namespace

FakeFrameCollision::FakeFrameCollision(std::vector<FakeTriangle> triangles, std::uint32_t section)
    : triangles_(std::move(triangles)), section_(section) {}

// Casts straight down from rise above p and keeps the highest floor met, so floors above that
// start are ignored. With p.y = 1 and rise = 0.5 the ray starts at 1.5, and a floor at 0 is hit at
// t = 1.5, giving height 0. Height is written only when a floor is found, and between equal
// heights the first triangle wins.
const FakeTriangle* FakeFrameCollision::floor_under(const Vec3& p, float rise, float& height) const {
  const FakeTriangle* best = nullptr;
  for (const FakeTriangle& t : triangles_) {
    if (t.kind != FakeKind::floor) continue;
    const auto hit = ray_hit(t, {p.x, p.y + rise, p.z}, {0, -1, 0}, INFINITY);
    if (!hit) continue;
    const float h = p.y + rise - *hit;
    if (!best || h > height) best = &t, height = h;
  }
  return best;
}

std::optional<float> FakeFrameCollision::frame_ground_height(const Vec3& point, float rise) const {
  float h = 0;
  if (!floor_under(point, rise, h)) return std::nullopt;
  return h;
}

// Appends to out without clearing it. A sphere that just touches counts as a contact, and the
// normal comes from the winding alone; it is not turned toward the centre.
void FakeFrameCollision::frame_sphere_contacts(const Vec3& centre, float radius,
                                               std::vector<game::WallContact>& out) const {
  for (const FakeTriangle& t : triangles_) {
    if (t.kind == FakeKind::floor) continue;
    const Vec3 d = sub(centre, closest_point(centre, t.a, t.b, t.c));
    if (dot(d, d) > radius * radius) continue;
    out.push_back({t.kind == FakeKind::wall ? 1u : 2u, t.attributes, {t.a, t.b, t.c}, unit_normal(t)});
  }
}

// The floor counterpart of frame_sphere_contacts, with the same distance rule; it also appends
// without clearing.
void FakeFrameCollision::frame_cached_query(const Vec3& centre, float radius,
                                            std::vector<game::TriangleVertices>& out) const {
  for (const FakeTriangle& t : triangles_) {
    if (t.kind != FakeKind::floor) continue;
    const Vec3 d = sub(centre, closest_point(centre, t.a, t.b, t.c));
    if (dot(d, d) <= radius * radius) out.push_back({t.a, t.b, t.c});
  }
}

// Returns the nearest hit, or a default FrameHit when nothing is met. Between equal distances the
// earlier triangle stays.
game::FrameHit FakeFrameCollision::frame_segment_cast(const Vec3& o, const Vec3& d, float length) const {
  game::FrameHit best;
  for (const FakeTriangle& t : triangles_) {
    const auto hit = ray_hit(t, o, d, length);
    if (!hit || (best.hit() && !(*hit < best.distance))) continue;
    const Vec3 n = unit_normal(t);
    best.distance = *hit;
    best.point = add(o, scale(d, *hit));
    // Turns the normal against the ray, so a surface reports the side it was struck from whatever
    // its winding.
    best.normal = dot(n, d) > 0 ? scale(n, -1) : n;
    best.face_value = 0;
    // Keeps only bits 8 to 15: attributes 0x11234 give 0x12, whereas frame_point_query returns
    // 0x112 for the same triangle.
    best.surface = static_cast<std::uint8_t>((t.attributes >> 8) & 0xFF);
    best.hit_kind = hit_kind(t.kind);
  }
  return best;
}

// The first point plays no part in the answer.
game::FrameHit FakeFrameCollision::frame_segment_cast_from(const Vec3&, const Vec3& o, const Vec3& d,
                                                           float length) const {
  return frame_segment_cast(o, d, length);
}

game::FrameHit FakeFrameCollision::frame_raycast(const Vec3& o, const Vec3& d, float length) const {
  return frame_segment_cast(o, d, length);
}

// Narrows the interval [0, length] axis by axis to the part inside the box. For a box from x = 2
// to 4, an origin at x = 0 inside the other two slabs, and d = (1, 0, 0), t_in becomes 2 and t_out
// 4; with length 1, t_out stays 1 and the cast misses.
game::FrameHit FakeFrameCollision::frame_shape_cast(const Vec3& o, const Vec3& d, float length) const {
  if (!shape_) return {};
  // The slab test of the box.
  float t_in = 0, t_out = length;
  const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
  const float lo[3] = {shape_->min.x, shape_->min.y, shape_->min.z}, hi[3] = {shape_->max.x, shape_->max.y, shape_->max.z};
  for (int axis = 0; axis < 3; ++axis) {
    // A ray that does not move along this axis would divide by zero, so it only has to start
    // between the two faces.
    if (ds[axis] == 0) {
      if (os[axis] < lo[axis] || os[axis] > hi[axis]) return {};
      continue;
    }
    const float a = (lo[axis] - os[axis]) / ds[axis], b = (hi[axis] - os[axis]) / ds[axis];
    t_in = std::max(t_in, std::min(a, b));
    t_out = std::min(t_out, std::max(a, b));
  }
  if (!(t_in <= t_out)) return {};
  game::FrameHit hit;
  // t_in starts at 0, so a cast that begins inside the box hits at distance 0.
  hit.distance = t_in;
  hit.point = add(o, scale(d, t_in));
  // The normal is the reversed direction, not the normal of the box face that was struck.
  hit.normal = scale(d, -1);
  hit.face_value = 0xFFFF;
  hit.surface = 0;
  hit.hit_kind = 0;
  return hit;
}

// The base class has no objects and leaves out untouched; FloorWithObjects replaces this.
void FakeFrameCollision::frame_surface_lookup(const Vec3&, float, std::vector<game::NearObjectBody>&) const {}

FloorWithObjects::FloorWithObjects(std::vector<FakeTriangle> triangles, std::vector<game::NearObjectBody> bodies,
                                   float margin)
    : FakeFrameCollision(std::move(triangles)), bodies_(std::move(bodies)), margin_(margin) {}

void FloorWithObjects::frame_surface_lookup(const Vec3& point, float radius,
                                            std::vector<game::NearObjectBody>& out) const {
  // Distance is measured in X and Z only, so a body far above or below the point still counts.
  for (const game::NearObjectBody& b : bodies_)
    if (std::hypot(b.position.x - point.x, b.position.z - point.z) <= radius + b.model_value + margin_) out.push_back(b);
}

game::StairsHeight FakeFrameCollision::frame_box_query(const Vec3&) const { return {}; }

std::optional<std::uint32_t> FakeFrameCollision::frame_point_query(const Vec3& point, float rise) const {
  float h = 0;
  const FakeTriangle* t = floor_under(point, rise, h);
  if (!t) return std::nullopt;
  return t->attributes >> 8;
}

std::optional<std::uint32_t> FakeFrameCollision::frame_point_query_b(const Vec3& point) const {
  float h = 0;
  if (!floor_under({point.x, 1e6f, point.z}, 0, h)) return std::nullopt;  // a floor anywhere above or below
  return section_;
}

// Neither changes start nor reads the second point, although start is passed as a mutable
// reference.
std::optional<std::uint32_t> FakeFrameCollision::frame_tile_query(Vec3& start, const Vec3&) const {
  return frame_point_query_b(start);
}

// Returns true when the way from a to b is free. Heights are ignored, and walls do not block here,
// only barriers.
bool FakeFrameCollision::frame_pair_query(const Vec3& a, const Vec3& b) const {
  // Barriers block in the horizontal plane: the X-Z segment against each barrier's base line.
  for (const FakeTriangle& t : triangles_) {
    if (t.kind != FakeKind::barrier) continue;
    // If b stands directly over or under a, the edge a-b has no length in X-Z, so c supplies the
    // other end of the base line.
    const Vec3 s = t.a, e = t.b.x == t.a.x && t.b.z == t.a.z ? t.c : t.b;
    const float ex = e.x - s.x, ez = e.z - s.z, qx = b.x - a.x, qz = b.z - a.z;
    const float denom = ex * qz - qx * ez;
    // Parallel lines have no single crossing, so a path running along a barrier, or one of no
    // length, is not blocked by it.
    if (std::fabs(denom) < 1e-9f) continue;
    const float wx = a.x - s.x, wz = a.z - s.z;
    // u runs along the barrier and v along the path. For a barrier from (5, -1) to (5, 1) and a
    // path from (0, 0) to (10, 0), denom is -20 and both come out as 0.5, which blocks.
    const float u = (wx * qz - wz * qx) / denom, v = (wx * ez - wz * ex) / denom;
    if (u >= 0 && u <= 1 && v >= 0 && v <= 1) return false;
  }
  return true;
}

std::optional<std::uint64_t> FakeFrameCollision::frame_generation() const { return generation_; }

FakeFrameCollision flat_floor(float height) {
  std::vector<FakeTriangle> t;
  floor_square(t, height, -fake_extent, -fake_extent, fake_extent, fake_extent);
  return FakeFrameCollision(std::move(t));
}

FakeFrameCollision wall(float x0, float height, bool barrier) {
  std::vector<FakeTriangle> t;
  floor_square(t, 0, -fake_extent, -fake_extent, fake_extent, fake_extent);
  // Wound so that the normal points to -x, toward the side the bodies come from.
  quad(t, {x0, 0, fake_extent}, {x0, 0, -fake_extent}, {x0, height, -fake_extent}, {x0, height, fake_extent},
       barrier ? FakeKind::barrier : FakeKind::wall);
  return FakeFrameCollision(std::move(t));
}

// Three floors joined along X: level ground up to z = 0, the slope, then level ground at the top.
// A slope of 0.5 over a length of 4 puts the top at 2.
FakeFrameCollision ramp(float slope, float length) {
  std::vector<FakeTriangle> t;
  const float top = slope * length;
  floor_square(t, 0, -fake_extent, -fake_extent, fake_extent, 0);
  quad(t, {-fake_extent, 0, 0}, {fake_extent, 0, 0}, {fake_extent, top, length}, {-fake_extent, top, length},
       FakeKind::floor);
  floor_square(t, top, -fake_extent, length, fake_extent, fake_extent);
  return FakeFrameCollision(std::move(t));
}

// The ground continues under the box, so the rise decides which floor is found. With height 1, a
// point at y = 0 inside the outline gets 0 for rise 0.5 and 1 for rise 1.5. Only the X and Z of
// min and max are used.
FakeFrameCollision box(Vec3 min, Vec3 max, float height) {
  std::vector<FakeTriangle> t;
  floor_square(t, 0, -fake_extent, -fake_extent, fake_extent, fake_extent);
  floor_square(t, height, min.x, min.z, max.x, max.z);
  const Vec3 a{min.x, 0, min.z}, b{max.x, 0, min.z}, c{max.x, 0, max.z}, d{min.x, 0, max.z};
  auto up = [&](Vec3 v) { return Vec3{v.x, height, v.z}; };
  quad(t, a, b, up(b), up(a), FakeKind::wall);  // -z side
  quad(t, b, c, up(c), up(b), FakeKind::wall);  // +x side
  quad(t, c, d, up(d), up(c), FakeKind::wall);  // +z side
  quad(t, d, a, up(a), up(d), FakeKind::wall);  // -x side
  return FakeFrameCollision(std::move(t));
}

FakeFrameCollision floor_with_holes(std::vector<FakeShape> holes, float height) {
  // Cut the floor along every hole edge and keep the cells that lie in no hole.
  std::vector<float> xs{-fake_extent, fake_extent}, zs{-fake_extent, fake_extent};
  for (const FakeShape& h : holes) {
    xs.insert(xs.end(), {h.min.x, h.max.x});
    zs.insert(zs.end(), {h.min.z, h.max.z});
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first. Without both,
  // holes sharing an edge would produce cells of zero width.
  std::sort(xs.begin(), xs.end());
  std::sort(zs.begin(), zs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
  std::vector<FakeTriangle> t;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < zs.size(); ++j) {
      // Since every hole edge is a cut, a cell lies wholly inside or wholly outside each hole, and
      // testing its midpoint is enough. One hole well inside the floor gives 3 x 3 cells, of which
      // 8 remain.
      const float cx = (xs[i] + xs[i + 1]) / 2, cz = (zs[j] + zs[j + 1]) / 2;
      const bool in_hole = std::any_of(holes.begin(), holes.end(), [&](const FakeShape& h) {
        return cx > h.min.x && cx < h.max.x && cz > h.min.z && cz < h.max.z;
      });
      if (!in_hole) floor_square(t, height, xs[i], zs[j], xs[i + 1], zs[j + 1]);
    }
  }
  return FakeFrameCollision(std::move(t));
}

// Both ends stand at from.y; to.y is ignored. A wall from (0, 0, 0) to (1, 0, 0) has its normal
// toward -z, and swapping the ends turns it to +z.
void add_wall(std::vector<FakeTriangle>& out, Vec3 from, Vec3 to, float height, FakeKind kind,
              std::uint32_t attributes) {
  const Vec3 a{from.x, from.y, from.z}, b{to.x, from.y, to.z};
  const Vec3 c{to.x, from.y + height, to.z}, d{from.x, from.y + height, from.z};
  out.push_back({b, a, d, kind, attributes});
  out.push_back({b, d, c, kind, attributes});
}

FakeFrameCollision fine_floor(int cells, float half) {
  std::vector<FakeTriangle> t;
  const float step = 2 * half / static_cast<float>(cells);
  // Neighbouring cells get their common corners from the same expression, so the edges match
  // exactly and leave no gaps. With 4 cells and half = 2 the corners run from -2 to 2 in steps of
  // 1, making 32 triangles.
  auto at = [&](int k) { return -half + step * static_cast<float>(k); };
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) floor_square(t, 0, at(i), at(j), at(i + 1), at(j + 1));
  return FakeFrameCollision(std::move(t));
}

}  // namespace brenvik::testkit::sim
