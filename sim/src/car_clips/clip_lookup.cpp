/*
 * Resolves a clip id to the slot holding its clip, following aliases for a bounded number of
 * passes, so a cycle of aliases ends in null.
 */
#include "brenvik/sim/car_clips/car_clips.hpp"

namespace brenvik::sim {

const ClipSlot* find_clip_slot(const assets::MocapClips& groups, std::uint32_t id) {
  std::uint32_t wanted = id;
  for (int pass = 0; pass < clip_lookup_passes; ++pass) {
    const bool last_pass = pass + 1 == clip_lookup_passes;
    bool aliased = false;
    std::uint32_t next = 0;
    for (const assets::MocapGroup& group : groups)
      for (const ClipSlot& slot : group.entries) {
        if (slot.id != wanted) continue;
        if (std::holds_alternative<assets::Clip>(slot.content)) return &slot;
        if (const auto* alias = std::get_if<assets::ClipAlias>(&slot.content)) {
          aliased = true;
          // The scan goes on after an alias: a clip under the same id further on still wins, and
          // of several aliases the last sets the next id.
          next = static_cast<std::uint32_t>(alias->target);
        }
      }
    if (!aliased || last_pass) return nullptr;
    wanted = next;
  }
  return nullptr;
}

assets::Clip clone_clip_slot(const ClipSlot& slot) {
  if (const auto* clip = std::get_if<assets::Clip>(&slot.content)) return *clip;
  return {};
}

}  // namespace brenvik::sim
