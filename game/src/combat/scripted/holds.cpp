/*
 * Decides whether an NPC has to wait at a point of its route. step_holds evaluates one script step
 * against the NPC, the player and the other characters, and hands the two squad-related kinds to
 * squad_holds and path_mate_holds. Those compare progress, counted in covers passed, so that
 * characters on different routes can be put in order. All of it only reads its inputs; true means
 * keep waiting.
 */
#include "brenvik/game/combat/scripted/holds.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// The health percentage taken to the nearest whole number (NaN as 0).
std::uint32_t rounded_health(const Vitals& v) {
  return core::round_saturate<std::uint32_t>(core::fclamp(v.health / v.max_health, 0.0f, 1.0f) * 100.0f + 0.0001f);
}

bool path_mate_holds(const ArmedNpc& npc, const Route& route, std::uint32_t group, std::span<const ScriptMate> mates) {
  const ScriptMate* mate = nullptr;
  // Only the first other mate on a route of this group is considered.
  for (const ScriptMate& m : mates)
    if (m.id != npc.id && m.route_group == group) {
      mate = &m;
      break;
    }
  if (!mate) return false;
  const std::uint64_t s = route_progress(route), p = mate->progress;
  const float d = route.dir, e = mate->direction;
  const std::uint8_t k = npc.squad_rank, j = mate->squad_rank;
  if (mate->moving) return true;
  // When the two go in different directions, progress cannot be compared, and the one with the
  // lower rank waits.
  if (!(e == d)) return k < j;
  // The NPC waits for a mate behind it. Going forward with own progress 3 and the mate at 2, it
  // holds; going backward, a higher count is the one behind.
  if ((d > 0 && p < s) || (d < 0 && s < p)) return true;
  // At equal progress the lower rank goes first, so the two cannot both wait for each other.
  return j < k && p == s;
}

}  // namespace

bool is_hold_condition(const ScriptStep& step) {
  const std::size_t i = step.index();
  // The range relies on the order of the alternatives in ScriptStep, so inserting or moving one
  // there means changing these bounds.
  return i >= 7 && i <= 19;
}

std::uint64_t route_progress(const Route& route) {
  std::uint64_t n = 0;
  // Counts covers from the start of the route up to and including route.t, whatever the direction
  // of travel.
  for (const RouteStep& s : route.steps)
    if (std::holds_alternative<script_step::Cover>(s.step) && s.at <= route.t) ++n;
  return n;
}

bool squad_holds(const ArmedNpc& npc, const Route& route, std::span<const ScriptMate> mates) {
  const bool has_steps = !route.steps.empty();
  const std::uint64_t s = has_steps ? route_progress(route) : 0;
  const float d = route.dir;
  const std::uint8_t k = npc.squad_rank;
  for (const ScriptMate& m : mates) {
    if (m.id == npc.id || m.squad != npc.squad) continue;
    if (m.moving) return true;
    // The first mate with a different direction settles the answer by rank, and later mates are
    // not looked at.
    if (!(m.direction == d)) return k < m.squad_rank;
    if (has_steps) {
      if (d > 0) {
        // One mate that is behind, or level with a lower rank, is enough to hold.
        if (m.progress < s || (m.progress == s && m.squad_rank < k)) return true;
      } else if ((d < 0 && s < m.progress) || (m.progress == s && m.squad_rank < k)) {
        return true;
      }
    } else if (d < 0) {
      // Without steps the own progress is taken as 0, so when going backward a mate with any
      // progress is behind.
      if (m.progress != 0 || m.squad_rank < k) return true;
    } else if (m.squad_rank < k && m.progress == 0) {
      return true;
    }
  }
  return false;
}

bool step_holds(const ArmedNpc& npc, const Route& route, const ScriptStep& step, float at,
                std::uint32_t player_health_pct, const ScriptContext& context) {
  namespace ss = script_step;
  // Distances are measured from the centre line, without the NPC's lane offset.
  const Vec3 p = route_point_at(route, at);
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ss::HoldWhilePlayerFar>) {
          return distance(context.player, p) > v.distance;
        } else if constexpr (std::is_same_v<T, ss::HoldUntilSet>) {
          // A missing or empty set of flags means the number has not been raised, so the hold
          // stays.
          return !context.raised_flags || context.raised_flags->empty() || !context.raised_flags->contains(v.number);
        } else if constexpr (std::is_same_v<T, ss::HoldWhileAlerted>) {
          return npc.alert_time > 0;
        } else if constexpr (std::is_same_v<T, ss::HoldWhileCalm>) {
          return npc.alert_time <= 0;
        } else if constexpr (std::is_same_v<T, ss::HoldWhileHealthy>) {
          return static_cast<float>(rounded_health(npc.vitals)) >= v.percent;
        } else if constexpr (std::is_same_v<T, ss::HoldForPathMate>) {
          return path_mate_holds(npc, route, v.group, context.mates);
        } else if constexpr (std::is_same_v<T, ss::HoldWhileRecentlyAlerted>) {
          // alert_time is read as counting down from 30. With 5 seconds the hold lasts while
          // alert_time is above 25.
          return v.seconds > 30.0f - npc.alert_time;
        } else if constexpr (std::is_same_v<T, ss::HoldForSquad>) {
          return squad_holds(npc, route, context.mates);
        } else if constexpr (std::is_same_v<T, ss::HoldWhileUntargeted>) {
          return npc.targeted_time <= 0;
        } else if constexpr (std::is_same_v<T, ss::HoldWhileTargeted>) {
          return npc.targeted_time > 0;
        } else if constexpr (std::is_same_v<T, ss::HoldWhileTargetHealthy>) {
          return npc.target && static_cast<float>(player_health_pct) >= v.percent;
        } else if constexpr (std::is_same_v<T, ss::HoldWhilePathClear>) {
          // Mates on the same route count here, while the next case tests other characters on
          // whatever route. In both, the NPC holds while the radius is clear and goes on once
          // someone is inside.
          for (const ScriptMate& m : context.mates)
            if (m.id != npc.id && m.route_id == route.id && distance(m.position, p) < v.radius) return false;
          return true;
        } else if constexpr (std::is_same_v<T, ss::HoldWhileClear>) {
          for (const PlacedNpc& o : context.others)
            if (o.id != npc.id && distance(o.position, p) < v.radius) return false;
          return true;
        } else {
          // Steps that are not hold conditions do not hold.
          return false;
        }
      },
      step);
}

}  // namespace brenvik::game
