/*
 * Lays out the two seats and doors of a car in the car's own space and turns such points into
 * world space. traffic_car_door_frame hands a traffic car's pose and door data to car_door_frame;
 * door_standing_point then picks a spot beside a door and sends it through door_frame_point. Seat
 * and door points mean something only with the axes and origin stored in the same frame.
 */
#include "brenvik/game/police/door_frame.hpp"

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/traffic_model.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game {
namespace {

Vec3 mirrored(const Vec3& p) { return {-p.x, p.y, p.z}; }

std::array<float, 4> column(const Mat4f& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2], m[4 * c + 3]}; }

}  // namespace

DoorFrame car_door_frame(const Mat4f& pose, const DoorData& door) {
  const Vec3& lo = door.bounds_min;
  const Vec3& hi = door.bounds_max;
  const bool s = door.side != 0;
  const float zc = (hi.z - lo.z) * 0.08f + (lo.z + hi.z) * 0.5f;

  // The other seat's given point is mirrored, never its default.
  auto pick = [](const std::optional<Vec3>& own, const std::optional<Vec3>& other, const Vec3& fallback) {
    if (own) return *own;
    if (other) return mirrored(*other);
    return fallback;
  };
  DoorFrame f;
  // Index 0 takes the hi.x side when door.side is nonzero, else the lo.x side; bounds of -1 to 1
  // with side 1 give default seats at x 0.45 and -0.45.
  f.seat_points[0] = pick(door.seats[0], door.seats[1], {(s ? hi.x : lo.x) * 0.45f, 0.55f, zc});
  f.seat_points[1] = pick(door.seats[1], door.seats[0], {(s ? lo.x : hi.x) * 0.45f, 0.55f, zc});
  // Default doors take their z from the seats picked above, so the seats must be filled first.
  f.door_points[0] = pick(door.doors[0], door.doors[1], {s ? hi.x : lo.x, 0.79f, f.seat_points[0].z - 0.06f});
  f.door_points[1] = pick(door.doors[1], door.doors[0], {s ? lo.x : hi.x, 0.79f, f.seat_points[1].z - 0.06f});
  f.axis1 = column(pose, 0);
  f.axis2 = column(pose, 1);
  f.axis3 = column(pose, 2);
  f.origin = column(pose, 3);
  f.bounds_min = lo;
  f.bounds_max = hi;
  f.side = door.side;
  return f;
}

std::optional<DoorFrame> traffic_car_door_frame(const traffic::TrafficState& traffic, CarId car) {
  const std::optional<std::size_t> index = traffic::find_car(traffic, car);
  if (!index) return std::nullopt;
  const traffic::TrafficCarSnapshot snapshot = traffic::car_snapshot(traffic.models, traffic.cars[*index], 1.0f);
  return car_door_frame(snapshot.transform, snapshot.model->door);
}

Vec3 door_standing_point(const DoorFrame& frame, std::uint8_t seat) {
  const std::uint8_t k = seat % 2;
  const Vec3& door = frame.door_points[k];
  // Steps outward for sides 0 and 1: with side 1, door 0 gets +0.61 and door 1 gets -0.61.
  const float across = k != frame.side ? 0.61f : -0.61f;
  return door_frame_point(frame, {door.x + across, 0, door.z - 0.2f});
}

Vec3 door_frame_point(const DoorFrame& f, const Vec3& p) {
  return {f.origin[0] + f.axis1[0] * p.x + f.axis2[0] * p.y + f.axis3[0] * p.z,
          f.origin[1] + f.axis1[1] * p.x + f.axis2[1] * p.y + f.axis3[1] * p.z,
          f.origin[2] + f.axis1[2] * p.x + f.axis2[2] * p.y + f.axis3[2] * p.z};
}

}  // namespace brenvik::game
