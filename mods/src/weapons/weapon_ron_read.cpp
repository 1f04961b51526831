// The struct-notation readers of a weapon file's records.
#include "brenvik/mods/weapons/weapon_ron.hpp"

namespace brenvik::mods {

// The cast takes the position in the name list as the enum value, so the names must stand in the
// order of HoldDef's values: "Rifle" is third and gives 2. Adding or moving a name means changing
// both together.
core::Result<void> read(ron::Parser& p, HoldDef& out) {
  out = static_cast<HoldDef>(BRENVIK_TRY(p.read_variant("HoldDef", {"Hand", "Shotgun", "Rifle"})));
  return {};
}

// The same rule of order holds here: "Handgun" gives 0 and "Long" gives 1.
core::Result<void> read(ron::Parser& p, AimDef& out) {
  out = static_cast<AimDef>(BRENVIK_TRY(p.read_variant("AimDef", {"Handgun", "Long"})));
  return {};
}

core::Result<void> read(ron::Parser& p, SoundsDef& out) {
  return ron::read_record(p, "SoundsDef",
                          {ron::field("fire", out.fire), ron::field("empty", out.empty),
                           ron::field("reload", out.reload)});
}

core::Result<void> read(ron::Parser& p, MeleeDef& out) {
  return ron::read_record(p, "MeleeDef",
                          {ron::field("reach", out.reach), ron::field("reach_crouched", out.reach_crouched),
                           ron::field("arc", out.arc), ron::field("interval", out.interval)});
}

// Values are stored as written: lift stays in degrees, and the limits are left to
// check_weapon_ron.
core::Result<void> read(ron::Parser& p, ThrowDef& out) {
  return ron::read_record(p, "ThrowDef",
                          {ron::field("speed", out.speed), ron::field("lift", out.lift), ron::field("fuse", out.fuse),
                           ron::field("impact", out.impact), ron::field("bounce", out.bounce),
                           ron::field("damage", out.damage), ron::field("count", out.count),
                           ron::field("max", out.max), ron::field("sound", out.sound),
                           ron::field("bounce_sound", out.bounce_sound)});
}

// The keys are required because apply_detonate replaces a blast whole and takes no part of it from
// the base, so nothing could stand in for a missing radius, peak or time.
core::Result<void> read(ron::Parser& p, BlastDef& out) {
  return ron::read_record(p, "BlastDef",
                          {ron::required("radius", out.radius), ron::required("peak", out.peak),
                           ron::required("time", out.time)});
}

core::Result<void> read(ron::Parser& p, SpreadDef& out) {
  return ron::read_record(p, "SpreadDef", {ron::required("radius", out.radius), ron::required("time", out.time)});
}

// Each part may be omitted and then keeps the base's. blast, fire and smoke also tell an explicit
// None from an omitted key; None removes that part.
core::Result<void> read(ron::Parser& p, DetonateDef& out) {
  return ron::read_record(p, "DetonateDef",
                          {ron::field("blast", out.blast), ron::field("fire", out.fire), ron::field("smoke", out.smoke),
                           ron::field("effects", out.effects), ron::field("sound", out.sound)});
}

// The strings are the key names used in weapon files, so renaming one makes files that use it fail
// or lose the value. The key throw fills throw_def, as throw is a reserved word in C++.
core::Result<void> read(ron::Parser& p, WeaponRon& out) {
  return ron::read_record(
      p, "WeaponRon",
      {ron::field("like", out.like),
       ron::field("damage", out.damage),
       ron::field("fire_interval", out.fire_interval),
       ron::field("magazine", out.magazine),
       ron::field("spare_magazines", out.spare_magazines),
       ron::field("max_reserve", out.max_reserve),
       ron::field("reload_time", out.reload_time),
       ron::field("range", out.range),
       ron::field("inaccuracy", out.inaccuracy),
       ron::field("cone", out.cone),
       ron::field("melee_damage", out.melee_damage),
       ron::field("burst", out.burst),
       ron::field("automatic", out.automatic),
       ron::field("hold", out.hold),
       ron::field("aim", out.aim),
       ron::field("handgun", out.handgun),
       ron::field("rank", out.rank),
       ron::field("muzzle", out.muzzle),
       ron::field("sounds", out.sounds),
       ron::field("pairs", out.pairs),
       ron::field("pair_fire_interval", out.pair_fire_interval),
       ron::field("pair_reload_time", out.pair_reload_time),
       ron::field("melee", out.melee),
       ron::field("throw", out.throw_def),
       ron::field("detonate", out.detonate)});
}

// Parses, then checks, so a caller gets a weapon only if both succeed, and a syntax error comes
// before any value error. implicit_some lets a file write damage: 5 where the notation would
// otherwise want Some(5).
core::Result<WeaponRon> read_weapon_ron(std::string_view text) {
  WeaponRon weapon;
  BRENVIK_CHECK(ron::parse_with(text, ron::Options{.implicit_some = true},
                                [&](ron::Parser& p) { return read(p, weapon); }));
  BRENVIK_CHECK(check_weapon_ron(weapon));
  return weapon;
}

}  // namespace brenvik::mods
