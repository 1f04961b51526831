#pragma once
// Writers of animation clips as the motion-capture archive stores them: the 48-byte header,
// event records, joint blocks with packed or float rotation keys, and event payloads.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

using Quat = std::array<float, 4>;  // x, y, z, w
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

struct ClipEventSpec {
  std::string name;
  std::vector<float> times;   // seconds
  std::vector<float> values;  // one per time; at least 0.5 counts as on
  std::uint16_t word = 0;
};

struct ClipSpec {
  std::string name = "clip";
  std::uint16_t flags = 0;
  std::uint32_t fps = 30;
  std::uint32_t frames = 1;
  bool float_keys = false;
  std::vector<Vec3> root_translation;  // one per frame (missing frames are zero)
  std::vector<float> root_extra;       // packed keys: the root records' fourth value
  std::vector<Vec4> root_vectors;      // float keys: the root vectors
  // Per joint, one rotation per frame: the rotations the reader is to decode.
  std::vector<std::vector<Quat>> joints;
  std::vector<std::int16_t> joint_words;  // for joints 1 and up (missing ones are 0)
  std::vector<ClipEventSpec> events;
};

// The packed 4-byte key whose decoding is closest to the unit rotation `q`: the inverse of the
// reader's dequantisation (q and -q are the same rotation; the key always decodes with w >= 0).
std::uint32_t quantise_rotation(Quat q);

// A clip's bytes; their length is the clip's byte size (joint blocks with their spare bytes,
// then the event payloads).
Bytes write_clip(const ClipSpec& spec);

// Offsets of header fields, for tests that damage a written clip.
struct ClipHeader {
  static constexpr std::size_t flags = 0;
  static constexpr std::size_t event_count = 6;
  static constexpr std::size_t fps = 8;
  static constexpr std::size_t frames = 12;
  static constexpr std::size_t joint_count = 20;
  static constexpr std::size_t name = 27;
};

}  // namespace brenvik::testkit
