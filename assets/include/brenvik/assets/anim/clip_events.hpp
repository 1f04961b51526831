#pragma once
// Timed events of a clip: their names, and the on/off phase of a named event at a time, which
// the foot-fall query reads for the two feet.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brenvik/assets/anim/clip.hpp"

namespace brenvik::assets {

std::string clip_event_name(const ClipEvent& event);

// The value (at least 0.5 counts as on) of the key of the first event named `name` that lies
// closest before `time` on the clip's cycle; none without such an event or keys.
std::optional<bool> clip_event_phase(const Clip& clip, std::string_view name, float time);

struct FootPhase {
  bool left = false;
  bool right = false;
  bool operator==(const FootPhase&) const = default;
};

// The phases of "LeftFootFall" and "RightFootFall"; none unless the clip has both.
std::optional<FootPhase> clip_foot_phase(const Clip& clip, float time);

}  // namespace brenvik::assets
