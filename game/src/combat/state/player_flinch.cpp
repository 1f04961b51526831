/*
 * Picks the player's flinch when hit and empties the hand of a pickup. The hit direction relative
 * to the heading and the hit height select a kind, a recent flinch steers the choice away from
 * repeating itself, and clip_for turns the kind into a clip number. The kind is stored in the
 * player's state, where the next hit reads it back.
 */
#include <algorithm>
#include <cmath>

#include "brenvik/game/combat/state/state_rules.hpp"

namespace brenvik::game {
namespace {

constexpr float deg = 3.14159265f / 180.0f;

// High kinds cycle 2, 3, 1, 6 and back to 2, while low kinds swap 4 and 5, so a replaced kind
// stays in its height group.
std::uint8_t successor(std::uint8_t kind) {
  switch (kind) {
    case 0: return 2;
    case 1: return 6;
    case 2: return 3;
    case 3: return 1;
    case 4: return 5;
    case 5: return 4;
    default: return 2;
  }
}

std::uint8_t side_kind(bool right, bool high, bool fresh, std::uint8_t previous) {
  if (right && high) return fresh && previous == 2 ? 3 : 2;
  if (right) return fresh && previous == 4 ? 5 : 4;
  if (high) return fresh && previous == 3 ? 1 : 3;
  return fresh && previous == 5 ? 4 : 5;
}

// Flag 0 overrides everything, then hits from more than 90 degrees off the heading share one clip;
// the kind matters just for the rest.
std::uint32_t clip_for(const PlayerView& p, float v, std::uint8_t kind, bool second) {
  if (p.flags[0] != 0) return 735;
  if (v > 90 * deg) return 710;
  switch (kind) {
    case 2: return second ? 724 : 720;
    case 3: return second ? 730 : 726;
    case 4: return 722;
    case 5: return 728;
    case 6: return 732;
    default: return 712;
  }
}

}  // namespace

void player_hit_reaction(CombatState& state, float y, float dx, float dz) {
  PlayerView& p = state.player;
  const float h = p.heading;
  const float length = std::hypot(dx, dz);
  Vec3 f{std::sin(h), 0, std::cos(h)};
  // The reaction faces against the hit direction; a zero or non-finite direction keeps the
  // heading, as if struck from the front.
  if (std::isfinite(length) && length > 1e-6f) f = {-dx / length, 0, -dz / length};
  // Signed angle from the heading to where the hit came from. With heading 0 and dx = -1, f is (1,
  // 0, 0) and o is +90 degrees, the right side.
  const float o = std::atan2(std::cos(h) * f.x - std::sin(h) * f.z, std::sin(h) * f.x + std::cos(h) * f.z);
  const float v = std::abs(o);
  const bool high = y >= p.position.y + 1.23f;
  const bool fresh = p.flinch.playing && p.flinch.time < 0.5f;
  const std::uint8_t previous = p.flinch_kind;

  std::uint8_t kind;
  if (v > 45 * deg && v < 135 * deg) {
    kind = side_kind(o > 0, high, fresh, previous);
  } else {
    static constexpr std::uint8_t high_kinds[4] = {2, 3, 1, 6};
    static constexpr std::uint8_t low_kinds[2] = {4, 5};
    kind = high ? high_kinds[state.rng.below(4)] : low_kinds[state.rng.below(2)];
    if (fresh && kind == previous) kind = successor(previous);
  }
  // Rolled for each hit, even when the clip has no second variant, so the clip choice does not
  // change how many numbers are drawn.
  const bool second = state.rng.below(2) == 1;

  p.flinch_kind = kind;
  p.flinch = {true, clip_for(p, v, kind, second), 0};
  // In phase 0 the pickup is still listed in the world and goes too, unless pinned; the hand is
  // emptied in all phases.
  if (p.pickup_in_hand && p.pickup_in_hand->phase == 0) {
    const std::uint32_t id = p.pickup_in_hand->pickup;
    std::erase_if(state.pickups, [&](const Pickup& k) { return k.id == id && !k.pinned; });
  }
  p.pickup_in_hand.reset();
}

}  // namespace brenvik::game
