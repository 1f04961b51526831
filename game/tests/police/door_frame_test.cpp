/*
 * Checks how `car_door_frame` places two seats and two doors in the car's own frame, and how
 * `door_frame_point` takes such a point into the world. A point in the door data is used as given,
 * one missing from a pair is mirrored from its partner, and a pair missing altogether is derived
 * from the car's box. Doors derived from the box take their z from the seats, so the seats have to
 * be settled first.
 */
#include "brenvik/game/police/door_frame.hpp"

#include "brenvik/game/traffic/mod/traffic_model.hpp"

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

// The box reaches -1.0 on one side and 0.8 on the other, so a swapped side shows up in the
// results. Seats and doors stay unset, which brings in the defaults.
DoorData box_only(std::uint8_t side) {
  DoorData d;
  d.bounds_min = {-1.0f, 0.0f, -2.0f};
  d.bounds_max = {0.8f, 1.5f, 2.5f};
  d.side = side;
  return d;
}

Mat4f pose() {
  Mat4f m{};
  // Sixteen different numbers make it visible if an element lands in the wrong place. They form no
  // real rotation, which is fine because the axes are only copied.
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
  return m;
}

TEST(CarDoorFrame, DefaultsFromTheBox) {
  // The seats lie 8% of the car's length ahead of the box's middle: 4.5 x 0.08 + 0.25 = 0.61.
  const float zc = (2.5f - -2.0f) * 0.08f + (-2.0f + 2.5f) * 0.5f;
  struct Case {
    std::uint8_t side;
    float seat0_x, seat1_x, door0_x, door1_x;
  };
  // Side 0 puts index 0 at the box's minimum x; sides 1 and 2 both swap the two. A seat is at 45%
  // of the way to its side, so at -0.45 or 0.36.
  for (const Case& c : {Case{0, -1.0f * 0.45f, 0.8f * 0.45f, -1.0f, 0.8f}, Case{1, 0.8f * 0.45f, -1.0f * 0.45f, 0.8f, -1.0f},
                        Case{2, 0.8f * 0.45f, -1.0f * 0.45f, 0.8f, -1.0f}}) {
    const DoorFrame f = car_door_frame(pose(), box_only(c.side));
    EXPECT_EQ(f.seat_points[0], (Vec3{c.seat0_x, 0.55f, zc})) << int(c.side);
    EXPECT_EQ(f.seat_points[1], (Vec3{c.seat1_x, 0.55f, zc})) << int(c.side);
    EXPECT_EQ(f.door_points[0], (Vec3{c.door0_x, 0.79f, zc - 0.06f})) << int(c.side);
    EXPECT_EQ(f.door_points[1], (Vec3{c.door1_x, 0.79f, zc - 0.06f})) << int(c.side);
    EXPECT_EQ(f.side, c.side);
  }
}

TEST(CarDoorFrame, AGivenPointIsMirroredForTheOtherSeat) {
  DoorData d = box_only(0);
  d.seats[1] = Vec3{0.4f, 0.5f, 0.3f};
  const DoorFrame f = car_door_frame(pose(), d);
  EXPECT_EQ(f.seat_points[0], (Vec3{-0.4f, 0.5f, 0.3f}));
  EXPECT_EQ(f.seat_points[1], (Vec3{0.4f, 0.5f, 0.3f}));
  // The doors default at the box's sides behind those seats.
  EXPECT_EQ(f.door_points[0], (Vec3{-1.0f, 0.79f, 0.3f - 0.06f}));
  EXPECT_EQ(f.door_points[1], (Vec3{0.8f, 0.79f, 0.3f - 0.06f}));

  DoorData doors = box_only(1);
  doors.doors[0] = Vec3{-0.9f, 0.7f, 0.1f};
  const DoorFrame g = car_door_frame(pose(), doors);
  // Mirroring changes only the sign of x.
  EXPECT_EQ(g.door_points[1], (Vec3{0.9f, 0.7f, 0.1f}));
  DoorData all = box_only(0);
  all.seats = {Vec3{1, 2, 3}, Vec3{4, 5, 6}};
  all.doors = {Vec3{7, 8, 9}, Vec3{10, 11, 12}};
  const DoorFrame h = car_door_frame(pose(), all);
  EXPECT_EQ(h.seat_points[1], (Vec3{4, 5, 6}));
  EXPECT_EQ(h.door_points[0], (Vec3{7, 8, 9}));
}

TEST(CarDoorFrame, AxesOriginAndBoundsAreCopied) {
  const DoorFrame f = car_door_frame(pose(), box_only(0));
  EXPECT_EQ(f.axis1, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(f.axis2, (std::array<float, 4>{5, 6, 7, 8}));
  EXPECT_EQ(f.axis3, (std::array<float, 4>{9, 10, 11, 12}));
  EXPECT_EQ(f.origin, (std::array<float, 4>{13, 14, 15, 16}));
  EXPECT_EQ(f.bounds_min, (Vec3{-1.0f, 0.0f, -2.0f}));
  EXPECT_EQ(f.bounds_max, (Vec3{0.8f, 1.5f, 2.5f}));
  // A point of the car frame in the world.
  EXPECT_EQ(door_frame_point(f, {1, 0, 0}), (Vec3{14, 16, 18}));
  // The point is the origin plus each axis times its coordinate, for x 13 + 1 x 5 + 2 x 9 = 36.
  // The fourth elements are not used.
  EXPECT_EQ(door_frame_point(f, {0, 1, 2}), (Vec3{13 + 5 + 18, 14 + 6 + 20, 15 + 7 + 22}));
}

}  // namespace
}  // namespace brenvik::game
