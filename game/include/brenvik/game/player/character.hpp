#pragma once
// The on-foot character controller: one step moves a character through the frame's collision
// world by its controls, running its clip-timed actions (dodges, dives, turns, crouching), cover
// against walls with peeks, and an idle lean, then advancing position, velocity and facing in
// fixed sub-steps against walls, other characters and the ground. Metres, seconds, radians; yaw
// 0 faces +z and the forward vector of yaw a is (sin a, 0, cos a).

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

struct CharacterControls {
  float move_x = 0, move_z = 0;  // view-space stick
  float view_yaw = 0;
  bool sprint = false, aim = false, trigger = false, walk_toggle = false, action_1 = false, action_2 = false;
};

// 0 trigger while aiming or leaning out, 1 trigger from cover without aiming, 2 entered cover,
// 3 left cover, 4 landed (payload: the downward speed at impact).
struct CharacterEvent {
  std::uint32_t kind = 0;
  float payload = 0;
  bool operator==(const CharacterEvent&) const = default;
};

// Durations, root motion and turn curves of clips by id.
class ClipProvider {
 public:
  virtual ~ClipProvider() = default;
  virtual std::optional<float> duration(std::uint32_t clip) const = 0;
  virtual std::optional<std::pair<float, float>> root_motion(std::uint32_t clip, float from, float to) const = 0;
  virtual std::optional<float> turn_curve(std::uint32_t clip, float time) const = 0;
};

// The built-in table of the clips the controller starts itself, for characters without clip data.
class TableClips : public ClipProvider {
 public:
  std::optional<float> duration(std::uint32_t clip) const override;
  std::optional<std::pair<float, float>> root_motion(std::uint32_t clip, float from, float to) const override;
  std::optional<float> turn_curve(std::uint32_t clip, float time) const override;
};

// The provider's duration, else the table's, raised to 0.001; 0.5 for an id neither knows.
float clip_duration(const ClipProvider* clips, std::uint32_t clip);

struct CharacterAction {
  std::uint8_t kind = 0;  // 0 move with root motion, 1 turn, 2 timed clip, 3 cover peek
  std::uint8_t variant = 0;  // 0, 1 sides, 2 forward; for kind 3 the peek side
  float start_yaw = 0, yaw_delta = 0;
  std::uint32_t clip_id = 0;
  float elapsed = 0;
  float duration = 0;
  std::uint8_t state = 2;  // 0 forward, 1 backward, 2 none
  bool running() const { return state != 2; }
};

struct CharacterState {
  std::vector<WallContact> contact_scratch;
  std::vector<Vec3> wall_normals;
  std::vector<Vec3> avoid_points;
  std::vector<CharacterEvent> events;
  std::optional<float> speed_limit;
  bool root_motion_active = false;
  Vec3 root_motion_velocity;
  std::shared_ptr<const ClipProvider> clips;
  float radius = 0.35f;
  float heights[2] = {1.8f, 1.1f};
  float step_height = 0.4f;
  float ground_snap = 0.5f;
  float stick_deadzone = 0.2f;
  float run_threshold = 0.7f;
  float walk_speed = 1.5f, run_speed = 4.0f, sprint_speed = 6.0f, crouch_speed = 1.2f, aim_speed = 1.8f;
  float cover_speeds[2] = {1.2f, 1.0f};
  float surface_speeds[2][2] = {{1.0f, 2.5f}, {1.3f, 3.0f}};  // (walk, run) against, along the surface
  float acceleration = 12.0f, deceleration = 14.0f;
  float turn_rate = 10.0f;
  float sharp_turn_angle = 2.0f;
  float facing_smoothing = 12.0f, facing_max_rate = 10.0f;
  float aim_facing_smoothing = 20.0f, cover_facing_max_rate = 8.0f;
  float gravity = 9.81f, max_fall_speed = 50.0f;
  float sprint_hold_time = 0.3f;
  float wall_reach = 0.5f;
  float edge_probe_offset = 0.3f, edge_probe_length = 0.5f, move_probe_length = 1.5f, peek_param_edge = 0.5f,
        peek_param_over = 0.5f, blend_rate = 8.0f, idle_delay = 6.0f, lean_timer_rate = 2.0f, lean_offset = 0.4f,
        lean_gain = 4.0f;
  float ground_height = 0;
  Vec3 surface_dir;
  std::uint8_t ground_kind = 2;
  std::uint16_t ground_surface = 0;
  std::uint8_t ground_surface_byte = 0;
  CharacterAction action;
  Vec3 lean_direction, lean_point;
  std::uint8_t lean_side = 2;
  Vec3 wall_normal, wall_point;
  std::uint8_t stance = 2;  // 0 standing cover, 1 crouched cover, 2 free, 3 aiming
  Vec3 position, velocity;
  float yaw = 0;
  float yaw_rate = 0;
  float stick = 0;
  float speed_scale = 1;
  float cover_blend = 0;
  Vec3 peek_direction;
  float peek_param = 0;
  float blind_timer = 0;
  float idle_timer = 0;
  std::uint32_t rng = 1;
  float sprint_hold = 0;
  float smoothed_height = 0;
  bool grounded = true, crouched = false, walk_mode = false;
  bool sprint_allowed = true, sprint_blocked = false, walk_capped = false, idle_allowed = true;
  std::uint8_t lean_allowed = 1;
  bool sprint_latched = false, sprint_prev = false;
  bool face_view = false;
  std::uint8_t wall_end_side = 2, cover_mode = 2;
  bool peek_flags[2] = {false, false};
};

// The number of sub-steps of a step of dt seconds (1 to 64).
int substep_count(const CharacterState& state, float dt);

void character_step(CharacterState& state, const CharacterControls& controls, const FrameCollision& collision,
                    float dt);

// The ground height near a point (see the controller's ground rules), or none.
std::optional<float> ground_probe(const FrameCollision& collision, const Vec3& point, float rise, float drop,
                                  float radius, float fallback_rise);

// Keeps the move from start to end (and the velocity) out of 0.7 m around each point.
void collide_with_points(const Vec3& start, Vec3& end, Vec3& velocity, const std::vector<Vec3>& points);

// Starts a move with root motion; variant 2 first faces the direction.
void start_character_clip(CharacterState& state, std::uint32_t clip, std::uint8_t variant, const Vec3& direction);
CharacterAction character_clip_param(std::uint8_t kind, std::uint8_t variant, float start_yaw, float yaw_delta,
                                     std::uint32_t clip, const ClipProvider* clips, std::uint8_t state);

}  // namespace brenvik::game
