#include "brenvik/game/traffic/drive/car_controls.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game::traffic {
namespace {

TEST(StopInput, BrakesWithThePedalOfTheDriveDirectionAboveHalfAMetreASecond) {
  struct Case {
    const char* name;
    float speed;  // along the car's axis
    std::int32_t gear;
    float yaw;  // radians about +y
    DriveInput expected;
  };
  const float half_turn = 3.14159265f;
  for (const Case c : {Case{"forward", 10, 2, 0, {0, 1, 0, 1, 0}},
                       Case{"at 0.4 m/s", 0.4f, 1, 0, {0, 0, 0, 1, 0}},
                       Case{"rolling back in reverse", -3, -1, 0, {1, 0, 0, 1, 0}},
                       Case{"rolling back in a forward gear", -3, 1, 0, {0, 1, 0, 1, 0}},
                       Case{"turned round", 6, 1, half_turn, {0, 1, 0, 1, 0}},
                       Case{"moving sideways only", 0, 1, half_turn / 2, {0, 0, 0, 1, 0}}}) {
    VehicleState v;
    v.gear = c.gear;
    v.orientation = Quat{0, std::sin(c.yaw / 2), 0, std::cos(c.yaw / 2)};
    // The car's axis turned by the yaw is (sin yaw, 0, cos yaw); sideways motion adds nothing.
    v.velocity = Vec3{std::sin(c.yaw), 0, std::cos(c.yaw)} * c.speed + Vec3{std::cos(c.yaw), 0, -std::sin(c.yaw)} * 5.0f;
    EXPECT_EQ(stop_input(v), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
