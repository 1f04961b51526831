/*
 * Writes an animation clip: a header, the event headers, one block per joint, then the event data.
 * Rotations are stored either as four floats or packed into 32 bits by quantise_rotation, as
 * float_keys decides, and joint 0's block also carries the root motion. Frames that the spec
 * leaves out get identity rotations and zero root values, so each block covers spec.frames frames.
 */
#include "brenvik/testkit/anim/clip_writer.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::testkit {

std::uint32_t quantise_rotation(Quat q) {
  // The decoder yields (-a, -b, -c, w) with w >= 0: take the form of q with w >= 0.
  if (q[3] < 0.0f)
    for (float& v : q) v = -v;
  const auto component = [](float v, float scale, std::uint32_t max) {
    return std::min(static_cast<std::uint32_t>(std::lround(std::fabs(v) * scale)), max);
  };
  const float a = -q[0], b = -q[1], c = -q[2];
  const std::uint32_t ma = component(a, 1023.0f, 1023), mb = component(b, 1023.0f, 1023), mc = component(c, 511.0f, 511);
  // The low 8 bits of each magnitude fill bytes 0 to 2, the signs bits 24 to 26 and the remaining
  // high bits 27 to 31. For q = (-1, 0, 0, 0), ma is 1023 and k becomes 0xFF | 3 << 27 =
  // 0x180000FF.
  std::uint32_t k = (ma & 0xFF) | ((mb & 0xFF) << 8) | ((mc & 0xFF) << 16);
  k |= (ma >> 8) << 27 | (mb >> 8) << 29 | (mc >> 8) << 31;
  // A component that rounds to zero gets no sign bit, so zero has a single encoding.
  if (a < 0.0f && ma != 0) k |= 1u << 24;
  if (b < 0.0f && mb != 0) k |= 1u << 25;
  if (c < 0.0f && mc != 0) k |= 1u << 26;
  return k;
}

namespace {

Quat rotation_at(const ClipSpec& spec, std::size_t joint, std::size_t frame) {
  const auto& keys = spec.joints[joint];
  return frame < keys.size() ? keys[frame] : Quat{0, 0, 0, 1};
}

template <class T>
T frame_value(const std::vector<T>& values, std::size_t frame) {
  return frame < values.size() ? values[frame] : T{};
}

// Packed blocks are followed by spare bytes up to the keys' end rounded down to 16, plus 16.
void pad_packed_block(ByteWriter& out, std::size_t start) {
  const std::size_t end = out.size();
  // Adds 1 to 16 bytes: a block of 52 grows to 64, and one of 48, already a multiple of 16, also
  // grows to 64.
  out.zeros(start + (end - start) / 16 * 16 + 16 - end);
}

}  // namespace

Bytes write_clip(const ClipSpec& spec) {
  ByteWriter out;
  out.u16(spec.flags).zeros(4).i16(static_cast<std::int16_t>(spec.events.size()));
  out.u32(spec.fps).u32(spec.frames).zeros(4).i16(static_cast<std::int16_t>(spec.joints.size())).zeros(5);
  out.fixed_text(spec.name, 21);
  for (const auto& event : spec.events) {
    const auto payload = 4 * (event.times.size() + event.values.size());
    out.u16(event.word).i16(static_cast<std::int16_t>(event.times.size())).i32(static_cast<std::int32_t>(payload));
    out.fixed_text(event.name, 24);
  }

  for (std::size_t j = 0; j < spec.joints.size(); ++j) {
    const std::size_t start = out.size();
    if (j == 0) {
      out.zeros(32);
      for (std::size_t f = 0; f < spec.frames; ++f) {
        const Vec3 t = frame_value(spec.root_translation, f);
        out.f32(t[0]).f32(t[1]).f32(t[2]).f32(spec.float_keys ? 0.0f : frame_value(spec.root_extra, f));
      }
      if (spec.float_keys)
        for (std::size_t f = 0; f < spec.frames; ++f)
          for (float v : frame_value(spec.root_vectors, f)) out.f32(v);
    } else {
      // joint_words has no entry for the root, so joint 1 reads element 0.
      out.i16(j - 1 < spec.joint_words.size() ? spec.joint_words[j - 1] : 0).zeros(14);
    }
    for (std::size_t f = 0; f < spec.frames; ++f) {
      const Quat q = rotation_at(spec, j, f);
      // The reader negates the stored vector part.
      if (spec.float_keys)
        out.f32(-q[0]).f32(-q[1]).f32(-q[2]).f32(q[3]);
      else
        out.u32(quantise_rotation(q));
    }
    if (!spec.float_keys) pad_packed_block(out, start);
  }

  // Event data follows in the order of the event headers, whose time counts and payload sizes are
  // what tell one event's floats from the next.
  for (const auto& event : spec.events) {
    for (float t : event.times) out.f32(t);
    for (float v : event.values) out.f32(v);
  }
  return out.take();
}

}  // namespace brenvik::testkit
