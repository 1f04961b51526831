// The per-tick work of the ragdoll world: car obstacles, ground patches, muscle tone, fixed
// engine steps and the settling of each ragdoll.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/ragdoll/ragdoll_world.hpp"
#include "ragdoll/quat_ops.hpp"

namespace brenvik::game {
namespace {

using namespace ragdoll_ops;

const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_game::ragdoll");
  return log;
}

// The f32 value of six steps, 0.0500000045: at most six engine steps run per call.
constexpr float kMaxAccumulated = 0.0500000045f;

std::string text(const Vec3& p) {
  return fmt::format("[{}, {}, {}]", core::format_float(p.x), core::format_float(p.y), core::format_float(p.z));
}

// The first bone stands for the whole ragdoll; the build position serves when there is no such
// body.
Vec3 root_position(const RagdollWorld& world, const RagdollRow& row) {
  if (row.bones.empty()) return row.start;
  const auto pose = world.engine.body_placement(row.bones[0]);
  return pose ? pose->translation : row.start;
}

const physics::Material kPatchMaterial{1.0f, 0.8f, 0.05f, kPatchGroup, kCapsuleGroup};

// Replaces the ragdoll's private piece of ground with triangles gathered within 5 m of p. The
// patch and the ragdoll's capsules carry the same owner value, derived from the row index.
void build_patch(RagdollWorld& world, std::uint32_t index, RagdollRow& row, const Vec3& p,
                 const FrameCollision& collision) {
  physics::Material material = kPatchMaterial;
  material.owner = ragdoll_owner(index);
  if (row.patch) world.engine.remove_collider(row.patch->collider);
  row.patch.reset();
  world.wall_scratch.clear();
  world.floor_scratch.clear();
  collision.frame_sphere_contacts(p, 5.0f, world.wall_scratch);
  collision.frame_cached_query(p, 5.0f, world.floor_scratch);
  // With no floor found, a flat 14 m square stands in, at the ground height probed from 1.5 m
  // above p or else 1 m below p. Both triangles are wound so that their normals point up.
  if (world.floor_scratch.empty()) {
    const float h = collision.frame_ground_height({p.x, p.y + 1.5f, p.z}, 0.0f).value_or(p.y - 1.0f);
    world.floor_scratch.push_back({Vec3{p.x - 7, h, p.z - 7}, Vec3{p.x + 7, h, p.z + 7}, Vec3{p.x + 7, h, p.z - 7}});
    world.floor_scratch.push_back({Vec3{p.x - 7, h, p.z - 7}, Vec3{p.x - 7, h, p.z + 7}, Vec3{p.x + 7, h, p.z + 7}});
  }
  std::vector<Vec3> vertices;
  for (const auto& t : world.floor_scratch) vertices.insert(vertices.end(), t.begin(), t.end());
  for (const auto& w : world.wall_scratch)
    if (!(w.kind == 2 && (w.attributes & 0x80000u)))
      vertices.insert(vertices.end(), w.vertices.begin(), w.vertices.end());
  // Vertices are not shared between triangles, so triangle i simply uses the entries 3i to 3i + 2.
  std::vector<std::array<std::uint32_t, 3>> triangles(vertices.size() / 3);
  for (std::uint32_t i = 0; i < triangles.size(); ++i) triangles[i] = {3 * i, 3 * i + 1, 3 * i + 2};

  // Tries three shapes in turn, the mesh with both flags, the plain mesh and finally a box under
  // p, so the ragdoll gets some patch even when both meshes are refused.
  auto mesh = world.engine.add_mesh_collider(vertices, triangles, {true, true}, material);
  if (!mesh) {
    logger().debug("ragdoll: world patch at {} without internal-edge fixing: {}", text(p), mesh.error().full());
    mesh = world.engine.add_mesh_collider(vertices, triangles, {}, material);
  }
  physics::ColliderHandle collider;
  if (mesh) {
    collider = *mesh;
  } else {
    logger().warn("ragdoll: world patch at {}: {}", text(p), mesh.error().full());
    collider = world.engine.add_collider(std::nullopt, physics::Box{{5, 0.5f, 5}}, material,
                                         physics::Placement{{p.x, p.y - 1.5f, p.z}, {}});
  }
  // p is kept as the centre that step_ragdoll_world measures the root's drift from.
  row.patch = RagdollPatch{collider, p};
}

// Lets the muscles go slack: full tone up to the delay, then an exponential fall towards the
// floor. With floor 0.2, delay 0.3 and time constant 0.5, age 0.8 gives 0.2 + 0.8 / e, about 0.49.
void update_tone(RagdollWorld& world, RagdollRow& row) {
  const RagdollParams& q = row.params;
  const float level =
      row.age <= q.delay ? 1.0f
                         : q.floor + (1 - q.floor) * std::exp(-(row.age - q.delay) / core::fmax(q.time_constant, 0.001f));
  // The comparison is with the tone last applied, so small changes add up until they reach 0.02
  // instead of being lost. Skipping them also avoids waking the bodies on each call.
  if (std::abs(level - row.tone) < 0.02f || row.settled) return;
  row.tone = level;
  for (const RagdollMotor& m : row.motors) {
    const auto bodies = world.engine.joint_bodies(m.joint);
    if (!bodies) continue;
    // A sleeping body is not simulated, so without this the new motor values would have no visible
    // effect.
    world.engine.wake(bodies->first);
    world.engine.wake(bodies->second);
    // Same formula as in make_joint, scaled by the level. The extra damping is left unscaled, so
    // it remains even at zero tone.
    for (int axis : m.axes)
      world.engine.set_joint_motor(m.joint, axis,
                                   {m.target, q.stiffness * m.strength * level,
                                    m.strength * q.damping * level + q.extra_damping});
  }
}

bool touches_any(const physics::Engine& engine, const std::vector<physics::ColliderHandle>& touching,
                 const std::vector<physics::BodyHandle>& bodies) {
  for (physics::BodyHandle b : bodies)
    for (physics::ColliderHandle c : engine.colliders_of(b))
      if (std::find(touching.begin(), touching.end(), c) != touching.end()) return true;
  return false;
}

// Caps runaway speeds, records contacts and decides whether the ragdoll is finished. t is the time
// simulated in this call, which is 0 when no engine step ran. Once settled, a row gets no further
// patches, tone changes or calls to this function.
void settle(RagdollWorld& world, RagdollRow& row, float t, const std::vector<physics::BodyHandle>& reset) {
  bool bad = false;
  float v_max = 0;
  for (physics::BodyHandle b : row.bones) {
    const auto pose = world.engine.body_placement(b);
    const Vec3 v = world.engine.linear_velocity(b);
    const bool was_reset = std::find(reset.begin(), reset.end(), b) != reset.end();
    // A missing, reset or non-finite body, or one more than 30 m below the start, ends the whole
    // ragdoll, so its speed need not be capped.
    if (!pose || was_reset || !finite(pose->translation) || !finite(v) || row.start.y - pose->translation.y > 30) {
      bad = true;
      continue;
    }
    const float speed = length(v);
    if (speed > 40) world.engine.set_linear_velocity(b, scale(v, 40 / speed), true);
    const Vec3 w = world.engine.angular_velocity(b);
    const float spin = length(w);
    if (spin > 40) world.engine.set_angular_velocity(b, scale(w, 40 / spin), true);
    v_max = core::fmax(v_max, speed);
  }
  if (!row.marked_contact && row.patch &&
      touches_any(world.engine, world.engine.touching(row.patch->collider), row.marked_bones))
    row.marked_contact = 1;
  // The limit is worked out afresh on each call. Contact with a moving car raises it to 30 s, but
  // at age 12 s the ragdoll settles as soon as that contact ends, because 8 s applies again.
  float limit = 8.0f;
  for (physics::BodyHandle car : world.car_bodies) {
    // Written as a negation so that a NaN speed is skipped too.
    if (!(length(world.engine.linear_velocity(car)) > 1.0f)) continue;
    bool hit = false;
    for (physics::ColliderHandle c : world.engine.colliders_of(car))
      hit = hit || touches_any(world.engine, world.engine.touching(c), row.bones);
    if (hit) limit = 30.0f;
  }
  row.age += t;
  if (v_max < 0.25f) {
    row.still_time += t;
  } else {
    row.still_time = 0;
  }
  // Sticky, so an escape stays on record for as long as the row exists.
  row.escaped |= bad;
  // Coming to rest takes 0.4 s of unbroken stillness and an age of 0.8 s, so a body that has
  // barely begun to fall is not taken for one at rest.
  row.settled = bad || row.age >= limit || (v_max < 0.25f && row.still_time >= 0.4f && row.age >= 0.8f);
}

void add_rounded_box(physics::Engine& engine, physics::BodyHandle body, const Vec3& c1, const Vec3& c2, float border) {
  if (c1 == c2) return;
  const Vec3 h = scale(sub(c2, c1), 0.5f);
  // The radius is held to half the smallest half extent and taken off the core, so rounding does
  // not enlarge the box. Half extents 1, 0.2 and 0.5 with a border of 0.15 give a radius of 0.1
  // and a core of 0.9, 0.1 and 0.4.
  const float r = core::fmin(border, 0.5f * core::fmin(h.x, core::fmin(h.y, h.z)));
  engine.add_collider(body, physics::RoundedBox{{h.x - r, h.y - r, h.z - r}, r},
                      physics::Material{1.0f, 0.5f, 0.1f, kCarGroup, kCapsuleGroup},
                      physics::Placement{scale(add(c1, c2), 0.5f), {}});
}

}  // namespace

// Rebuilds the car obstacles from scratch, keeping only cars within 12 m of an unsettled ragdoll.
// It has to run before step_ragdoll_world, which uses the car bodies but does not refresh them.
void ragdoll_housekeeping(RagdollWorld& world, const std::vector<CarObstacle>& cars) {
  for (physics::BodyHandle b : world.car_bodies) world.engine.remove_body(b);
  world.car_bodies.clear();
  std::vector<Vec3> roots;
  for (const auto& row : world.rows)
    if (row && !row->settled) roots.push_back(root_position(world, *row));
  if (roots.empty()) return;
  for (const CarObstacle& car : cars) {
    const Vec3 centre = add(rotate_by_cross(car.rotation, scale(add(car.box_min, car.box_max), 0.5f)), car.position);
    const bool near = std::any_of(roots.begin(), roots.end(), [&](const Vec3& r) { return length(sub(r, centre)) < 12.0f; });
    if (!near) continue;
    physics::BodyDesc desc;
    // Kinematic bodies follow their given velocity and are not pushed back by the ragdolls. settle
    // reads that velocity to tell moving cars from parked ones.
    desc.kinematic = true;
    desc.placement = {car.position, car.rotation};
    desc.linear_velocity = car.linear_velocity;
    desc.angular_velocity = car.angular_velocity;
    const physics::BodyHandle body = world.engine.add_body(desc);
    const Vec3 lo = car.box_min, hi = car.box_max, s = sub(hi, lo);
    if (car.single_box) {
      add_rounded_box(world.engine, body, lo, hi, 0.03f);
    } else {
      // A full-size lower body with a narrower cabin on top. For a box 2 wide, 1.5 high and 4 long
      // the split is at 0.825, and the cabin is inset 0.12 on each side, 0.72 at the low z end and
      // 1.28 at the other.
      add_rounded_box(world.engine, body, lo, {hi.x, lo.y + 0.55f * s.y, hi.z}, 0.12f);
      add_rounded_box(world.engine, body, {lo.x + 0.06f * s.x, lo.y + 0.55f * s.y, lo.z + 0.18f * s.z},
                      {hi.x - 0.06f * s.x, hi.y, hi.z - 0.32f * s.z}, 0.15f);
    }
    world.car_bodies.push_back(body);
  }
}

void step_ragdoll_world(RagdollWorld& world, float dt, const FrameCollision& collision) {
  if (live_ragdoll_count(world) == 0) {
    // Leftover time is dropped so that the next ragdoll does not inherit it.
    world.step_accumulator = 0;
    return;
  }
  for (std::uint32_t i = 0; i < world.rows.size(); ++i) {
    auto& row = world.rows[i];
    if (!row || row->settled) continue;
    const Vec3 p = root_position(world, *row);
    // The patch reaches 5 m and is renewed once the root is 2 m from its centre, so about 3 m of
    // ground remains around the root.
    if (row->patch && length(sub(row->patch->centre, p)) < 2.0f) continue;
    build_patch(world, i, *row, p, collision);
  }
  for (auto& row : world.rows)
    if (row) update_tone(world, *row);

  // A time that is not a number or negative adds nothing.
  const float add = std::isfinite(dt) && dt > 0 ? dt : 0.0f;
  // Time beyond the cap is discarded, so a long frame slows the ragdolls down instead of causing a
  // burst of steps. A remainder shorter than one step waits for the next call.
  world.step_accumulator = core::fmin(world.step_accumulator + add, kMaxAccumulated);
  int n = 0;
  std::vector<physics::BodyHandle> reset;
  while (world.step_accumulator >= kRagdollStep) {
    world.step_accumulator -= kRagdollStep;
    auto put_back = world.engine.step();
    reset.insert(reset.end(), put_back.begin(), put_back.end());
    ++n;
  }
  if (!reset.empty()) {
    // The engine has put them back at rest; their rows count as escaped below.
    const auto now = std::chrono::steady_clock::now();
    // At most one warning a second, however often bodies are reset.
    if (!world.last_non_finite_log || now - *world.last_non_finite_log >= std::chrono::seconds(1)) {
      world.last_non_finite_log = now;
      logger().warn("ragdoll: {} bodies went non-finite; put back at rest", reset.size());
    }
  }
  // Ages advance by the time actually simulated, not by dt, so they stay in line with the engine
  // when time is capped or carried over.
  const float t = static_cast<float>(n) * kRagdollStep;
  for (auto& row : world.rows)
    if (row && !row->settled) settle(world, *row, t, reset);
}

}  // namespace brenvik::game
