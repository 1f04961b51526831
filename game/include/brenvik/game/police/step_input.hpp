#pragma once
// What the shared world hands one player's police step each tick: the bubble's traffic, the
// player's own police combat state, the collision of the frame, this tick's events, the living
// pedestrians, the bubble's shared speech record, the player as the police see him, the view
// and the voice flags. The step only borrows it.

#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/peds/population/bark_lines.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/traffic/mod/traffic_event.hpp"
#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

namespace traffic {
struct TrafficState;
}
struct CombatState;

// The bubble's speech state, shared by its pedestrians and officers: the last line spoken and
// the seconds since a line was spoken.
struct SpeechRecord {
  std::optional<std::uint16_t>& last_line;
  float& quiet_time;
};

// A speech record of its own for a bubble without pedestrians.
struct QuietSpeech {
  std::optional<std::uint16_t> last_line;
  float quiet_time = 1000.0f;
  SpeechRecord record() { return {last_line, quiet_time}; }
};

// The voice flags are the pedestrians' line-choice context: `barked` is "a voice line was
// emitted this tick" (forced false at the start of every step), `bark_taken` "officers say
// nothing this tick", `alt_lines` the variant voices.
using VoiceFlags = BarkContext;

struct PoliceStepInput {
  traffic::TrafficState& traffic;
  CombatState& combat;
  const FrameCollision& collision;
  std::span<const CombatEvent> combat_events;
  std::span<const traffic::TrafficEvent> traffic_events;
  std::span<const SimEvent> sim_events;
  std::span<const Vec3> pedestrians;
  SpeechRecord speech;
  Suspect suspect;
  std::optional<PoliceCamera> camera;
  VoiceFlags voice;
  std::uint8_t zone = 0;  // 0, 2 or 3 at the player's position
  // The section query at the suspect's position (`frame_point_query_b`) when the caller asked
  // it already this step; the step asks it itself when this is empty.
  std::optional<std::optional<std::uint32_t>> suspect_section;
};

}  // namespace brenvik::game
