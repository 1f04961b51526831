#pragma once
// Root-motion tracks of the clips for getting into and out of cars: per frame the accumulated
// root position on the ground (metres), the root's height over its rest and the heading, with the
// door and seat markers of the clip's events, sampled by the characters' clip cursors every tick.

#include <cstdint>
#include <vector>

#include <glm/vec4.hpp>

#include "brenvik/assets/anim/clip.hpp"

namespace brenvik::game {

struct CarClipMarker {
  float time = 0.0f;             // as stored in the event
  std::uint8_t action_code = 0;  // 0 open door, 1 close door, 2 in the car, 3 out of it
  std::uint8_t side_code = 0;    // 1 left door, 0 right door, 2 in, 3 out
  bool operator==(const CarClipMarker&) const = default;
};

// The order of markers: time bits in bits 0-31, action code in 32-39, side code in 40-47.
std::uint64_t marker_sort_key(const CarClipMarker& marker);

struct CarClipTrack {
  std::vector<glm::vec4> samples;  // x, z summed and y as stored (m), heading (rad); at least one
  std::vector<CarClipMarker> markers;  // sorted by marker_sort_key
  std::uint32_t clip_id = 0;
  float duration = 0.0f;  // (frames - 1) / rate; 0 without frames
  float rate = 1.0f;      // max(frames per second, 1)
};

// x and z sum the entries' movement turned by the heading so far, y is the entry's height, the
// heading sums the negated heading entries. A damaged entry, or one whose sum would leave the
// float range, moves nothing that frame, so every sample is finite.
CarClipTrack clip_root_track(std::uint32_t clip_id, const assets::Clip& clip);
// The markers of the clip's door and seat events, in event order.
std::vector<CarClipMarker> car_clip_markers(const assets::Clip& clip);
// The track at `time` seconds, linear between samples, clamped to the first and last.
glm::vec4 sample_root_track(const CarClipTrack& track, float time);

}  // namespace brenvik::game
