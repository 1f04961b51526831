// The contact stage: keeps the car body out of the walls and barriers around it and away from
// the object bodies near it, with two passes of impulses that turn the body about the world's
// y axis only, and a push out of penetration.
#include <algorithm>
#include <cmath>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/contacts/collider_contact.hpp"
#include "brenvik/game/vehicle/car/footprint.hpp"
#include "brenvik/game/vehicle/sim/wall_contacts.hpp"
#include "step_stages.hpp"

namespace brenvik::game::vehicle_stage {
namespace {

constexpr std::uint32_t bit18 = 1u << 18, bit20 = 1u << 20;
constexpr float top_speed_cap = 19.584f;

// `axis_x` and `axis_z` must form a unit vector, the car's heading in the ground plane.
// `s.position` is the centre of mass, so com_offset is taken off before a model point is rotated
// into the world.
CarBox car_box(const VehicleState& s, const StepFrame& f, float axis_x, float axis_z) {
  const VehicleShape& shape = s.params.shape;
  const Vec3 middle = (shape.bounds_min + shape.bounds_max) * 0.5f;
  const Vec3 centre = s.position + f.rotation * (middle - f.com_offset);
  const Vec3 origin = s.position - f.rotation * f.com_offset;
  CarBox box;
  box.centre_x = centre.x;
  box.centre_z = centre.z;
  box.axis_x = axis_x;
  box.axis_z = axis_z;
  box.half_length = 0.97f * (shape.bounds_max.z - shape.bounds_min.z) / 2;
  box.half_width = 0.95f * (shape.bounds_max.x - shape.bounds_min.x) / 2;
  // The heights are added without rotation, so tilting the body does not change the box's height.
  // Parts lower than 0.3 above the model's origin are left out.
  box.bottom = origin.y + std::fmax(shape.bounds_min.y, 0.3f);
  box.top = origin.y + shape.bounds_max.y;
  box.level = s.position.y;
  return box;
}

// A wheel point is the tyre's lowest point: from the mount, down the car's own up axis by
// suspension length plus radius.
CarFootprint footprint(const VehicleState& s, const StepFrame& f, const CarBox& box) {
  CarFootprint fp;
  for (int i = 0; i < 4; ++i)
    fp.wheel_points[i] = f.mount[i] - (s.wheel_states[i].suspension_length + f.radius[i]) * f.up;
  fp.centre_x = box.centre_x;
  fp.centre_z = box.centre_z;
  fp.axis_x = box.axis_x;
  fp.axis_z = box.axis_z;
  fp.half_length = box.half_length;
  fp.half_width = box.half_width;
  fp.bottom = box.bottom;
  fp.top = box.top;
  fp.centre_height = s.position.y;
  fp.origin_height = (s.position - f.rotation * f.com_offset).y;
  fp.roof = s.params.shape.bounds_max.y;
  fp.mass_class = f.mass_class;
  fp.velocity = s.velocity;
  fp.clearance = s.clearance;
  return fp;
}

// Barriers that a tall car or a car high in the air passes over.
void filter_triangles(VehicleState& s, const FrameCollision& frame, const StepFrame& f) {
  const VehicleShape& shape = s.params.shape;
  bool high = false;
  const bool airborne = !f.hits[0] && !f.hits[1] && !f.hits[2] && !f.hits[3];
  const bool raised_barrier = std::ranges::any_of(
      s.tri_contacts, [](const WallContact& c) { return c.kind == 2 && (c.attributes & bit18); });
  // The ground lookup is needed only when a bit18 barrier is near and no wheel touches the ground.
  // Finding no ground counts as high.
  if (raised_barrier && airborne) {
    const Vec3 origin = s.position - f.rotation * f.com_offset;
    const auto ground = frame.frame_ground_height(origin, 0.5f);
    high = !ground || origin.y - *ground > 1.0f;
  }
  // bit20 barriers are dropped for cars under 2.15 tall, so they stop only taller ones.
  const bool low_car = shape.bounds_max.y - shape.bounds_min.y < 2.15f;
  // Kinds 1 and 3 are always dropped and only kind 2 depends on the car; other kinds stay.
  std::erase_if(s.tri_contacts, [&](const WallContact& c) {
    if (c.kind == 1 || c.kind == 3) return true;
    if (c.kind != 2) return false;
    return (low_car && (c.attributes & bit20)) || ((c.attributes & bit18) && high);
  });
}

// Keeps one hit per body, told apart by section number and placed position. A repeat keeps the
// longer push and a hard mark once set, while point and velocity stay those of the first contact.
void record_object_hit(VehicleState& s, const NearObjectBody& body, const ColliderContact& c, std::uint8_t hard) {
  for (ObjectHit& hit : s.object_hits) {
    if (hit.section_number != body.section_number || hit.placed_position != body.placed_position) continue;
    if (length(c.push) > length(hit.push)) hit.push = c.push;
    hit.hard |= hard;
    return;
  }
  const Vec3 point = c.kind == ColliderContactKind::solid ? c.point : body.position;
  s.object_hits.push_back({body.section_number, body.placed_position, body.signed_byte, body.flag_byte,
                           body.kind_byte, point, s.velocity, c.push, hard});
}

void object_contacts(VehicleState& s, const StepFrame& f, const CarBox& box) {
  if (s.nearby_objects.empty()) return;
  const CarFootprint fp = footprint(s, f, box);
  for (const NearObjectBody& body : s.nearby_objects) {
    const ColliderContact c = car_collider_contact(fp, collider_of(body));
    if (c.kind == ColliderContactKind::none) continue;
    s.on_top |= c.zone;
    s.contact_flags |= c.wheel_mask;
    // Only solid contacts enter the list that impulses and push_out work on; the others leave just
    // flags and hits.
    if (c.kind == ColliderContactKind::solid) s.contact_list.push_back({c.point, c.normal, c.depth});
    if (c.hit) {
      const float vx = s.velocity.x / 0.048960004f, vz = s.velocity.z / 0.048960004f;
      // q passes 1 at a ground speed of about 0.41 and 100 at about 4.13. The lower limit applies
      // when flag_byte is 0, and then kinds 1 and 4 are never hard.
      const float q = (vx * vx + vz * vz) / 71.3f;
      const bool hard = body.flag_byte == 0 ? q > 1 && body.kind_byte != 1 && body.kind_byte != 4 : q > 100;
      record_object_hit(s, body, c, hard ? 1 : 0);
    } else if (c.push != Vec3{}) {
      record_object_hit(s, body, c, 0);
    }
  }
}

// Scales x and z by the same factor, so the direction of travel and the vertical speed are kept.
// It reads on_top, which object_contacts sets, and so must run after it.
void cap_speed_on_top(VehicleState& s) {
  if (!s.on_top) return;
  const float h = std::hypot(s.velocity.x, s.velocity.z);
  if (!(h > top_speed_cap)) return;
  const float k = top_speed_cap / h;
  s.velocity.x *= k;
  s.velocity.z *= k;
}

// Each contact acts on the velocities the previous one left, and the second pass corrects what
// later contacts disturbed in the first.
void impulses(VehicleState& s, const StepFrame& f) {
  const float inv_mass = 1 / f.mass;
  auto yaw = [&](Vec3 x) { return (f.inv_inertia * x).y; };
  for (int pass = 0; pass < 2; ++pass)
    for (const ContactRecord& c : s.contact_list) {
      // The height difference is dropped, so a contact's height gives the impulse no lever arm.
      const Vec3 r{c.point.x - s.position.x, 0, c.point.z - s.position.z};
      const Vec3 u = s.velocity + cross(s.angular_velocity, r);
      const float v_n = dot(u, c.normal);
      if (v_n >= 0) continue;
      // impact_speed is the strongest closing speed of this step, as contact_stage resets it.
      // `s.impact` keeps the strongest one for as long as impact_recorded stays set.
      if (-v_n > s.impact_speed) {
        s.impact_speed = -v_n;
        if (s.impact_recorded == 0 || -v_n > s.impact.closing_speed) {
          s.impact_recorded = 1;
          s.impact = {c.point, c.normal, u, -v_n};
        }
      }
      // The inverse effective mass of a body that may only turn about the world's y axis.
      auto k = [&](Vec3 d) { return inv_mass + yaw(cross(r, d)) * (d.x * r.z - d.z * r.x); };
      // The factor 1.1 returns a tenth of the closing speed: before friction, v_n = -5 becomes
      // +0.5.
      const float j = -1.1f * v_n / k(c.normal);
      Vec3 impulse = j * c.normal;
      const Vec3 slide = u - v_n * c.normal;
      const float slide_speed = length(slide);
      // The second test skips slides so slow that their reciprocal overflows.
      if (slide_speed > 0 && std::isnormal(1 / slide_speed)) {
        const Vec3 t = slide * (1 / slide_speed);
        // Friction takes no more than what stops the slide, and at most 0.3 of the normal impulse.
        impulse -= std::fmin(slide_speed / k(t), 0.3f * j) * t;
      }
      s.velocity += inv_mass * impulse;
      s.angular_velocity.y += yaw(cross(r, impulse));
    }
}

// Each contact adds only the depth that earlier pushes have not already cleared, and 0.005 of it
// is left in place. With one shared normal, depths of 0.05 and 0.03 move the car by 0.045 in all,
// since the second is then resolved.
void push_out(VehicleState& s) {
  Vec3 offset;
  for (const ContactRecord& c : s.contact_list) {
    const float d = c.depth - dot(offset, c.normal) - 0.005f;
    if (d > 0) offset += d * c.normal;
  }
  s.position += offset;
}

// The car's box against the frame's wall triangles near it, into `s.contact_list`.
void wall_contacts(VehicleState& s, const FrameCollision& frame, StepFrame& f, const CarBox& box) {
  // The search sphere reaches the box's corners with 0.5 to spare.
  s.tri_contacts.clear();
  frame.frame_sphere_contacts({box.centre_x, s.position.y, box.centre_z},
                              0.5f + std::hypot(box.half_length, box.half_width), s.tri_contacts);
  filter_triangles(s, frame, f);
  // object_contacts appends to this list, so it has to run after this function.
  s.contact_list.clear();
  box_wall_contacts(box, s.tri_contacts, s.contact_list);
}

}  // namespace

// Tests the current pose without changing position or velocity. It still refills the nearby
// objects, contacts and object hits held in `s`.
bool meets_walls_or_objects(VehicleState& s, const FrameCollision& frame, StepFrame& f) {
  const float inv = 1 / std::hypot(f.forward.x, f.forward.z);
  if (!std::isnormal(inv)) return false;
  find_nearby_objects(s, frame);
  const CarBox box = car_box(s, f, f.forward.x * inv, f.forward.z * inv);
  wall_contacts(s, frame, f, box);
  // Hits the car already holds are merged with new ones on the same body: only fresh ones count.
  s.object_hits.clear();
  object_contacts(s, f, box);
  return !s.contact_list.empty() || !s.object_hits.empty();
}

// Works on the nearby objects already in `s` and does not search for them. The speed cap comes
// before the impulses so that they start from the capped velocity, and the push-out comes last
// because it moves the position that the lever arms are measured from.
void contact_stage(VehicleState& s, const FrameCollision& frame, StepFrame& f) {
  s.impact_speed = 0;
  const float inv = 1 / std::hypot(f.forward.x, f.forward.z);
  if (!std::isnormal(inv)) return;  // pointing straight up or down
  const CarBox box = car_box(s, f, f.forward.x * inv, f.forward.z * inv);
  wall_contacts(s, frame, f, box);
  object_contacts(s, f, box);
  cap_speed_on_top(s);
  if (!s.contact_list.empty()) impulses(s, f);
  push_out(s);
}

}  // namespace brenvik::game::vehicle_stage
