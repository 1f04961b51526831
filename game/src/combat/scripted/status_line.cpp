/*
 * Builds the one-line DBGNPC text for an NPC and its route. The caller supplies what neither
 * object holds: the body's own parameter, whether the NPC sees and moves, the player's health and
 * the script context. The optional parts are turned into text first, then one format call joins
 * them with the goal text and the plain fields. The NPC and the route are only read.
 */
#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/scripted/holds.hpp"
#include "brenvik/game/combat/scripted/scripted_step.hpp"
#include "brenvik/game/combat/scripted/step_text.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"

namespace brenvik::game {
namespace {

const char* b(bool v) { return v ? "true" : "false"; }

// The Wait, Cover and hold-condition steps at the goal's parameter, holds marked.
std::string goal_text(const ArmedNpc& npc, const Route& route, std::uint32_t pct, const ScriptContext& context) {
  if (!npc.goal) return "none";
  std::string steps;
  for (const RouteStep& s : route.steps) {
    // Steps are tied to the goal by parameter, not by index, so several steps placed at the same t
    // are listed together. The tolerance is one millionth, and the negated test also skips a step
    // whose parameter is NaN.
    if (!(std::abs(s.at - npc.goal->t) < 0.000001f)) continue;
    const bool hold = is_hold_condition(s.step);
    if (!hold && !std::holds_alternative<script_step::Wait>(s.step) && !std::holds_alternative<script_step::Cover>(s.step))
      continue;
    if (!steps.empty()) steps += ", ";
    steps += debug_text(s.step);
    // The hold is evaluated now, against the current NPC and context, so the mark shows the
    // present answer and not the one that led to the goal.
    if (hold) steps += step_holds(npc, route, s.step, s.at, pct, context) ? "=HOLDS" : "=free";
  }
  return fmt::format("{:.3f} {} [{}]", npc.goal->t, debug_text(npc.goal->node), steps);
}

}  // namespace

std::string scripted_status_line(const ArmedNpc& npc, const Route& route, float tn, bool sees, bool moving,
                                 std::uint32_t player_health_pct, const ScriptContext& context) {
  const std::string stop_wait =
      npc.stop_wait ? fmt::format("Some(({}, {}))", npc.stop_wait->step,
                                  core::format_float(npc.stop_wait->seconds, core::FloatForm::debug))
                    : "None";
  std::string hold = "none";
  // The hold is an index into route.steps. One past the end prints as "none" instead of being used
  // for the lookup.
  if (npc.hold && *npc.hold < route.steps.size())
    hold = fmt::format("{:.3f} {}", route.steps[*npc.hold].at, debug_text(route.steps[*npc.hold].step));
  const std::string glide =
      npc.glide ? "Some(" + core::format_float(*npc.glide, core::FloatForm::debug) + ")" : "None";
  // Placeholders and arguments pair up by position, so a new field needs both in the same place.
  return fmt::format(
      "DBGNPC ActorId({}) path 0x{:x} pos ({:.2f}, {:.2f}, {:.2f}) t {:.3f} body_t {:.3f} state {} beh 0x{:x} att {} "
      "alert {:.1f} sees {} target {} gait {} move {} goal {} arrived {} stop_wait {} hold {} held {} blocked {} "
      "glide {} stairs {} hp {}%",
      npc.id, route.id, npc.pos.x, npc.pos.y, npc.pos.z, route.t, tn, debug_text(npc.state), npc.beh,
      static_cast<unsigned>(npc.att), npc.alert_time, b(sees), b(npc.target), npc.gait,
      b(moving), goal_text(npc, route, player_health_pct, context), b(npc.arrived), stop_wait,
      hold, b(npc.held), b(npc.blocked), glide, route.stairs_state, health_percent(npc.vitals));
}

}  // namespace brenvik::game
