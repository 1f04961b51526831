// The motion-capture archive comes from the disc or a mod: any bytes must give an archive or an
// error, never a crash or an allocation the file cannot account for. Decoded clips must be
// sound: unit rotations, one key per frame, and events whose phase queries stay in bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/anim/clip_events.hpp"
#include "brenvik/assets/bnt/mocap.hpp"

namespace {

void check_clip(const brenvik::assets::Clip& clip) {
  for (const auto& joint : clip.joints) {
    if (joint.rotations.size() != clip.frames) std::abort();
    for (const auto& q : joint.rotations)
      if (std::fabs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) > 1e-4f) std::abort();
  }
  for (const auto& event : clip.events) {
    const auto name = brenvik::assets::clip_event_name(event);
    (void)brenvik::assets::clip_event_phase(clip, name, 0.25f);
    (void)brenvik::assets::clip_event_phase(clip, name, -3.5f);
  }
  (void)brenvik::assets::clip_foot_phase(clip, 0.5f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto clips = brenvik::assets::parse_mocap(bytes)) {
    for (const auto& group : *clips)
      for (const auto& entry : group.entries)
        if (const auto* clip = std::get_if<brenvik::assets::Clip>(&entry.content)) check_clip(*clip);
  }
  // The same bytes as a lone clip, in both key forms.
  for (bool float_keys : {false, true})
    if (auto clip = brenvik::assets::parse_clip(bytes, float_keys)) {
      if (clip->byte_size > size + 16) std::abort();
      check_clip(*clip);
    }
  return 0;
}
