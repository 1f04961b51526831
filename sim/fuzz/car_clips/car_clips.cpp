// The motion-capture archive comes from the disc or a mod: whatever aliases its bytes hold (long
// chains, cycles, ids pointing nowhere), building the car clips ends, keeps only car clip ids,
// gives every kept clip a finite root track and a copy of the clip it resolved to.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/sim/car_clips/car_clips.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  auto groups = assets::parse_mocap(std::span<const std::uint8_t>(data, size));
  if (!groups) return 0;
  const sim::CarClips clips = sim::build_car_clips(*groups);
  if (clips.clips.size() != clips.tracks.size()) std::abort();
  for (const auto& [id, track] : clips.tracks) {
    if (std::ranges::find(sim::car_clip_ids, id) == sim::car_clip_ids.end()) std::abort();
    const sim::ClipSlot* slot = sim::find_clip_slot(*groups, id);
    if (!slot || !std::holds_alternative<assets::Clip>(slot->content)) std::abort();
    if (clips.clips.at(id).frames != std::get<assets::Clip>(slot->content).frames) std::abort();
    if (track.samples.empty()) std::abort();
    for (const auto& s : track.samples)
      if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z) || !std::isfinite(s.w)) std::abort();
  }
  // Lookups of every id the archive names end, with a clip or nothing.
  for (const auto& group : *groups)
    for (const auto& entry : group.entries)
      if (const sim::ClipSlot* slot = sim::find_clip_slot(*groups, entry.id))
        if (!std::holds_alternative<assets::Clip>(slot->content)) std::abort();
  return 0;
}
