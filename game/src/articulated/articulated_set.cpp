/*
 * Moves bodies made of a row of boxes, where link i joins the back end of part i to the front end
 * of part i + 1. While a body is attached, articulated_add places its parts from outside and one
 * speed drives the whole row along its headings. A hard enough sideways hit in
 * articulated_contacts detaches it, and articulated_step then moves the parts as rigid boxes
 * turning about the vertical axis, held by links that can break. articulated_step empties the
 * event list and articulated_contacts appends to it, so events must be read before the next step.
 */
#include "brenvik/game/articulated/articulated_set.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <cmath>
#include <numbers>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/inertia.hpp"
#include "brenvik/game/vehicle/sim/wall_contacts.hpp"

namespace brenvik::game {
namespace {

using core::fmax;
using core::fmin;

const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_game::articulated");
  return log;
}

// Covers the values that articulated_step writes; mass and the box sizes do not change during a
// step.
bool finite_part(const ArticulatedPart& p) {
  return finite(p.centre) && finite(p.velocity) && std::isfinite(p.yaw) && std::isfinite(p.yaw_rate) &&
         std::isfinite(p.front_height) && std::isfinite(p.back_height);
}

// Parts that went non-finite in a step go back to where they were, at rest; the line is
// written at most once a second.
void reset_non_finite(std::uint32_t key, ArticulatedBody& body, const std::vector<ArticulatedPart>& before) {
  // before must list the same parts in the same order, which holds because a step neither adds nor
  // removes parts. A link broken during the step stays broken.
  bool reset = false;
  for (std::size_t i = 0; i < body.parts.size(); ++i) {
    if (finite_part(body.parts[i])) continue;
    body.parts[i] = before[i];
    body.parts[i].velocity = {};
    body.parts[i].yaw_rate = 0;
    reset = true;
  }
  if (!reset) return;
  // Traffic states step side by side: the time of the last line is shared atomically.
  static std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::min()};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::int64_t seen = last.load();
  // One thread wins the exchange and writes the line; a loser reloads the new time into seen and
  // normally returns on the next turn. The minimum is tested first because now - seen would
  // overflow with it.
  do {
    if (seen != std::numeric_limits<std::int64_t>::min() && now - seen < 1000) return;
  } while (!last.compare_exchange_weak(seen, now));
  logger().warn("articulated body {} went non-finite; its parts were put back at rest", key);
}

// Yaw 0 points along +z and pi/2 along +x, matching the atan2(x, z) in articulated_add.
Vec3 heading(float yaw) { return {std::sin(yaw), 0, std::cos(yaw)}; }
Vec3 front_end(const ArticulatedPart& p) { return p.centre + heading(p.yaw) * p.half_length; }
Vec3 back_end(const ArticulatedPart& p) { return p.centre - heading(p.yaw) * p.half_length; }
// (0, w, 0) x r.
Vec3 spin(float w, Vec3 r) { return {w * r.z, 0, -w * r.x}; }
float total_mass(const ArticulatedBody& b) {
  float m = 0;
  for (const auto& p : b.parts) m += p.mass;
  return fmax(m, 1.0f);
}
Vec3 horizontal(Vec3 v) { return {v.x, 0, v.z}; }
// Returns false and leaves out untouched for a zero or NaN vector and for one so short that 1 / l
// overflows. Callers then skip sliding friction or keep a fixed axis.
bool try_unit(Vec3 v, Vec3& out) {
  const float l = length(v);
  if (!(l > 0) || !std::isfinite(1 / l)) return false;
  out = v * (1 / l);
  return true;
}

// The point velocity of a part at P.
Vec3 part_point_velocity(const ArticulatedBody& body, const ArticulatedPart& part, Vec3 point) {
  // While attached, a part runs along its own heading at the body's speed, and its stored velocity
  // and turn rate are ignored.
  if (!body.detached) return heading(part.yaw) * body.speed;
  return part.velocity + spin(part.yaw_rate, point - part.centre);
}

// Only the vertical moment is used, so an impulse cannot pitch or roll a part. The division relies
// on articulated_add keeping each mass at 1 or more.
void apply_to_part(ArticulatedPart& part, Vec3 impulse, Vec3 point) {
  part.velocity += impulse * (1 / part.mass);
  part.yaw_rate += cross(point - part.centre, impulse).y / part_inertia(part);
}

// Breaks links i - 1 and i of part i where they exist and hold, recording each.
void break_around(ArticulatedBody& body, std::size_t part, std::uint32_t key, std::vector<ArticulatedEvent>& events) {
  // For part 0, part - 1 wraps round to the largest index and is skipped below; for the last part,
  // the size test drops the link after it.
  for (std::size_t link : {part - 1, part}) {
    if (part == 0 && link == part - 1) continue;
    if (link < body.links.size() && body.links[link]) {
      body.links[link] = 0;
      events.push_back({key, articulated_event::LinkBroke{link}});
    }
  }
}

// Brings an angle difference into [-pi, pi). fmod keeps the sign of its argument, hence the
// correction for negatives: 3.5 becomes 6.64, then 0.36, then about -2.78.
float wrapped(float delta) {
  constexpr float pi = std::numbers::pi_v<float>;
  float x = std::fmod(delta + pi, 2 * pi);
  if (x < 0) x += 2 * pi;
  return x - pi;
}

// Takes a fixed amount off the speed and the turn rate, stopping at zero so that friction cannot
// reverse the motion. With dt = 0.1 the speed loses 0.4905: 2 becomes 1.5095, and 0.4 becomes 0.
// The zero branch also keeps a part at rest from dividing by s = 0.
void friction(ArticulatedPart& p, float dt) {
  const float s = length(p.velocity);
  p.velocity = s <= 4.905f * dt ? Vec3{} : p.velocity * (1 - 4.905f * dt / s);
  const float a = 7.3575f / fmax(p.half_length, 0.5f) * dt;
  p.yaw_rate = std::abs(p.yaw_rate) <= a ? 0.0f : p.yaw_rate - std::copysign(a, p.yaw_rate);
}

// Pulls linked ends together by impulses along world x and z. Solving one link disturbs its
// neighbours, so the row is swept six times; positions stay fixed meanwhile and only velocities
// change.
void solve_links(ArticulatedBody& body, std::uint32_t key, float dt, std::vector<ArticulatedEvent>& events) {
  std::vector<Vec3> sums(body.links.size());
  for (int pass = 0; pass < 6; ++pass)
    for (std::size_t i = 0; i < body.links.size(); ++i) {
      if (!body.links[i]) continue;
      ArticulatedPart& p = body.parts[i];
      ArticulatedPart& q = body.parts[i + 1];
      const Vec3 a = back_end(p), b = front_end(q);
      const Vec3 r1 = a - p.centre, r2 = b - q.centre;
      for (const Vec3 e : {Vec3{1, 0, 0}, Vec3{0, 0, 1}}) {
        const float w = dot(p.velocity + spin(p.yaw_rate, r1), e) - dot(q.velocity + spin(q.yaw_rate, r2), e);
        const float c1 = cross(r1, e).y, c2 = cross(r2, e).y;
        // The inverse of the mass that the joint presents along e: both parts' linear terms plus
        // their turning terms.
        const float k = 1 / p.mass + 1 / q.mass + c1 * c1 / part_inertia(p) + c2 * c2 / part_inertia(q);
        // Cancels the ends' relative velocity along e and adds enough to close a fifth of the
        // remaining gap in this step, so drift from integration and bending is worked off
        // gradually.
        const float lambda = -(w + 0.2f * dot(a - b, e) / dt) / k;
        apply_to_part(p, e * lambda, a);
        apply_to_part(q, e * -lambda, b);
        sums[i] += e * lambda;
      }
    }
  for (std::size_t i = 0; i < body.links.size(); ++i) {
    // An impulse J gives a resting mass m the energy J * J / (2 * m), so this is the impulse at
    // which the lighter part would receive break_energy. With mass 500 and energy 1000 the limit
    // is 1000. The impulses already applied stay in force when the link breaks.
    const float limit = std::sqrt(fmin(body.parts[i].mass, body.parts[i + 1].mass) * 2 * body.break_energy);
    if (body.links[i] && length(sums[i]) >= limit) {
      body.links[i] = 0;
      events.push_back({key, articulated_event::LinkBroke{i}});
    }
  }
}

// Keeps neighbouring parts within 0.6 rad of each other while their link holds; a broken link
// bends freely.
void bend_limit(ArticulatedBody& body) {
  for (std::size_t j = 0; j < body.links.size(); ++j) {
    if (!body.links[j]) continue;
    ArticulatedPart& a = body.parts[j];
    ArticulatedPart& b = body.parts[j + 1];
    const float delta = wrapped(b.yaw - a.yaw);
    if (!(std::abs(delta) > 0.6f)) continue;
    const float ia = part_inertia(a), ib = part_inertia(b);
    const float e = delta - std::copysign(0.6f, delta);
    // The excess is split so that the part with less inertia turns more. With equal inertias and
    // delta = 1.0, each turns 0.2 and 0.6 remains.
    a.yaw += e * ib / (ia + ib);
    b.yaw -= e * ia / (ia + ib);
    // Only a joint that is still opening gets a common turn rate, weighted by inertia so that
    // angular momentum is kept; one that is already closing is left alone.
    if ((b.yaw_rate - a.yaw_rate) * delta > 0) {
      const float shared = (ia * a.yaw_rate + ib * b.yaw_rate) / (ia + ib);
      a.yaw_rate = b.yaw_rate = shared;
    }
  }
}

// Each end is probed from 1 m above its last height, so the part can tilt. An end with no ground
// found keeps its height.
void follow_ground(ArticulatedPart& p, const FrameCollision& collision) {
  const Vec3 f = front_end(p), b = back_end(p);
  if (const auto h = collision.frame_ground_height({f.x, p.front_height + 1, f.z}, 0)) p.front_height = *h;
  if (const auto h = collision.frame_ground_height({b.x, p.back_height + 1, b.z}, 0)) p.back_height = *h;
  p.centre.y = (p.front_height + p.back_height) / 2;
}

void hit_walls(ArticulatedSet& set, ArticulatedBody& body, std::size_t k, std::uint32_t key,
               const FrameCollision& collision, std::vector<ArticulatedEvent>& events) {
  ArticulatedPart& p = body.parts[k];
  // The scratch lists belong to the set and are refilled for each part, so one set must not be
  // stepped from two threads at once.
  set.wall_scratch.clear();
  set.contact_scratch.clear();
  collision.frame_sphere_contacts({p.centre.x, p.centre.y + p.height / 2, p.centre.z},
                                  std::hypot(p.half_length, p.half_width) + 0.5f, set.wall_scratch);
  box_wall_contacts(part_box(p), set.wall_scratch, set.contact_scratch);
  for (const BoxContact& c : set.contact_scratch) {
    // The part is moved out of the wall even when it is already leaving it; the velocity change
    // below applies only to an approach.
    p.centre += c.normal * c.depth;
    const Vec3 arm = c.point - p.centre;
    const Vec3 u = p.velocity + spin(p.yaw_rate, arm);
    const float vn = dot(u, c.normal);
    if (!(vn < 0)) continue;
    const float cn = cross(arm, c.normal).y;
    const float k_n = 1 / p.mass + cn * cn / part_inertia(p);
    // The factor 1.1 stops the approach and returns a tenth of it: a normal velocity of -5 becomes
    // +0.5.
    const float j = -1.1f * vn / k_n;
    Vec3 impulse = c.normal * j;
    Vec3 t;
    if (try_unit(horizontal(u) - c.normal * vn, t)) {
      const float ct = cross(arm, t).y;
      const float k_t = 1 / p.mass + ct * ct / part_inertia(p);
      // Friction at most stops the sliding, and is capped at 0.35 of the normal impulse.
      const float jt = fmin(length(horizontal(u) - c.normal * vn) / k_t, 0.35f * j);
      impulse = impulse - t * jt;
    }
    apply_to_part(p, impulse, c.point);
    // k_n is an inverse mass, so this is the kinetic energy of the approach: vn = -4 with k_n =
    // 1/1000 gives 8000.
    if (0.5f * vn * vn / k_n >= body.break_energy) break_around(body, k, key, events);
  }
}

void parts_against_parts(ArticulatedBody& body) {
  auto& parts = body.parts;
  for (std::size_t a = 0; a < parts.size(); ++a)
    for (std::size_t b = a + 1; b < parts.size(); ++b) {
      // Parts joined by a holding link are meant to touch, and separating them here would work
      // against solve_links. Once the link breaks they collide like any other pair.
      if (b == a + 1 && a < body.links.size() && body.links[a]) continue;
      ArticulatedPart& pa = parts[a];
      ArticulatedPart& pb = parts[b];
      const auto c = car_box_contact(part_box(pa), part_box(pb));
      if (!c) continue;
      const float wa = 1 / pa.mass, wb = 1 / pb.mass;
      // Leaves 5 mm of overlap uncorrected, so resting boxes stay in contact instead of being
      // pushed apart and meeting again. The lighter part takes the larger share of the push.
      const float d = fmax(c->depth - 0.005f, 0.0f);
      pa.centre += c->normal * (d * wa / (wa + wb));
      pb.centre -= c->normal * (d * wb / (wa + wb));
      const Vec3 ra = c->point - pa.centre, rb = c->point - pb.centre;
      const float vn = dot(pa.velocity + spin(pa.yaw_rate, ra) - (pb.velocity + spin(pb.yaw_rate, rb)), c->normal);
      if (!(vn < 0)) continue;
      const float ca = cross(ra, c->normal).y, cb = cross(rb, c->normal).y;
      const float j = -1.1f * vn / (wa + wb + ca * ca / part_inertia(pa) + cb * cb / part_inertia(pb));
      apply_to_part(pa, c->normal * j, c->point);
      apply_to_part(pb, c->normal * -j, c->point);
    }
}

}  // namespace

// The moment of a uniform box about its vertical axis: mass 1200, half length 3 and half width 1
// give 1200 * (36 + 4) / 12 = 4000. The floor of 1 keeps it usable as a divisor.
float part_inertia(const ArticulatedPart& p) {
  const float l = 2 * p.half_length, w = 2 * p.half_width;
  return fmax(p.mass * (l * l + w * w) / 12, 1.0f);
}

// A tilted part becomes an upright box reaching from just above its lower end to its full height
// above the higher end.
CarBox part_box(const ArticulatedPart& p) {
  const float low = fmin(p.front_height, p.back_height);
  return {p.centre.x, p.centre.z, std::sin(p.yaw), std::cos(p.yaw), p.half_length, p.half_width,
          low + 0.1f, fmax(p.front_height, p.back_height) + p.height, low + 0.6f};
}

// Creates the body on first use and marks it as still wanted. Mass and energies are refreshed on
// each call, but a detached body ignores the inputs and speed, since its motion now belongs to
// articulated_step.
void articulated_add(ArticulatedSet& set, std::uint32_t key, const ArticulatedEnergies& energies,
                     const std::vector<ArticulatedPartInput>& inputs, float speed) {
  ArticulatedBody& body = set.bodies[key];
  body.mass = energies.mass;
  body.detach_energy = energies.detach_energy;
  body.break_energy = energies.break_energy;
  body.marked = 1;
  if (inputs.empty() || body.detached) return;
  auto flat_length2 = [](const ArticulatedPartInput& in) {
    const float dx = in.front.x - in.back.x, dz = in.front.z - in.back.z;
    return dx * dx + dz * dz;
  };
  // A changed number of parts rebuilds the row with all links whole. inputs is not empty here, so
  // size() - 1 cannot wrap.
  if (body.parts.size() != inputs.size()) {
    body.parts.clear();
    for (const auto& in : inputs) {
      ArticulatedPart p;
      p.centre = (in.front + in.back) * 0.5f;
      const float l2 = flat_length2(in);
      p.yaw = l2 > 1e-8f ? std::atan2(in.front.x - in.back.x, in.front.z - in.back.z) : 0.0f;
      p.half_length = std::sqrt(l2) / 2;
      p.half_width = in.half_width;
      p.height = in.height;
      p.front_height = in.front.y;
      p.back_height = in.back.y;
      body.parts.push_back(p);
    }
    body.links.assign(inputs.size() - 1, 1);
  }
  float total = 0;
  for (const auto& in : inputs) total += length(in.front - in.back);
  total = fmax(total, 0.001f);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& in = inputs[i];
    ArticulatedPart& p = body.parts[i];
    const float l2 = flat_length2(in);
    p.centre = (in.front + in.back) * 0.5f;
    p.half_length = std::sqrt(l2) / 2;
    p.half_width = in.half_width;
    p.height = in.height;
    p.front_height = in.front.y;
    p.back_height = in.back.y;
    // A part with almost no flat length has no direction of its own and keeps its last yaw.
    if (l2 > 1e-8f) p.yaw = std::atan2(in.front.x - in.back.x, in.front.z - in.back.z);
    // The body's mass is shared out by length: 30000 over parts of 4 m and 16 m gives 6000 and
    // 24000.
    p.mass = fmax(length(in.front - in.back) * body.mass / total, 1.0f);
    p.velocity = heading(p.yaw) * speed;
    p.yaw_rate = 0;
  }
  body.speed = speed;
}

// Removes bodies that were not passed to articulated_add since the previous call and clears the
// mark on the rest. Detached bodies also need that call to survive.
void articulated_clear_marks(ArticulatedSet& set) {
  for (auto it = set.bodies.begin(); it != set.bodies.end();) {
    if (it->second.marked) {
      it->second.marked = 0;
      ++it;
    } else {
      it = set.bodies.erase(it);
    }
  }
}

// Moves the origin by offset. The end heights are absolute, so they shift with the centres, and so
// do hit points in events still waiting to be read.
void shift_articulated(ArticulatedSet& set, const Vec3& offset) {
  for (auto& [key, body] : set.bodies)
    for (auto& p : body.parts) {
      p.centre -= offset;
      p.front_height -= offset.y;
      p.back_height -= offset.y;
    }
  for (auto& e : set.events)
    if (auto* hit = std::get_if<articulated_event::CarHit>(&e.what)) hit->point -= offset;
}

// Moves detached bodies only. Velocities are settled first, then integrated, then positions are
// corrected for bend, ground, walls and overlap; the check for non-finite values comes last so
// that it covers all of these. Events are cleared even when dt is rejected.
void articulated_step(ArticulatedSet& set, const FrameCollision& collision, float dt) {
  set.events.clear();
  if (!(dt > 0) || !std::isfinite(dt)) return;
  for (auto& [key, body] : set.bodies) {
    if (!body.detached) continue;
    const std::vector<ArticulatedPart> before = body.parts;
    std::vector<ArticulatedEvent> broke;
    for (auto& p : body.parts) friction(p, dt);
    solve_links(body, key, dt, broke);
    for (auto& p : body.parts) {
      p.centre += p.velocity * dt;
      p.yaw += p.yaw_rate * dt;
    }
    bend_limit(body);
    for (auto& p : body.parts) follow_ground(p, collision);
    for (std::size_t k = 0; k < body.parts.size(); ++k) hit_walls(set, body, k, key, collision, broke);
    parts_against_parts(body);
    reset_non_finite(key, body, before);
    set.events.insert(set.events.end(), broke.begin(), broke.end());
  }
}

// Tests the car against each part and resolves contacts in turn, changing car and body at once.
// The car's box and inertia are taken once, from its pose on entry.
void articulated_contacts(ArticulatedSet& set, VehicleState& car, std::vector<ArticulatedContact>& out) {
  const VehicleParams& params = car.params;
  const Vec3 bmin = params.shape.bounds_min, bmax = params.shape.bounds_max;
  // The shape point that lies at car.position; shape coordinates are made relative to it before
  // they are rotated.
  const Vec3 o{params.centre_x, params.cog_height, params.cog_z};
  const float big_m = params.mass;
  const Quat q = car.orientation;
  const Mat3 w_inv = car_inv_inertia_world(car);
  // A car whose state is not finite would carry it into the parts.
  if (!finite(car.position) || !finite(car.velocity) || !finite(car.angular_velocity) || !finite(q) ||
      !(big_m > 0) || !std::isfinite(big_m))
    return;

  CarBox box;
  const Vec3 centre = car.position + rotate(q, (bmin + bmax) * 0.5f - o);
  box.centre_x = centre.x;
  box.centre_z = centre.z;
  const Vec3 forward = rotate(q, {0, 0, 1});
  Vec3 axis;
  // A car standing on its nose or tail has no forward direction in the ground plane, so +z stands
  // in.
  if (!try_unit({forward.x, 0, forward.z}, axis)) axis = {0, 0, 1};
  box.axis_x = axis.x;
  box.axis_z = axis.z;
  box.half_length = (bmax.z - bmin.z) / 2;
  box.half_width = (bmax.x - bmin.x) / 2;
  const float h0 = car.position.y - rotate(q, o).y;
  box.bottom = h0 + fmax(bmin.y, 0.3f);
  box.top = h0 + bmax.y;
  box.level = car.position.y;
  const float car_reach = std::hypot(box.half_length, box.half_width);

  for (auto& [key, body] : set.bodies) {
    for (std::size_t i = 0; i < body.parts.size(); ++i) {
      ArticulatedPart& part = body.parts[i];
      // Compares circles around both boxes in the ground plane, to skip the full box test for
      // distant parts.
      const float gap = std::hypot(part.centre.x - box.centre_x, part.centre.z - box.centre_z);
      if (gap > std::hypot(part.half_length, part.half_width) + car_reach) continue;
      const auto contact = car_box_contact(box, part_box(part));
      if (!contact) continue;
      const Vec3 point = contact->point, n = contact->normal;
      const float m = part.mass;
      const float push = fmax(contact->depth - 0.005f, 0.0f);
      // An attached part is placed by articulated_add, so the car takes the whole push. Otherwise
      // it is shared by inverse mass: with a car of 1500 and a part of 4500, a push of 0.04 moves
      // them 0.03 and 0.01.
      if (!body.detached) {
        car.position += n * push;
      } else if (push > 0) {
        const float share = (1 / big_m) + (1 / m);
        car.position += n * (push * (1 / big_m) / share);
        part.centre -= n * (push * (1 / m) / share);
      }
      const Vec3 r = point - car.position;
      const Vec3 v_car = car.velocity + cross(car.angular_velocity, r);
      float vn = dot(v_car - part_point_velocity(body, part, point), n);
      if (vn >= 0) continue;
      // The car's velocity change at the contact point along x for a unit impulse along x, turning
      // included.
      auto k_car = [&](Vec3 x) {
        const Vec3 rx = cross(r, x);
        return 1 / big_m + dot(rx, w_inv * rx);
      };
      std::vector<ArticulatedEvent> found;
      if (!body.detached) {
        // The share of the normal that points across the part. At yaw 0 a normal along x gives 1
        // and one along z gives 0, so a hit square on the end adds nothing towards detaching.
        const float s = std::cos(part.yaw) * n.x - std::sin(part.yaw) * n.z;
        const float e1 = 0.5f * (vn * s) * (vn * s) / k_car(n);
        if (e1 >= body.detach_energy) {
          body.detached = 1;
          // Each part starts with the velocity it had in the row, so detaching causes no jump; the
          // common speed is then retired.
          for (auto& p : body.parts) {
            p.velocity = heading(p.yaw) * body.speed;
            p.yaw_rate = 0;
          }
          body.speed = 0;
          body.speed_change = 0;
          found.push_back({key, articulated_event::Detached{}});
        }
      }
      const Vec3 u = part_point_velocity(body, part, point);
      vn = dot(v_car - u, n);
      const Vec3 d = heading(part.yaw);
      // A detached part yields as a free box. An attached one can give way only along its heading,
      // with the mass of the whole row behind it, so to a square side hit it is immovable and this
      // term is 0.
      auto k_part = [&](Vec3 x) {
        if (body.detached) {
          const float c = cross(point - part.centre, x).y;
          return 1 / m + c * c / part_inertia(part);
        }
        const float along = dot(d, x);
        return along * along / total_mass(body);
      };
      const float k_n = k_car(n) + k_part(n);
      const float e2 = 0.5f * vn * vn / k_n;
      // Also applies to a body that was detached by this same contact a few lines above.
      if (body.detached && e2 >= body.break_energy) break_around(body, i, key, found);
      const float j = -1.15f * vn / k_n;
      Vec3 impulse = n * j;
      const Vec3 slide = horizontal(v_car - u) - n * vn;
      Vec3 t;
      if (try_unit(slide, t)) {
        const float k_t = k_car(t) + k_part(t);
        const float jt = fmin(length(slide) / k_t, 0.35f * j);
        impulse = impulse - t * jt;
      }
      car.velocity += impulse * (1 / big_m);
      // Only the car's yaw rate takes the moment, so a contact does not make it pitch or roll.
      car.angular_velocity.y += (w_inv * cross(r, impulse)).y;
      if (body.detached) {
        apply_to_part(part, -impulse, point);
      } else {
        // Only the part of the reaction along the heading changes the row's speed; speed_change
        // sums these changes over contacts.
        const float change = -dot(impulse, d) / total_mass(body);
        body.speed += change;
        body.speed_change += change;
      }
      // Reports the closing speed as a positive number and the normal impulse without friction. In
      // the event list, detaching and broken links come before the hit that caused them.
      out.push_back({key, point, n, -vn, j});
      set.events.insert(set.events.end(), found.begin(), found.end());
      set.events.push_back({key, articulated_event::CarHit{point, n, e2, i}});
    }
  }
}

}  // namespace brenvik::game
