// Clip-timed actions, cover and the idle lean of the character step.

#include <array>
#include <cmath>
#include <numbers>

#include "brenvik/core/num.hpp"
#include "player/character/behaviour.hpp"
#include "player/character/vec_ops.hpp"

namespace brenvik::game {
namespace {

using namespace player_ops;
constexpr float pi = std::numbers::pi_v<float>;

struct TableClip {
  std::uint32_t id;
  float duration;
  float x, y, z;
};
constexpr std::array<TableClip, 14> kTable = {{
    {647, 0.466667f, 0, 0, 0},    {667, 1, 2.95f, 0, 0},       {671, 1, -3.01f, 0, 0},
    {675, 1.333333f, 0, 0, 4.64f}, {679, 1, 0, 0, 5.84f},       {683, 1, 2.94f, 0, 0.2f},
    {687, 1, -3.07f, 0, 0.2f},    {2791, 0.333333f, 0, 0, 0}, {2799, 0.333333f, 0, 0, 0},
    {3155, 0.5f, 0, 0, 0},        {3159, 0.733333f, 0, 0, 0}, {3163, 0.5f, 0, 0, 0},
    {3167, 0.733333f, 0, 0, 0},   {3171, 0.5f, 0, 0, 0},
}};

const TableClip* table_clip(std::uint32_t id) {
  for (const auto& c : kTable)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

std::optional<float> TableClips::duration(std::uint32_t clip) const {
  if (const auto* c = table_clip(clip)) return c->duration;
  return std::nullopt;
}
// Spreads the clip's total evenly over its duration. Clip 675 from 0 to 0.333333 covers a quarter
// of its time, so z gives 4.64 * 0.25 = 1.16. Times past either end are clamped and add nothing.
std::optional<std::pair<float, float>> TableClips::root_motion(std::uint32_t clip, float from, float to) const {
  const auto* c = table_clip(clip);
  if (!c) return std::nullopt;
  const float f = clamp01(to / c->duration) - clamp01(from / c->duration);
  return std::pair{c->x * f, c->z * f};
}
std::optional<float> TableClips::turn_curve(std::uint32_t, float) const { return std::nullopt; }

// Asks the provider first, then the table, then settles for 0.5. The floor of 0.001 matters
// because advance_action divides by the duration.
float clip_duration(const ClipProvider* clips, std::uint32_t clip) {
  std::optional<float> d = clips ? clips->duration(clip) : std::nullopt;
  if (!d) d = TableClips{}.duration(clip);
  if (!d) return 0.5f;
  return core::fmax(*d, 0.001f);
}

// The kind decides what advance_action drives: 0 root motion, 1 the yaw, 3 the cover blend, while
// 2 is only timed. State 1 plays the clip backward and 2 marks it ended. Elapsed starts at zero
// and counts up in either direction.
CharacterAction character_clip_param(std::uint8_t kind, std::uint8_t variant, float start_yaw, float yaw_delta,
                                     std::uint32_t clip, const ClipProvider* clips, std::uint8_t state) {
  return {kind, variant, start_yaw, yaw_delta, clip, 0, clip_duration(clips, clip), state};
}

void start_character_clip(CharacterState& s, std::uint32_t clip, std::uint8_t variant, const Vec3& direction) {
  // Variant 2 is used for forward travel, so the character must face the direction first; the
  // sideways variants keep the yaw.
  if (variant == 2) s.yaw = std::atan2(direction.x, direction.z);
  s.crouched = false;
  s.sprint_latched = false;
  s.action = character_clip_param(0, variant, 0, 0, clip, s.clips.get(), 0);
}

namespace behaviour {
namespace {

const Vec3 up{0, 1, 0};

bool wall_like(const FrameHit& hit, float max_normal_y) {
  return hit.hit() && std::abs(hit.normal.y) < max_normal_y &&
         hit.normal.x * hit.normal.x + hit.normal.z * hit.normal.z > 0.25f;
}

Vec3 wall_tangent(const Vec3& n) {
  Vec3 t;
  if (!try_normalise({n.z, 0, -n.x}, t)) t = {1, 0, 0};
  return t;
}

float cover_yaw(const CharacterState& s) {
  // Crouched cover, stance 1, faces the wall; standing cover, stance 0, turns its back to it.
  const Vec3 n = s.stance == 1 ? scale(s.wall_normal, -1) : s.wall_normal;
  return std::atan2(n.x, n.z);
}

float cover_height(const CharacterState& s) { return s.stance == 1 ? 0.5f : 1.0f; }

// A cast toward the wall from `origin`, as long as the distance to the wall plane plus 0.3.
FrameHit cast_to_wall(const CharacterState& s, const FrameCollision& collision, const Vec3& origin) {
  const float length = core::fmax(dot(sub(origin, s.wall_point), s.wall_normal), 0.0f) + 0.3f;
  return collision.frame_segment_cast(origin, scale(s.wall_normal, -1), length);
}

// Tells whether the wall goes on beyond a gap. The eight casts start one step past a, which the
// callers test themselves: a = 0.4 and b = 0.8 probe at 0.5, 0.6 and so on up to 1.2.
bool probe_along_segment(float a, float b, const FrameCollision& collision, const CharacterState& s,
                         const Vec3& position, float sign) {
  const Vec3 t = wall_tangent(s.wall_normal);
  for (int i = 1; i <= 8; ++i) {
    const Vec3 origin = add(add(position, scale(t, sign * (a + b * static_cast<float>(i) / 8))), {0, cover_height(s), 0});
    if (cast_to_wall(s, collision, origin).hit()) return true;
  }
  return false;
}

void reroll_idle(CharacterState& s) {
  s.rng = s.rng * 1664525u + 1013904223u;
  const float base = s.idle_delay * 0.5f;
  const auto whole = core::saturate_cast<std::uint32_t>(base);
  // Gives base plus a whole number below it: an idle_delay of 10 makes 5 plus 0 to 4. A whole part
  // of 0 or 1 makes the modulus 1, which adds nothing and avoids a division by zero.
  s.idle_timer = static_cast<float>((s.rng >> 16) % (whole > 1 ? whole : 1)) + base;
}

bool any_control(const CharacterState& s, const CharacterControls& c) {
  return s.stick != 0 || c.sprint || c.aim || c.trigger || c.walk_toggle || c.action_1 || c.action_2;
}

// Counts down while the character stands idle, then starts a lean if a wall fits. Lean side 2
// means no lean. Losing any idle condition ends the lean and draws a new timer, so the wait starts
// afresh.
void idle_lean(CharacterState& s, const CharacterControls& c, const FrameCollision& collision, float dt) {
  const bool idle = !any_control(s, c) && s.stance == 2 && !s.crouched && !s.action.running() && s.grounded &&
                    !s.face_view && s.idle_allowed;
  if (!idle) {
    s.lean_side = 2;
    reroll_idle(s);
    return;
  }
  if (s.lean_side != 2) return;
  std::optional<FrameHit> wall;
  Vec3 wall_dir;
  if (s.lean_allowed == 1) {
    const Vec3 origin = add(s.position, {0, 1, 0});
    for (int j = 0; j < 8; ++j) {
      const Vec3 dir = forward(s.yaw + static_cast<float>(j) * pi / 4);
      const FrameHit hit = collision.frame_segment_cast(origin, dir, s.radius + s.wall_reach);
      if (wall_like(hit, 0.4f) && (!wall || hit.distance < wall->distance)) {
        wall = hit;
        wall_dir = dir;
      }
    }
    if (wall) {
      Vec3 n;
      // A wall counts only when it also stands at height 1.6 and reaches to both sides of the hit.
      // Should the normal fail to normalise, confirmed is already false and the short circuit
      // skips the casts that would use it.
      bool confirmed = try_normalise(flat(wall->normal), n) &&
                       collision.frame_raycast(add(s.position, {0, 1.6f, 0}), wall_dir, wall->distance + 0.3f).hit();
      const Vec3 t = wall_tangent(n);
      for (float sign : {1.0f, -1.0f}) {
        const Vec3 from = add(add(wall->point, scale(n, s.lean_offset)), scale(t, sign * s.edge_probe_offset));
        confirmed = confirmed && collision.frame_segment_cast(from, scale(n, -1), s.lean_offset + 0.3f).hit();
      }
      if (confirmed) {
        wall->normal = n;
      } else {
        wall.reset();
      }
    }
  }
  s.idle_timer -= dt * (wall ? s.lean_timer_rate : 1.0f);
  if (s.idle_timer > 0) return;
  if (!wall) {
    reroll_idle(s);
    return;
  }
  s.lean_direction = wall->normal;
  s.lean_point = wall->point;
  // Picks whichever way along the wall is nearer the present facing; facing_target then turns the
  // character that way.
  s.lean_side = dot(forward(s.yaw), wall_tangent(wall->normal)) >= 0 ? 0 : 1;
}

// A move first checks that nothing steep stands within reach along its direction.
bool move_blocked(const CharacterState& s, const FrameCollision& collision, const Vec3& dir) {
  const FrameHit hit = collision.frame_segment_cast(add(s.position, {0, 0.6f, 0}), dir, s.move_probe_length);
  return hit.hit() && std::abs(hit.normal.y) < 0.7f;
}

void leave_cover_quietly(CharacterState& s) {
  s.stance = 2;
  s.events.push_back({3, 0});
  s.cover_mode = 2;
  s.cover_blend = 0;
  s.blind_timer = 0;
  s.crouched = false;
}

// A move from cover leaves cover without the rise clip; a blocked one only leaves cover.
void start_move(CharacterState& s, const FrameCollision& collision, std::uint32_t clip, std::uint8_t variant,
                const Vec3& dir, bool from_cover) {
  if (move_blocked(s, collision, dir)) {
    if (from_cover) leave_cover(s);
    return;
  }
  if (from_cover) leave_cover_quietly(s);
  start_character_clip(s, clip, variant, dir);
}

bool take_cover(CharacterState& s, const FrameCollision& collision, const Desired& d) {
  std::vector<Vec3> directions;
  if (s.stick > 0 && d.present) directions.push_back(d.direction);
  directions.push_back(forward(s.yaw));
  for (const Vec3& dir : directions) {
    const FrameHit hit = collision.frame_segment_cast(add(s.position, {0, 0.75f, 0}), dir, s.radius + s.wall_reach);
    Vec3 n;
    if (!wall_like(hit, 0.4f) || !try_normalise(flat(hit.normal), n)) continue;
    const bool high = collision.frame_raycast(add(s.position, {0, 1.6f, 0}), dir, hit.distance + 0.3f).hit();
    s.wall_normal = n;
    s.wall_point = hit.point;
    s.sprint_latched = false;
    s.cover_mode = 2;
    s.cover_blend = 0;
    s.blind_timer = 0;
    s.events.push_back({2, 0});
    if (!high) {
      s.stance = 1;
      s.crouched = true;
      s.action = character_clip_param(2, 2, 0, 0, 647, s.clips.get(), 0);
    } else {
      s.stance = 0;
      // The turn ends with the back to the wall. Facing it squarely gives a delta near pi and clip
      // 3159 or 3167, standing side on gives the quarter turns 3163 or 3171, and under pi / 4 clip
      // 3155 serves.
      const float delta = wrap_angle(std::atan2(n.x, n.z) - s.yaw);
      std::uint32_t clip = 3155;
      if (std::abs(delta) >= pi / 4) {
        if (delta > 0) {
          clip = std::abs(delta) < 3 * pi / 4 ? 3163 : 3159;
        } else {
          clip = std::abs(delta) < 3 * pi / 4 ? 3171 : 3167;
        }
      }
      s.action = character_clip_param(1, 2, s.yaw, delta, clip, s.clips.get(), 0);
    }
    return true;
  }
  return false;
}

void dodge(CharacterState& s, const FrameCollision& collision, const Desired& d) {
  const float speed = flat_length(s.velocity);
  if (!(s.stick > 0 && d.present && (s.stick >= 0.5f || speed > 0.5f))) return;
  // Positive angles point toward the side vector of the facing.
  const Vec3 f = forward(s.yaw), r = side(s.yaw);
  const float a = std::atan2(dot(d.direction, r), dot(d.direction, f));
  // From near rest, directions more than 135 degrees off the facing do nothing; on the move they
  // turn the character round through variant 2.
  if (speed <= 0.5f && std::abs(a) > 3 * pi / 4) return;
  if (std::abs(a) < pi / 4 || std::abs(a) > 3 * pi / 4) {
    const bool sprinting = s.sprint_latched && s.sprint_allowed && !s.sprint_blocked && s.stance == 2 &&
                           !s.crouched && !s.walk_mode && s.ground_kind != 0;
    start_move(s, collision, sprinting ? 679 : 675, 2, d.direction, false);
  } else if (a >= 0) {
    start_move(s, collision, 683, 0, r, false);
  } else {
    start_move(s, collision, 687, 1, scale(r, -1), false);
  }
}

void cover_move(CharacterState& s, const FrameCollision& collision, const Desired& d) {
  const Vec3 n = s.wall_normal;
  const Vec3 r = side(s.yaw);
  // The part of the direction lying along the wall. In crouched cover a length below 0.7 means the
  // stick points more toward or away from the wall than along it, which leaves cover.
  const Vec3 along = sub(d.direction, scale(n, dot(d.direction, n)));
  if (s.stance == 1) {
    if (s.stick <= 0.1f || length(along) < 0.7f) {
      leave_cover(s);
    } else if (dot(along, r) >= 0) {
      start_move(s, collision, 667, 0, r, true);
    } else {
      start_move(s, collision, 671, 1, scale(r, -1), true);
    }
    return;
  }
  if (s.stick <= 0.9f) {
    leave_cover(s);
  } else if (dot(d.direction, n) > 0.7f) {
    start_move(s, collision, 675, 2, n, true);
  } else if (dot(along, r) >= 0) {
    start_move(s, collision, 683, 0, r, true);
  } else {
    start_move(s, collision, 687, 1, scale(r, -1), true);
  }
}

void requests(CharacterState& s, const CharacterControls& c, const FrameCollision& collision, const Desired& d) {
  if (!(c.action_1 || c.action_2)) return;
  if (s.action.running() && s.action.kind == 0) return;
  const bool free = s.stance >= 2;
  if (free && !s.action.running() && s.grounded) {
    if (!take_cover(s, collision, d)) dodge(s, collision, d);
  } else if (!free && s.stick > 0 && !s.action.running() && d.present) {
    cover_move(s, collision, d);
  }
}

// 0 or 1: the side of the stick along the wall; 2 without a clear side.
std::uint8_t stick_side(const CharacterState& s, const Desired& d) {
  if (!(s.stick > 0) || !d.present) return 2;
  const float along = dot(d.direction, side(cover_yaw(s)));
  if (std::abs(along) < 0.7071f) return 2;
  return along > 0 ? 0 : 1;
}

// Chooses the cover mode, then moves the blend to suit it. Modes 0 and 1 peek round the wall end
// on that side, 4 aims from standing cover away from an end, and 2 is at rest. Out of cover, the
// stance just follows aim between 2 and 3.
void cover_modes(CharacterState& s, const CharacterControls& c, const Desired& d, float dt) {
  if (s.stance >= 2) {
    s.stance = c.aim ? 3 : 2;
    if (c.aim) s.sprint_latched = false;
    s.cover_mode = 2;
    s.cover_blend = 0;
    return;
  }
  const bool action = s.action.running();
  if (action && s.action.kind != 2 && s.action.kind != 3) return;
  const std::uint8_t e = stick_side(s, d);
  bool skip_blend = false;
  switch (s.cover_mode) {
    case 0:
    case 1: {
      if (c.aim) s.peek_flags[1] = true;
      // A peek opened by the stick alone stays out after release until aim has been used once; a
      // push toward the other side ends it regardless.
      const bool released = e == 2 && !c.aim && s.peek_flags[1];
      const bool other = e != 2 && e != s.cover_mode;
      if (!action && (released || other))
        s.action = character_clip_param(3, s.cover_mode, 0, 0, s.cover_mode == 0 ? 2791 : 2799, s.clips.get(), 1);
      break;
    }
    case 3:
      if (!c.aim) s.cover_mode = 2;
      break;
    case 4:
      if (!c.aim && !action) {
        s.cover_mode = 2;
        s.cover_blend = 0;
        s.action = character_clip_param(2, 2, 0, 0, 647, s.clips.get(), 0);
      }
      break;
    default:  // 2 and 5
      if (s.stance == 1) {
        if (c.aim && !action) {
          s.cover_mode = 5;
          s.peek_direction = {};
          s.peek_param = 0;
          s.action = character_clip_param(2, 2, 0, 0, 647, s.clips.get(), 1);
        }
      } else if (action) {
        skip_blend = true;
      } else if (s.wall_end_side != 2 && (c.aim || e == s.wall_end_side)) {
        const std::uint8_t peek = s.wall_end_side;
        s.cover_mode = peek;
        s.peek_flags[0] = s.peek_flags[1] = c.aim;
        const Vec3 facing = side(cover_yaw(s));
        s.peek_direction = peek == 1 ? scale(facing, -1) : facing;
        s.peek_param = s.peek_param_edge;
        s.action = character_clip_param(3, peek, 0, 0, peek == 0 ? 2791 : 2799, s.clips.get(), 0);
      } else if (c.aim) {
        s.cover_mode = 4;
        s.peek_direction = s.wall_normal;
        s.peek_param = s.peek_param_over;
      }
      break;
  }
  if (skip_blend) return;
  // Read afresh, since the switch above may have started an action.
  const bool running = s.action.running();
  switch (s.cover_mode) {
    case 0:
    case 1:
      // While the peek clip runs, advance_action writes the blend, so it is only pinned at 1
      // afterwards.
      if (!running) s.cover_blend = 1;
      break;
    case 4:
      // Closes the gap at the same pace for any step length: a rate of 10 and a dt of 0.1 take the
      // blend from 0 to 0.632, as two steps of 0.05 would.
      s.cover_blend += (1 - s.cover_blend) * (1 - std::exp(-s.blend_rate * dt));
      break;
    case 5:
      s.cover_blend = running ? clamp01(s.action.elapsed / s.action.duration) : 1.0f;
      break;
    default:
      if (!(running && s.action.kind == 3)) {
        s.cover_blend *= std::exp(-s.blend_rate * dt);
        if (s.cover_blend < 0.001f) s.cover_blend = 0;
      }
      break;
  }
}

void trigger_events(CharacterState& s, const CharacterControls& c, float dt) {
  s.blind_timer = core::fmax(s.blind_timer - dt, 0.0f);
  if (!c.trigger) return;
  // Event 0 needs the aiming stance or a cover blend above 0.6. Event 1 is for cover without aim,
  // from a low wall or a wall end, and sets the blind timer back to 1. A trigger between the two,
  // such as early in a peek, pushes nothing.
  if (s.stance == 3 || (s.cover_mode != 2 && s.stance < 2 && s.cover_blend > 0.6f)) {
    s.events.push_back({0, 0});
  } else if (s.stance < 2 && !c.aim && !s.action.running() && (s.stance == 1 || s.wall_end_side != 2)) {
    s.events.push_back({1, 0});
    s.blind_timer = 1;
  }
}

void advance_action(CharacterState& s, float dt) {
  s.root_motion_active = false;
  CharacterAction& a = s.action;
  if (!a.running()) return;
  const bool backward = a.state == 1;
  // Backward clips mirror the window: with duration 1, elapsed 0.25 and dt 0.25 it spans 0.5 to
  // 0.75, and the progress p falls from 0.75 to 0.5.
  const float from = backward ? core::fmax(a.duration - a.elapsed - dt, 0.0f) : a.elapsed;
  const float to = backward ? core::fmax(a.duration - a.elapsed, 0.0f) : a.elapsed + dt;
  const float ratio_end = clamp01((a.elapsed + dt) / a.duration);
  const float p = backward ? 1 - ratio_end : ratio_end;
  const ClipProvider* clips = s.clips.get();
  if (a.kind == 1) {
    // A turn without a provider curve eases in and out: a quarter of the time gives (3 - 0.5) *
    // 0.0625 = 0.156 of the angle.
    std::optional<float> f = clips ? clips->turn_curve(a.clip_id, to) : std::nullopt;
    if (!f) {
      const float x = clamp01(to / a.duration);
      f = (3 - 2 * x) * x * x;
    }
    s.yaw = wrap_angle(a.start_yaw + clamp01(*f) * a.yaw_delta);
  } else if (a.kind == 0) {
    std::optional<std::pair<float, float>> m = clips ? clips->root_motion(a.clip_id, from, to) : std::nullopt;
    if (!m) m = TableClips{}.root_motion(a.clip_id, from, to);
    if (!m) m = std::pair{0.0f, 0.0f};
    float x = m->first, z = m->second;
    // The window still runs from low to high when backward, so the sign has to be turned here.
    if (backward) x = -x, z = -z;
    // Character frame: x along the side vector, z forward.
    const Vec3 world = add(scale(side(s.yaw), x), scale(forward(s.yaw), z));
    s.root_motion_velocity = scale(world, 1 / dt);
    s.root_motion_active = true;
  } else if (a.kind == 3) {
    s.cover_blend = p;
  }
  if (a.elapsed + dt >= a.duration) {
    a.state = 2;
    // Lands on the exact end yaw, even when the curve stops short of 1.
    if (a.kind == 1) s.yaw = wrap_angle(a.start_yaw + a.yaw_delta);
    if (a.kind == 3 && backward) {
      s.cover_mode = 2;
      s.cover_blend = 0;
    }
  } else {
    a.elapsed += dt;
  }
}

}  // namespace

Desired desired_direction(const CharacterControls& c) {
  const float v = c.view_yaw;
  const Vec3 d{c.move_x * std::cos(v) + c.move_z * std::sin(v), 0, c.move_x * std::sin(v) - c.move_z * std::cos(v)};
  Desired out;
  out.present = try_normalise(d, out.direction);
  return out;
}

void leave_cover(CharacterState& s) {
  const bool crouched_cover = s.stance == 1;
  s.stance = 2;
  s.events.push_back({3, 0});
  s.cover_mode = 2;
  s.cover_blend = 0;
  s.blind_timer = 0;
  s.action = CharacterAction{};
  if (crouched_cover) {
    s.crouched = false;
    s.action = character_clip_param(2, 2, 0, 0, 647, s.clips.get(), 1);
  }
}

// Runs one step of the behaviour. Stances 0 and 1 are standing and crouched cover, 2 is free and 3
// is aiming. Requests come before the cover modes, so a cover entered or left now is already seen
// there, and advance_action comes last, so a clip started in this step also moves on by dt.
void update(CharacterState& s, const CharacterControls& c, const FrameCollision& collision, float dt) {
  const Desired d = desired_direction(c);
  idle_lean(s, c, collision, dt);
  requests(s, c, collision, d);
  cover_modes(s, c, d, dt);
  trigger_events(s, c, dt);
  advance_action(s, dt);
}

// Keeps a character in cover from sliding off the wall during the step from p0 to p, then
// refreshes the wall plane and looks for a nearby end.
void probe_cover_edges(CharacterState& s, const FrameCollision& collision, const Vec3& p0, Vec3& p) {
  if (s.stance > 1) return;
  const Vec3 t = wall_tangent(s.wall_normal);
  const Vec3 lift{0, cover_height(s), 0};
  const float moved = dot(sub(p, p0), t);
  if (moved != 0) {
    const float sign = moved > 0 ? 1.0f : -1.0f;
    const Vec3 origin = add(add(p, scale(t, s.edge_probe_offset * sign)), lift);
    // Both the near cast and the longer run of probes must miss, so a narrow gap does not stop the
    // character. Height is left as moved.
    if (!cast_to_wall(s, collision, origin).hit() &&
        !probe_along_segment(s.edge_probe_offset, s.edge_probe_length, collision, s, p, sign)) {
      p.x = p0.x;
      p.z = p0.z;
      s.velocity.x = 0;
      s.velocity.z = 0;
    }
  }
  const FrameHit behind = cast_to_wall(s, collision, add(p, lift));
  Vec3 n;
  // Only a normal within about 32 degrees of the old one is followed, so a gentle curve is tracked
  // but a sharp corner is not.
  if (behind.hit() && dot(behind.normal, s.wall_normal) > 0.85f && try_normalise(flat(behind.normal), n)) {
    s.wall_normal = n;
    s.wall_point = behind.point;
  }
  const Vec3 t2 = wall_tangent(s.wall_normal);
  const Vec3 s_cover = side(cover_yaw(s));
  s.wall_end_side = 2;
  for (float sign : {1.0f, -1.0f}) {
    // Probing 0.1 further than the stop above reports the end slightly before the character is
    // held there.
    const Vec3 origin = add(add(p, scale(t2, sign * (s.edge_probe_offset + 0.1f))), lift);
    if (cast_to_wall(s, collision, origin).hit()) continue;
    if (probe_along_segment(s.edge_probe_offset + 0.1f, s.edge_probe_length, collision, s, p, sign)) continue;
    // The tangent's sign is turned into a side of the cover facing, which is opposite in crouched
    // and standing cover.
    s.wall_end_side = dot(scale(t2, sign), s_cover) > 0 ? 0 : 1;
    break;
  }
}

bool idle_leaning(const CharacterState& s) { return s.lean_side != 2; }

// The first rule that applies decides the yaw target: an action, a lean, aim, cover, view, stick,
// then velocity. An empty result means that no turn is asked for.
std::optional<FacingTarget> facing_target(const CharacterState& s, const CharacterControls& c, const Desired& d,
                                          bool has_desired) {
  if (s.action.running() && s.action.kind == 1) return std::nullopt;  // the turn sets the yaw
  if (s.action.running() && s.action.kind == 0) {
    if (s.action.variant == 2 && has_desired)
      return FacingTarget{std::atan2(d.direction.x, d.direction.z), s.facing_smoothing * 0.125f};
    return std::nullopt;
  }
  if (s.lean_side != 2) {
    const Vec3 n = s.lean_direction;
    const Vec3 along = s.lean_side == 0 ? Vec3{n.z, 0, -n.x} : Vec3{-n.z, 0, n.x};
    return FacingTarget{std::atan2(along.x, along.z), s.lean_gain};
  }
  if (s.stance == 3 || (s.stance < 2 && c.aim && s.cover_mode != 2))
    return FacingTarget{c.view_yaw, s.aim_facing_smoothing};
  if (s.stance < 2) return FacingTarget{cover_yaw(s), s.facing_smoothing};
  if (s.face_view) return FacingTarget{c.view_yaw, s.facing_smoothing};
  if (has_desired) return FacingTarget{std::atan2(d.direction.x, d.direction.z), s.facing_smoothing};
  if (flat_length(s.velocity) > 0.3f) return FacingTarget{std::atan2(s.velocity.x, s.velocity.z), s.facing_smoothing};
  return std::nullopt;
}

}  // namespace behaviour
}  // namespace brenvik::game
