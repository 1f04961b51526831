/*
 * Turns trigger input into shots and refills magazines for a single gun or a pair, with
 * WeaponState as the shared state. pull_trigger spends rounds, sets the cooldown and tries a
 * reload when nothing is loaded; weapon_state_step takes the elapsed time, runs the cooldown down,
 * narrows the spread and completes the reload. Rounds pass from the reserve to a magazine only at
 * completion. A pair that runs short, by a shot or by a partial reload, becomes its single weapon
 * through break_pair.
 */
#include "brenvik/game/combat/mod/weapon_state.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {
namespace {

constexpr float spread_per_shot = 0.0052359877f;   // 0.3 degrees
constexpr float spread_recovery = 0.034906585f;    // 2 degrees per second
constexpr float degrees_to_radians = 0.017453292f;

bool is_pair(const WeaponDef& def) { return def.single.has_value(); }

std::uint32_t missing(std::uint32_t magazine, std::uint32_t rounds) { return rounds < magazine ? magazine - rounds : 0; }

}  // namespace

const WeaponDef& state_weapon_def(const WeaponState& state) { return weapon_def(state.weapon); }

TriggerResult pull_trigger(WeaponState& s, bool held) {
  if (!held) {
    s.trigger_held = false;
    return TriggerResult::no_shot;
  }
  const bool was_held = s.trigger_held;
  // Stored ahead of the early returns below, so a press made during the cooldown or a reload
  // counts as held, and a non-automatic weapon then needs a release before it can fire.
  s.trigger_held = true;
  if (s.reloading) return TriggerResult::reloading;
  const WeaponDef& def = state_weapon_def(s);
  if (s.cooldown > 0) return TriggerResult::no_shot;
  if (was_held && !def.automatic) return TriggerResult::no_shot;
  // A single gun fires from its one magazine only: rounds kept in the second would otherwise let
  // an empty magazine fire and wrap its count. (Tested one by one, as their sum can wrap too.)
  const bool loaded = is_pair(def) ? s.rounds != 0 || s.rounds2 != 0 : s.rounds != 0;
  if (!loaded) {
    if (was_held) return TriggerResult::no_shot;
    s.cooldown = def.fire_interval;
    start_reload(s);
    return TriggerResult::empty;
  }
  if (is_pair(def)) {
    // The fuller magazine fires and a tie goes to the second: 5 and 5 become 5 and 4, then 4 and
    // 4. As something is loaded, the chosen count is above zero and cannot wrap.
    if (s.rounds2 < s.rounds) {
      --s.rounds;
      s.last_hand = 0;
    } else {
      --s.rounds2;
      s.last_hand = s.single_rate ? 0 : 1;
    }
    s.cooldown = s.single_rate ? weapon_def(weapon_single(s.weapon)).fire_interval : def.fire_interval;
    if ((s.rounds == 0 || s.rounds2 == 0) && s.reserve == 0 && !s.endless) break_pair(s);
  } else {
    --s.rounds;
    s.last_hand = 0;
    s.cooldown = def.fire_interval;
  }
  s.spread_angle = core::fmin(s.spread_angle + spread_per_shot, static_cast<float>(def.inaccuracy) * degrees_to_radians);
  return TriggerResult::fired;
}

bool start_reload(WeaponState& s) {
  const WeaponDef& def = state_weapon_def(s);
  if (s.rounds < def.magazine) {
    if (s.reloading) return false;
  } else if (!is_pair(def) || s.reloading || s.rounds2 >= def.magazine) {
    return false;
  }
  if (s.reserve == 0 && !s.endless) return false;
  s.reloading = true;
  s.reload_left = def.reload_time;
  return true;
}

bool weapon_state_step(WeaponState& s, float dt) {
  // A negative or non-finite time counts as zero, so it can neither lengthen the cooldown nor
  // spoil the timers.
  const float d = std::isfinite(dt) ? core::fmax(dt, 0.0f) : 0.0f;
  s.cooldown = core::fmax(s.cooldown - d, 0.0f);
  s.spread_angle = core::fmax(s.spread_angle - spread_recovery * d, 0.0f);
  if (!s.reloading) return false;
  s.reload_left -= d;
  if (s.reload_left > 0) return false;
  s.reloading = false;
  const WeaponDef& def = state_weapon_def(s);
  const std::uint32_t m = def.magazine;
  if (!is_pair(def)) {
    if (s.endless) {
      s.rounds = m;
    } else {
      const std::uint32_t take = std::min(s.reserve, missing(m, s.rounds));
      s.rounds += take;
      s.reserve -= take;
    }
    return true;
  }
  const std::uint32_t need = missing(m, s.rounds) + missing(m, s.rounds2);
  if (s.endless || s.reserve >= need) {
    if (!s.endless) s.reserve -= need;
    s.rounds = s.rounds2 = m;
  } else {
    // The shortage is split between both magazines. With a magazine of 12, rounds 3 and 4 and a
    // reserve of 4, need is 17 and short_by 13, which leaves 6 and 5; their sum of 11 is below one
    // magazine, so the pair breaks.
    const std::uint32_t short_by = need - s.reserve;
    s.reserve = 0;
    const std::uint32_t half = short_by / 2;
    s.rounds = missing(m, half);
    s.rounds2 = missing(m, short_by - half);
    if (s.rounds + s.rounds2 < m) break_pair(s);
  }
  return true;
}

void break_pair(WeaponState& s) {
  const WeaponIndex single = weapon_single(s.weapon);
  const WeaponDef& def = weapon_def(single);
  // Summed before rounds2 is cleared; what exceeds the single weapon's magazine is dropped.
  s.rounds = std::min<std::uint32_t>(def.magazine, s.rounds + s.rounds2);
  s.rounds2 = 0;
  s.weapon = single;
  s.reserve = std::min(s.reserve, def.max_reserve);
}

}  // namespace brenvik::game
