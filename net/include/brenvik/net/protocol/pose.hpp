#pragma once
// Poses and quantisation: positions in whole centimetres, rotations in the smallest-three form,
// velocities in centimetres per second and unit directions times 32767, all as small integers.
// Every function here is pure and allocation-free.

#include <array>
#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

#include "brenvik/game/world/quat.hpp"
#include "brenvik/net/protocol/coded.hpp"
#include "brenvik/net/protocol/describe.hpp"

namespace brenvik::net::protocol {

// 32767 times the square root of 2: maps the ±1/√2 range of a non-dropped component onto ±32767.
inline constexpr float kComponentScale = 46339.535f;

using Centimetres = std::array<std::int32_t, 3>;
using Short3 = std::array<std::int16_t, 3>;

struct NetPose {
  Centimetres position{};
  std::uint8_t index = 3;  // the dropped component: 0 x, 1 y, 2 z, 3 w
  Short3 components{};     // the other three, in x, y, z, w order, times kComponentScale
  bool operator==(const NetPose&) const = default;
};
BRENVIK_WIRE_RECORD(NetPose, &NetPose::position, &NetPose::index, &NetPose::components);

// A rotation as (x, y, z, w), w the scalar part: the simulation's own record.
using game::Quat;

// The origin of a bubble's floating frame, in whole metres on the ground plane.
struct FrameOrigin {
  std::int32_t x = 0, z = 0;
  bool operator==(const FrameOrigin&) const = default;
};

struct EncodedRotation {
  std::uint8_t index = 3;
  Short3 components{};
  bool operator==(const EncodedRotation&) const = default;
};

struct DecodedPose {
  glm::vec3 position{};
  Quat rotation;
};

// Metres (in the frame, when an origin is given) to world centimetres.
Centimetres encode_position(const glm::vec3& metres, std::optional<FrameOrigin> origin = std::nullopt);
// World centimetres to metres (in the frame, when an origin is given).
glm::vec3 decode_position(const Centimetres& cm, std::optional<FrameOrigin> origin = std::nullopt);

// A zero or non-finite quaternion codes as the identity.
EncodedRotation encode_rotation(const Quat& q);
NetPose encode_pose(const glm::vec3& metres, const Quat& rotation, std::optional<FrameOrigin> origin = std::nullopt);
// Nothing when the pose's index is above 3.
std::optional<DecodedPose> decode_pose(const NetPose& pose);
// The rotation of a pose before the final normalisation; nothing when the index is above 3.
std::optional<Quat> assemble_rotation(std::uint8_t index, const Short3& components);
inline bool has_valid_rotation(const NetPose& pose) { return pose.index <= 3; }

Short3 encode_velocity(const glm::vec3& metres_per_second);
glm::vec3 decode_velocity(const Short3& cm_per_second);
Short3 encode_direction(const glm::vec3& unit);
// Scaled to length 1; a zero or non-finite vector decodes as (0, 0, 0).
glm::vec3 decode_direction(const Short3& direction);

// Ranges and radii in 16-bit centimetres: rounded half away from zero, clamped to 0..65535.
std::uint16_t centimetres_u16(float metres);
// The heading that clients are sent: atan2(forward x, forward z), forward the rotation of (0, 0, 1).
float heading_of(const Quat& rotation);

Quat normalized(const Quat& q);
// The rotation applied to a vector.
glm::vec3 rotate(const Quat& q, const glm::vec3& v);

// The coders of these types are instantiated once, in pose.cpp.
BRENVIK_WIRE_CODED(NetPose);

}  // namespace brenvik::net::protocol
