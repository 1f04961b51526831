#pragma once
// An armed non-player character of a combat state: its identity and standing order, its
// on-foot body with the fields the controller does not keep, its awareness, behaviour state,
// weapons and health; and the spawn request from which the police build one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/game/combat/health/vitals.hpp"
#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/mod/weapon_state.hpp"
#include "brenvik/game/combat/state/npc_state.hpp"
#include "brenvik/game/combat/state/records.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/player/character.hpp"

namespace brenvik::game {

// An ally's movement orders; present only while the NPC has an ally slot other than none.
struct AllyOrders {
  Vec3 move;
  float speed = 0;
  bool run = false;
};

struct HitMark {
  Vec3 direction;
  std::uint8_t part = 255;  // 255 = none
  float clock = 0;
};

struct NpcFall {
  bool falling = false;
  float ground = 0;
  float speed = 0;
};

struct CorpseSeen {
  Vec3 point;
  float clock = 0;
};

struct StopWait {
  std::size_t step = 0;
  float seconds = 0;
};

struct RouteGoal {
  RouteNode node;
  float t = 0;  // route parameter
};

struct PendingAction {
  std::uint8_t kind = 255;  // 255 = none
  float elapsed = 0, duration = 0;
};

struct MeleeBlow {
  bool pending = false;
  float wind_up = 0;
};

// The per-NPC tuning read by damage, cover and the decisions.
struct NpcTuning {
  float alert_min = 0.35f, alert_max = 0.8f;
  float pause_min = 2.0f, pause_max = 2.0f;
  float hide_min = 1.2f, hide_max = 2.6f;
  float peek_min = 1.6f, peek_max = 2.8f;
  float sight_range = 32.0f;
  float view_half_angle = 1.13446f;
  float notice_range = 4.0f;
  float value_45 = 45.0f;
  float hit_react_time = 0.45f;
  float aim_spread = 4.0f;
  float settle_time = 2.0f, settle_spread = 4.0f;
  float drop_chance = 0.3f;
  float cover_radius = 10.0f;
};

struct ArmedNpc {
  // identity
  std::uint32_t id = 0;
  std::string model;  // the character model file, for example "cast/cop1.bnt"; may be empty
  std::uint8_t side = 1;  // 1 = hostile to the player; 2 for the police's orders
  std::uint8_t faction = 6;
  std::uint8_t seniority = 1;
  std::uint8_t ally_slot = 255;  // 0 an ally, 255 none, else only carried along
  std::optional<AllyOrders> ally;
  std::optional<Route> script;
  NpcOrder order;
  bool frozen = false;
  HitMark hit_mark;
  bool engage = false, hold_fire = false, may_strike = false, police_flag = false;
  // body
  CharacterState body;
  bool crouch = false;  // crouch request, handed to the body through its state
  std::uint8_t stance = 0;  // 5 = the crouched aiming stance
  float stance_blend = 0;   // how far the body is into that stance, 0..1
  Vec3 pos;
  float facing = 0;  // pi minus the body heading
  std::optional<ClipMotion> clip_motion;
  bool clip_ended = false;  // the last root-motion clip ended in the last step
  std::optional<Vec3> hand_point;  // where the gun hand is, when the body's pose gives one
  std::optional<float> glide;
  float glide_time = 0;
  std::optional<ScriptAction> action;
  HitCapsules capsules;
  NpcPath path;
  NpcFall fall;
  float since_death = 0;
  float stuck_clock = 0;
  // awareness
  Attitude att = Attitude::Alerted;
  float alert_time = 0;
  float alert_gain = 0;
  float alerted_time = 0, alert_patience = 0;
  std::optional<Vec3> heard_at;
  std::optional<Vec3> last_seen;
  float since_seen = 0, seen_time = 0;
  std::optional<CorpseSeen> corpse_seen;
  float targeted_time = 0, hit_clock = 0, surrender_clock = 0, cover_clock = 0;
  bool hostile = false;
  std::uint32_t look_turn = 0;
  bool target = false;
  std::uint32_t target_kind = 0;  // 0 the player, 1 another NPC
  std::uint32_t target_id = 0;
  bool can_act = true;
  bool friend_in_line = false;
  std::optional<Vec3> shot_origin;
  // behaviour
  std::uint8_t beh = 4;
  std::uint8_t gait = 0;  // 0 stand, 1 walk, 2 run, 3 sprint
  bool arrived = false, held = false;
  std::optional<RouteGoal> goal;
  std::optional<std::size_t> hold;
  std::optional<StopWait> stop_wait;
  std::uint8_t squad = 0, squad_rank = 0, order_request = 0;
  bool reported = false, blocked = false, startles = false, held_orders = false, yields = false,
       no_close_notice = false, fires_moving = false;
  float debug_clock = 0;
  std::vector<std::uint8_t> barks;
  NpcState state;
  std::optional<float> state_clock;
  NpcTuning tuning;
  // weapon
  std::optional<WeaponState> weapon;
  std::optional<WeaponIndex> blow_weapon;
  bool raised = false;
  PendingAction pending;
  float fire_timer = 0.5f;
  std::uint32_t burst_left = 0;
  float pause = 0;
  bool no_pause = false;
  std::uint64_t patrol_index = 0;
  std::uint8_t dodge = 0, dodge_kind = 0;
  CoverCache cover_cache;
  MeleeBlow melee;
  float melee_countdown = 0;
  float recoil = 0;
  float bloom = 0;
  // health
  Vitals vitals;
};

// What the police hand over to add an armed character.
struct NpcSpawnRequest {
  std::string model;
  Vec3 position;
  float heading = 0;  // body heading: faces (sin h, 0, cos h)
  std::optional<WeaponState> weapon;  // with its rounds and reserve
  std::optional<WeaponIndex> blow_weapon;
  NpcOrder order;
  std::optional<Vitals> vitals;  // the NPC's own health values instead of the defaults
  bool engage = false, hold_fire = false, may_strike = false;
  std::uint8_t ally_slot = 255;
};

// The record with its initial values and its first hit capsules (standing, not aiming, scale
// 1) at the request's position and heading; `id` is the caller's.
ArmedNpc new_armed_npc(std::uint32_t id, const NpcSpawnRequest& request);

// Every position the NPC stores moves by minus the offset; its cover cache becomes invalid.
void rebase_npc(ArmedNpc& npc, const Vec3& offset);

}  // namespace brenvik::game
