#include "brenvik/game/traffic/decide/signals.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::game::traffic {

SignalState signal_state_at(std::uint8_t lights, float t) {
  if (lights == 0) return SignalState::Green;
  for (unsigned k = 0; k < 8; ++k) {
    if ((lights & (1u << k)) == 0) continue;
    float p = std::fmod(t - signal_slot_seconds * static_cast<float>(k), signal_cycle_seconds);
    if (p < 0) p += signal_cycle_seconds;
    if (p < 2) return SignalState::RedAmber;
    if (p < 12) return SignalState::Green;
    if (p < 14) return (lights & (1u << ((k + 1) % 8))) != 0 ? SignalState::Green : SignalState::Amber;
  }
  return SignalState::Red;
}

namespace {
bool shows_go(SignalState s) { return static_cast<std::uint8_t>(s) >= 2; }
}  // namespace

bool can_clear_signal(std::uint8_t lights, float now, float distance, float speed, float deceleration) {
  if (!shows_go(signal_state_at(lights, now))) return false;
  const float a = core::fmax(0.6f * deceleration, 0.1f);
  const float f = core::fmax(distance, 0.0f);
  if (f < speed * speed / 7) return true;
  const float need = 1.25f * (std::sqrt(2 * a * f + speed * speed) - speed) / a + 0.3f;
  // The go time left only grows while the lights keep showing go, so the walk ahead in quarter
  // seconds stops as soon as it covers the time needed (a NaN need never does).
  float tau = 0.25f;
  for (; tau < 20.0f; tau += 0.25f) {
    if (tau >= need) return true;
    if (!shows_go(signal_state_at(lights, now + tau))) break;
  }
  if (tau > 20.0f) tau = 20.0f;
  return tau >= need;
}

}  // namespace brenvik::game::traffic
