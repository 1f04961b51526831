/*
 * Handles contact between two vehicle bodies, and puts a body back at a given place. Each body is
 * reduced to an upright box turned to its heading, and the box test supplies a point, normal and
 * depth. The resolver first pushes the bodies apart by inverse mass, then applies a normal impulse
 * with friction to their velocities. Only the yaw part of the spin changes, so a hit adds no pitch
 * or roll rate.
 */
#include "brenvik/game/traffic/car/body_contact.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/inertia.hpp"

namespace brenvik::game {
namespace {

// The state's position is the centre of mass, while the shape bounds are measured from the model
// origin; this offset converts between them.
Vec3 com_offset(const VehicleParams& p) { return {p.centre_x, p.cog_height, p.cog_z}; }

Vec3 level(Vec3 v) { return {v.x, 0, v.z}; }

Vec3 row_y(const Mat3& m) { return {m[1], m[4], m[7]}; }

// The yaw part of a body's response along e: k (r.z e.x - r.x e.z), k = row y of its inverse
// inertia divided by its factor, dotted with r x e.
float yaw_term(const Mat3& inv_inertia, float factor, Vec3 lever, Vec3 e) {
  const float k = dot(row_y(inv_inertia) * (1.0f / factor), cross(lever, e));
  return k * (lever.z * e.x - lever.x * e.z);
}

}  // namespace

CarBox level_box(Vec3 centre, Vec3 forward, float half_length, float half_width) {
  CarBox box;
  box.centre_x = centre.x;
  box.centre_z = centre.z;
  const float len = std::hypot(forward.x, forward.z);
  if (len > 0) {
    box.axis_x = forward.x / len;
    box.axis_z = forward.z / len;
  } else {
    // A forward vector that is vertical or zero has no heading on the ground, so the box faces +z
    // instead of dividing by zero.
    box.axis_x = 0;
    box.axis_z = 1;
  }
  box.half_length = half_length;
  box.half_width = half_width;
  return box;
}

CarBox body_car_box(const VehicleState& body) {
  const VehicleShape& shape = body.params.shape;
  const Vec3 o = com_offset(body.params);
  const Vec3 middle = (shape.bounds_min + shape.bounds_max) * 0.5f;
  const Vec3 centre = body.position + rotate(body.orientation, middle - o);
  CarBox box = level_box(centre, rotate(body.orientation, {0, 0, 1}), (shape.bounds_max.z - shape.bounds_min.z) / 2,
                         (shape.bounds_max.x - shape.bounds_min.x) / 2);
  const float origin_y = body.position.y - rotate(body.orientation, o).y;
  // The underside starts no lower than 0.3 above the origin: bounds starting at 0.1 with the
  // origin at 5 give a bottom of 5.3.
  box.bottom = core::fmax(shape.bounds_min.y, 0.3f) + origin_y;
  box.top = shape.bounds_max.y + origin_y;
  box.level = body.position.y;
  return box;
}

std::optional<BodyImpulse> resolve_body_contact(VehicleState& a, VehicleState& b, const BoxContact& contact,
                                                float factor_a, float factor_b) {
  // The normal must point from b toward a, since a is pushed along it and a negative vn means the
  // bodies are closing.
  const Vec3 n = contact.normal;
  const float ia = 1.0f / (a.params.mass * factor_a);
  const float ib = 1.0f / (b.params.mass * factor_b);
  const Mat3 inv_a = car_inv_inertia_world(a);
  const Mat3 inv_b = car_inv_inertia_world(b);
  const Vec3 ra = contact.point - a.position;
  const Vec3 rb = contact.point - b.position;
  const Vec3 w = (a.velocity + cross(a.angular_velocity, ra)) - (b.velocity + cross(b.angular_velocity, rb));
  const float vn = dot(w, n);

  // The first 5 mm of overlap is left in place. The rest is shared by inverse mass, so with unit
  // factors a 1000 kg body moves three quarters of it against a 3000 kg one.
  const float pen = core::fmax(contact.depth - 0.005f, 0.0f);
  if (pen > 0) {
    a.position += n * (pen * ia / (ia + ib));
    b.position -= n * (pen * ib / (ia + ib));
  }
  // Bodies already parting get no impulse, yet the push above has happened: an empty result does
  // not mean the states are unchanged.
  if (!(vn < 0)) return std::nullopt;

  const Vec3 ha = level(ra), hb = level(rb);
  // The factor 1.15 leaves a rebound of 0.15 times the closing speed. For two 1000 kg bodies
  // closing at 10 m/s, with no yaw terms, j is 5750.
  const float j = -1.15f * vn / (ia + ib + yaw_term(inv_a, factor_a, ha, n) + yaw_term(inv_b, factor_b, hb, n));
  Vec3 impulse = n * j;
  const Vec3 t = level(w - n * vn);
  const float t_len = length(t);
  if (t_len > 0 && std::isfinite(t_len)) {
    const Vec3 e = t * (1.0f / t_len);
    // Friction takes the smaller of the impulse that would stop the sliding and 0.35 of the normal
    // one, so it cannot reverse the slide.
    const float jt = core::fmin(
        t_len / (ia + ib + yaw_term(inv_a, factor_a, ha, e) + yaw_term(inv_b, factor_b, hb, e)), 0.35f * j);
    impulse -= e * jt;
  }
  a.velocity += impulse * ia;
  b.velocity -= impulse * ib;
  a.angular_velocity.y += dot(row_y(inv_a), cross(ha, impulse * (1.0f / factor_a)));
  b.angular_velocity.y -= dot(row_y(inv_b), cross(hb, impulse * (1.0f / factor_b)));
  return BodyImpulse{contact.point, n, -vn, j};
}

std::optional<BodyImpulse> body_pair_contact(VehicleState& a, VehicleState& b) {
  const auto contact = car_box_contact(body_car_box(a), body_car_box(b));
  if (!contact) return std::nullopt;
  return resolve_body_contact(a, b, *contact, 1.0f, 1.0f);
}

void reset_body_at(VehicleState& body, Vec3 position, float yaw) {
  const Quat q{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  VehicleState fresh = new_vehicle_state(body.params, position + rotate(q, com_offset(body.params)), q, {});
  // Settings are carried over one by one, while motion starts afresh. A field missing from this
  // list falls back to what new_vehicle_state gives it.
  fresh.friction_factor = body.friction_factor;
  fresh.extra_rolling = body.extra_rolling;
  fresh.base_radius = body.base_radius;
  fresh.grip_factor = body.grip_factor;
  fresh.radius_factor = body.radius_factor;
  fresh.limit_mode = body.limit_mode;
  fresh.limit_forward = body.limit_forward;
  fresh.limit_reverse = body.limit_reverse;
  fresh.engine_factor = body.engine_factor;
  fresh.steer_trim = body.steer_trim;
  fresh.limiter_on = body.limiter_on;
  fresh.limiter_speed = body.limiter_speed;
  fresh.speed_steering = body.speed_steering;
  fresh.stability_assist = body.stability_assist;
  fresh.abs_on = body.abs_on;
  fresh.traction_control = body.traction_control;
  fresh.reset_log_age = body.reset_log_age;
  fresh.resets_unlogged = body.resets_unlogged;
  fresh.reset_logged = body.reset_logged;
  body = std::move(fresh);
}

}  // namespace brenvik::game
