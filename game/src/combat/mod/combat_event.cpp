/*
 * Moves the point held in a combat event when the frame's origin moves by offset. The kind decides
 * whether the event moves at all, then the payload type decides which point is shifted; other
 * payload types stay unchanged.
 */
#include "brenvik/game/combat/mod/combat_event.hpp"

namespace brenvik::game {
namespace {

void shift(Vec3& p, const Vec3& offset) { p = {p.x - offset.x, p.y - offset.y, p.z - offset.z}; }

}  // namespace

bool combat_event_moves_with_frame(std::uint32_t kind) {
  // A kind left out of this list keeps its point in the old frame, even if its payload holds one.
  switch (kind) {
    case 0: case 1: case 2: case 8: case 9: case 10: case 20: case 25: case 26: case 27:
      return true;
    default:
      return false;
  }
}

void shift_combat_event(CombatEvent& event, const Vec3& offset) {
  if (!combat_event_moves_with_frame(event.kind)) return;
  if (auto* e = std::get_if<BodyHitEvent>(&event.payload)) shift(e->point, offset);
  else if (auto* s = std::get_if<ShotEvent>(&event.payload)) shift(s->origin, offset);
  else if (auto* w = std::get_if<WorldImpactEvent>(&event.payload)) shift(w->point, offset);
  else if (auto* h = std::get_if<HitEvent>(&event.payload)) shift(h->point, offset);
  else if (auto* p = std::get_if<PointEvent>(&event.payload)) shift(p->point, offset);
}

}  // namespace brenvik::game
