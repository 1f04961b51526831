/*
 * Builds the definition of a thrown weapon from fixed values: held in the hand, one carried of at
 * most five, a fuse of 3, a 15 degree lift stored in radians, and a blast of radius 3.
 */
#include "brenvik/mods/weapons/loader.hpp"
#include "brenvik/mods/weapons/overlay.hpp"

namespace brenvik::mods {

game::WeaponDef thrown_template() {
  game::WeaponDef d;
  d.name = "thrown";
  d.code = 608;  // the game's model number of a thrown object
  d.hold = game::WeaponHold::Hand;
  d.aim = game::WeaponAim::None;
  game::ThrowDef t;
  t.fuse = 3.0f;
  t.speed = 14.0f;
  t.lift = 15.0f * degrees_to_radians;
  t.bounce = 0.35f;
  t.damage = 0.0f;
  t.count = 1;
  t.max = 5;
  t.impact = false;
  game::DetonateDef detonate;
  detonate.blast = game::BlastDef{3.0f, 10, 1.0f};
  t.detonate = std::move(detonate);
  d.throw_def = std::move(t);
  return d;
}

}  // namespace brenvik::mods
