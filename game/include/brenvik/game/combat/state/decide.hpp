#pragma once
// The decisions of an armed character: how a plain or scripted NPC reacts to being shot at or
// hit, and the pieces of its decision machine that steer, face, aim and fire and choose how to
// engage. Controls use yaw = atan2(dx, -dz) toward a point (pi minus the body heading).

#include <cstdint>
#include <utility>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The eye of an NPC: 1.6 m above its position, 1.05 m while crouching (1.6 m again once more than
// half into the crouched aiming stance).
Vec3 npc_eye(const ArmedNpc& npc);

// Sets or clears the crouch request and the body's crouch flag together.
void set_crouch(ArmedNpc& npc, bool crouch);

// The seconds a handgun takes to raise or lower for a health percentage and a horizontal speed.
float draw_time(std::uint32_t health_pct, float speed);

// One decision of a plain armed NPC about the target it sees: its clocks, whether it sees the
// target (range, view cone or notice range, and a clear line), its memory of the target, the
// drawing of its weapon and one turn of its state machine; the wishes go into `out`, cleared
// first.
void npc_decide(NpcControls& out, ArmedNpc& npc, const TargetView& view, const FrameCollision& collision,
                core::XorShift64Star& rng, float dt);

// The NPC was shot at or hit. An NPC under an Approach or GoTo order keeps to it; a scripted NPC
// that is alive becomes alerted for at least 30 s times its gain; a plain NPC reacts only while
// Idle and alive: an engaged side-2 NPC stays, another side-2 NPC flees for 4 to 8 s, any other
// becomes Alerted for a random time between its alert bounds.
void provoke_npc(ArmedNpc& npc, core::XorShift64Star& rng);

// The stick (move_x, move_z) that walks along the horizontal part of `direction` for a body
// facing `yaw`, at `speed` clamped to 0..1; a degenerate direction gives no movement.
std::pair<float, float> steer_local(const Vec3& direction, float yaw, float speed);

// Faces the target's aim point from the eye and, when every condition of the weapon, the NPC
// and the view holds, fires one shot of a burst with its spread; asks to reload an empty gun.
void aim_and_fire(ArmedNpc& npc, const TargetView& view, bool fire_allowed, const Vec3& eye,
                  core::XorShift64Star& rng, float dt, NpcControls& out);

// aim_and_fire while the weapon is raised; otherwise only turns toward the aim point.
void face_or_fire(ArmedNpc& npc, const TargetView& view, bool fire_allowed, const Vec3& eye,
                  core::XorShift64Star& rng, float dt, NpcControls& out);

// An Aggressive NPC attacks at once 70 % of the time; otherwise it moves to cover when the
// cover search finds a spot against the target's sight point, else attacks.
NpcState choose_engagement(ArmedNpc& npc, const TargetView& view, const FrameCollision& collision,
                           core::XorShift64Star& rng);

// Walks toward the target along the NPC's path until within `distance`, facing the aim point;
// aims within 12 m and runs beyond it while not aiming. Uncrouches.
void approach_target(ArmedNpc& npc, const TargetView& view, float distance, const Vec3& eye, NpcControls& out);

}  // namespace brenvik::game
