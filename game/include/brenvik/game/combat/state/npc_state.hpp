#pragma once
// The state machine of an armed character: which of twelve states it is in, with the timer and
// cover spot some of them carry.

#include <string>
#include <variant>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct CoverSpot {
  Vec3 hide;    // where the NPC crouches
  Vec3 peek;    // where it stands to shoot
  Vec3 normal;  // the wall's outward normal
};

namespace npc_state {
struct Idle {};
struct Alerted {
  float timer = 0;
};
struct Attack {};
struct MoveToCover {
  CoverSpot cover;
  float timer = 0;
};
struct InCover {
  CoverSpot cover;
  bool peeking = false;
  float timer = 0;
};
struct Advance {
  float timer = 0;
};
struct HitReact {
  float timer = 0;
};
struct Hostage {};
struct Surrender {};
struct Arrested {};
struct Flee {
  float timer = 0;
};
struct Dead {};
}  // namespace npc_state

// The variant's index is the state's tag.
using NpcState = std::variant<npc_state::Idle, npc_state::Alerted, npc_state::Attack, npc_state::MoveToCover,
                              npc_state::InCover, npc_state::Advance, npc_state::HitReact, npc_state::Hostage,
                              npc_state::Surrender, npc_state::Arrested, npc_state::Flee, npc_state::Dead>;

// Structural equality with float equality on timers and cover points (so NaN never equals).
bool npc_state_eq(const NpcState& a, const NpcState& b);

// "CoverSpot { hide: Vec3(..), peek: .., normal: .. }"; "Alerted { timer: 0.2 }"; "Idle".
std::string debug_text(const CoverSpot& cover);
std::string debug_text(const NpcState& state);

}  // namespace brenvik::game
