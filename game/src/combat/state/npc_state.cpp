/*
 * Compares NPC states by value and writes them out as text. Both jobs go through the variant:
 * npc_state_eq matches the alternative first and then its fields, while debug_text visits it with
 * one overload per state. The text follows a fixed pattern of a name with its fields in braces,
 * and states written without fields give the bare name.
 */
#include "brenvik/game/combat/state/npc_state.hpp"

#include "brenvik/core/text.hpp"

namespace brenvik::game {
namespace {

// Exact float comparison: a NaN coordinate makes a point unequal even to itself, while 0 and -0
// are equal.
bool same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool same(const CoverSpot& a, const CoverSpot& b) {
  return same(a.hide, b.hide) && same(a.peek, b.peek) && same(a.normal, b.normal);
}

// The shared form for states whose text holds just a timer: the name, then the timer in braces.
std::string timer_record(const char* name, float timer) {
  return std::string(name) + " { timer: " + core::format_float(timer) + " }";
}

}  // namespace

bool npc_state_eq(const NpcState& a, const NpcState& b) {
  // Equal indices guarantee that the std::get calls below find the same alternative in b and
  // cannot throw.
  if (a.index() != b.index()) return false;
  using namespace npc_state;
  if (const auto* x = std::get_if<Alerted>(&a)) return x->timer == std::get<Alerted>(b).timer;
  if (const auto* x = std::get_if<Advance>(&a)) return x->timer == std::get<Advance>(b).timer;
  if (const auto* x = std::get_if<HitReact>(&a)) return x->timer == std::get<HitReact>(b).timer;
  if (const auto* x = std::get_if<Flee>(&a)) return x->timer == std::get<Flee>(b).timer;
  if (const auto* x = std::get_if<MoveToCover>(&a)) {
    const auto& y = std::get<MoveToCover>(b);
    return x->timer == y.timer && same(x->cover, y.cover);
  }
  if (const auto* x = std::get_if<InCover>(&a)) {
    const auto& y = std::get<InCover>(b);
    return x->peeking == y.peeking && x->timer == y.timer && same(x->cover, y.cover);
  }
  // Reached by states without a branch above, which are equal once the alternative matches. A new
  // state with fields needs its own branch, or differing values would pass as equal here.
  return true;
}

std::string debug_text(const CoverSpot& cover) {
  return "CoverSpot { hide: " + debug_text(cover.hide) + ", peek: " + debug_text(cover.peek) +
         ", normal: " + debug_text(cover.normal) + " }";
}

std::string debug_text(const NpcState& state) {
  // std::visit needs an overload for each alternative, so a state added to the variant without one
  // fails to compile here, unlike in npc_state_eq.
  struct Visit {
    std::string operator()(const npc_state::Idle&) const { return "Idle"; }
    std::string operator()(const npc_state::Alerted& s) const { return timer_record("Alerted", s.timer); }
    std::string operator()(const npc_state::Attack&) const { return "Attack"; }
    std::string operator()(const npc_state::MoveToCover& s) const {
      return "MoveToCover { cover: " + debug_text(s.cover) + ", timer: " + core::format_float(s.timer) + " }";
    }
    std::string operator()(const npc_state::InCover& s) const {
      return "InCover { cover: " + debug_text(s.cover) + ", peeking: " + (s.peeking ? "true" : "false") +
             ", timer: " + core::format_float(s.timer) + " }";
    }
    std::string operator()(const npc_state::Advance& s) const { return timer_record("Advance", s.timer); }
    std::string operator()(const npc_state::HitReact& s) const { return timer_record("HitReact", s.timer); }
    std::string operator()(const npc_state::Hostage&) const { return "Hostage"; }
    std::string operator()(const npc_state::Surrender&) const { return "Surrender"; }
    std::string operator()(const npc_state::Arrested&) const { return "Arrested"; }
    std::string operator()(const npc_state::Flee& s) const { return timer_record("Flee", s.timer); }
    std::string operator()(const npc_state::Dead&) const { return "Dead"; }
  };
  return std::visit(Visit{}, state);
}

}  // namespace brenvik::game
