// The value checks of a weapon file, in the order that decides which failure is reported.
#include <cmath>

#include "brenvik/mods/weapons/gamefx.hpp"
#include "brenvik/mods/weapons/weapon_ron.hpp"

namespace brenvik::mods {
namespace {

// Finite and greater than 0: 0, -0, negatives, infinities and NaN all fail.
bool above_zero(float v) { return std::isfinite(v) && v > 0.0f; }

// An absent value passes, since the base weapon's value then stays.
core::Result<void> must_be_above_zero(const std::optional<float>& value, std::string_view label) {
  if (value && !above_zero(*value)) return core::fail("{} must be above 0", label);
  return {};
}

// A detonation radius above 0 and at most 60 m; a time above 0 (infinity passes). NaN fails both.
bool spread_ok(float radius, float time) { return radius > 0.0f && radius <= 60.0f && time > 0.0f; }

constexpr std::string_view detonation_message = "detonate: radii above 0 and at most 60 m, times above 0";
constexpr std::string_view throw_range_message = "throw: bounce from 0 to 1, lift from -45 to 80 degrees";

}  // namespace

// Returns at the first failure, so moving a check changes which message the user sees. It judges
// the file's own values, before apply_weapon_file lays them over a base.
core::Result<void> check_weapon_ron(const WeaponRon& w) {
  BRENVIK_CHECK(must_be_above_zero(w.fire_interval, "fire_interval"));
  BRENVIK_CHECK(must_be_above_zero(w.reload_time, "reload_time"));
  BRENVIK_CHECK(must_be_above_zero(w.range, "range"));
  BRENVIK_CHECK(must_be_above_zero(w.pair_fire_interval, "pair_fire_interval"));
  BRENVIK_CHECK(must_be_above_zero(w.pair_reload_time, "pair_reload_time"));
  // An empty optional never equals 0, so this refuses a written 0 and lets an absent magazine
  // pass.
  if (w.magazine == 0) return core::fail("magazine must be at least 1");
  // (3, 5) and (3, 3) pass; (0, 3) and (5, 3) fail. With the first at least 1 and not above the
  // second, the second needs no test of its own.
  if (w.burst && (w.burst->first == 0 || w.burst->first > w.burst->second))
    return core::fail("burst: (fewest, most), at least 1");
  if (w.cone && *w.cone > 90) return core::fail("cone: at most 90 degrees");

  if (w.throw_def) {
    const ThrowDef& t = *w.throw_def;
    BRENVIK_CHECK(must_be_above_zero(t.speed, "throw speed"));
    // An omitted fuse and an explicit None both skip this check.
    if (t.fuse.has_value()) BRENVIK_CHECK(must_be_above_zero(*t.fuse, "throw fuse"));
    // Written so that NaN fails as well.
    if (t.bounce && !(*t.bounce >= 0.0f && *t.bounce <= 1.0f)) return core::fail(std::string(throw_range_message));
    if (t.lift && !(*t.lift >= -45.0f && *t.lift <= 80.0f)) return core::fail(std::string(throw_range_message));
    // A count of 0 is not refused, because apply_throw turns it into 1.
    if (t.max == 0u) return core::fail("throw max: at least 1");
  }

  if (w.detonate.has_value()) {
    const DetonateDef& d = *w.detonate;
    if (d.blast.has_value() && !spread_ok(d.blast->radius, d.blast->time))
      return core::fail(std::string(detonation_message));
    if (d.fire.has_value() && !spread_ok(d.fire->radius, d.fire->time))
      return core::fail(std::string(detonation_message));
    if (d.smoke.has_value() && !spread_ok(d.smoke->radius, d.smoke->time))
      return core::fail(std::string(detonation_message));
    // Called for its error alone: the first name it refuses fails the file, while apply_detonate
    // would pass over that name in silence.
    if (d.effects)
      for (const std::string& name : *d.effects) BRENVIK_CHECK(gamefx_name(name));
  }

  if (w.melee) {
    const MeleeDef& m = *w.melee;
    BRENVIK_CHECK(must_be_above_zero(m.reach, "melee reach"));
    BRENVIK_CHECK(must_be_above_zero(m.reach_crouched, "melee reach_crouched"));
    BRENVIK_CHECK(must_be_above_zero(m.interval, "melee interval"));
    // Still in degrees here; apply_melee converts to radians. 180 passes, 0 and NaN fail.
    if (m.arc && !(above_zero(*m.arc) && *m.arc <= 180.0f)) return core::fail("melee arc: above 0, at most 180 degrees");
  }
  return {};
}

}  // namespace brenvik::mods
