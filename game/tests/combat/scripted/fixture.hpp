#pragma once
// Scripted characters on hand-made routes, and the context the combat step would hand them.

#include <vector>

#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/scripted/context.hpp"
#include "brenvik/game/combat/scripted/route_check.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"

namespace brenvik::game::scripted_fixture {

// A straight route of `length` metres along +x from the origin, in `n` segments.
inline Route straight_route(std::uint32_t id, float length, std::vector<RouteStep> steps = {}, int n = 1) {
  std::vector<Vec3> points;
  for (int i = 0; i <= n; ++i) points.push_back({length * static_cast<float>(i) / static_cast<float>(n), 0, 0});
  return make_route(id, std::move(points), std::move(steps));
}

// A scripted NPC standing at `at`, facing +x, calm at rest, with a pistol unless unarmed.
inline ArmedNpc scripted_npc(std::uint32_t id, const Route& route, Vec3 at = {}, bool armed = true) {
  NpcSpawnRequest r;
  r.position = at;
  r.heading = 1.5707964f;
  if (armed) r.weapon = WeaponState{.rounds = 19, .reserve = 38, .weapon = weapon::pistol};
  ArmedNpc npc = new_armed_npc(id, r);
  npc.script = route;
  npc.att = Attitude::Alert;
  npc.facing = 3.14159265f - 1.5707964f;
  return npc;
}

// The context of the combat step for these NPCs (all alive and scripted) and the routes.
inline ScriptContext context_for(const std::vector<ArmedNpc>& npcs, const std::vector<Route>& routes,
                                 Vec3 player = {100, 0, 100}) {
  ScriptContext c;
  c.routes = routes;
  c.player = player;
  for (const ArmedNpc& n : npcs) {
    c.others.push_back({n.id, n.pos});
    if (!n.script) continue;
    const Route& r = *n.script;
    ScriptMate m;
    for (const RouteStep& s : r.steps)
      if (std::holds_alternative<script_step::Cover>(s.step) && s.at <= r.t) ++m.progress;
    m.id = n.id;
    m.direction = r.dir;
    m.route_id = r.id;
    m.lane_offset = r.offset;
    m.route_group = r.group;
    m.position = n.pos;
    m.squad = n.squad;
    m.squad_rank = n.squad_rank;
    m.moving = n.gait != 0;
    c.mates.push_back(m);
    bool counted = false;
    for (RouteOccupancy& o : c.occupancy)
      if (o.route_id == r.id) {
        ++o.count;
        counted = true;
      }
    if (!counted) c.occupancy.push_back({r.id, 1});
  }
  return c;
}

// A target standing at `at` facing -x (toward the origin), alive.
inline TargetView target_at(Vec3 at) {
  TargetView v;
  v.position = at;
  v.sight_point = {at.x, at.y + 1.7f, at.z};
  v.aim_point = {at.x, at.y + 1.2f, at.z};
  v.heading = -1.5707964f;
  v.present = v.vulnerable = v.facing_known = true;
  return v;
}

}  // namespace brenvik::game::scripted_fixture
