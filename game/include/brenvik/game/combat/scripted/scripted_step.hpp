#pragma once
// One combat step of a scripted armed NPC (one whose `script` holds a route): perception, the
// attitude and alert clock, the script steps it reaches, short scripted actions, and the choice
// between the alerted movement along the route and the routine at rest; with the pieces the
// movement, the routine and the allies share.

#include <cstdint>
#include <string>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/scripted/context.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// A command a script issues: kind 0 trigger (value = its number), 1 exit, 2 hand-over.
struct IssuedCommand {
  std::uint32_t kind = 0;
  std::uint32_t value = 0;
};

// The log target of the scripted characters' status lines.
inline constexpr const char* scripted_log_target = "brenvik_game::combat::scripted";

// Whether the NPC, facing `heading` (a body heading) from `eye`, notices `point`: always while
// freshly alerted, within 1 m unless close notice is off, else within the attitude's range and
// view cone (90 degrees near, 45 beyond).
bool view_test(const ArmedNpc& npc, float heading, const Vec3& eye, const Vec3& point, bool narrow_notice);

// 100 or more: the NPC surrenders to its target at `distance`.
std::uint32_t surrender_score(const ArmedNpc& npc, const TargetView& view, const ScriptSense& sense, float distance);

// Turns the body heading toward `heading` by at most 3 pi x dt, the shorter way.
void turn_toward(ArmedNpc& npc, float heading, float dt);

// The side-step offset (sideways, forward) in metres at t seconds into a slide; side 2 mirrors.
std::pair<float, float> slide_curve(std::uint8_t side, float t);

// Moves the body by (x sideways, z forward) in its own frame, short of what a cast 1 m up meets.
void slide_body(ArmedNpc& npc, float x, float z, const FrameCollision& collision);

// Faces and fires at the target when ready and alerted long enough, else turns toward the point
// (x, z) and reloads a gun that is less than half full while the target is out of sight.
void aim_at_point(ArmedNpc& npc, const TargetView& view, bool sees, bool ready, const Vec3& eye,
                  core::XorShift64Star& rng, float dt, float x, float z, NpcControls& out);

// An order from outside given to a held NPC (`order_request`), applied while `held_orders`.
void apply_order(ArmedNpc& npc, core::XorShift64Star& rng);

// The side-step variant of a weapon for the character's animation (0 for unarmed and mod
// weapons): also the weapon class of orders.
std::uint8_t weapon_class(const ArmedNpc& npc);

// One step; the commands the script issues are appended to `commands`. An NPC without a route,
// or with a route that cannot be walked, stands with its facing and changes nothing.
void scripted_npc_step(NpcControls& out, ArmedNpc& npc, const TargetView& view, const ScriptSense& sense,
                       const ScriptContext& context, const FrameCollision& collision, core::XorShift64Star& rng,
                       float dt, std::vector<IssuedCommand>& commands);

// The status line of one NPC (without the logger's prefix); `tn` is the parameter nearest to its
// body, `sees` whether it saw its target this step, `moving` whether its stick is off centre.
std::string scripted_status_line(const ArmedNpc& npc, const Route& route, float tn, bool sees, bool moving,
                                 std::uint32_t player_health_pct, const ScriptContext& context);

}  // namespace brenvik::game
