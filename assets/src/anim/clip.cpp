/*
 * Decodes animation clips from bytes into frames of joint rotations, root motion and events. The
 * parser reads the header, then walks the joint blocks with a running offset: each joint reader
 * checks its own block and returns where the next one starts. The event payloads follow the last
 * joint block, while their records sit before the first, so they are read last. Packed and float
 * keys differ in layout, but both decoders return unit quaternions with the vector part negated.
 */
#include "brenvik/assets/anim/clip.hpp"

#include <cmath>

#include "anim/field_text.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

// The low three bytes hold the low 8 bits of three components, bits 24 to 26 their signs, and bits
// 27 to 31 their high bits (two, two and one). Ten bits divide by 1023 and nine by 511, so each
// magnitude lies in 0 to 1.
glm::quat decode_packed_rotation(std::uint32_t k) {
  const auto magnitude = [k](int low, int high, unsigned high_mask, int sign, float scale) {
    const float v = static_cast<float>(((k >> low) & 0xFFu) + 256u * ((k >> high) & high_mask)) / scale;
    return ((k >> sign) & 1u) != 0 ? -v : v;
  };
  const float a = magnitude(0, 27, 3u, 24, 1023.0f);
  const float b = magnitude(8, 29, 3u, 25, 1023.0f);
  const float c = magnitude(16, 31, 1u, 26, 511.0f);
  // The fourth component is not stored and follows from unit length. The three squares can sum to
  // more than 1, hence the absolute value: components 1, 1, 0 give w = 1 and a length of sqrt(3).
  // The length is never below 1, so the divisions cannot meet zero.
  const float w = std::sqrt(std::fabs(1.0f - a * a - b * b - c * c));
  const float length = std::sqrt(a * a + b * b + c * c + w * w);
  return glm::quat(w / length, -a / length, -b / length, -c / length);
}

glm::quat decode_float_rotation(float x, float y, float z, float w) {
  const float length = std::sqrt(x * x + y * y + z * z + w * w);
  // Written as a negated comparison so that a NaN length also gives the identity, as zero and
  // infinite lengths do.
  if (!(length > 1e-6f) || !std::isfinite(length)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return glm::quat(w / length, -x / length, -y / length, -z / length);
}

// Does no bounds check: the caller must know that 16 bytes lie at the offset.
glm::vec4 read_vec4(std::span<const std::uint8_t> bytes, std::size_t offset) {
  const auto* p = bytes.data() + offset;
  return {load_le<float>(p), load_le<float>(p + 4), load_le<float>(p + 8), load_le<float>(p + 12)};
}

std::vector<float> clip_event_floats(const ClipEvent& event) {
  // Only whole floats count: a payload of 10 bytes gives 2, and the last two bytes are dropped.
  std::vector<float> out(event.payload.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_le<float>(event.payload.data() + 4 * i);
  return out;
}

namespace {

// Joint 0's root records: x, y, z and a fourth value, 16 bytes a frame.
void read_root_records(std::span<const std::uint8_t> bytes, std::size_t at, Clip& clip) {
  clip.root_translation.reserve(clip.frames);
  for (std::size_t f = 0; f < clip.frames; ++f) {
    const glm::vec4 r = read_vec4(bytes, at + 16 * f);
    clip.root_translation.emplace_back(r.x, r.y, r.z);
    // The fourth value is kept here for packed clips only, so root_extra stays empty for float
    // clips.
    if (!clip.float_keys) clip.root_extra.push_back(r.w);
  }
}

// Packed keys: joint 0 has 32 bytes and its root records before the keys, other joints 16 bytes.
// The next block follows the keys' end rounded down to 16 bytes, plus 16.
core::Result<std::size_t> read_packed_joint(std::span<const std::uint8_t> bytes, std::size_t s, int j,
                                            Clip& clip, ClipJoint& joint) {
  const std::size_t frames = clip.frames;
  std::size_t keys = s + 16;
  if (j == 0) {
    // Must come before read_root_records, which does not check the size itself.
    if (s + 32 + 16 * frames > bytes.size()) return core::fail("root translation overruns");
    read_root_records(bytes, s + 32, clip);
    keys = s + 32 + 16 * frames;
  }
  const std::size_t end = keys + 4 * frames;
  if (end > bytes.size()) return core::fail("rotation keys overrun");
  joint.rotations.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f)
    joint.rotations.push_back(decode_packed_rotation(load_le<std::uint32_t>(bytes.data() + keys + 4 * f)));
  // Measured from the block's start: 5 keys end at 16 + 20 = 36, and the next block is at 32 + 16
  // = 48. Keys that end exactly on a multiple of 16 still get 16 more bytes.
  return s + (end - s) / 16 * 16 + 16;
}

// Joint 0 has 32 bytes, then three tables of 16 bytes a frame: root records, root vectors and
// rotations. Other joints have 16 bytes and the rotations. Unlike packed blocks, these follow one
// another without padding.
core::Result<std::size_t> read_float_joint(std::span<const std::uint8_t> bytes, std::size_t s, int j,
                                           Clip& clip, ClipJoint& joint) {
  const std::size_t frames = clip.frames;
  std::size_t keys = s + 16;
  if (j == 0) {
    if (s + 32 + 48 * frames > bytes.size()) return core::fail("float root overruns");
    read_root_records(bytes, s + 32, clip);
    clip.root_vectors.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) clip.root_vectors.push_back(read_vec4(bytes, s + 32 + 16 * frames + 16 * f));
    keys = s + 32 + 32 * frames;
  } else if (s + 16 + 16 * frames > bytes.size()) {
    return core::fail("float joint overruns");
  }
  joint.rotations.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const glm::vec4 q = read_vec4(bytes, keys + 16 * f);
    joint.rotations.push_back(decode_float_rotation(q.x, q.y, q.z, q.w));
  }
  return keys + 16 * frames;
}

}  // namespace

// The bytes are not examined for the kind of key: the caller has to say which it is.
core::Result<Clip> parse_clip(std::span<const std::uint8_t> bytes, bool float_keys) {
  if (bytes.size() < clip_header_size) return core::fail("clip header truncated");
  const auto* p = bytes.data();
  Clip clip;
  clip.flags = load_le<std::uint16_t>(p);
  const int event_count = std::max<int>(load_le<std::int16_t>(p + 6), 0);
  clip.fps = load_le<std::uint32_t>(p + 8);
  clip.frames = load_le<std::uint32_t>(p + 12);
  clip.float_keys = float_keys;
  // Bounds the frame count before the joint readers reserve memory by it.
  if (clip.frames == 0 || clip.frames > clip_max_frames) return core::fail("clip with {} frames", clip.frames);
  const int joint_count = load_le<std::int16_t>(p + 20);
  if (joint_count < 1 || joint_count > clip_max_joints)
    return core::fail("clip with {} joints", std::max(joint_count, 0));
  clip.name = field_text(bytes.subspan(27, 21));

  std::size_t s = clip_header_size + clip_event_record_size * static_cast<std::size_t>(event_count);
  clip.joints.resize(static_cast<std::size_t>(joint_count));
  for (int j = 0; j < joint_count; ++j) {
    if (s + 16 > bytes.size()) return core::fail("joint {} header out of range", j);
    ClipJoint& joint = clip.joints[static_cast<std::size_t>(j)];
    if (j > 0) joint.word = load_le<std::int16_t>(p + s);
    // The start of a block is known only from the one before it, so joints have to be read in
    // order.
    s = BRENVIK_TRY(float_keys ? read_float_joint(bytes, s, j, clip, joint) : read_packed_joint(bytes, s, j, clip, joint));
  }

  // The event records precede the joint blocks, so they lie inside the bytes checked above. The
  // last block's spare bytes may reach past the buffer; a payload there overruns.
  clip.events.reserve(static_cast<std::size_t>(event_count));
  for (int e = 0; e < event_count; ++e) {
    const auto* r = p + clip_header_size + clip_event_record_size * static_cast<std::size_t>(e);
    ClipEvent event;
    event.record.word = load_le<std::uint16_t>(r);
    event.record.key_count = load_le<std::int16_t>(r + 2);
    event.record.payload_size = load_le<std::int32_t>(r + 4);
    std::copy(r + 8, r + 32, event.record.name.begin());
    // A negative size counts as an empty payload, while the record keeps the number as read.
    const std::size_t size = static_cast<std::size_t>(std::max(event.record.payload_size, 0));
    if (s + size > bytes.size()) return core::fail("event payload overruns");
    event.payload.assign(p + s, p + s + size);
    s += size;
    clip.events.push_back(std::move(event));
  }
  // Without events this is the offset that the last joint reader returned.
  clip.byte_size = s;
  return clip;
}

}  // namespace brenvik::assets
