// Poses and quantisation: positions with and without frame origins, the smallest-three rotation
// form, velocities and directions, and the motion that a client state gives the shared world.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/net/protocol/motion.hpp"
#include "brenvik/net/protocol/pose.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

// NaN and infinity stand for input that has no quantised form; the cases below expect a fixed
// value for them, not a failure.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The largest component is dropped and named by the index; the other three keep their order and
// are scaled so that √½, the most a kept component can be, gives 32767. For (0.5, 0.5, 0.5, 0.5)
// each kept value is 0.5 × 32767 × √2 ≈ 23170. The dropped component is taken as positive, so when
// it is negative the whole quaternion is negated first: (0, -0.8, 0.6, 0) becomes (0, 0.8, -0.6,
// 0) and z codes as -27804. q and -q are the same rotation, so nothing is lost.
TEST(Pose, RotationForms) {
  struct Case {
    const char* name;
    Quat q;
    EncodedRotation expected;
  };
  const Case cases[] = {
      {"identity", {0, 0, 0, 1}, {3, {0, 0, 0}}},
      {"negated identity", {0, 0, 0, -1}, {3, {0, 0, 0}}},
      {"all tied: the last wins", {0.5f, 0.5f, 0.5f, 0.5f}, {3, {23170, 23170, 23170}}},
      {"length 2 is normalised", {1, 1, 1, 1}, {3, {23170, 23170, 23170}}},
      {"x largest", {0.8f, 0.6f, 0, 0}, {0, {27804, 0, 0}}},
      {"negative largest flips all", {0, -0.8f, 0.6f, 0}, {1, {0, -27804, 0}}},
      {"zero length codes as identity", {0, 0, 0, 0}, {3, {0, 0, 0}}},
      {"NaN codes as identity", {kNaN, 0, 0, 1}, {3, {0, 0, 0}}},
      {"infinity codes as identity", {kInf, 0, 0, 1}, {3, {0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_rotation(c.q), c.expected);
  }
  // At the edge of the range a kept component is ±32767, never -32768.
  const float h = std::sqrt(0.5f);
  // x and w tie in size here, and the last wins, so w is dropped and x = -√½ lands exactly on the
  // negative end of the scale.
  const auto edge = encode_rotation({-h, 0.0f, 0.0f, h});
  EXPECT_EQ(edge.index, 3);
  EXPECT_EQ(edge.components[0], -32767);
}

// The dropped component comes back from the unit length: three kept values near 0.5 leave √(1 -
// 0.75) = 0.5 for w. An index of 4 names no component and gives no pose, while a default NetPose
// has to mean the identity.
TEST(Pose, DecodingGivesBackUnitRotations) {
  const auto half = decode_pose(NetPose{{0, 0, 0}, 3, {23170, 23170, 23170}});
  ASSERT_TRUE(half.has_value());
  for (float c : {half->rotation.x, half->rotation.y, half->rotation.z, half->rotation.w})
    EXPECT_NEAR(c, 0.5f, 1.0f / kComponentScale);  // within one step of the quantisation
  EXPECT_FALSE(decode_pose(NetPose{{0, 0, 0}, 4, {0, 0, 0}}).has_value());
  EXPECT_EQ(decode_pose(NetPose{})->rotation, (Quat{0, 0, 0, 1}));
}

TEST(Pose, RandomRotationsSurviveARoundTrip) {
  test::Random r;
  for (int i = 0; i < 5000; ++i) {
    // Components run from -1 to 1 in steps of 0.0001 and are not normalised, so the encoder's own
    // scaling is exercised as well.
    auto unit = [&] { return static_cast<float>(r.below(20001)) / 10000.0f - 1.0f; };
    const Quat q{unit(), unit(), unit(), unit()};
    const auto first = encode_rotation(q);
    const auto decoded = decode_pose(NetPose{{}, first.index, first.components});
    ASSERT_TRUE(decoded.has_value());
    const auto again = encode_rotation(decoded->rotation);
    // Kept components can be compared slot by slot only while both encodings dropped the same one;
    // a different index puts other axes in the slots. Signs may differ then too, which is why the
    // other branch compares absolute values.
    if (first.index == again.index) {
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(first.components[k] - again.components[k]), 1);
    } else {
      // Only a near tie between two largest components may change the index.
      const float c[4] = {decoded->rotation.x, decoded->rotation.y, decoded->rotation.z, decoded->rotation.w};
      EXPECT_NEAR(std::fabs(c[first.index]), std::fabs(c[again.index]), 1e-4f);
    }
  }
}

TEST(Pose, Positions) {
  EXPECT_EQ(encode_position({1.5f, -0.125f, 3.0f}), (Centimetres{150, -13, 300}));  // halves away from zero
  // NaN becomes 0, and values beyond the range stop at the nearest limit of the 32-bit integer
  // instead of wrapping.
  EXPECT_EQ(encode_position({kNaN, 1e30f, -1e30f}),
            (Centimetres{0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}));
  const FrameOrigin origin{2048, -4096};
  // The origin holds whole metres for x and z only: x is (1 + 2048) × 100 = 204900 and z is (0 -
  // 4096) × 100 = -409600, while y stays 2 × 100 = 200. Decoding takes the same origin off again,
  // and these values must come back exactly.
  EXPECT_EQ(encode_position({1.0f, 2.0f, 0.0f}, origin), (Centimetres{204900, 200, -409600}));
  const glm::vec3 back = decode_position({204900, 200, -409600}, origin);
  EXPECT_EQ(back.x, 1.0f);
  EXPECT_EQ(back.y, 2.0f);
  EXPECT_EQ(back.z, 0.0f);
  EXPECT_EQ(decode_position({150, -20, 3000}).x, 1.5f);
}

TEST(Pose, VelocitiesAndDirections) {
  // Velocities are centimetres per second in 16 bits: 112.5 rounds away from zero to 113, and
  // -40000 stops at -32768. Unlike a rotation component, a velocity may use that lowest value.
  EXPECT_EQ(encode_velocity({1.125f, -400.0f, kNaN}), (Short3{113, -32768, 0}));
  EXPECT_EQ(encode_velocity({1000.0f, 0, 0})[0], 32767);
  EXPECT_EQ(decode_velocity({150, -20, 0}).x, 1.5f);
  EXPECT_EQ(encode_direction({0, 1, 0}), (Short3{0, 32767, 0}));
  // Decoding normalises, so only the ratio of the components counts: (3, 4, 0) has length 5 and
  // gives (0.6, 0.8, 0). A zero vector has no direction and stays zero, where a plain division
  // would give NaN.
  const glm::vec3 d = decode_direction({3, 4, 0});
  EXPECT_NEAR(d.x, 0.6f, 1e-6f);
  EXPECT_NEAR(d.y, 0.8f, 1e-6f);
  EXPECT_EQ(decode_direction({0, 0, 0}), glm::vec3(0, 0, 0));
}

// A client state with only a pose and a velocity set; the tests below rely on the camera, look and
// driving fields keeping their defaults until they set them.
ClientState moving_state() {
  ClientState s;
  s.pose = encode_pose({10.0f, 1.0f, -5.0f}, {0, 0, 0, 1});
  s.velocity = encode_velocity({2.0f, 0.0f, -1.0f});
  return s;
}

TEST(Motion, WithoutCameraTheCameraIsAboveThePlayer) {
  const auto m = decode_client_motion(MotionPlayer{9, std::nullopt}, moving_state(), std::nullopt, 0.0f);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->player_id, 9u);
  EXPECT_EQ(m->position, glm::vec3(10.0f, 1.0f, -5.0f));
  EXPECT_EQ(m->camera_position, glm::vec3(10.0f, 2.5f, -5.0f));
  EXPECT_FALSE(m->has_camera);
  EXPECT_FALSE(m->has_look);
  EXPECT_FALSE(m->driving);
}

TEST(Motion, PredictsAlongTheVelocityInTheFrame) {
  ClientState s = moving_state();
  // In the frame of the origin this is (1, 1, 0): 2049 - 2048 for x and -4096 + 4096 for z.
  s.pose.position = {204900, 100, -409600};
  s.camera = Camera{{205000, 300, -409600}, {0, 0, 0}};
  s.look = Short3{0, 0, 32767};
  s.flag_b = true;
  const auto m = decode_client_motion(MotionPlayer{1, std::nullopt}, s, FrameOrigin{2048, -4096}, 0.5f);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->position, glm::vec3(2.0f, 1.0f, -0.5f));  // (1, 1, 0) + (2, 0, -1) × 0.5
  EXPECT_TRUE(m->has_camera);
  // The frame origin applies to the camera too, but the prediction does not: 2050 - 2048 = 2 for
  // x, and z stays 0 although the velocity has a z part.
  EXPECT_EQ(m->camera_position, glm::vec3(2.0f, 3.0f, 0.0f));
  EXPECT_EQ(m->camera_direction, glm::vec3(0, 0, 0));  // a zero direction is not an error
  EXPECT_TRUE(m->has_look);
  EXPECT_EQ(m->look, glm::vec3(0, 0, 1));
  EXPECT_TRUE(m->flag_b);
}

TEST(Motion, DrivingNeedsACarAndTheFlag) {
  ClientState s = moving_state();
  s.driving = true;
  // A quarter turn about y: forward (0, 0, 1) becomes (1, 0, 0).
  const float h = std::sqrt(0.5f);
  // y and w tie, so w is dropped and y is kept at full scale. The facing is compared within 1e-4
  // because it passes through the quantised rotation.
  const auto r = encode_rotation({0, h, 0, h});
  s.pose.index = r.index;
  s.pose.components = r.components;
  const auto without_car = decode_client_motion(MotionPlayer{1, std::nullopt}, s, std::nullopt, 0.0f);
  EXPECT_FALSE(without_car->driving);
  const auto with_car = decode_client_motion(MotionPlayer{1, MotionPlayer::Car{2.5f, 1.0f}}, s, std::nullopt, 0.0f);
  ASSERT_TRUE(with_car.has_value());
  EXPECT_TRUE(with_car->driving);
  EXPECT_NEAR(with_car->facing.x, 1.0f, 1e-4f);
  EXPECT_NEAR(with_car->facing.z, 0.0f, 1e-4f);
  EXPECT_EQ(with_car->half_length, 2.5f);
  EXPECT_EQ(with_car->half_width, 1.0f);
  // The car alone is not enough either: with the same player and the flag cleared, the motion is
  // not driving.
  s.driving = false;
  EXPECT_FALSE(decode_client_motion(MotionPlayer{1, MotionPlayer::Car{2.5f, 1.0f}}, s, std::nullopt, 0.0f)->driving);
}

TEST(Motion, RefusesAnIndexAboveThree) {
  ClientState s;
  // The refusal of the pose must carry through to the whole motion, even though the other fields
  // of the state are left at their defaults.
  s.pose.index = 4;
  EXPECT_FALSE(decode_client_motion(MotionPlayer{}, s, std::nullopt, 0.0f).has_value());
}

}  // namespace
}  // namespace brenvik::net::protocol

namespace brenvik::net::protocol {
namespace {

TEST(Pose, SixteenBitCentimetresAndHeadings) {
  EXPECT_EQ(centimetres_u16(2.5f), 250);
  EXPECT_EQ(centimetres_u16(0.125f), 13);
  // The unsigned form has no room below zero, so negative lengths become 0, and 1000 m, which
  // would be 100000 cm, stops at 65535.
  EXPECT_EQ(centimetres_u16(-1.0f), 0);
  EXPECT_EQ(centimetres_u16(1000.0f), 65535);
  EXPECT_EQ(centimetres_u16(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(heading_of(Quat{}), 0.0f);
  const float h = std::sqrt(0.5f);
  // Headings are radians measured from +z towards +x, so the quarter turn about y that takes
  // forward to +x gives π/2.
  EXPECT_NEAR(heading_of(Quat{0, h, 0, h}), 3.14159265f / 2, 1e-5f);  // facing +x
}

}  // namespace
}  // namespace brenvik::net::protocol
