/*
 * Picks where on its route an NPC heads next and stores it in npc.goal as a cover, a junction or a
 * plain point. choose_goal maps the behaviour code to a way of choosing and a direction, nearer to
 * or farther from the threat, and runs the matching search over the covers from cover_candidates
 * and the open junctions. Some choices then pass through stops_on_the_way, which can swap the goal
 * for an earlier cover where should_stop asks for a halt. Some behaviours also rewrite npc.beh
 * when they cannot be met, so the code can differ on the next call.
 */
#include "brenvik/game/combat/scripted/goal.hpp"

#include <cmath>

#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/angles.hpp"
#include "brenvik/game/combat/scripted/holds.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float pi = 3.14159265f;

enum class Choice { cover_search, random_point, nearest_cover, cover_no_stops, exit, end, higher_tier };

struct Behaviour {
  Choice choice;
  bool towards;
};

Behaviour behaviour_of(std::uint8_t code) {
  switch (code) {
    case 0: case 2: case 9: case 10: case 26: case 29: return {Choice::cover_search, true};
    case 1: case 3: case 11: case 12: case 27: case 30: return {Choice::cover_search, false};
    case 5: case 8: case 15: case 17: case 20: case 24: case 25: return {Choice::random_point, false};
    case 7: case 23: return {Choice::nearest_cover, true};
    case 13: return {Choice::cover_no_stops, true};
    case 14: return {Choice::cover_no_stops, false};
    case 16: return {Choice::exit, true};
    case 28: return {Choice::end, true};
    case 31: return {Choice::higher_tier, true};
    default: return {Choice::random_point, true};  // group K and every code above 31
  }
}

bool skips_junctions(std::uint8_t code) { return code == 18 || code == 25 || code == 26 || code == 27; }

// An unranked route counts as 127, so it loses to a ranked one when moving toward the threat and
// wins when moving away.
int level_of(const Route& r) { return r.level == 255 ? 127 : r.level; }

bool closed(const Route& r) { return (r.flags & 1) != 0; }

// The target route of a usable link when it is open and has room, else null.
const Route* open_target(const RouteJunction& link, const ScriptContext& context) {
  if (link.usable != 1) return nullptr;
  const Route* target = context_route(context, link.route_id);
  if (!target || closed(*target) || !route_has_room(context, *target)) return nullptr;
  return target;
}

// Nearer (towards) or farther (away) than the other squared distance.
bool better(float d, float than, bool towards) { return towards ? d < than : d > than; }

void set_goal(ArmedNpc& npc, RouteNode node, float t) { npc.goal = RouteGoal{node, t}; }

void random_point(ArmedNpc& npc, const Route& route, const Vec3& threat, const ScriptContext& context,
                  core::XorShift64Star& rng, bool towards) {
  const float s = route.t;
  const Vec3 here = route_offset_point(route, s);
  const float here_d = distance_squared(here, threat);
  // The first call makes the current position the goal and draws no random number. Later calls try
  // one random point each and take it only if it beats the current position, so a rejected draw
  // leaves the old goal in place.
  if (!npc.goal) {
    set_goal(npc, route_node::Point{}, s);
  } else {
    const float u = rng.uniform();
    if (better(distance_squared(route_offset_point(route, u), threat), here_d, towards)) set_goal(npc, route_node::Point{}, u);
  }
  if (skips_junctions(npc.beh)) return;
  // Junctions are compared with the NPC's present position, not with the point chosen above, so a
  // suitable junction replaces that point.
  int best_level = level_of(route);
  float best_d = here_d;
  for (std::size_t i = 0; i < route.junctions.size(); ++i) {
    const RouteJunction& link = route.junctions[i];
    const Route* target = open_target(link, context);
    if (!target) continue;
    const int b = level_of(*target);
    if (towards ? b > best_level : b < best_level) continue;
    const float d = distance_squared(route_offset_point(*target, link.target_t), threat);
    // Level comes before distance. Moving toward the threat from level 3, a link to level 2 wins
    // even if it ends farther away, while one to level 3 must end nearer.
    const bool strictly = towards ? b < best_level : b > best_level;
    if (!strictly && !better(d, best_d, towards)) continue;
    // The goal uses the junction's parameter on this route; target_t belongs to the other route
    // and served only to measure the distance.
    set_goal(npc, route_node::Junction{i}, link.t);
    best_level = b;
    best_d = d;
  }
}

// Returns false when no goal was found.
bool cover_search(ArmedNpc& npc, const Route& route, const Vec3& threat, const ScriptContext& context,
                  const std::vector<CoverCandidate>& own, bool towards) {
  std::optional<CoverCandidate> best;
  float best_d = 0;
  for (const CoverCandidate& c : own) {
    const float d = distance_squared(route_offset_point(route, c.at), threat);
    // On equal distances the later cover wins, in both directions.
    if (!best || (towards ? d <= best_d : d >= best_d)) {
      best = c;
      best_d = d;
    }
  }
  std::optional<std::size_t> junction;
  // Codes 26 and 27 stay on the present route and look at its own covers only.
  if (npc.beh != 26 && npc.beh != 27) {
    const int a = level_of(route);
    for (std::size_t i = 0; i < route.junctions.size(); ++i) {
      const RouteJunction& link = route.junctions[i];
      const Route* target = open_target(link, context);
      if (!target) continue;
      const int b = level_of(*target);
      if (towards ? b > a : b < a) continue;
      const bool strictly = towards ? b < a : b > a;
      for (const CoverCandidate& c : cover_candidates(npc, *target, threat, context)) {
        const float d = distance_squared(route_offset_point(*target, c.at), threat);
        // A cover on a strictly better level replaces the best so far whatever its distance; on
        // the same level it must win by distance.
        if (strictly || !best || better(d, best_d, towards)) {
          best = c;
          best_d = d;
          junction = i;
        }
      }
    }
  }
  // The goal is the junction and not the cover behind it, because that cover's step index is valid
  // only on the other route.
  if (junction) {
    set_goal(npc, route_node::Junction{*junction}, route.junctions[*junction].t);
    return true;
  }
  if (best) {
    set_goal(npc, route_node::Cover{best->step}, best->at);
    return true;
  }
  return false;
}

void nearest_cover(ArmedNpc& npc, const Route& route, const std::vector<CoverCandidate>& own) {
  // A cover goal that is still a candidate is kept, so the NPC does not switch covers while moving
  // between two at a similar distance.
  if (npc.goal)
    if (const auto* c = std::get_if<route_node::Cover>(&npc.goal->node))
      for (const CoverCandidate& k : own)
        if (k.step == c->step) return;
  // Without any candidate the NPC is told to stay at its present place on the route.
  if (own.empty()) {
    set_goal(npc, route_node::Point{}, route.t);
    return;
  }
  const CoverCandidate* best = &own.front();
  for (const CoverCandidate& k : own)
    if (std::abs(k.at - route.t) < std::abs(best->at - route.t)) best = &k;
  set_goal(npc, route_node::Cover{best->step}, best->at);
}

void stops_on_the_way(ArmedNpc& npc, const Route& route, const std::vector<CoverCandidate>& own,
                      std::uint32_t player_health_pct, const ScriptContext& context) {
  if (!npc.goal) return;
  const float s = route.t, g = npc.goal->t;
  const CoverCandidate* best = nullptr;
  for (const CoverCandidate& c : own) {
    // The present position counts and the goal does not: from 0.2 to 0.6, a cover at 0.2 qualifies
    // and one at 0.6 does not. When both are equal nothing lies between.
    const bool between = s < g ? (c.at >= s && c.at < g) : (c.at <= s && c.at > g);
    if (!between || !should_stop(npc, route, c.step, c.at, player_health_pct, context)) continue;
    // Of the covers that ask for a stop, the first one on the way is taken.
    if (!best || std::abs(c.at - s) < std::abs(best->at - s)) best = &c;
  }
  if (best) set_goal(npc, route_node::Cover{best->step}, best->at);
}

}  // namespace

std::vector<CoverCandidate> cover_candidates(const ArmedNpc& npc, const Route& route, const Vec3& threat,
                                             const ScriptContext& context) {
  std::vector<CoverCandidate> out;
  const bool far = std::hypot(npc.pos.x - threat.x, npc.pos.z - threat.z) > 4.0f;
  for (std::size_t i = 0; i < route.steps.size(); ++i) {
    const auto* cover = std::get_if<script_step::Cover>(&route.steps[i].step);
    if (!cover || cover_taken(context, npc.id, route.id, i)) continue;
    const float at = route.steps[i].at;
    // A cover with a facing is usable only by an armed NPC more than 4 units from the threat, and
    // only if the threat lies within 30 degrees of that facing. A cover without one skips these
    // tests.
    if (cover->facing) {
      if (!npc.weapon || !far) continue;
      const Vec3 p = route_offset_point(route, at);
      // The facing angle becomes the vector (sin, cos), so an angle of 0 faces along +z.
      const float angle =
          flat_angle(std::sin(*cover->facing), std::cos(*cover->facing), threat.x - p.x, threat.z - p.z);
      if (!(angle <= pi / 6)) continue;
    }
    out.push_back({i, at});
  }
  return out;
}

std::optional<std::size_t> tier_junction(const Route& route, const ScriptContext& context, bool up) {
  std::optional<std::size_t> best;
  int best_tier = 0;
  std::int64_t best_free = 0;
  for (std::size_t i = 0; i < route.junctions.size(); ++i) {
    const Route* target = open_target(route.junctions[i], context);
    if (!target) continue;
    const int tier = target->tier;
    // Only tiers strictly above or below the present one qualify, so a link to the same tier is
    // never chosen.
    if (up ? tier <= route.tier : tier >= route.tier) continue;
    const std::int64_t free =
        std::int64_t(target->capacity) - static_cast<std::int64_t>(route_count(context, target->id));
    // The most extreme tier wins: going up from 1, tier 3 beats tier 2. Within a tier, the route
    // with fewer free places wins, which fills routes already in use first.
    const bool wins = !best || (up ? tier > best_tier : tier < best_tier) || (tier == best_tier && free < best_free);
    if (wins) {
      best = i;
      best_tier = tier;
      best_free = free;
    }
  }
  return best;
}

bool should_stop(const ArmedNpc& npc, const Route& route, std::size_t cover, float at, std::uint32_t player_health_pct,
                 const ScriptContext& context) {
  // The behaviour code can demand a stop by itself; when its condition fails, the wait and the
  // hold steps below are still tested.
  switch (npc.beh) {
    case 2: case 3: case 6: case 8:
      if (npc.weapon && npc.weapon->rounds > 0) return true;
      break;
    case 9: case 21:
      if (npc.alert_time >= 30.0f) return true;
      break;
    case 10: case 11: case 15: case 22:
      if (npc.targeted_time > 0) return true;
      break;
    case 12: case 17:
      if (npc.targeted_time <= 0) return true;
      break;
    case 19: case 20: case 29: case 30:
      if (squad_holds(npc, route, context.mates)) return true;
      break;
    default:
      break;
  }
  // A wait that has begun at this cover keeps the NPC there until its seconds run out.
  if (npc.stop_wait && npc.stop_wait->step == cover && npc.stop_wait->seconds > 0) return true;
  // Hold conditions belong to a cover by position: a step counts when its parameter matches the
  // cover's to within a millionth.
  for (const RouteStep& s : route.steps)
    if (std::abs(s.at - at) < 0.000001f && is_hold_condition(s.step) &&
        step_holds(npc, route, s.step, s.at, player_health_pct, context))
      return true;
  return false;
}

void choose_goal(ArmedNpc& npc, const Route& route, const Vec3& threat, std::uint32_t player_health_pct,
                 const ScriptContext& context, core::XorShift64Star& rng) {
  const std::vector<CoverCandidate> own = cover_candidates(npc, route, threat, context);
  Behaviour b = behaviour_of(npc.beh);
  switch (b.choice) {
    case Choice::cover_search:
    case Choice::cover_no_stops:
      // Covers beyond a junction are searched only if this route has a candidate of its own;
      // otherwise the choice falls back to a random point.
      if (!own.empty()) {
        if (!cover_search(npc, route, threat, context, own, b.towards)) return;
        if (b.choice == Choice::cover_no_stops) return;
        break;
      }
      random_point(npc, route, threat, context, rng, b.towards);
      break;
    case Choice::random_point:
      random_point(npc, route, threat, context, rng, b.towards);
      break;
    case Choice::nearest_cover:
      nearest_cover(npc, route, own);
      return;
    case Choice::exit:
      // The change to 31 stays on the NPC, so later calls look for a higher tier directly. The
      // recursion goes one level deep, since 31 does not lead back here.
      if (npc.blocked) {
        npc.beh = 31;
        choose_goal(npc, route, threat, player_health_pct, context, rng);
        return;
      }
      // The first exit or hand-over step wins, then a junction to a lower tier; if neither exists,
      // an existing goal is kept.
      for (const RouteStep& s : route.steps)
        if (std::holds_alternative<script_step::Exit>(s.step) || std::holds_alternative<script_step::Handover>(s.step)) {
          set_goal(npc, route_node::Point{}, s.at);
          return;
        }
      if (auto j = tier_junction(route, context, false)) {
        set_goal(npc, route_node::Junction{*j}, route.junctions[*j].t);
        return;
      }
      if (!npc.goal) set_goal(npc, route_node::Point{}, route.t);
      return;
    case Choice::end:
      for (std::size_t i = 0; i < route.junctions.size(); ++i)
        if (route.junctions[i].t >= 1.0f) {
          set_goal(npc, route_node::Junction{i}, 1.0f);
          return;
        }
      set_goal(npc, route_node::Point{}, 1.0f);
      return;
    case Choice::higher_tier:
      if (auto j = tier_junction(route, context, true)) {
        set_goal(npc, route_node::Junction{*j}, route.junctions[*j].t);
        return;
      }
      // With no higher tier open, the NPC changes to code 7 and seeks the nearest cover from now
      // on.
      npc.beh = 7;
      nearest_cover(npc, route, own);
      return;
  }
  stops_on_the_way(npc, route, own, player_health_pct, context);
}

}  // namespace brenvik::game
