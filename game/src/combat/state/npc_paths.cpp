/*
 * Keeps an NPC's path toward its goal current and hands out the point to walk to next. update_path
 * plans again on a timer, a moved goal or a stuck NPC, each plan costing one unit of a budget the
 * caller shares out. A free straight walk leaves the point list empty, and next_waypoint then
 * returns the goal itself. The walk test flattens wall triangles onto the x-z plane and uses
 * height just to skip those outside the body's band.
 */
#include "brenvik/game/combat/state/npc_paths.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/nav/local_path.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

struct P2 {
  float x = 0, z = 0;
};

// Twice the signed area of o-a-b; the sign tells on which side of the line o-a the point b lies,
// and zero means collinear.
float cross(P2 o, P2 a, P2 b) { return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x); }

// Squared distance from p to the segment a-b; a segment of squared length up to 1e-12 is its start.
float segment_distance2(P2 p, P2 a, P2 b) {
  const float ex = b.x - a.x, ez = b.z - a.z;
  const float l2 = ex * ex + ez * ez;
  float t = 0;
  if (l2 > 1e-12f) t = core::fclamp(((p.x - a.x) * ex + (p.z - a.z) * ez) / l2, 0.0f, 1.0f);
  const float dx = a.x + t * ex - p.x, dz = a.z + t * ez - p.z;
  return dx * dx + dz * dz;
}

// Strict signs make touching or collinear segments return false; edge_clearance still gets zero
// for those from its endpoint distances.
bool properly_cross(P2 a, P2 b, P2 c, P2 d) {
  const float d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

float edge_clearance(P2 a, P2 b, P2 e0, P2 e1) {
  if (properly_cross(a, b, e0, e1)) return 0;
  return std::min({segment_distance2(a, e0, e1), segment_distance2(b, e0, e1), segment_distance2(e0, a, b),
                   segment_distance2(e1, a, b)});
}

}  // namespace

float triangle_distance2(float px, float pz, float ax, float az, float bx, float bz, float cx, float cz) {
  const P2 p{px, pz}, t0{ax, az}, t1{bx, bz}, t2{cx, cz};
  // A vertical wall flattens to a line of almost no area, where the sign test would accept points
  // beyond its ends, so just the edge distances count for it.
  if (std::abs(cross(t0, t1, t2)) > 1e-6f) {
    const float e0 = cross(t0, t1, p), e1 = cross(t1, t2, p), e2 = cross(t2, t0, p);
    if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) return 0;
  }
  return std::min({segment_distance2(p, t0, t1), segment_distance2(p, t1, t2), segment_distance2(p, t2, t0)});
}

bool clear_walk(const FrameCollision& collision, const Vec3& a, const Vec3& b) {
  const Vec3 mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
  // A level walk of 10 gives a radius of 6.3, which reaches 1.3 past both ends.
  const float radius = flat_distance(a, b) * 0.5f + 0.3f + 1.0f;
  std::vector<WallContact> triangles;
  collision.frame_sphere_contacts(mid, radius, triangles);
  // Triangles wholly lower than 0.45 above the lower end, such as floors and low steps, do not
  // block.
  const float bottom = core::fmin(a.y, b.y) + 0.45f, top = core::fmax(a.y, b.y) + 1.8f;
  const P2 pa{a.x, a.z}, pb{b.x, b.z};
  for (const WallContact& t : triangles) {
    if (t.kind == 2 && (t.attributes & 0x80000u) != 0) continue;
    const auto& v = t.vertices;
    const float high = std::max({v[0].y, v[1].y, v[2].y}), low = std::min({v[0].y, v[1].y, v[2].y});
    if (!(high >= bottom && low <= top)) continue;
    const P2 c[3] = {{v[0].x, v[0].z}, {v[1].x, v[1].z}, {v[2].x, v[2].z}};
    float clearance = std::min(triangle_distance2(pa.x, pa.z, c[0].x, c[0].z, c[1].x, c[1].z, c[2].x, c[2].z),
                               triangle_distance2(pb.x, pb.z, c[0].x, c[0].z, c[1].x, c[1].z, c[2].x, c[2].z));
    for (int e = 0; e < 3; ++e) clearance = std::min(clearance, edge_clearance(pa, pb, c[e], c[(e + 1) % 3]));
    // The limit is squared like the clearance: 0.0729 is 0.27 times 0.27.
    if (clearance < 0.0729f) return false;
  }
  return true;
}

void update_path(NpcPath& path, const FrameCollision& collision, const Vec3& position, const Vec3& goal, float dt,
                 std::uint32_t& budget) {
  path.since_plan += dt;
  const float d = flat_distance(position, goal);
  bool stuck = false;
  if (path.watch_active != 1) {
    path.watch_active = 1;
    path.watch_position = position;
    path.watch_time = 0;
  } else if (path.watch_time + dt < 0.5f) {
    path.watch_time += dt;
  } else {
    // Judged once per half-second window: less than 0.15 covered while still over 1.5 from the
    // goal.
    stuck = flat_distance(path.watch_position, position) < 0.15f && d > 1.5f;
    path.watch_position = position;
    path.watch_time = 0;
  }
  const bool wanted =
      !path.has_goal || stuck || flat_distance(path.goal, goal) > 1.0f || path.since_plan >= 0.6f;
  // Without budget since_plan keeps growing, so a timed request stays due for a later call.
  if (!wanted || budget == 0) return;
  --budget;
  path.since_plan = 0;
  path.has_goal = true;
  path.goal = goal;
  // A stuck NPC gets the full search even if the straight line tests clear, since walking on has
  // just failed.
  if (d <= 28.0f && !stuck && clear_walk(collision, position, goal)) {
    path.points.clear();
    return;
  }
  auto found = find_local_path(collision, position, goal);
  // A failed search also leaves the list empty, which sends the NPC straight at the goal.
  path.points = found ? std::move(*found) : std::vector<Vec3>{};
}

Vec3 next_waypoint(NpcPath& path, const Vec3& position, const Vec3& goal) {
  while (!path.points.empty()) {
    const Vec3 p = path.points.front();
    // Points within 0.35 count as reached and are removed; the one returned takes the goal's
    // height, not its own.
    if (flat_distance(p, position) > 0.35f) return {p.x, goal.y, p.z};
    path.points.erase(path.points.begin());
  }
  return goal;
}

}  // namespace brenvik::game
