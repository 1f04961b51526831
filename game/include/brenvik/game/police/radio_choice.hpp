#pragma once
// The police radio's choice of what to say about the player at the end of a police step: one
// reason of the tick (an offence witnessed, a police car wrecked, the chase lost), the messages
// of its transmission queued, and one message played out a tick while no officer spoke.

#include <cstdint>
#include <optional>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"

namespace brenvik::game {

inline constexpr float radio_reason_cooldown = 15.0f;
inline constexpr std::uint32_t reason_bit_chase_lost = 25;

// The message base of a reason the radio reports, or none for a reason it keeps quiet about.
std::optional<std::uint32_t> radio_reason_message(std::uint32_t reason);

// `dt` is the police step's clamped step; `voice_busy` whether an officer spoke this tick.
void radio_choice(PoliceState& police, float dt, const Suspect& suspect, bool voice_busy);

}  // namespace brenvik::game
