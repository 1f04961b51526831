#pragma once
// The gun in a holder's hands: the rounds in its magazines and in reserve, the reload, the time
// to the next shot and the spread that repeated shots build up. A weapon whose record names a
// `single` is a pair weapon: two guns, two magazines.

#include <cstdint>

#include "brenvik/game/combat/weapon/weapon_def.hpp"

namespace brenvik::game {

struct WeaponState {
  bool reloading = false;
  float reload_left = 0;  // s
  std::uint32_t rounds = 0;   // the (first) magazine
  std::uint32_t rounds2 = 0;  // the second gun's magazine of a pair weapon
  std::uint32_t reserve = 0;
  float cooldown = 0;      // s to the next shot
  float spread_angle = 0;  // radians, built up by repeated shots
  WeaponIndex weapon = 0;
  bool single_rate = false;  // a pair weapon fires at its single weapon's interval
  std::uint8_t last_hand = 0;  // 0 first gun, 1 second
  bool trigger_held = false;
  bool endless = false;  // reloads take nothing from the reserve
};

enum class TriggerResult : std::uint8_t { fired = 0, empty = 1, no_shot = 2, reloading = 3 };

const WeaponDef& state_weapon_def(const WeaponState& state);
// One pull (or release, when not held) of the trigger.
TriggerResult pull_trigger(WeaponState& state, bool held);
// True when a reload began.
bool start_reload(WeaponState& state);
// Runs the clocks by dt (not finite: 0; negative: 0); true when a reload finished.
bool weapon_state_step(WeaponState& state, float dt);
// A pair weapon becomes its single weapon, keeping what fits of both magazines.
void break_pair(WeaponState& state);

}  // namespace brenvik::game
