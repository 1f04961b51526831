#include "brenvik/assets/anim/clip_events.hpp"

#include <algorithm>
#include <cmath>

#include "anim/field_text.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

std::string clip_event_name(const ClipEvent& event) { return field_text(event.record.name); }

namespace {

// x modulo d, made non-negative.
float wrap(float x, float d) {
  const float r = std::fmod(x, d);
  return r < 0.0f ? r + d : r;
}

}  // namespace

std::optional<bool> clip_event_phase(const Clip& clip, std::string_view name, float time) {
  const auto event = std::find_if(clip.events.begin(), clip.events.end(),
                                  [&](const ClipEvent& e) { return clip_event_name(e) == name; });
  if (event == clip.events.end()) return std::nullopt;

  const std::int64_t span = (clip.flags & 1) != 0 ? clip.frames : std::max<std::int64_t>(std::int64_t{clip.frames} - 1, 0);
  const float fps = clip.fps == 0 ? 1.0f : static_cast<float>(clip.fps);
  const float d = std::max(static_cast<float>(span) / fps, 0.001f);
  const float t = wrap(time, d);

  const std::int64_t c = event->record.key_count;
  if (c < 1) return std::nullopt;
  // P floats in the payload: the first min(c, P) are times, the next min(c, P - c) values; a
  // payload shorter than c floats has no values (P - c is not let wrap below zero).
  const std::int64_t p = static_cast<std::int64_t>(event->payload.size() / 4);
  const std::int64_t times = std::min(c, p);
  const std::int64_t values = std::min(c, std::max<std::int64_t>(p - c, 0));
  if (times == 0 || values == 0) return std::nullopt;

  const auto* payload = event->payload.data();
  const auto at = [payload](std::int64_t i) { return core::load_le<float>(payload + 4 * i); };
  std::int64_t chosen = 0;
  float nearest = wrap(t - at(0), d);
  for (std::int64_t i = 1; i < std::min(times, values); ++i) {
    const float distance = wrap(t - at(i), d);
    if (distance < nearest) {
      nearest = distance;
      chosen = i;
    }
  }
  return at(c + chosen) >= 0.5f;
}

std::optional<FootPhase> clip_foot_phase(const Clip& clip, float time) {
  const auto left = clip_event_phase(clip, "LeftFootFall", time);
  const auto right = clip_event_phase(clip, "RightFootFall", time);
  if (!left || !right) return std::nullopt;
  return FootPhase{*left, *right};
}

}  // namespace brenvik::assets
