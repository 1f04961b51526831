/*
 * Adds pickups to the world while keeping their number under max_pickups. add_pickup first has
 * make_room drop an older one if the list is full, and returns 0 without adding when none may go.
 */
#include <algorithm>

#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {
namespace {

// Makes room under the limit; false when every pickup is pinned or being taken.
bool make_room(CombatState& state) {
  if (state.pickups.size() < max_pickups) return true;
  const auto taken = state.player.pickup_in_hand;
  // New pickups are appended, so the search from the front removes the earliest one that is
  // neither pinned nor in the player's hand.
  const auto it = std::find_if(state.pickups.begin(), state.pickups.end(), [&](const Pickup& p) {
    return !p.pinned && !(taken && taken->pickup == p.id);
  });
  if (it == state.pickups.end()) return false;
  state.pickups.erase(it);
  return true;
}

}  // namespace

std::uint32_t add_pickup(CombatState& state, std::uint16_t kind, WeaponIndex weapon, std::uint32_t ammo,
                         const Vec3& position) {
  if (!make_room(state)) return 0;
  if (kind == 0) {
    const WeaponDef& def = weapon_def(weapon);
    // Melee weapons count as 1 whatever was passed; otherwise zero ammo means a full magazine, at
    // least 1.
    if (def.melee)
      ammo = 1;
    else if (ammo == 0)
      ammo = std::max<std::uint32_t>(def.magazine, 1);
  }
  Pickup pickup;
  pickup.kind = kind;
  pickup.weapon = weapon;
  pickup.ammo = ammo;
  pickup.id = state.next_pickup_id++;
  pickup.position = position;
  state.pickups.push_back(pickup);
  return pickup.id;
}

}  // namespace brenvik::game
