#pragma once
// The health block of every character the combat rules can hurt, and the one rule that applies
// a hit to it.

#include <cstdint>

namespace brenvik::game {

struct Vitals {
  float health = 6.0f;      // 0 or less: down
  float since_hit = 100.0f;  // s since the last hit that applied
  float stagger = 0;         // countdown, raised by a hit
  float armour = 6.0f;       // set to armour_on_hit by every hit
  float taken = 0;           // damage taken in the current combat step
  float down_time = 0;       // s while health is 0 or less
  float max_health = 6.0f;
  float recover_delay = 0;   // a hit applies only once since_hit has reached this
  float regen = 0;           // health per second while above 0
  float tuning_a = 0.1f, tuning_b = 0.5f;  // carried with the block
  float stagger_on_hit = 5.0f;
  float armour_on_hit = 6.0f;
  float tuning_c = 2.0f;     // carried with the block
  float floor_percent = 0;   // a hit never takes health below this share of max_health
  bool head_kills = false;   // a head hit takes all health while no floor is set
  bool invulnerable = false;
};

inline constexpr std::uint8_t body_part_head = 0;

// The block of an armed NPC at spawn, and of the player view at start (a 2 s recover delay).
Vitals npc_vitals();
Vitals player_vitals();

// Applies a hit of `amount` on body part `part`; true when health is 0 or less afterwards. An
// amount that is not a finite number above 0 is ignored, as is any hit on a block that is down,
// invulnerable or still within its recover delay.
bool vitals_take_damage(Vitals& vitals, float amount, std::uint8_t part);

}  // namespace brenvik::game
