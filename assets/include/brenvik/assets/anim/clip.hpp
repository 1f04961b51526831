#pragma once
// Animation clips: per-frame joint rotations (packed 4-byte keys or float quaternions), a root
// track and timed events, as stored in the motion-capture archive.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct ClipJoint {
  std::vector<glm::quat> rotations;  // unit quaternions, one per frame
  std::int16_t word = 0;             // the block's first two bytes (0 for joint 0)
};

// An event's 32-byte record as stored.
struct ClipEventRecord {
  std::uint16_t word = 0;
  std::int16_t key_count = 0;
  std::int32_t payload_size = 0;
  std::array<std::uint8_t, 24> name{};
};

// The payload holds f32 values: the key times in seconds, then as many key values.
struct ClipEvent {
  std::vector<std::uint8_t> payload;
  ClipEventRecord record;
};

struct Clip {
  std::string name;
  std::vector<glm::vec3> root_translation;  // one per frame
  std::vector<float> root_extra;            // one per frame with packed keys, else empty
  std::vector<glm::vec4> root_vectors;      // one per frame with float keys, else empty
  std::vector<ClipJoint> joints;
  std::vector<ClipEvent> events;
  std::uint32_t fps = 0;
  std::uint32_t frames = 0;
  std::uint16_t flags = 0;  // bit 0: the last frame leads back to the first
  bool float_keys = false;
  std::uint64_t byte_size = 0;  // header, joint blocks and event payloads
};

inline constexpr std::size_t clip_header_size = 48;
inline constexpr std::size_t clip_event_record_size = 32;
inline constexpr std::uint32_t clip_max_frames = 99999;
inline constexpr int clip_max_joints = 64;

// Reads one clip from `bytes` (the clip's start to the end of its buffer).
core::Result<Clip> parse_clip(std::span<const std::uint8_t> bytes, bool float_keys);

// The 4-byte rotation key: three 10-, 10- and 9-bit magnitudes of the vector part with their
// signs; w is rebuilt and the vector part negated.
glm::quat decode_packed_rotation(std::uint32_t key);
// A float key (x, y, z, w): the vector part negated, normalised; (0, 0, 0, 1) when degenerate.
glm::quat decode_float_rotation(float x, float y, float z, float w);

// Four little-endian f32 at `offset`; the caller has checked the bounds.
glm::vec4 read_vec4(std::span<const std::uint8_t> bytes, std::size_t offset);

// What the animation runtime reads of a clip. Joint tracks are `joints`, a track's joint index
// is its position; the root translation track is `root_translation`.
inline bool clip_loops(const Clip& clip) { return (clip.flags & 1) != 0; }
// The per-frame heading about the up axis: the root records' fourth value.
inline std::span<const float> clip_heading_track(const Clip& clip) { return clip.root_extra; }
// The further per-frame quaternion list of float-key clips.
inline std::span<const glm::vec4> clip_root_quaternions(const Clip& clip) { return clip.root_vectors; }
// An event's payload as f32 values (whole values only).
std::vector<float> clip_event_floats(const ClipEvent& event);

}  // namespace brenvik::assets
