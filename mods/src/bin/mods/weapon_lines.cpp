/*
 * Turns a weapon definition into the indented text lines that the weapons report prints beneath
 * the weapon's name. The body takes one of three shapes, tried in order: thrown, melee, then
 * firearm. Small helpers word the enumerations and the optional parts, so that an absent value
 * reads as a word instead of a blank. Strings taken from a definition pass through shown() before
 * they are printed. The functions only format what they are given and keep no state, so they can
 * be called in any order.
 */
#include "brenvik/mods/bin/mods/weapon_lines.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/names.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"

namespace brenvik::mods::tool {
namespace {

// The factor is 180/π: a lift of 0.5236 radians prints as 30 degrees.
float degrees(float radians) { return radians * 57.29578f; }

// The switch has no default, which lets a compiler warn when an enumerator is added. The return
// after it covers a value outside the enumeration.
std::string_view hold_name(game::WeaponHold hold) {
  switch (hold) {
    case game::WeaponHold::Hand: return "Hand";
    case game::WeaponHold::Shotgun: return "Shotgun";
    case game::WeaponHold::Rifle: return "Rifle";
  }
  return "Hand";
}

std::string_view aim_name(game::WeaponAim aim) {
  switch (aim) {
    case game::WeaponAim::None: return "None";
    case game::WeaponAim::OneHand: return "OneHand";
    case game::WeaponAim::TwoHand: return "TwoHand";
    case game::WeaponAim::Long: return "Long";
    case game::WeaponAim::Twin: return "Twin";
  }
  return "None";
}

// A spread without a time has no end and reads "inf": radius 3 with time 8 gives "3.0 m for 8 s",
// and without a time "3.0 m for inf s".
std::string spread_text(const std::optional<game::SpreadDef>& spread) {
  if (!spread) return "none";
  const std::string time = spread->time ? fmt::format("{:.0f}", *spread->time) : "inf";
  return fmt::format("{:.1f} m for {} s", spread->radius, time);
}

std::vector<std::string> thrown_lines(const game::ThrowDef& t) {
  std::vector<std::string> lines;
  const std::string fuse = t.fuse ? fmt::format("{:.1f} s", *t.fuse) : "none";
  // Fuse and impact are independent, so a line can name both, either or neither.
  lines.push_back(fmt::format("      thrown: {:.1f} m/s, lift {:.0f} deg, fuse {}{}, bounce {:.2f}, damage {}, {} a pickup (at most {})",
                              t.speed, degrees(t.lift), fuse, t.impact ? ", goes off on impact" : "", t.bounce,
                              core::format_float(t.damage, core::FloatForm::display), t.count, t.max));
  // Without a detonation there is no blast, fire or smoke to describe, so the second line says
  // that instead and the optional is not dereferenced.
  if (!t.detonate) {
    lines.push_back("      never goes off: it lies where it lands, to be taken again");
    return lines;
  }
  const game::DetonateDef& d = *t.detonate;
  const std::string blast = d.blast ? fmt::format("{:.1f} m peak {} in {:.1f} s", d.blast->radius, d.blast->peak, d.blast->time)
                                    : "none";
  std::vector<std::string> effects;
  for (std::string_view effect : d.effects) effects.push_back(shown(effect));
  const std::string sound = d.sound ? shown(*d.sound) : "its particle's";
  lines.push_back(fmt::format("      goes off: blast {}, fire {}, smoke {}, effects [{}], sound {}", blast, spread_text(d.fire),
                              spread_text(d.smoke), fmt::join(effects, ", "), sound));
  return lines;
}

}  // namespace

// Compares the trimmed name without regard to ASCII case, so a mod's name that differs from a
// builtin one just in capitals counts as replacing it. A name that trim_weapon_name rejects
// replaces nothing.
bool replaces_builtin(std::string_view name) {
  const auto trimmed = game::trim_weapon_name(name);
  if (!trimmed) return false;
  for (const game::WeaponDef& builtin : game::builtin_weapons())
    if (core::equals_ignoring_ascii_case(*trimmed, builtin.name)) return true;
  return false;
}

// The order of the tests decides: a definition with both throw_def and melee is described as
// thrown. Damage and rank of a melee weapon come from the weapon itself, its reach, arc and
// interval from the MeleeDef.
std::vector<std::string> weapon_body_lines(const game::WeaponDef& w) {
  if (w.throw_def) return thrown_lines(*w.throw_def);
  if (w.melee) {
    const game::MeleeDef& m = *w.melee;
    return {fmt::format("      melee: damage {}, reach {:.2f} m ({:.2f} m crouched), arc {:.0f} deg either side, every {:.2f} s, rank {}, blow {}",
                        w.melee_damage, m.reach, m.reach_crouched, degrees(m.arc), m.interval, w.rank, shown(w.sounds.fire))};
  }
  // A cone of zero is left out of the line altogether.
  const std::string cone = w.cone != 0 ? fmt::format(", cone {} deg", w.cone) : "";
  return {
      fmt::format("      damage {}, every {:.3f} s{}, magazine {} (+{} spare, at most {}), reload {:.2f} s, range {} m, inaccuracy {} deg{}",
                  w.damage, w.fire_interval, w.automatic ? " automatic" : "", w.magazine, w.spare_magazines, w.max_reserve,
                  w.reload_time, core::format_float(w.range, core::FloatForm::display), w.inaccuracy, cone),
      fmt::format("      hold {}, aim {}, {}rank {}, muzzle ({:.3f}, {:.3f}, {:.3f}), sounds {} / {} / {}", hold_name(w.hold),
                  aim_name(w.aim), w.handgun ? "handgun, " : "", w.rank, w.muzzle.x, w.muzzle.y, w.muzzle.z,
                  shown(w.sounds.fire), shown(w.sounds.empty), shown(w.sounds.reload)),
  };
}

std::string pair_line(const game::WeaponDef& pair) {
  return fmt::format("      pair {}: every {:.3f} s, reload {:.2f} s", shown(pair.name), pair.fire_interval, pair.reload_time);
}

}  // namespace brenvik::mods::tool
