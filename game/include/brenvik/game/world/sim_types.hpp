/*
 * Gives the simulation's code a shared vocabulary of comparable records, mostly closed sets of
 * alternatives held in std::variant. Each set has its own namespace, so names such as Walk, Dive
 * or Hold recur as unrelated types and need qualifying. Records nest: an event carries its cause,
 * and a crossing activity carries its turn and its pace. A default-constructed variant holds its
 * first alternative, so the order of alternatives decides what an unset value looks like. Nothing
 * here changes state by itself; the one kind of function declared turns a value into text.
 */
#pragma once
// The small value types that the simulation's traffic, pedestrian and network code exchange and
// log: car and pedestrian ids, the events of a pedestrian step with their causes and crimes, the
// states of a pedestrian's brain and body animation, and a few traffic records. Every type is a
// plain value with equality and a debug text for the log and trace lines.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

// Ids are separate struct types rather than plain integers, so a car's number cannot be passed
// where a pedestrian's is wanted. No value is reserved for "none": a default id equals one that
// was given 0, and absence needs an optional around the id.
struct PedId {
  std::uint32_t value = 0;
  bool operator==(const PedId&) const = default;
};

struct CarId {
  std::uint32_t value = 0;
  bool operator==(const CarId&) const = default;
};

// An armed character of a combat state (police officers among them).
struct ActorId {
  std::uint32_t value = 0;
  bool operator==(const ActorId&) const = default;
};

// `PlayerBark` (5) is the pedestrian code's own addition after the five offences.
enum class Crime : std::uint8_t { Gunfire, Assault, RunOver, RecklessDriving, Carjacking, PlayerBark };

namespace hurt {
struct PlayerCar {
  // Equality compares the float exactly, so causes with speeds 3.5 and 3.5001 differ, and a NaN
  // speed makes a cause unequal even to itself.
  float speed = 0;
  bool operator==(const PlayerCar&) const = default;
};
// With no fields, two of these always compare equal; within HurtCause the held alternative alone
// then decides equality.
struct PlayerShot {
  bool operator==(const PlayerShot&) const = default;
};
struct PlayerMelee {
  bool operator==(const PlayerMelee&) const = default;
};
// Has the same layout as PlayerCar but stays a distinct alternative: a HurtCause of either type
// with speed 3 does not equal one of the other.
struct TrafficCar {
  float speed = 0;
  bool operator==(const TrafficCar&) const = default;
};
struct Other {
  bool operator==(const Other&) const = default;
};
}  // namespace hurt
using HurtCause = std::variant<hurt::PlayerCar, hurt::PlayerShot, hurt::PlayerMelee, hurt::TrafficCar, hurt::Other>;

// Values are implicit and run from 0 (Hostage) to 15 (MoveOn), so inserting a kind in the middle
// renumbers all that follow it.
enum class BarkKind : std::uint8_t {
  Hostage, Plead, CopCombat, Panic, Carjacked, Taxi, Curious, Arrest,
  Bumped, Yawn, KnockedDown, FastCar, CopHit, CopGroup, OfficerDown, MoveOn,
};

namespace sim_event {
// As the first alternative of SimEvent this is also its default: an event nobody filled in reads
// as pedestrian 0 having spawned.
struct Spawned {
  PedId ped;
  bool operator==(const Spawned&) const = default;
};
struct Despawned {
  PedId ped;
  bool operator==(const Despawned&) const = default;
};
// SimEvent has no separate death alternative; a fatal injury is this same event with `killed` set,
// so a consumer that counts deaths must test the flag.
struct Hurt {
  PedId ped;
  HurtCause cause;
  Vec3 position;
  bool killed = false;
  bool operator==(const Hurt&) const = default;
};
struct Witness {
  PedId ped;
  Crime crime = Crime::Gunfire;
  Vec3 position;
  bool operator==(const Witness&) const = default;
};
struct Panic {
  PedId ped;
  Vec3 position;
  bool operator==(const Panic&) const = default;
};
struct Bark {
  PedId ped;
  // There is no neutral kind; a bark whose kind is left unset is indistinguishable from a real
  // Hostage one.
  BarkKind kind = BarkKind::Hostage;
  std::uint32_t track = 0;
  std::uint32_t take = 0;
  Vec3 position;
  bool operator==(const Bark&) const = default;
};
struct Dropped {
  PedId ped;
  Vec3 position;
  Vec3 velocity;
  bool operator==(const Dropped&) const = default;
};
struct Sound {
  PedId ped;
  // The view owns nothing, and copies of the event share the same characters. Text built at run
  // time would dangle once its string is destroyed. Equality compares the characters, not the
  // addresses.
  std::string_view id;  // a literal of the code: static text
  Vec3 position;
  bool operator==(const Sound&) const = default;
};
struct Dismounted {
  PedId ped;
  Vec3 position;
  bool operator==(const Dismounted&) const = default;
};
}  // namespace sim_event
using SimEvent = std::variant<sim_event::Spawned, sim_event::Despawned, sim_event::Hurt, sim_event::Witness,
                              sim_event::Panic, sim_event::Bark, sim_event::Dropped, sim_event::Sound,
                              sim_event::Dismounted>;

struct ClipMotion {
  std::uint32_t clip = 0;
  float time = 0;
  float floor = 0;
  bool mirror = false;
  // Empty is not the same as car 0: an empty optional compares unequal to one holding CarId 0.
  std::optional<CarId> car = {};
  bool eased = false;
  bool operator==(const ClipMotion&) const = default;
};

// Held by value in both activity::Wait and activity::Cross, so the same record can be copied from
// the waiting state into the crossing one.
struct Turn {
  std::uint32_t to = 0;
  float dir = 0;
  bool crossing = false;
  float gap = 0;
  // The braces zero all four bytes; without them a default-initialised Turn would hold
  // indeterminate values and its comparison would mean nothing.
  std::array<std::uint8_t, 4> signals{};
  bool operator==(const Turn&) const = default;
};

enum class IdleKind : std::uint8_t { Stand, Look, Yawn, Fist };

namespace cross_pace {
struct Walk {
  bool operator==(const Walk&) const = default;
};
struct Hurry {
  bool operator==(const Hurry&) const = default;
};
struct Hold {
  bool operator==(const Hold&) const = default;
};
struct Back {
  bool operator==(const Back&) const = default;
};
// The one pace with data. It sits inside activity::Cross, so the crossing's endpoints and turn
// survive while it is held, whereas switching to activity::Dive replaces the whole activity and
// drops them.
struct Dive {
  bool left = false;
  float timer = 0;
  bool operator==(const Dive&) const = default;
};
}  // namespace cross_pace
using CrossPace = std::variant<cross_pace::Walk, cross_pace::Hurry, cross_pace::Hold, cross_pace::Back, cross_pace::Dive>;

namespace activity {
struct Walk {
  bool operator==(const Walk&) const = default;
};
struct Idle {
  IdleKind kind = IdleKind::Stand;
  float timer = 0;
  bool operator==(const Idle&) const = default;
};
struct Blocked {
  float timer = 0;
  bool walking = false;
  bool operator==(const Blocked&) const = default;
};
struct Watch {
  Vec3 at;
  float timer = 0;
  bool operator==(const Watch&) const = default;
};
struct Wait {
  Turn turn;
  float timer = 0;
  bool operator==(const Wait&) const = default;
};
// The pace is a variant within the activity variant: assigning a new pace leaves `from`, `to` and
// `turn` untouched. A default crossing has pace Walk.
struct Cross {
  Vec3 from;
  Vec3 to;
  Turn turn;
  CrossPace pace;
  bool operator==(const Cross&) const = default;
};
struct ToPavement {
  std::uint32_t lane = 0;
  float s = 0;
  float dir = 0;
  Vec3 to;
  Vec3 waypoint;
  float timer = 0;
  bool brisk = false;
  bool operator==(const ToPavement&) const = default;
};
struct Unstick {
  Vec3 waypoint;
  float timer = 0;
  bool operator==(const Unstick&) const = default;
};
struct KeepAway {
  Vec3 from;
  float timer = 0;
  bool operator==(const KeepAway&) const = default;
};
// Unlike KeepAway and Cower this carries no timer, so the record itself cannot tell how long the
// flight has lasted or has left.
struct Flee {
  Vec3 from;
  bool operator==(const Flee&) const = default;
};
struct Cower {
  Vec3 from;
  float timer = 0;
  bool operator==(const Cower&) const = default;
};
struct HandsUp {
  float timer = 0;
  bool operator==(const HandsUp&) const = default;
};
struct Curious {
  Vec3 at;
  float stop = 0;
  bool car = false;
  // Empty and 0 are different values here, so test for presence before reading the number.
  std::optional<float> watch;
  bool operator==(const Curious&) const = default;
};
struct StepAside {
  Vec3 to;
  float timer = 0;
  bool operator==(const StepAside&) const = default;
};
struct Dive {
  bool left = false;
  float timer = 0;
  bool operator==(const Dive&) const = default;
};
struct Flatten {
  float timer = 0;
  bool operator==(const Flatten&) const = default;
};
struct Knocked {
  float timer = 0;
  bool operator==(const Knocked&) const = default;
};
// Knocked, Down and GetUp each have their own timer; changing from one to another replaces the
// value, and the new timer is 0 unless it is set.
struct Down {
  float timer = 0;
  bool operator==(const Down&) const = default;
};
struct GetUp {
  float timer = 0;
  bool operator==(const GetUp&) const = default;
};
struct Hold {
  bool operator==(const Hold&) const = default;
};
struct GoTo {
  Vec3 target;
  bool run = false;
  bool operator==(const GoTo&) const = default;
};
struct OutOfCar {
  ClipMotion motion;
  Vec3 from;
  bool corpse = false;
  bool operator==(const OutOfCar&) const = default;
};
struct Dead {
  bool operator==(const Dead&) const = default;
};
}  // namespace activity
using PedActivity =
    std::variant<activity::Walk, activity::Idle, activity::Blocked, activity::Watch, activity::Wait, activity::Cross,
                 activity::ToPavement, activity::Unstick, activity::KeepAway, activity::Flee, activity::Cower,
                 activity::HandsUp, activity::Curious, activity::StepAside, activity::Dive, activity::Flatten,
                 activity::Knocked, activity::Down, activity::GetUp, activity::Hold, activity::GoTo,
                 activity::OutOfCar, activity::Dead>;

namespace anim_kind {
// The animation kinds leave out the activities' timers, so equality holds while time runs: two
// activity::Idle values of kind Look with timers 1.0 and 0.5 differ, but the matching
// anim_kind::Idle values are equal.
struct Idle {
  IdleKind kind = IdleKind::Stand;
  bool operator==(const Idle&) const = default;
};
struct Walk {
  bool operator==(const Walk&) const = default;
};
struct Run {
  bool operator==(const Run&) const = default;
};
struct Cower {
  bool operator==(const Cower&) const = default;
};
struct HandsUp {
  bool operator==(const HandsUp&) const = default;
};
struct StepAside {
  bool operator==(const StepAside&) const = default;
};
struct Dive {
  bool left = false;
  bool operator==(const Dive&) const = default;
};
struct Flatten {
  bool operator==(const Flatten&) const = default;
};
struct Fall {
  bool operator==(const Fall&) const = default;
};
struct Down {
  bool operator==(const Down&) const = default;
};
struct GetUp {
  bool operator==(const GetUp&) const = default;
};
struct Dead {
  bool operator==(const Dead&) const = default;
};
// Shares `clip` and `mirror` with ClipMotion but has no playing time, so the kind stays equal as a
// clip advances.
struct CarClip {
  std::uint32_t clip = 0;
  bool mirror = false;
  bool limp = false;
  bool operator==(const CarClip&) const = default;
};
}  // namespace anim_kind
using PedAnimKind = std::variant<anim_kind::Idle, anim_kind::Walk, anim_kind::Run, anim_kind::Cower, anim_kind::HandsUp,
                                 anim_kind::StepAside, anim_kind::Dive, anim_kind::Flatten, anim_kind::Fall,
                                 anim_kind::Down, anim_kind::GetUp, anim_kind::Dead, anim_kind::CarClip>;

namespace segment_kind {
struct Lane {
  std::uint32_t link = 0;  // link of the region's traffic window
  bool operator==(const Lane&) const = default;
};
// Direction counts: a connector from 1 to 2 is not equal to one from 2 to 1.
struct Connector {
  std::uint32_t from = 0, to = 0;  // segment indices
  bool operator==(const Connector&) const = default;
};
struct CyclePath {
  std::uint32_t link = 0;
  bool operator==(const CyclePath&) const = default;
};
struct CycleConnector {
  std::uint32_t from = 0, to = 0;
  bool operator==(const CycleConnector&) const = default;
};
}  // namespace segment_kind
using SegmentKind =
    std::variant<segment_kind::Lane, segment_kind::Connector, segment_kind::CyclePath, segment_kind::CycleConnector>;

struct CarOrder {
  CarId car;
  std::uint8_t damage = 0;
  // Distinguishes five cases: no pair at all, and the four combinations of two flags. An empty
  // value is not equal to a pair of two false flags.
  std::optional<std::pair<bool, bool>> doors;
  bool operator==(const CarOrder&) const = default;
};

namespace hit_target {
struct Car {
  CarId car;
  bool operator==(const Car&) const = default;
};
struct Player {
  bool operator==(const Player&) const = default;
};
struct Model {
  std::uint32_t model = 0;
  bool operator==(const Model&) const = default;
};
}  // namespace hit_target
using HitTarget = std::variant<hit_target::Car, hit_target::Player, hit_target::Model>;

enum class BrenvikCarEvent : std::uint8_t { Escaped, Spotted, Caught, Finished, Released };

// Debug texts: "CarId(17)", "PlayerCar { speed: 3.5 }", "PlayerShot", "Some(..)"/"None".
std::string debug_text(PedId id);
std::string debug_text(CarId id);
std::string debug_text(ActorId id);
std::string debug_text(Crime crime);
// A single alternative such as hurt::PlayerShot can be passed directly and converts to its
// variant; this stays unambiguous because no alternative type belongs to two of the variants
// overloaded here.
std::string debug_text(const HurtCause& cause);
std::string debug_text(BarkKind kind);
std::string debug_text(const SimEvent& event);
std::string debug_text(const ClipMotion& motion);
std::string debug_text(const Turn& turn);
std::string debug_text(IdleKind kind);
std::string debug_text(const CrossPace& pace);
std::string debug_text(const PedActivity& activity);
std::string debug_text(const PedAnimKind& kind);
std::string debug_text(const SegmentKind& kind);
std::string debug_text(const CarOrder& order);
std::string debug_text(const HitTarget& target);
std::string debug_text(BrenvikCarEvent event);

}  // namespace brenvik::game
