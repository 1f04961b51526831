#pragma once
// The records an armed character and a combat state hold besides the state itself: attitude,
// standing order, routes with their script steps, the planned path, the memory of a failed
// cover search and the scripted action; and what the step hands to the decisions: the view of a
// target, a scripted NPC's senses and the decision's controls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

enum class Attitude : std::uint8_t { Calm = 0, Alert = 1, Alerted = 2 };

std::string debug_text(Attitude attitude);

namespace npc_order {
struct Default {};
struct Patrol {
  std::vector<Vec3> points;
};
struct Aggressive {};
struct Passive {};
struct Approach {
  float distance = 0;
};
struct GoTo {
  Vec3 point;
  bool run = false;
};
}  // namespace npc_order
using NpcOrder = std::variant<npc_order::Default, npc_order::Patrol, npc_order::Aggressive, npc_order::Passive,
                              npc_order::Approach, npc_order::GoTo>;

namespace script_step {
struct Wait {
  float seconds = 0;
  std::uint8_t attitude = 0;
};
struct Face {
  float facing = 0;
  std::uint8_t attitude = 0;
};
struct Cover {
  std::optional<float> facing;
  bool crouch = false, hide_in_pause = false, hide_when_aimed = false;
};
struct Exit {};
struct Handover {};
struct Trigger {
  std::uint32_t number = 0;
};
struct Behaviour {
  std::uint8_t code = 0;
};
struct HoldWhilePlayerFar {
  float distance = 0;
};
struct HoldUntilSet {
  std::uint32_t number = 0;
};
struct HoldWhileAlerted {};
struct HoldWhileCalm {};
struct HoldWhileHealthy {
  float percent = 0;
};
struct HoldForPathMate {
  std::uint32_t group = 0;
};
struct HoldWhileRecentlyAlerted {
  float seconds = 0;
};
struct HoldForSquad {};
struct HoldWhileUntargeted {};
struct HoldWhileTargeted {};
struct HoldWhileTargetHealthy {
  float percent = 0;
};
struct HoldWhilePathClear {
  float radius = 0;
};
struct HoldWhileClear {
  float radius = 0;
};
struct FaceMates {
  float radius = 0;
};
struct KnockDown {
  float facing = 0;
};
struct Act {
  std::int8_t action = 0;
  Attitude when = Attitude::Calm;
  bool repeat = false;
};
}  // namespace script_step
using ScriptStep =
    std::variant<script_step::Wait, script_step::Face, script_step::Cover, script_step::Exit, script_step::Handover,
                 script_step::Trigger, script_step::Behaviour, script_step::HoldWhilePlayerFar,
                 script_step::HoldUntilSet, script_step::HoldWhileAlerted, script_step::HoldWhileCalm,
                 script_step::HoldWhileHealthy, script_step::HoldForPathMate, script_step::HoldWhileRecentlyAlerted,
                 script_step::HoldForSquad, script_step::HoldWhileUntargeted, script_step::HoldWhileTargeted,
                 script_step::HoldWhileTargetHealthy, script_step::HoldWhilePathClear, script_step::HoldWhileClear,
                 script_step::FaceMates, script_step::KnockDown, script_step::Act>;

struct RouteStep {
  ScriptStep step;
  float at = 0;  // route parameter, 0 start .. 1 end
};

struct RouteJunction {
  std::uint32_t usable = 0;  // 1 = can be taken
  std::uint32_t route_id = 0;
  float target_t = 0;  // where it joins that route
  float t = 0;         // where it leaves this route
  std::uint32_t via = 0;  // the group it is entered from
};

struct RouteStairs {
  float t0 = 0, t1 = 0;
  bool flag = false;
};

struct RoutePatrol {
  bool enabled = false;
  float lo = 0, hi = 0;
};

struct Route {
  std::optional<std::size_t> waiting;
  std::vector<Vec3> points;  // never empty
  std::vector<RouteStep> steps;
  std::vector<RouteJunction> junctions;
  std::vector<RouteStairs> stairs;
  std::vector<std::uint8_t> step_reached;  // kept at the length of steps
  std::vector<float> step_clocks;
  std::optional<Vec3> entered_at;
  std::optional<float> last_wait;
  RoutePatrol patrol[3];  // per attitude
  std::uint32_t id = 0;
  float length = 0;
  float clock = 0;
  float park = 0;
  float park_heading = 0;
  float offset = 0;
  std::uint32_t group = 0;
  float t = 0;
  float dir = 1;
  float wait_clock = 0;
  std::uint8_t flags = 0;  // bit 0 closed, bit 4 ranked
  bool looped = false;
  std::uint8_t rest_entry[3] = {0, 0, 0};
  std::uint8_t calms = 0;
  std::uint8_t hit_holds = 0;
  std::uint8_t route_gait = 0;
  std::uint8_t capacity = 0;
  std::uint8_t tier = 0;
  std::uint8_t stairs_state = 0;
  std::uint8_t level = 255;  // 255 = no way found
};

// Every point of the route, and its joining point when set, move by minus the offset.
void shift_route(Route& route, const Vec3& offset);

namespace route_node {
struct Point {};
struct Cover {
  std::size_t step = 0;
};
struct Junction {
  std::size_t junction = 0;
};
}  // namespace route_node
using RouteNode = std::variant<route_node::Point, route_node::Cover, route_node::Junction>;

std::string debug_text(const RouteNode& node);

struct NpcPath {
  std::vector<Vec3> points;  // remaining points, nearest first; empty = straight at the goal
  bool has_goal = false;
  Vec3 goal;
  std::uint32_t watch_active = 0;  // 1 = the stuck watch runs
  Vec3 watch_position;
  float watch_time = 0;
  float since_plan = 0;
};

struct CoverCache {
  bool valid = false;
  std::uint64_t revision = 0;
  Vec3 position, threat;
  float radius = 0;
};

struct ScriptAction {
  bool timed = false;
  float duration = 0;
  bool has_offset = false;
  float offset[2] = {0, 0};
  float elapsed = 0;
  float start[2] = {0, 0};
  bool arrived = false;
  std::uint8_t mode = 0;  // 0 walk to the step point, 1 slide, 2 short stop
  std::uint8_t side = 0;
  std::uint8_t parameter = 0;
  std::uint8_t code = 0;
  std::uint8_t extra[2] = {0, 0};
};

struct TargetView {
  Vec3 position;
  Vec3 sight_point;  // head capsule centre
  Vec3 aim_point;    // chest capsule centre
  Vec3 velocity;
  float heading = 0;
  std::uint8_t posture = 0;  // 1 crouched or hiding, else the speed class
  bool present = false, no_fire = false, vulnerable = false, evasive = false, facing_known = false;
};

// A decision's output, zeroed at the start of every decision. The stick is in the NPC's own
// frame with `yaw` forward (yaw = atan2(dx, -dz) toward a point: pi minus the body heading);
// move_z is forward, move_x to the right.
struct NpcControls {
  std::uint32_t fire = 0;
  Vec3 fire_at;
  float move_x = 0, move_z = 0;
  float yaw = 0;
  std::uint8_t run = 0;
  std::uint8_t aim = 0;
  float spread = 0;  // degrees
  std::uint8_t reload = 0;
};

struct ScriptSense {
  std::uint32_t player_health_pct = 0;
  std::uint8_t player_faction = 0;
  bool hostile = false, aimed_at = false, narrow_notice = false, loud = false, look_turn_now = false,
       weapon_shown = false, weapon_threat = false, focus_other = false, focus_superior = false,
       player_faction_one = false, alarm = false;
};

}  // namespace brenvik::game
