/*
 * Packs positions, rotations, velocities and directions into small integers and unpacks them
 * again. Positions and velocities travel as hundredths, and directions as fractions of 32767. A
 * rotation travels as three components plus the index of the one left out, which is rebuilt from
 * unit length. Encoder and decoder must therefore keep the same component order and scales.
 */
#include "brenvik/net/protocol/pose.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol {
namespace {

using core::round_saturate;

std::int32_t centimetres(double metres) { return round_saturate<std::int32_t>(metres * 100.0); }

// Casting NaN or an out-of-range float to an integer is undefined, so NaN becomes 0 and the rest
// is clamped first. The range is symmetric, so negating a component never overflows.
std::int16_t component(float c) {
  if (std::isnan(c)) return 0;
  return static_cast<std::int16_t>(std::fmax(-32767.0f, std::fmin(32767.0f, std::round(c * kComponentScale))));
}

}  // namespace

Centimetres encode_position(const glm::vec3& m, std::optional<FrameOrigin> origin) {
  if (!origin) {
    return {round_saturate<std::int32_t>(m.x * 100.0f), round_saturate<std::int32_t>(m.y * 100.0f),
            round_saturate<std::int32_t>(m.z * 100.0f)};
  }
  // The origin is added in double, because a float far from zero cannot hold centimetres. With x
  // at 1.25 and an origin of 1000, 100125 is sent. The origin has no part in y.
  return {centimetres(static_cast<double>(m.x) + origin->x), centimetres(static_cast<double>(m.y)),
          centimetres(static_cast<double>(m.z) + origin->z)};
}

glm::vec3 decode_position(const Centimetres& cm, std::optional<FrameOrigin> origin) {
  if (!origin)
    return {static_cast<float>(cm[0]) / 100.0f, static_cast<float>(cm[1]) / 100.0f, static_cast<float>(cm[2]) / 100.0f};
  // The origin comes off in double before narrowing to float: 100125 becomes 1001.25, then 1.25
  // after taking away 1000.
  return {static_cast<float>(cm[0] / 100.0 - origin->x), static_cast<float>(cm[1]) / 100.0f,
          static_cast<float>(cm[2] / 100.0 - origin->z)};
}

// Divides without a check, so the caller must rule out a zero length, as encode_rotation does.
Quat normalized(const Quat& q) {
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / length, q.y / length, q.z / length, q.w / length};
}

EncodedRotation encode_rotation(const Quat& input) {
  const float length = std::sqrt(input.x * input.x + input.y * input.y + input.z * input.z + input.w * input.w);
  // Normalising a zero or non-finite quaternion would give NaNs: take it as the identity.
  const Quat q = (std::isfinite(length) && length > 0.0f) ? normalized(input) : Quat{};
  const float c[4] = {q.x, q.y, q.z, q.w};
  int picked = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(c[i]) >= std::fabs(c[picked])) picked = i;  // a later component wins a tie
  // A quaternion and its negation are the same rotation, so the sign is flipped to make the
  // omitted component non-negative. For (0.6, 0, 0, -0.8), w is omitted and x is sent as -0.6; the
  // decoder rebuilds w as 0.8.
  const float sign = c[picked] < 0.0f ? -1.0f : 1.0f;
  EncodedRotation out;
  out.index = static_cast<std::uint8_t>(picked);
  // The kept components stay in x, y, z, w order, which assemble_rotation relies on to put them
  // back.
  for (int i = 0, slot = 0; i < 4; ++i)
    if (i != picked) out.components[slot++] = component(sign * c[i]);
  return out;
}

NetPose encode_pose(const glm::vec3& metres, const Quat& rotation, std::optional<FrameOrigin> origin) {
  const EncodedRotation r = encode_rotation(rotation);
  return {encode_position(metres, origin), r.index, r.components};
}

std::optional<Quat> assemble_rotation(std::uint8_t index, const Short3& components) {
  if (index > 3) return std::nullopt;
  const float s0 = components[0] / kComponentScale, s1 = components[1] / kComponentScale,
              s2 = components[2] / kComponentScale;
  const float rest = 1.0f - (s0 * s0 + s1 * s1 + s2 * s2);
  // Rounding or odd input can push the sum of squares above 1, and the root of a negative would be
  // NaN. The result is then longer than 1, which is why decode_pose normalises it.
  const float r = rest < 0.0f ? 0.0f : std::sqrt(rest);
  switch (index) {
    case 0: return Quat{r, s0, s1, s2};
    case 1: return Quat{s0, r, s1, s2};
    case 2: return Quat{s0, s1, r, s2};
    default: return Quat{s0, s1, s2, r};
  }
}

std::optional<DecodedPose> decode_pose(const NetPose& pose) {
  const auto rotation = assemble_rotation(pose.index, pose.components);
  if (!rotation) return std::nullopt;
  return DecodedPose{decode_position(pose.position), normalized(*rotation)};
}

// Sixteen bits of hundredths reach about 327.67 in each direction.
Short3 encode_velocity(const glm::vec3& v) {
  return {round_saturate<std::int16_t>(v.x * 100.0f), round_saturate<std::int16_t>(v.y * 100.0f),
          round_saturate<std::int16_t>(v.z * 100.0f)};
}

glm::vec3 decode_velocity(const Short3& v) {
  return {static_cast<float>(v[0]) / 100.0f, static_cast<float>(v[1]) / 100.0f, static_cast<float>(v[2]) / 100.0f};
}

Short3 encode_direction(const glm::vec3& d) {
  return {round_saturate<std::int16_t>(d.x * 32767.0f), round_saturate<std::int16_t>(d.y * 32767.0f),
          round_saturate<std::int16_t>(d.z * 32767.0f)};
}

glm::vec3 decode_direction(const Short3& d) {
  const glm::vec3 v{static_cast<float>(d[0]) / 32767.0f, static_cast<float>(d[1]) / 32767.0f,
                    static_cast<float>(d[2]) / 32767.0f};
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector has no direction and stays zero instead of dividing into NaNs.
  if (!(length > 0.0f) || !std::isfinite(length)) return {0.0f, 0.0f, 0.0f};
  return {v.x / length, v.y / length, v.z / length};
}

std::uint16_t centimetres_u16(float metres) { return round_saturate<std::uint16_t>(metres * 100.0f); }

// The angle is measured from +z towards +x: a forward of (1, 0, 0) gives a quarter turn, and (0,
// 0, 1) gives 0.
float heading_of(const Quat& rotation) {
  const glm::vec3 forward = rotate(rotation, {0.0f, 0.0f, 1.0f});
  return std::atan2(forward.x, forward.z);
}

glm::vec3 rotate(const Quat& q, const glm::vec3& v) {
  // v + 2w(u × v) + 2u × (u × v), u the vector part.
  const glm::vec3 u{q.x, q.y, q.z};
  // Here t is 2(u × v), so the return adds w·t and u × t. The formula assumes a unit quaternion.
  // For a quarter turn about y, (0, 0.7071, 0, 0.7071), the vector (0, 0, 1) gives t = (1.4142, 0,
  // 0) and a result of about (1, 0, 0).
  const glm::vec3 t{2.0f * (u.y * v.z - u.z * v.y), 2.0f * (u.z * v.x - u.x * v.z), 2.0f * (u.x * v.y - u.y * v.x)};
  return {v.x + q.w * t.x + (u.y * t.z - u.z * t.y), v.y + q.w * t.y + (u.z * t.x - u.x * t.z),
          v.z + q.w * t.z + (u.x * t.y - u.y * t.x)};
}

BRENVIK_WIRE_INSTANTIATE(NetPose);

}  // namespace brenvik::net::protocol
