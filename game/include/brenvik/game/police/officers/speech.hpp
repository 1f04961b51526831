#pragma once
// Officers on foot speaking: whether a remark is said (the officer's own wait, the bubble's
// 5 s between voices, one voice line a tick, the view), the voice of the officer's model, the
// line from the pedestrians' line chooser, and the spoken line appended to the voice output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/step_input.hpp"

namespace brenvik::game {

struct CombatState;

// The voice code of an officer model (compared without case); the variant voices add 0x200000
// to a code that has neither of the two voice-set bits.
std::uint32_t voice_of_model(std::string_view model, bool variant);

// The officer's per-character hash, one step of a linear congruential generator on its id.
std::uint32_t officer_hash(ActorId npc);

// `kind` is the remark's line kind (2 general, 7 arrest, 12 to 14 officer down, 15 someone near
// the post); `force` skips both waiting times. An officer index past the list is a programming
// error and stops the process.
void officer_speech(PoliceState& police, std::size_t officer, std::uint8_t kind, bool force,
                    const CombatState& characters, const Suspect& suspect, const std::optional<PoliceCamera>& camera,
                    SpeechRecord speech, VoiceFlags& voice);

}  // namespace brenvik::game
