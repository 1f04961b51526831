/*
 * Raises heat for offences, lets it decay over time, and derives pursuit, reinforcements and
 * pressure from it. report_offence adds heat unless the offence is cooling down, asking
 * police_sees whether it also sets a reason or starts a pursuit. heat_step advances the timers,
 * pools and decay on the same state, with the peak that add_heat records setting the floor for
 * decay.
 */
#include "brenvik/game/police/heat/heat.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr std::array<OffenceRule, offence_kinds> offence_table{{
    {0.0f, 1.0f},  {0.0f, 1.0f},  {0.0f, 1.0f},  {0.0f, 1.0f}, {0.0f, 1.0f},  {1.0f, 1.0f},
    {0.0f, 1.0f},  {2.0f, 1.0f},  {3.0f, 1.0f},  {2.5f, 0.0f}, {10.0f, 0.5f}, {1.0f, 1.5f},
    {2.5f, 0.0f},  {5.0f, 1.5f},  {10.0f, 0.0f}, {20.0f, 0.0f},
}};

constexpr OffenceKind first_accepted_kind = 8;
constexpr OffenceKind threat_on_foot = 11;
constexpr float officer_sight = 20.0f;
constexpr float max_heat = 100.0f;
constexpr float escalation_time = 20.0f;
constexpr std::uint32_t max_escalation = 3;
constexpr float alarm_step = 0.2f;
constexpr float max_heat_time = 120.0f;
constexpr std::uint32_t max_pool = 4;

// The kind indexes two arrays unchecked, so callers must pass one below offence_kinds. The peak is
// taken after the cap: heat 95 plus 10 leaves both at 100.
void add_heat(Heat& heat, OffenceKind kind) {
  const OffenceRule rule = offence_table[kind];
  heat.heat = core::fmin(heat.heat + rule.heat, max_heat);
  heat.cooldowns[kind] = rule.cooldown;
  heat.peak_heat = core::fmax(heat.peak_heat, heat.heat);
}

// The watcher at `from` with heading h (facing (sin h, cos h)) faces the point.
bool facing(const Vec3& from, float h, const Vec3& point) {
  // The sign of the dot product accepts the whole front half; a point exactly sideways, or at the
  // watcher's own spot, is not faced.
  const float dx = point.x - from.x, dz = point.z - from.z;
  return dx * std::sin(h) + dz * std::cos(h) > 0;
}

// Heat gives a base of 1 to 3, which the zone shifts: at pursuit_heat, zones 1, 2 and 3 want 2, 3
// and 4.
std::uint32_t wanted_level(const Heat& heat, std::uint8_t zone, bool spawn_allowed) {
  if (!spawn_allowed) return 0;
  const std::uint32_t base = heat.heat >= heat.pursuit_heat ? 3 : heat.heat >= heat.low_heat ? 2 : 1;
  switch (zone) {
    case 0: return 0;
    case 1: return std::max<std::uint32_t>(base - 1, 1);
    case 2: return base;
    default: return base + 1;
  }
}

}  // namespace

OffenceRule offence_rule(OffenceKind kind) { return offence_table[kind & 15]; }

bool report_offence(PoliceState& police, OffenceKind kind, CombatState& combat) {
  if (!police.enabled || kind < first_accepted_kind || kind >= offence_kinds) return false;
  // Runs before the cooldown check, so a repeated offence in view can still set its reason and
  // start a pursuit while adding no heat.
  if (police_sees(police, combat.npcs)) {
    police.reasons |= 1u << kind;
    if (police.heat >= police.pursuit_heat) police.pursuit = true;
  }
  if (police.cooldowns[kind] > 0) return false;
  add_heat(police, kind);
  return true;
}

bool police_sees(PoliceState& police, std::span<const ArmedNpc> characters) {
  bool seen = false;
  for (OfficerOnFoot& officer : police.officers) {
    const auto npc = std::find_if(characters.begin(), characters.end(),
                                  [&](const ArmedNpc& n) { return n.id == officer.npc.value; });
    if (npc == characters.end()) continue;
    const bool counts = npc->vitals.health > 0 && !std::holds_alternative<npc_state::Dead>(npc->state) &&
                        !npc->clip_motion &&
                        flat_distance(npc->pos, police.player_pos) < officer_sight &&
                        facing(npc->pos, npc->body.yaw, police.player_pos);
    if (counts) {
      officer.noticed = true;
      seen = true;
    }
  }
  // Units are asked even when an officer already saw the player, because the loop also alerts them
  // and can start the pursuit.
  seen = seen || police.seen_by_others;
  if (!police.units.empty() && !police.player_hidden)
    for (PoliceUnit& unit : police.units) {
      if (unit.gang || !unit.sees) continue;
      unit.alerted = true;
      if (police.heat >= police.pursuit_heat) police.pursuit = true;
      seen = seen || unit.perceives;
    }
  return seen;
}

float heat_step(Heat& heat, float dt, const Suspect& suspect, bool seen, std::uint8_t presence, std::uint8_t zone,
                bool spawn_allowed, std::uint32_t gang_wanted) {
  heat.crossed_80 = false;

  // Each stretch of more than 20 seconds above pursuit_heat adds one escalation, up to 3; falling
  // back restarts the timer but keeps the level.
  if (heat.heat > heat.pursuit_heat) {
    heat.escalate_time += dt;
    if (heat.escalate_time > escalation_time && heat.escalation < max_escalation) {
      heat.escalate_time = 0;
      ++heat.escalation;
    }
  } else {
    heat.escalate_time = 0;
  }

  bool any_alarm = false;
  for (float& alarm : heat.alarms) {
    // A step takes at most 0.2 off, so one long frame cannot use up an alarm of 2.0.
    alarm -= core::fmin(dt, alarm_step);
    any_alarm = any_alarm || alarm > 0;
  }

  heat.heat_time = heat.heat >= heat.low_heat ? core::fmin(heat.heat_time + dt, max_heat_time)
                                              : core::fmax(heat.heat_time - dt, 0.0f);

  if (suspect.hidden)
    heat.car_tier = 1;
  else if (heat.heat_time < 30.0f)
    heat.car_tier = 0;
  else if (heat.heat_time < 60.0f)
    heat.car_tier = 2;

  heat.police_pool.wanted = wanted_level(heat, zone, spawn_allowed) + (suspect.police_car ? 1 : 0);
  heat.gang_pool.wanted = gang_wanted;
  pool_step(heat.police_pool, dt, heat.reinforce_delay);
  pool_step(heat.gang_pool, dt, heat.reinforce_delay);

  if (heat.spawn_delay >= 0) heat.spawn_delay -= dt;

  // Applies the rule of report_offence to kind 11, using the sighting passed in by the caller.
  if (!suspect.in_car && suspect.threat) {
    if (seen) {
      heat.reasons |= 1u << threat_on_foot;
      if (heat.heat >= heat.pursuit_heat) heat.pursuit = true;
    }
    if (!(heat.cooldowns[threat_on_foot] > 0)) add_heat(heat, threat_on_foot);
  }

  // Presence 1 and 2 leave the pursuit as it is; other values end it.
  if (presence != 2) heat.pursuit = heat.pursuit && presence == 1;

  heat.alarm_time = any_alarm ? heat.alarm_time + dt : 0.0f;

  for (float& cooldown : heat.cooldowns) cooldown = core::fmax(cooldown - dt, 0.0f);

  // Decay runs at a quarter of its rate during a pursuit or while chased_seen holds. With a peak
  // of 80 and a floor_percent of 25, heat stops falling at 20.
  const float rate = heat.pursuit || heat.chased_seen ? heat.decay * 0.25f : heat.decay;
  const float h = heat.heat - dt * rate;
  heat.heat = h > max_heat ? max_heat : core::fmax(core::fmax(h, heat.peak_heat * heat.floor_percent / 100.0f), 0.0f);

  // True only for the step that reaches 80 from below, so last_heat must be stored after this
  // test.
  heat.crossed_80 = heat.heat >= 80.0f && heat.last_heat < 80.0f;
  heat.last_heat = heat.heat;

  // Alarm time and heat give up to 300 each: half of pressure_time and heat 50 make 150 + 150 =
  // 300.
  heat.pressure = core::fmin(heat.alarm_time / heat.pressure_time, 1.0f) * 300.0f + heat.heat / 100.0f * 300.0f;
  return heat.pressure;
}

// Orders only what is lacking: wanted 3 with one ready and one active queues one entry. A lower
// wanted count cancels nothing already pending.
void pool_step(ReinforcementPool& pool, float dt, float delay) {
  const std::uint32_t want = std::min(pool.wanted, max_pool);
  const std::uint64_t have = std::uint64_t{pool.ready} + pool.pending.size() + pool.active;
  if (want > have)
    pool.pending.insert(pool.pending.end(), static_cast<std::size_t>(want - have), delay);
  else if (pool.pending.empty())
    return;
  for (std::size_t i = 0; i < pool.pending.size();) {
    pool.pending[i] -= dt;
    // After an erase the next entry slides into slot i, so the index advances only when nothing
    // was removed.
    if (pool.pending[i] < 0) {
      pool.pending.erase(pool.pending.begin() + static_cast<std::ptrdiff_t>(i));
      pool.ready = std::min(pool.ready + 1, max_pool);
    } else {
      ++i;
    }
  }
}

}  // namespace brenvik::game
