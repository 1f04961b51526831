#pragma once
// The city-wide traffic signals: a 96 s cycle of eight 12 s slots; bit k of a segment's `lights`
// gives its approach the green of slot k. Pedestrian crossings read the same rule.

#include <cstdint>

namespace brenvik::game::traffic {

enum class SignalState : std::uint8_t { Red = 0, RedAmber = 1, Green = 2, Amber = 3 };

inline constexpr float signal_cycle_seconds = 96.0f;
inline constexpr float signal_slot_seconds = 12.0f;

// Green with no signal (lights 0); else the lowest set bit whose slot covers t decides: the
// first 2 s red-amber, then green, then 2 s amber unless the next slot is green too.
SignalState signal_state_at(std::uint8_t lights, float t);

// Whether a car `distance` from the stop line at `speed` gets through the green that is showing:
// the green left (in 0.25 s steps, at most 20 s) covers 1.25 times the time to the line at
// max(0.6 x deceleration, 0.1) plus 0.3 s, or the car is closer than speed^2 / 7.
bool can_clear_signal(std::uint8_t lights, float now, float distance, float speed, float deceleration);

}  // namespace brenvik::game::traffic
