/*
 * Renders simulation values as one-line debug text. The debug_text overloads pass their fields
 * through the local text() helpers, which print plain numbers and flags directly and send other
 * types back to debug_text, so nested values unfold by recursion. Variants are taken apart with
 * std::visit and a local Visit struct, while enums look up their name in a table by value. Values
 * with named fields come out as Name { field: value }, and alternatives without fields as the bare
 * name. Nothing here keeps state between calls.
 */
#include "brenvik/game/world/sim_types.hpp"

#include <initializer_list>

#include "brenvik/core/text.hpp"

namespace brenvik::game {
namespace {

using Field = std::pair<std::string_view, std::string>;

// "Name { a: 1, b: 2 }", or "Name" alone when there are no fields.
std::string record(std::string_view name, std::initializer_list<Field> fields) {
  std::string out(name);
  if (fields.size() == 0) return out;
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += field;
    out += ": ";
    out += value;
  }
  out += " }";
  return out;
}

// A scalar type without its own overload here would go to the const T& template, as an exact
// template match beats a numeric conversion, and would then need a debug_text. These overloads
// also have to stay above the optional template, because argument-dependent lookup finds nothing
// for built-in types.
std::string text(float v) { return core::format_float(v); }
std::string text(bool v) { return v ? "true" : "false"; }
std::string text(std::uint32_t v) { return std::to_string(v); }
// std::to_string promotes the byte to int, so 65 prints as 65 and not as the letter A.
std::string text(std::uint8_t v) { return std::to_string(v); }
std::string text(const Vec3& v) { return debug_text(v); }
// Catches class and enum types. debug_text is also looked up where the template is instantiated,
// through the argument's namespace, so overloads defined further down are found for the types of
// brenvik::game.
template <class T>
std::string text(const T& v) {
  return debug_text(v);
}
// More specialised than the const T& template, so this is the one chosen for optionals. The inner
// value goes through text() again: an optional holding 3 as a std::uint32_t gives Some(3), an
// empty one None.
template <class T>
std::string text(const std::optional<T>& v) {
  return v ? "Some(" + text(*v) + ")" : std::string("None");
}
// A pair has no text form of its own here, so this case is written out; as a non-template it wins
// over the one above. The pair (true, false) gives Some((true, false)).
std::string text(const std::optional<std::pair<bool, bool>>& v) {
  return v ? "Some((" + text(v->first) + ", " + text(v->second) + "))" : std::string("None");
}

// Looks a name up by numeric value, so each table must list its names in the order of the
// enumerator values. A value of N or more gives a question mark instead of reading past the array:
// with six names, 5 is the last entry and 6 gives the mark.
template <std::size_t N>
std::string_view name_of(std::uint8_t value, const std::array<std::string_view, N>& names) {
  return value < N ? names[value] : std::string_view("?");
}

}  // namespace

std::string debug_text(const Vec3& v) {
  return "Vec3(" + text(v.x) + ", " + text(v.y) + ", " + text(v.z) + ")";
}

// The type name goes round the number, so that a ped and a car which both have the value 7 read
// PedId(7) and CarId(7).
std::string debug_text(PedId id) { return "PedId(" + text(id.value) + ")"; }
std::string debug_text(CarId id) { return "CarId(" + text(id.value) + ")"; }
std::string debug_text(ActorId id) { return "ActorId(" + text(id.value) + ")"; }

std::string debug_text(Crime crime) {
  static constexpr std::array<std::string_view, 6> names{"Gunfire", "Assault",    "RunOver",
                                                         "RecklessDriving", "Carjacking", "PlayerBark"};
  return std::string(name_of(static_cast<std::uint8_t>(crime), names));
}

std::string debug_text(const HurtCause& cause) {
  // std::visit must be able to call this with each alternative, so one added to HurtCause that no
  // overload accepts stops the build. It also needs one common result type, which is why even the
  // bare literals are returned as std::string.
  struct Visit {
    std::string operator()(const hurt::PlayerCar& c) const { return record("PlayerCar", {{"speed", text(c.speed)}}); }
    std::string operator()(const hurt::PlayerShot&) const { return "PlayerShot"; }
    std::string operator()(const hurt::PlayerMelee&) const { return "PlayerMelee"; }
    std::string operator()(const hurt::TrafficCar& c) const { return record("TrafficCar", {{"speed", text(c.speed)}}); }
    std::string operator()(const hurt::Other&) const { return "Other"; }
  };
  return std::visit(Visit{}, cause);
}

std::string debug_text(BarkKind kind) {
  // The size is written out, so a list with too few names would still compile and leave empty
  // views at the end, printed as nothing. The sixteen names cover values 0 (Hostage) to 15
  // (MoveOn).
  static constexpr std::array<std::string_view, 16> names{
      "Hostage", "Plead", "CopCombat", "Panic",       "Carjacked", "Taxi",     "Curious",     "Arrest",
      "Bumped",  "Yawn",  "KnockedDown", "FastCar", "CopHit",    "CopGroup", "OfficerDown", "MoveOn"};
  return std::string(name_of(static_cast<std::uint8_t>(kind), names));
}

std::string debug_text(const SimEvent& event) {
  using namespace sim_event;
  struct Visit {
    std::string operator()(const Spawned& e) const { return record("Spawned", {{"ped", text(e.ped)}}); }
    std::string operator()(const Despawned& e) const { return record("Despawned", {{"ped", text(e.ped)}}); }
    // The cause unfolds inside the event, so a fatal shot reads Hurt { ped: PedId(3), cause:
    // PlayerShot, ... killed: true }.
    std::string operator()(const Hurt& e) const {
      return record("Hurt", {{"ped", text(e.ped)}, {"cause", text(e.cause)}, {"position", text(e.position)},
                             {"killed", text(e.killed)}});
    }
    std::string operator()(const Witness& e) const {
      return record("Witness", {{"ped", text(e.ped)}, {"crime", text(e.crime)}, {"position", text(e.position)}});
    }
    std::string operator()(const Panic& e) const {
      return record("Panic", {{"ped", text(e.ped)}, {"position", text(e.position)}});
    }
    std::string operator()(const Bark& e) const {
      return record("Bark", {{"ped", text(e.ped)}, {"kind", text(e.kind)}, {"track", text(e.track)},
                             {"take", text(e.take)}, {"position", text(e.position)}});
    }
    std::string operator()(const Dropped& e) const {
      return record("Dropped", {{"ped", text(e.ped)}, {"position", text(e.position)}, {"velocity", text(e.velocity)}});
    }
    std::string operator()(const Sound& e) const {
      // core::quote already returns the finished text of the id, so it goes in without a pass
      // through text().
      return record("Sound", {{"ped", text(e.ped)}, {"id", core::quote(e.id)}, {"position", text(e.position)}});
    }
    std::string operator()(const Dismounted& e) const {
      return record("Dismounted", {{"ped", text(e.ped)}, {"position", text(e.position)}});
    }
  };
  return std::visit(Visit{}, event);
}

std::string debug_text(const ClipMotion& m) {
  return record("ClipMotion", {{"clip", text(m.clip)}, {"time", text(m.time)}, {"floor", text(m.floor)},
                               {"mirror", text(m.mirror)}, {"car", text(m.car)}, {"eased", text(m.eased)}});
}

std::string debug_text(const Turn& t) {
  // text() has no form for arrays, so the four signals are joined by hand into a bracketed list.
  // The result is already a string and goes into the record as it is.
  const std::string signals = "[" + text(t.signals[0]) + ", " + text(t.signals[1]) + ", " + text(t.signals[2]) + ", " +
                              text(t.signals[3]) + "]";
  return record("Turn", {{"to", text(t.to)}, {"dir", text(t.dir)}, {"crossing", text(t.crossing)},
                         {"gap", text(t.gap)}, {"signals", signals}});
}

std::string debug_text(IdleKind kind) {
  static constexpr std::array<std::string_view, 4> names{"Stand", "Look", "Yawn", "Fist"};
  return std::string(name_of(static_cast<std::uint8_t>(kind), names));
}

std::string debug_text(const CrossPace& pace) {
  using namespace cross_pace;
  struct Visit {
    std::string operator()(const Walk&) const { return "Walk"; }
    std::string operator()(const Hurry&) const { return "Hurry"; }
    std::string operator()(const Hold&) const { return "Hold"; }
    std::string operator()(const Back&) const { return "Back"; }
    std::string operator()(const Dive& d) const {
      return record("Dive", {{"left", text(d.left)}, {"timer", text(d.timer)}});
    }
  };
  return std::visit(Visit{}, pace);
}

std::string debug_text(const PedActivity& activity) {
  using namespace activity;
  // Each function pulls in just its own namespace of alternatives, because names such as Walk,
  // Dive and Hold occur both here and in cross_pace and would be ambiguous together. Their texts
  // can be equal too: a bare Walk does not tell which variant it came from.
  struct Visit {
    std::string operator()(const Walk&) const { return "Walk"; }
    std::string operator()(const Idle& a) const {
      return record("Idle", {{"kind", text(a.kind)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const Blocked& a) const {
      return record("Blocked", {{"timer", text(a.timer)}, {"walking", text(a.walking)}});
    }
    std::string operator()(const Watch& a) const {
      return record("Watch", {{"at", text(a.at)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const Wait& a) const {
      return record("Wait", {{"turn", text(a.turn)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const Cross& a) const {
      return record("Cross", {{"from", text(a.from)}, {"to", text(a.to)}, {"turn", text(a.turn)},
                              {"pace", text(a.pace)}});
    }
    std::string operator()(const ToPavement& a) const {
      return record("ToPavement", {{"lane", text(a.lane)}, {"s", text(a.s)}, {"dir", text(a.dir)},
                                   {"to", text(a.to)}, {"waypoint", text(a.waypoint)}, {"timer", text(a.timer)},
                                   {"brisk", text(a.brisk)}});
    }
    std::string operator()(const Unstick& a) const {
      return record("Unstick", {{"waypoint", text(a.waypoint)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const KeepAway& a) const {
      return record("KeepAway", {{"from", text(a.from)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const Flee& a) const { return record("Flee", {{"from", text(a.from)}}); }
    std::string operator()(const Cower& a) const {
      return record("Cower", {{"from", text(a.from)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const HandsUp& a) const { return record("HandsUp", {{"timer", text(a.timer)}}); }
    std::string operator()(const Curious& a) const {
      return record("Curious", {{"at", text(a.at)}, {"stop", text(a.stop)}, {"car", text(a.car)},
                                {"watch", text(a.watch)}});
    }
    std::string operator()(const StepAside& a) const {
      return record("StepAside", {{"to", text(a.to)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const Dive& a) const {
      return record("Dive", {{"left", text(a.left)}, {"timer", text(a.timer)}});
    }
    std::string operator()(const Flatten& a) const { return record("Flatten", {{"timer", text(a.timer)}}); }
    std::string operator()(const Knocked& a) const { return record("Knocked", {{"timer", text(a.timer)}}); }
    std::string operator()(const Down& a) const { return record("Down", {{"timer", text(a.timer)}}); }
    std::string operator()(const GetUp& a) const { return record("GetUp", {{"timer", text(a.timer)}}); }
    std::string operator()(const Hold&) const { return "Hold"; }
    std::string operator()(const GoTo& a) const {
      return record("GoTo", {{"target", text(a.target)}, {"run", text(a.run)}});
    }
    std::string operator()(const OutOfCar& a) const {
      return record("OutOfCar", {{"motion", text(a.motion)}, {"from", text(a.from)}, {"corpse", text(a.corpse)}});
    }
    std::string operator()(const Dead&) const { return "Dead"; }
  };
  return std::visit(Visit{}, activity);
}

std::string debug_text(const PedAnimKind& kind) {
  using namespace anim_kind;
  struct Visit {
    // The single value goes in parentheses without its field name, unlike the activity called
    // Idle, which prints kind and timer as named fields.
    std::string operator()(const Idle& k) const { return "Idle(" + text(k.kind) + ")"; }
    std::string operator()(const Walk&) const { return "Walk"; }
    std::string operator()(const Run&) const { return "Run"; }
    std::string operator()(const Cower&) const { return "Cower"; }
    std::string operator()(const HandsUp&) const { return "HandsUp"; }
    std::string operator()(const StepAside&) const { return "StepAside"; }
    std::string operator()(const Dive& k) const { return record("Dive", {{"left", text(k.left)}}); }
    std::string operator()(const Flatten&) const { return "Flatten"; }
    std::string operator()(const Fall&) const { return "Fall"; }
    std::string operator()(const Down&) const { return "Down"; }
    std::string operator()(const GetUp&) const { return "GetUp"; }
    std::string operator()(const Dead&) const { return "Dead"; }
    std::string operator()(const CarClip& k) const {
      return record("CarClip", {{"clip", text(k.clip)}, {"mirror", text(k.mirror)}, {"limp", text(k.limp)}});
    }
  };
  return std::visit(Visit{}, kind);
}

std::string debug_text(const SegmentKind& kind) {
  using namespace segment_kind;
  struct Visit {
    // Lane and CyclePath print the same field, as do the two connectors, so the leading name is
    // what keeps them apart in the text.
    std::string operator()(const Lane& k) const { return record("Lane", {{"link", text(k.link)}}); }
    std::string operator()(const Connector& k) const {
      return record("Connector", {{"from", text(k.from)}, {"to", text(k.to)}});
    }
    std::string operator()(const CyclePath& k) const { return record("CyclePath", {{"link", text(k.link)}}); }
    std::string operator()(const CycleConnector& k) const {
      return record("CycleConnector", {{"from", text(k.from)}, {"to", text(k.to)}});
    }
  };
  return std::visit(Visit{}, kind);
}

std::string debug_text(const CarOrder& order) {
  return record("CarOrder", {{"car", text(order.car)}, {"damage", text(order.damage)}, {"doors", text(order.doors)}});
}

std::string debug_text(const HitTarget& target) {
  using namespace hit_target;
  struct Visit {
    // The inner value keeps its own form, so a target holding CarId 3 reads Car(CarId(3)).
    std::string operator()(const Car& t) const { return "Car(" + text(t.car) + ")"; }
    std::string operator()(const Player&) const { return "Player"; }
    std::string operator()(const Model& t) const { return "Model(" + text(t.model) + ")"; }
  };
  return std::visit(Visit{}, target);
}

std::string debug_text(BrenvikCarEvent event) {
  // The five names stand for values 0 to 4; a further enumerator without an entry would print as a
  // question mark.
  static constexpr std::array<std::string_view, 5> names{"Escaped", "Spotted", "Caught", "Finished", "Released"};
  return std::string(name_of(static_cast<std::uint8_t>(event), names));
}

}  // namespace brenvik::game
