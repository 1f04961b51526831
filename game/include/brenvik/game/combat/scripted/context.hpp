#pragma once
// What the combat step hands to every scripted NPC, built once before any NPC moves: the shared
// routes, how many NPCs follow each route, the covers others have chosen, the scripted NPCs as
// mates, every NPC's position, the corpses and the player's position.

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "brenvik/game/combat/state/records.hpp"

namespace brenvik::game {

struct ScriptMate {
  std::uint64_t progress = 0;  // Cover steps of its route at or before the route's t
  std::uint32_t id = 0;
  float direction = 1;
  std::uint32_t route_id = 0;
  float lane_offset = 0;
  std::uint32_t route_group = 0;
  Vec3 position{};
  std::uint8_t squad = 0, squad_rank = 0;
  bool moving = false;  // gait not 0
};

struct RouteOccupancy {
  std::uint32_t route_id = 0;
  std::uint64_t count = 0;
};

// A cover step that a scripted NPC has chosen as its goal; the NPC's own entry is never read
// for itself (the readers compare `npc` with their own id).
struct TakenCover {
  std::uint32_t npc = 0;
  std::uint32_t route_id = 0;
  std::size_t step = 0;
};

struct PlacedNpc {
  std::uint32_t id = 0;
  Vec3 position{};
};

struct ScriptContext {
  std::span<const Route> routes;
  std::vector<RouteOccupancy> occupancy;
  std::vector<TakenCover> taken_covers;
  std::vector<ScriptMate> mates;
  const std::unordered_set<std::uint32_t>* raised_flags = nullptr;
  std::vector<PlacedNpc> others;
  std::vector<Vec3> corpses;
  Vec3 player{};
};

// The first route of the context with this id that can be walked, or null.
const Route* context_route(const ScriptContext& context, std::uint32_t id);
// How many alive scripted NPCs follow the route (0 when it is not listed).
std::uint64_t route_count(const ScriptContext& context, std::uint32_t route_id);
// There is room on the route: its count below its capacity.
bool route_has_room(const ScriptContext& context, const Route& route);
// Whether `npc` (by id) sees the cover step taken by another NPC.
bool cover_taken(const ScriptContext& context, std::uint32_t npc, std::uint32_t route_id, std::size_t step);

}  // namespace brenvik::game
