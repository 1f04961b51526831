/*
 * Answers questions about routes, their occupancy and claimed covers by scanning the lists in the
 * ScriptContext, without changing them.
 */
#include "brenvik/game/combat/scripted/context.hpp"

#include "brenvik/game/combat/scripted/route_check.hpp"

namespace brenvik::game {

const Route* context_route(const ScriptContext& context, std::uint32_t id) {
  // The first route with the id decides: if it is not walkable the result is null, and no later
  // match is tried.
  for (const Route& r : context.routes)
    if (r.id == id) return route_walkable(r) ? &r : nullptr;
  return nullptr;
}

std::uint64_t route_count(const ScriptContext& context, std::uint32_t route_id) {
  for (const RouteOccupancy& o : context.occupancy)
    if (o.route_id == route_id) return o.count;
  return 0;
}

bool route_has_room(const ScriptContext& context, const Route& route) {
  return route_count(context, route.id) < route.capacity;
}

bool cover_taken(const ScriptContext& context, std::uint32_t npc, std::uint32_t route_id, std::size_t step) {
  // The NPC's own claim does not count, so it can keep its cover.
  for (const TakenCover& c : context.taken_covers)
    if (c.npc != npc && c.route_id == route_id && c.step == step) return true;
  return false;
}

}  // namespace brenvik::game
