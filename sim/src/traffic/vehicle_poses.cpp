/*
 * Lists the boxes of all traffic for other code, once as plain boxes with a forward direction and
 * once as poses with a full rotation. Both gatherings clear the output, add the cars first and
 * then the parts of the articulated bodies, and leave the list empty when there is no simulation.
 * They share for_each_part, so a part's heights and velocity agree between the two lists.
 */
#include "brenvik/sim/traffic/vehicle_poses.hpp"

#include <cmath>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;

// The matrix is stored by columns, with the translation in elements 12 to 14.
Vec3 transform_point(const game::Mat4f& m, const Vec3& p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vec3 axis(const game::Mat4f& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

// The rotation of a rotation matrix given by its three unit columns.
game::Quat quat_of(const Vec3& c0, const Vec3& c1, const Vec3& c2) {
  const float trace = c0.x + c1.y + c2.z;
  game::Quat q;
  // Each branch divides by a component that is well away from zero. The identity has trace 3, so s
  // = 4 and w = 1. A half turn about y has trace -1, where 1 + trace would be zero; the third
  // branch gives s = 4 and y = 1 instead.
  if (trace > 0) {
    const float s = 2.0f * std::sqrt(1.0f + trace);
    q = {(c1.z - c2.y) / s, (c2.x - c0.z) / s, (c0.y - c1.x) / s, 0.25f * s};
  } else if (c0.x > c1.y && c0.x > c2.z) {
    const float s = 2.0f * std::sqrt(1.0f + c0.x - c1.y - c2.z);
    q = {0.25f * s, (c1.x + c0.y) / s, (c2.x + c0.z) / s, (c1.z - c2.y) / s};
  } else if (c1.y > c2.z) {
    const float s = 2.0f * std::sqrt(1.0f + c1.y - c0.x - c2.z);
    q = {(c1.x + c0.y) / s, 0.25f * s, (c2.y + c1.z) / s, (c2.x - c0.z) / s};
  } else {
    const float s = 2.0f * std::sqrt(1.0f + c2.z - c0.x - c1.y);
    q = {(c2.x + c0.z) / s, (c2.y + c1.z) / s, 0.25f * s, (c0.y - c1.x) / s};
  }
  return q;
}

// Scale (the lengths of the axis columns, the determinant's sign on the first) and rotation of a
// transform.
game::Quat rotation_of(const game::Mat4f& m) {
  Vec3 c0 = axis(m, 0), c1 = axis(m, 1), c2 = axis(m, 2);
  float s0 = game::length(c0);
  const float s1 = game::length(c1), s2 = game::length(c2);
  // A negative determinant means a mirrored transform, which no quaternion can express. Flipping
  // the first axis leaves a pure rotation: a scale of (-1, 1, 1) comes out as the identity.
  if (game::dot(game::cross(c0, c1), c2) < 0) s0 = -s0;
  // Every axis needs a length other than zero, since it is divided by it.
  return quat_of(c0 * (1 / s0), c1 * (1 / s1), c2 * (1 / s2));
}

// One placed-model part as both gatherings read it.
struct PartView {
  // sin_h and cos_h give the heading in the ground plane. The plain boxes use mid as their centre
  // height, the poses use bottom and top.
  float x, z, sin_h, cos_h, half_length, half_width, bottom, top, mid;
  Vec3 velocity;
};

template <class Visit>
void for_each_part(const traffic::TrafficState& state, Visit&& visit) {
  for (const auto& [key, body] : state.articulated.bodies)
    for (const game::ArticulatedPart& part : body.parts) {
      // fmin and fmax pass over a height that is not a number.
      const float low = std::fmin(part.front_height, part.back_height);
      // With ends at 2.0 and 1.8 and a height of 3, low is 1.8 and high 2.0, so the part reaches
      // from 1.9 to 5.0 and its mid is 2.4.
      const float high = std::fmax(part.front_height, part.back_height);
      const float s = std::sin(part.yaw), c = std::cos(part.yaw);
      // Attached parts move at the body's speed along their own yaw, where yaw 0 points to +z; a
      // detached part has a velocity of its own.
      const Vec3 velocity = body.detached ? part.velocity : Vec3{body.speed * s, 0, body.speed * c};
      visit(PartView{part.centre.x, part.centre.z, s, c, part.half_length, part.half_width, low + 0.1f,
                     high + part.height, low + 0.6f, velocity});
    }
}

Vec3 box_middle(const game::TrafficModel& m) {
  return {(m.min_x + m.max_x) * 0.5f, (m.min_y + m.max_y) * 0.5f, (m.min_z + m.max_z) * 0.5f};
}

}  // namespace

void gather_traffic_car_poses(const TrafficSim* sim, std::vector<CarBox>& car_poses) {
  car_poses.clear();
  if (sim == nullptr) return;
  const traffic::TrafficState& state = sim->traffic;
  for (const traffic::TrafficCar& car : state.cars) {
    const traffic::TrafficCarSnapshot snapshot = traffic::car_snapshot(state.models, car, 1.0f);
    const game::TrafficModel& model = *snapshot.model;
    const traffic::CarPose pose = traffic::car_pose(car);
    CarBox box;
    // The middle of the model's bounds goes through the transform, because the model's origin need
    // not lie at the centre of its box.
    box.centre = transform_point(snapshot.transform, box_middle(model));
    box.forward = pose.forward;
    box.velocity = pose.velocity;
    // Length runs along the model's z axis and width along x.
    box.half_length = (model.max_z - model.min_z) / 2;
    box.half_width = (model.max_x - model.min_x) / 2;
    box.physics = traffic::is_body(car) ? 1 : 0;
    car_poses.push_back(box);
  }
  // Parts are never marked as physics bodies in this list.
  for_each_part(state, [&](const PartView& part) {
    car_poses.push_back({{part.x, part.mid, part.z}, part.velocity, {part.sin_h, 0, part.cos_h}, part.half_length,
                         part.half_width, 0, 0});
  });
}

void gather_vehicle_poses(const TrafficSim* sim, std::vector<VehiclePose>& vehicle_poses) {
  vehicle_poses.clear();
  if (sim == nullptr) return;
  const traffic::TrafficState& state = sim->traffic;
  for (const traffic::TrafficCar& car : state.cars) {
    const traffic::TrafficCarSnapshot snapshot = traffic::car_snapshot(state.models, car, 1.0f);
    const game::TrafficModel& m = *snapshot.model;
    VehiclePose pose;
    // The rotation carries no scale, and the box below holds the model's bounds as they are.
    pose.rotation = rotation_of(snapshot.transform);
    pose.position = {snapshot.transform[12], snapshot.transform[13], snapshot.transform[14]};
    pose.velocity = traffic::car_pose(car).velocity;
    pose.box_min = {m.min_x, m.min_y, m.min_z};
    pose.box_max = {m.max_x, m.max_y, m.max_z};
    vehicle_poses.push_back(pose);
  }
  for_each_part(state, [&](const PartView& part) {
    const float a = std::atan2(part.sin_h, part.cos_h);
    VehiclePose pose;
    // A turn about y by the angle a uses half of it: a quarter turn gives (0, 0.707, 0, 0.707).
    pose.rotation = {0, std::sin(a / 2), 0, std::cos(a / 2)};
    // The pose's origin lies on the part's underside, so its box starts at height 0 and ends at
    // top - bottom.
    pose.position = {part.x, part.bottom, part.z};
    pose.velocity = part.velocity;
    pose.box_min = {-part.half_width, 0, -part.half_length};
    pose.box_max = {part.half_width, part.top - part.bottom, part.half_length};
    vehicle_poses.push_back(pose);
  });
}

}  // namespace brenvik::sim
