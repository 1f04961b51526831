#pragma once
// Police officers standing in the street (crews out of their cars and road-block officers), once
// a tick: alarms, sight of the player, chasing, holding or arresting, walking back to the car and
// climbing in, leaving the police (released to the crowd or removed); then their timers, the
// officer-down call and their remarks.

#include <optional>
#include <span>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/step_input.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

struct CombatState;

// The first half, after the units and spawns: alarms, sight, goals, boarding, the arrest,
// sightings, removal and release. `dt` is the police step's clamped step.
void officers_on_foot(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat,
                      const FrameCollision& collision, const Suspect& suspect,
                      std::span<const CombatEvent> combat_events);

// The second half, after the seated officers: timers, the officer-down call and the remarks.
void officers_speech(PoliceState& police, float dt, CombatState& combat, const Suspect& suspect,
                     const std::optional<PoliceCamera>& camera, std::span<const CombatEvent> combat_events,
                     std::span<const Vec3> pedestrians, SpeechRecord speech, VoiceFlags& voice);

}  // namespace brenvik::game
