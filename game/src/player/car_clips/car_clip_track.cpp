#include "brenvik/game/player/car_clips/car_clip_track.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include <glm/gtc/quaternion.hpp>

#include "brenvik/anim/lib/quat.hpp"
#include "brenvik/assets/anim/clip_events.hpp"

namespace brenvik::game {
namespace {

struct EventCodes {
  std::string_view name;
  std::uint8_t action;
  std::uint8_t side;
};

constexpr std::array<EventCodes, 6> event_codes{{
    {"OpenLeftDoor", 0, 1},
    {"OpenRightDoor", 0, 0},
    {"CloseLeftDoor", 1, 1},
    {"CloseRightDoor", 1, 0},
    {"InCar", 2, 2},
    {"OutCar", 3, 3},
}};

// A damaged root entry moves nothing, so that one bad frame cannot carry NaN into every later
// sample of the track.
glm::vec3 finite_or_zero(glm::vec3 v) { return anim::is_finite(v) ? v : glm::vec3(0.0f); }
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

std::uint64_t marker_sort_key(const CarClipMarker& marker) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(marker.time)} | std::uint64_t{marker.action_code} << 32 |
         std::uint64_t{marker.side_code} << 40;
}

std::vector<CarClipMarker> car_clip_markers(const assets::Clip& clip) {
  std::vector<CarClipMarker> markers;
  for (const auto& event : clip.events) {
    const std::string name = assets::clip_event_name(event);
    const auto codes = std::find_if(event_codes.begin(), event_codes.end(),
                                    [&](const EventCodes& c) { return c.name == name; });
    if (codes == event_codes.end() || event.record.key_count <= 0) continue;
    const std::vector<float> times = assets::clip_event_floats(event);
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(event.record.key_count), times.size());
    for (std::size_t k = 0; k < count; ++k) markers.push_back({times[k], codes->action, codes->side});
  }
  return markers;
}

CarClipTrack clip_root_track(std::uint32_t clip_id, const assets::Clip& clip) {
  CarClipTrack track;
  track.clip_id = clip_id;
  track.rate = static_cast<float>(std::max<std::uint32_t>(clip.fps, 1));
  track.duration = clip.frames == 0 ? 0.0f : static_cast<float>(clip.frames - 1) / track.rate;
  const auto heading = assets::clip_heading_track(clip);
  glm::vec3 position(0.0f);
  float theta = 0.0f;
  track.samples.reserve(std::max<std::uint32_t>(clip.frames, 1));
  for (std::uint32_t i = 0; i < clip.frames; ++i) {
    const glm::vec3 d = i < clip.root_translation.size() ? finite_or_zero(clip.root_translation[i]) * 0.01f
                                                         : glm::vec3(0.0f);
    const float h = i < heading.size() ? finite_or_zero(heading[i]) : 0.0f;
    // x and z are the frame's movement, turned by the heading before this frame's change; y is
    // the root's height over its rest and is taken as it is.
    const glm::vec3 moved = position + anim::rotation_y(theta) * glm::vec3(d.x, 0.0f, d.z);
    if (anim::is_finite(moved)) position = moved;  // entries near the float limit would overflow
    position.y = d.y;
    if (std::isfinite(theta - h)) theta -= h;
    track.samples.emplace_back(position, theta);
  }
  if (track.samples.empty()) track.samples.emplace_back(0.0f, 0.0f, 0.0f, 0.0f);
  track.markers = car_clip_markers(clip);
  std::sort(track.markers.begin(), track.markers.end(),
            [](const CarClipMarker& a, const CarClipMarker& b) { return marker_sort_key(a) < marker_sort_key(b); });
  return track;
}

glm::vec4 sample_root_track(const CarClipTrack& track, float time) {
  if (track.samples.empty()) return glm::vec4(0.0f);
  const auto last = static_cast<float>(track.samples.size() - 1);
  float x = time > 0.0f ? time * track.rate : 0.0f;  // a NaN time samples the start
  if (!(x < last)) x = last;
  const float i = std::floor(x);
  const auto a = static_cast<std::size_t>(i);
  const std::size_t b = std::min(a + 1, track.samples.size() - 1);
  const float f = x - i;
  const glm::vec4 v = track.samples[a] * (1.0f - f) + track.samples[b] * f;
  // Two samples near the float limit can round past it between them.
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w) ? v : track.samples[a];
}

}  // namespace brenvik::game
