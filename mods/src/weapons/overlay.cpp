/*
 * Lays the values a weapon file gives over a copy of a base weapon definition; what the file
 * leaves out keeps the base's value. apply_weapon_file copies the base, replaces the plain fields,
 * then hands hold and aim, sounds, melee and throw to helpers that edit the copy in place. Melee
 * and throw records change a weapon that already has such a part and never add one. The melee arc
 * and the throw lift come in degrees and are stored in radians.
 */
#include "brenvik/mods/weapons/overlay.hpp"

#include <algorithm>

#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/mods/weapons/gamefx.hpp"

namespace brenvik::mods {
namespace {

using game::WeaponAim;
using game::WeaponHold;

// Presence decides, not the value: a given 0 or false replaces the field.
template <class T, class U>
void replace_if_given(T& field, const std::optional<U>& value) {
  if (value) field = *value;
}

WeaponAim aim_of(AimDef aim) { return aim == AimDef::Handgun ? WeaponAim::TwoHand : WeaponAim::Long; }

WeaponHold hold_of(HoldDef hold) {
  switch (hold) {
    case HoldDef::Shotgun: return WeaponHold::Shotgun;
    case HoldDef::Rifle: return WeaponHold::Rifle;
    case HoldDef::Hand: break;
  }
  return WeaponHold::Hand;
}

void apply_hold_and_aim(const WeaponRon& f, game::WeaponDef& r) {
  // A pair weapon's Twin aim is never changed by a file.
  const bool twin = r.aim == WeaponAim::Twin;
  // A new hold also resets two_handed and, without an aim in the file, picks the aim: Rifle alone
  // gives two_handed true and Long. An aim alone leaves hold and two_handed as they were.
  if (f.hold) {
    r.hold = hold_of(*f.hold);
    r.two_handed = r.hold != WeaponHold::Hand;
    if (!twin) r.aim = f.aim ? aim_of(*f.aim) : (r.hold == WeaponHold::Hand ? WeaponAim::TwoHand : WeaponAim::Long);
  } else if (f.aim && !twin) {
    r.aim = aim_of(*f.aim);
  }
}

void apply_sounds(const SoundsDef& s, game::SoundsDef& r) {
  r.fire = game::intern_uppercase(s.fire, r.fire);
  r.empty = game::intern_uppercase(s.empty, r.empty);
  r.reload = game::intern_uppercase(s.reload, r.reload);
}

void apply_melee(const MeleeDef& m, game::MeleeDef& r) {
  replace_if_given(r.reach, m.reach);
  replace_if_given(r.reach_crouched, m.reach_crouched);
  if (m.arc) r.arc = *m.arc * degrees_to_radians;
  replace_if_given(r.interval, m.interval);
}

void apply_throw(const ThrowDef& t, game::ThrowDef& r) {
  replace_if_given(r.speed, t.speed);
  if (t.lift) r.lift = *t.lift * degrees_to_radians;
  if (t.fuse.given()) r.fuse = t.fuse.value();
  replace_if_given(r.impact, t.impact);
  replace_if_given(r.bounce, t.bounce);
  replace_if_given(r.damage, t.damage);
  replace_if_given(r.count, t.count);
  replace_if_given(r.max, t.max);
  if (t.sound) r.sound = intern_sound_name(*t.sound);
  if (t.bounce_sound) r.bounce_sound = intern_sound_name(*t.bounce_sound);
  // Runs after count and max are both in place, so a file that lowers just max also lowers the
  // count: count 8 with max 5 gives 5. A count of 0 becomes 1.
  r.count = r.count == 0 ? 1 : std::min(r.count, std::max(r.max, std::uint32_t{1}));
}

// An omitted value keeps the base's, an explicit None removes it, and a given one replaces it
// whole.
std::optional<game::SpreadDef> spread_of(const ron::ThreeState<SpreadDef>& s, std::optional<game::SpreadDef> kept) {
  if (!s.given()) return kept;
  if (s.is_none()) return std::nullopt;
  return game::SpreadDef{s->radius, s->time};
}

std::optional<game::DetonateDef> apply_detonate(const ron::ThreeState<DetonateDef>& file,
                                                const std::optional<game::DetonateDef>& base) {
  if (!file.given()) return base;
  if (file.is_none()) return std::nullopt;
  const DetonateDef& d = *file;
  // Starting from an empty record lets a file give a detonation to a thrown weapon whose base has
  // none.
  game::DetonateDef r = base.value_or(game::DetonateDef{});
  if (d.blast.is_none())
    r.blast.reset();
  else if (d.blast.has_value())
    r.blast = game::BlastDef{d.blast->radius, d.blast->peak, d.blast->time};
  r.fire = spread_of(d.fire, r.fire);
  r.smoke = spread_of(d.smoke, r.smoke);
  // A given list replaces the base's effects instead of adding to them, so an empty list removes
  // them.
  if (d.effects) {
    r.effects.clear();
    for (const std::string& name : *d.effects)
      if (auto entry = gamefx_name(name)) r.effects.push_back(*entry);
  }
  if (d.sound) r.sound = intern_sound_name(*d.sound);
  // A detonation stripped of its last part becomes none at all, as when the file sets blast to
  // None and the base had nothing else.
  if (!r.blast && !r.fire && !r.smoke && r.effects.empty() && !r.sound) return std::nullopt;
  return r;
}

}  // namespace

std::string_view intern_sound_name(std::string_view text) { return game::intern_uppercase(text, {}); }

game::WeaponDef apply_weapon_file(const WeaponRon& f, const game::WeaponDef& base) {
  game::WeaponDef r = base;
  replace_if_given(r.damage, f.damage);
  replace_if_given(r.fire_interval, f.fire_interval);
  replace_if_given(r.magazine, f.magazine);
  replace_if_given(r.spare_magazines, f.spare_magazines);
  replace_if_given(r.max_reserve, f.max_reserve);
  replace_if_given(r.reload_time, f.reload_time);
  replace_if_given(r.range, f.range);
  replace_if_given(r.inaccuracy, f.inaccuracy);
  replace_if_given(r.cone, f.cone);
  replace_if_given(r.melee_damage, f.melee_damage);
  if (f.burst) r.burst = {f.burst->first, f.burst->second};
  replace_if_given(r.automatic, f.automatic);
  replace_if_given(r.handgun, f.handgun);
  replace_if_given(r.rank, f.rank);
  if (f.muzzle) r.muzzle = {(*f.muzzle)[0], (*f.muzzle)[1], (*f.muzzle)[2]};
  apply_hold_and_aim(f, r);
  if (f.sounds) apply_sounds(*f.sounds, r.sounds);
  if (r.melee && f.melee) apply_melee(*f.melee, *r.melee);
  if (r.throw_def) {
    if (f.throw_def) apply_throw(*f.throw_def, *r.throw_def);
    // detonate is a field of the file itself, not of its throw record, so it applies even when the
    // file has no throw.
    r.throw_def->detonate = apply_detonate(f.detonate, r.throw_def->detonate);
  }
  return r;
}

}  // namespace brenvik::mods
