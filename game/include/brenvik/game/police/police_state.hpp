#pragma once
// One player's police in the bubble that simulates the player: the heat record, the police cars
// of the chase (units), the officers on foot and in their seats, the road blocks, this tick's
// events and voice output, the radio queue, the player's trail and a generator of its own; and
// the lifecycle operations the shared world calls on arrest, frame moves, hand-over and leaving.
// Positions are metres in the bubble's frame unless a field says centimetres.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/police/radio/transmission.hpp"
#include "brenvik/game/traffic/decide/car_id.hpp"
#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

namespace traffic {
struct TrafficState;
}
struct CombatState;

// One kind of police car's reinforcements.
struct ReinforcementPool {
  std::vector<float> pending;  // seconds left before each pending reinforcement is ready
  std::uint32_t ready = 1;     // at most 4
  std::uint32_t wanted = 0;    // counts as at most 4
  std::uint32_t active = 0;    // cars of this pool in play
  bool operator==(const ReinforcementPool&) const = default;
};

inline constexpr std::size_t offence_kinds = 16;
inline constexpr std::size_t alarm_count = 9;
inline constexpr std::size_t radio_reasons = 26;
inline constexpr std::uint32_t reason_car_damaged = 1u << 24;
inline constexpr std::uint32_t reason_chase_lost = 1u << 25;

// The heat record, which the heat step takes on its own: how wanted the player is, the offence
// cooldowns, the pools and the pursuit flag. The tuning values run from `low_heat` to
// `pressure_time`.
struct Heat {
  ReinforcementPool police_pool;
  ReinforcementPool gang_pool;
  std::array<float, offence_kinds> cooldowns{};
  float low_heat = 25.0f;
  float pursuit_heat = 50.0f;
  float radio_heat = 75.0f;
  float hostile_heat = 60.0f;
  float decay = 1.0f;
  float floor_percent = 25.0f;
  float reinforce_delay = 30.0f;
  float pressure_time = 40.0f;
  float heat = 0;
  float peak_heat = 0;
  float last_heat = 0;
  std::uint32_t reasons = 0;  // bit k: offence kind k witnessed; bits 24 and 25 above
  float escalate_time = 0;
  std::uint32_t escalation = 0;
  float heat_time = 0;
  std::uint32_t car_tier = 0;
  float alarm_time = 0;
  float pressure = 0;
  std::array<float, alarm_count> alarms{};  // entry 1: the police alarm
  float spawn_delay = 0;
  bool pursuit = false;
  bool crossed_80 = false;
  bool chased_seen = false;
  bool operator==(const Heat&) const = default;
};

namespace tactic {
struct Patrol {
  bool operator==(const Patrol&) const = default;
};
struct Chase {
  bool operator==(const Chase&) const = default;
};
struct BoxIn {
  float time = 0;
  bool operator==(const BoxIn&) const = default;
};
struct Alongside {
  float side = 1.0f;
  float squeeze = 0;
  bool operator==(const Alongside&) const = default;
};
struct CutIn {
  float side = 1.0f;
  float time = 0;
  bool operator==(const CutIn&) const = default;
};
struct DropBack {
  bool operator==(const DropBack&) const = default;
};
struct UTurn {
  float timer = 0;
  float steer = 1.0f;
  bool operator==(const UTurn&) const = default;
};
struct Block {
  float timer = 0;
  float steer = 1.0f;
  bool operator==(const Block&) const = default;
};
struct Trail {
  float time = 0;
  float gap = 0;
  bool operator==(const Trail&) const = default;
};
struct Stopped {
  float wait = 0;
  bool reboard = false;
  bool forced = false;
  bool operator==(const Stopped&) const = default;
};
struct CrewOut {
  bool reboard = false;
  bool operator==(const CrewOut&) const = default;
};
struct Blocking {
  bool operator==(const Blocking&) const = default;
};
struct Leave {
  bool operator==(const Leave&) const = default;
};
}  // namespace tactic

// The tag of each variant is its index.
using PoliceTactic = std::variant<tactic::Patrol, tactic::Chase, tactic::BoxIn, tactic::Alongside, tactic::CutIn,
                                  tactic::DropBack, tactic::UTurn, tactic::Block, tactic::Trail, tactic::Stopped,
                                  tactic::CrewOut, tactic::Blocking, tactic::Leave>;

// Chase through Trail.
inline bool is_chasing(const PoliceTactic& t) { return t.index() >= 1 && t.index() <= 8; }

struct CrewMember {
  std::string model;
  std::uint16_t armed = 0;
  std::uint16_t weapon = 0;
  bool operator==(const CrewMember&) const = default;
};

// One police car of this player.
struct PoliceUnit {
  std::string model;
  std::vector<CrewMember> crew;
  std::optional<Vec3> last_seen;
  std::optional<std::uint32_t> site;  // a road-block site's car
  float shot_timer = 1.0f;
  std::uint32_t burst_left = 0;
  float fire_time = 0;
  float aim_time = 0;
  PoliceTactic tactic;
  CarId car;
  float in_view_time = 0, hidden_time = 0, age = 0, age2 = 0;
  Vec3 position;
  Vec3 forward{0, 0, 1};
  Vec3 velocity;
  float jitter = 0;
  float damage = 0;
  float stuck_time = 0;
  std::uint32_t stuck_steps = 0;
  float model_value = 0;
  float model_half_span = 2.4f;
  bool gang = false;
  std::uint8_t gang_kind = 0;
  bool sees = false, alerted = false, perceives = false, in_view = false, counted = false, posed = false,
       wrecked = false, firing = false;
  std::uint8_t crew_count = 0;
  std::uint8_t slot = 0;
  bool operator==(const PoliceUnit&) const = default;
};

inline constexpr std::uint8_t officer_no_seat = 2;
namespace officer_mode {
inline constexpr std::uint8_t idle = 0, chasing = 1, arresting = 2;
}
// The combat state's player flag that marks him arrested.
inline constexpr std::size_t player_arrested_flag = 4;

// A crew member out of its car.
struct OfficerOnFoot {
  std::optional<std::string> model;
  std::optional<CarId> car;            // the officer's own car
  std::optional<std::uint32_t> site;   // a road-block officer's site
  ActorId npc;                         // its character in the player's combat state
  Vec3 post;
  float alert_time = 0;
  float speech_time = 0;
  float mode_time = 0;  // in the present mode
  float dead_time = 0;  // since its character died or vanished
  bool noticed = false;  // the officer has seen the player
  bool mode_changed = true;  // until the mode-change remark is made
  bool at_door = false;      // reached its car's door and is climbing in
  std::uint8_t mode = 0;     // 0 idle, 1 chasing, 2 arresting
  std::uint8_t seat = 2;     // 0 driver, 1 passenger, 2 none (will not board)
  std::uint8_t previous_mode = 255;  // at the last speech check; 255 when new
  std::uint8_t alert = 1;            // 1 calm, 2 alerted
  bool operator==(const OfficerOnFoot&) const = default;
};

// An officer in a police car's seat, a character of the player's combat state.
struct SeatedOfficer {
  ActorId person;
  CarId car;
  std::uint32_t state = 0;  // 0 in the seat and alive, 1 dead in the seat
  float dead_time = 0;
  float seat_time = 0;
  std::uint8_t seat = 0;  // 0 driver, 1 passenger
  bool operator==(const SeatedOfficer&) const = default;
};

struct GangMember {
  ActorId npc;
  CarId car;
  std::uint8_t gang = 0;
  bool operator==(const GangMember&) const = default;
};

// One item of a road-block set-up: a plain value, or a placed car, officer post or marker.
struct SetupValue {
  std::uint32_t value = 0;
  bool operator==(const SetupValue&) const = default;
};
struct PlacedSetupItem {
  std::string model;      // a car item's model
  float x = 0, y = 0, z = 0;  // centimetres in the bubble's frame
  float heading = 0;
  std::uint8_t flags = 0;  // 2: an officer post; 4: a marker that is not placed; else a car
  bool operator==(const PlacedSetupItem&) const = default;
};
using SetupItem = std::variant<SetupValue, PlacedSetupItem>;

struct RoadBlockSite {
  std::vector<SetupItem> items;
  std::uint32_t id = 0;  // the section id the RoadBlock event calls `tile`
  Vec3 position;
  bool operator==(const RoadBlockSite&) const = default;
};

struct SetupPoint {
  Vec3 position;
  float heading = 0;
  bool operator==(const SetupPoint&) const = default;
};

// What placing a set-up gave: its cars in item order, its points and its plain values.
struct SpawnedSetup {
  std::vector<CarId> cars;
  std::vector<SetupPoint> points;
  std::vector<std::uint32_t> switches;
  bool operator==(const SpawnedSetup&) const = default;
};

struct RoadBlock {
  std::uint32_t site = 0;
  std::optional<SpawnedSetup> spawned = {};  // none until raised
  bool active = false;
  std::uint8_t mode = 0;  // 1 normal, 5 heavy (bit 2: officers too), or a forced mode
  bool near = false;       // near at the previous check
  bool radio_said = false;
  bool operator==(const RoadBlock&) const = default;
};

struct Arrest {
  ActorId officer;
  Vec3 at;
  float facing = 0;
  bool from_behind = false;
  bool operator==(const Arrest&) const = default;
};

// Kind 0: a radio clip {clip, variation}, no position; kind 1: officer speech {line, variation}
// at a position.
struct VoiceOut {
  std::uint32_t kind = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  Vec3 position;
  bool operator==(const VoiceOut&) const = default;
};

struct ReleasedOfficer {
  std::string model;
  Vec3 position;
  float heading = 0;
  bool operator==(const ReleasedOfficer&) const = default;
};

struct SetupSwitch {
  std::uint32_t value = 0;
  std::uint8_t on = 0;  // 1 when its road block was placed, 0 when taken down
  bool operator==(const SetupSwitch&) const = default;
};

namespace police_event {
struct PursuitStarted {
  bool operator==(const PursuitStarted&) const = default;
};
struct PursuitEnded {
  bool operator==(const PursuitEnded&) const = default;
};
struct CarSpawned {
  CarId car;
  std::string model;
  bool operator==(const CarSpawned&) const = default;
};
struct JoinedChase {
  CarId car;
  bool operator==(const JoinedChase&) const = default;
};
struct OfficerOut {
  ActorId actor;
  bool operator==(const OfficerOut&) const = default;
};
struct GangMemberOut {
  ActorId actor;
  std::uint8_t gang = 0;
  bool operator==(const GangMemberOut&) const = default;
};
struct RoadBlock {
  std::uint32_t tile = 0;
  std::uint8_t mode = 0;
  bool operator==(const RoadBlock&) const = default;
};
struct Arrested {
  Arrest arrest;
  bool operator==(const Arrested&) const = default;
};
struct Busted {
  bool operator==(const Busted&) const = default;
};
}  // namespace police_event

using PoliceEvent = std::variant<police_event::PursuitStarted, police_event::PursuitEnded, police_event::CarSpawned,
                                 police_event::JoinedChase, police_event::OfficerOut, police_event::GangMemberOut,
                                 police_event::RoadBlock, police_event::Arrested, police_event::Busted>;

inline constexpr std::size_t police_trail_capacity = 120;

// Inherits the heat record, so that the heat step can take its part alone.
struct PoliceState : Heat {
  bool enabled = false;
  bool witnesses = false;  // ambient mode: witness reports count, trail spawns
  std::vector<PoliceUnit> units;
  std::vector<OfficerOnFoot> officers;
  std::vector<RoadBlockSite> road_block_sites;
  std::vector<PoliceEvent> events;
  std::vector<SetupSwitch> switches;
  std::vector<VoiceOut> radio_out;
  std::deque<RadioClip> radio_queue;
  std::vector<ReleasedOfficer> released;
  std::vector<GangMember> gang_members;
  std::vector<SeatedOfficer> seated;
  std::deque<Vec3> trail;  // oldest first, at most police_trail_capacity
  std::optional<Arrest> arrest;
  std::unordered_map<std::uint32_t, RoadBlock> road_blocks;  // by site id; order not relied upon
  core::XorShift64Star rng;
  std::array<float, radio_reasons> radio_cooldowns{};
  std::optional<std::uint64_t> radio_last;
  std::uint64_t chasing_last = 0;
  std::uint32_t allowed = 0xFFFFFFFFu;  // bit 1: police cars may be spawned
  Vec3 origin;  // world position of the frame origin
  float roadblock_delay = 0;
  float clock = 0;
  float spawn_tick = 0;
  float roadblock_tick = 0;
  float unobserved_time = 0;
  float pursuit_tick = 0;
  Vec3 player_pos;
  float wrong_way_time = 0;
  float trail_tick = 0;
  float search_time = 0;
  bool met_in_pursuit = false;
  bool busted_raised = false;
  bool pursuit_reported = false;
  bool player_hidden = false;
  bool seen_by_others = false;
};

PoliceState new_police_state(bool enabled, bool witnesses, std::uint64_t seed);

// The seed the shared world gives a player's police.
std::uint64_t police_seed(std::uint32_t player_id);

// The bubble's frame origin moved by `shift`: every held position moves by minus it (set-up
// items in centimetres), `origin` by plus it.
void police_rebase(PoliceState& police, const Vec3& shift);

// The cars moved into another traffic under new ids.
void police_remap_cars(PoliceState& police, const std::unordered_map<CarId, CarId>& map);

// Swap-removes one unit and lowers its pool's count; an index past the end is a programming
// error and stops the process.
void remove_unit(PoliceState& police, std::size_t index);

// The same removal without the log line, answering the unit: the one pool rule of every removal
// (a gang unit lowers the gang pool, any other unit without a site the police pool, never below
// 0).
PoliceUnit take_unit(PoliceState& police, std::size_t index);

// The player leaves the bubble: road blocks are taken down, their units and officers dropped.
void police_dissolve_units(PoliceState& police, traffic::TrafficState& traffic, CombatState& combat);

// The heat record back to its start: both pools fresh, cooldowns and every field from `heat`
// through `chased_seen` 0 or false; the tuning values stay.
void reset_heat_record(Heat& heat);

// Everything is taken down and the heat record reset.
void police_disband(PoliceState& police, traffic::TrafficState& traffic, CombatState& combat);

// Queues the Busted event once per arrest.
void police_raise_busted(PoliceState& police);

std::string debug_text(const PoliceTactic& tactic);
std::string debug_text(const PoliceEvent& event);

}  // namespace brenvik::game
