/*
 * Moves a server model along a path of points, one time step per call. set_model_path stores the
 * raw points and resets the progress; the first step snaps them to the ground and derives the
 * measured path, which later steps reuse. Each step chooses a speed, advances the progress along
 * the derived path and writes position and yaw into the pose. Reaching the end drops the path, and
 * further steps leave the pose alone until a new path is set.
 */
#include "model_vectors.hpp"
#include "brenvik/net/server/models/model_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "brenvik/game/path/trail.hpp"

namespace brenvik::net::server {
namespace {


float path_length(const game::Path& path) { return path.lengths.empty() ? 0.0f : path.lengths.back(); }

// The point at the distance, beyond the end straight on along the last segment.
Vec3 point_at(const game::Path& path, float distance) {
  // With a path 10 long, distance 13 gives the end point plus 3 times the end direction.
  const float length = path_length(path);
  if (distance <= length) return game::path_sample(path, distance).position;
  const game::PathSample end = game::path_sample(path, length);
  return vec_add(end.position, vec_scaled(end.direction, distance - length));
}

// The height query is made from lift above the point. Without queries, or when no height comes
// back, the point keeps its own y.
void snap_to_ground(Vec3& point, float lift, const MotionQueries* queries) {
  if (!queries) return;
  if (const auto height = queries->ground_height({point.x, point.y + lift, point.z})) point.y = *height;
}

// Needs state.path to be set. With PathEnd::All the first point stays as given, and each other is
// queried from 2 above the higher of itself and the start: start y 10 and point y 3 query from 12.
void snap_points(ModelState& state, const MotionQueries* queries) {
  std::vector<Vec3>& points = *state.path;
  if (state.path_end == PathEnd::All && points.size() >= 2) {
    const float start_y = points.front().y;
    for (std::size_t i = 1; i < points.size(); ++i) {
      Vec3& p = points[i];
      if (!queries) continue;
      if (const auto height = queries->ground_height({p.x, std::max(p.y, start_y) + 2.0f, p.z})) p.y = *height;
    }
  } else if (state.path_end == PathEnd::End && !points.empty()) {
    snap_to_ground(points.back(), 2.0f, queries);
  }
}

// Measures the points and, for a colliding model, cuts the path short of the first hit. A segment
// starting 8 along the path with a hit 4 into it gives a cut at 12, so the path ends at 11.5. The
// end is kept at or beyond the progress, so the model is not pulled back.
void derive_path(ModelState& state, const MotionQueries* queries) {
  game::Path path = game::path_from_points(*state.path);
  if (state.collide && queries) {
    for (std::size_t i = 0; i + 1 < path.points.size(); ++i) {
      const float length = path.lengths[i + 1] - path.lengths[i];
      // Skips segments too short to divide by; written as a negation so that a NaN length is
      // skipped too.
      if (!(length >= 0.0001f)) continue;
      const Vec3& a = path.points[i];
      const Vec3& b = path.points[i + 1];
      const Vec3 direction = vec_scaled({b.x - a.x, b.y - a.y, b.z - a.z}, 1.0f / length);
      const auto hit = queries->segment_cast({a.x, a.y + 0.2f, a.z}, direction, length);
      if (!hit) continue;
      const float cut = *hit + path.lengths[i];
      if (cut > state.progress) {
        game::path_truncate(path, std::max(cut - 0.5f, state.progress));
        state.blocked = true;
      }
      break;
    }
  }
  state.derived = std::move(path);
}

// The look-ahead samples the way every metre: a body blocks within half a metre of a sample at
// least, so that a narrow model cannot pass a person on foot between two samples.
inline constexpr float min_block_distance = 0.5f;

// Whether a body other than the model itself stands at the point.
bool blocked_at(const Vec3& point, float radius, std::span<const BodyMark> bodies, std::uint32_t own_id) {
  for (const BodyMark& body : bodies) {
    // Entity ids are compared for kind 1 alone, so a body of another kind with the same number
    // still blocks.
    if (body.kind == 1 && body.entity == own_id) continue;
    // A body more than 3 above or below the point, say on another level, does not block.
    if (std::abs(body.centre.y - point.y) > 3.0f) continue;
    const float dx = body.centre.x - point.x, dz = body.centre.z - point.z;
    if (std::sqrt(dx * dx + dz * dz) < std::max(radius + body.size, min_block_distance)) return true;
  }
  return false;
}

// The first look-ahead metre at which a body blocks the way, if any.
std::optional<std::uint32_t> first_blocked(const ModelState& state, float extent, float radius, float accel,
                                           std::span<const BodyMark> bodies, std::uint32_t own_id,
                                           std::vector<BodyMark>& near) {
  // Braking distance v²/(2a) plus 12 of margin: speed 10 and accel 4 give 12.5 + 12 = 24.5, so
  // metres 0 to 24 are looked at when the bound allows. Doubles keep the square and quotient from
  // overflowing early.
  const double ahead = static_cast<double>(state.current_speed) * state.current_speed / (2.0 * accel) + 12.0;
  // Bounded whatever the acceleration (0 or tiny gives an unbounded or NaN distance).
  const std::uint32_t n =
      ahead < max_give_way_metres ? static_cast<std::uint32_t>(std::max(ahead, 0.0)) : max_give_way_metres;
  const game::Path& path = *state.derived;
  // Only the bodies that can reach the looked-at stretch are tested at every metre.
  const Vec3 from = point_at(path, state.progress + extent);
  // The straight line to a sample is no longer than the way along the path, so samples lie within
  // n of `from`. The reach adds the radius and a margin, and grows for large bodies, so the filter
  // drops none that could block.
  float reach = static_cast<float>(n) + std::max(radius, 0.0f) + 3.0f;
  for (const BodyMark& body : bodies) reach = std::max(reach, static_cast<float>(n) + radius + body.size);
  near.clear();
  for (const BodyMark& body : bodies) {
    const float dx = body.centre.x - from.x, dz = body.centre.z - from.z;
    if (dx * dx + dz * dz <= reach * reach) near.push_back(body);
  }
  if (near.empty()) return std::nullopt;
  for (std::uint32_t i = 0; i <= n; ++i)
    if (blocked_at(point_at(path, state.progress + extent + static_cast<float>(i)), radius, near, own_id)) return i;
  return std::nullopt;
}

// Brings an angle into -pi to pi, so that a turn takes the short way: 1.5 pi becomes -0.5 pi. fmod
// keeps the sign of its first operand, hence the extra full turn for negative results.
float wrapped_angle(float a) {
  constexpr float pi = std::numbers::pi_v<float>;
  a = std::fmod(a + pi, 2 * pi);
  if (a < 0) a += 2 * pi;
  return a - pi;
}

}  // namespace

// The start becomes point 0, ahead of the given points. Dropping `derived` and clearing `started`
// makes the next step snap and measure the new points.
void set_model_path(ModelState& state, const Vec3& start, std::span<const Vec3> points, float speed, PathEnd end,
                    bool collide, std::optional<DriveStyle> style) {
  std::vector<Vec3> path;
  path.reserve(points.size() + 1);
  path.push_back(start);
  path.insert(path.end(), points.begin(), points.end());
  state.path = std::move(path);
  state.derived.reset();
  state.style = style;
  state.speed = speed;
  if (!style) state.current_speed = speed;  // with a style the model carries its speed on
  state.progress = 0;
  state.started = false;
  state.blocked = false;
  state.collide = collide;
  state.path_end = end;
}

// Leaves speed, progress and trail as they are; reset_model_motion clears the speed and trail as
// well.
void clear_model_path(ModelState& state) {
  state.path.reset();
  state.derived.reset();
}

void reset_model_motion(ModelState& state) {
  clear_model_path(state);
  state.current_speed = 0;
  state.trail.clear();
}

// Returns still_moving while under way and also when there is no path; on arrival 0, or 1 when a
// hit had cut the path short.
std::uint8_t step_model_motion(ModelState& state, EntityPose& pose, float dt, const MotionQueries* queries,
                               std::span<const BodyMark> bodies, std::uint32_t own_id) {
  const bool chained = state.links && !state.links->empty();
  const float trail_length = chained ? state.front + state.back + 5.0f : 0.0f;
  const float extent = state.links ? state.front : 1.0f;
  const float radius = state.links ? state.half_width : 1.0f;
  if (!state.path) return still_moving;
  // Snapping must come before derive_path, which measures lengths and heights from the stored
  // points.
  if (!state.started) {
    state.started = true;
    snap_points(state, queries);
  }
  if (!state.derived) derive_path(state, queries);
  const game::Path& path = *state.derived;
  const float length = path_length(path);

  bool arriving = false;
  if (!state.style) {
    state.current_speed = state.speed;
  } else {
    const DriveStyle& style = *state.style;
    const float a = style.accel;
    float target = state.speed;
    if (style.stop) {
      const float remaining = std::max(length - state.progress, 0.0f);
      // The highest speed from which braking at a stops within the remaining distance: a = 4 with
      // 8 left gives 8.
      target = std::min(target, std::sqrt(2 * a * remaining));
      // The target speed falls towards 0 near the end, so the last 0.1 is closed by setting the
      // progress to the length below.
      arriving = remaining < 0.1f;
    }
    if (style.give_way) {
      // Kept per thread so that its storage is reused from step to step; first_blocked clears it
      // before filling.
      static thread_local std::vector<BodyMark> near;
      // Aims to stop 2.5 before the blocked sample: blocked at 5 with a = 4 gives sqrt(8 * 2.5),
      // about 4.5, and a block at 2 or nearer gives 0.
      if (const auto i = first_blocked(state, extent, radius, a, bodies, own_id, near))
        target = std::min(target, std::sqrt(2 * a * std::max(static_cast<float>(*i) - 2.5f, 0.0f)));
    }
    // Braking is 1.6 times as strong as accelerating, so the speed can follow targets that
    // themselves fall at rate a. Both branches clamp at the target and do not overshoot it.
    if (state.current_speed < target) state.current_speed = std::min(state.current_speed + a * dt, target);
    else state.current_speed = std::max(state.current_speed - 1.6f * a * dt, target);
  }
  state.progress += state.current_speed * dt;
  if (arriving) state.progress = length;

  const game::PathSample at = game::path_sample(path, state.progress);
  Vec3 position = at.position;
  if (state.path_end == PathEnd::All) snap_to_ground(position, 1.0f, queries);
  // A direction with next to no horizontal part has no heading, so the yaw is kept.
  if (at.direction.x * at.direction.x + at.direction.z * at.direction.z > 0.000001f) {
    const float wanted = std::atan2(at.direction.x, at.direction.z);
    // Eases towards the heading by a share that depends on dt: a step of 0.1 closes about 63% of
    // the difference.
    pose.yaw += wrapped_angle(wanted - pose.yaw) * (1.0f - std::exp(-10.0f * dt));
  }
  pose.position = position;
  if (chained) {
    game::Trail trail{std::move(state.trail)};
    game::trail_push(trail, position, trail_length);
    state.trail = std::move(trail.points);
  }

  if (state.progress < length) return still_moving;
  // `path` refers into `derived` and must not be used after this; `length` is a copy.
  state.path.reset();
  state.derived.reset();
  state.current_speed = 0;
  return state.blocked ? 1 : 0;
}

// Gives the way still ahead, beginning with the start of the current segment. With lengths 0, 5,
// 10 and progress 6 these are points 1 and 2. Before the first step has derived a path, the stored
// points are returned unsnapped.
std::vector<Vec3> model_path_points(const ModelState& state, const EntityPose& pose) {
  (void)pose;  // the points are the path's own, in world metres
  std::vector<Vec3> points;
  if (!state.path) return points;
  if (!state.derived) {
    if (state.path->size() >= 2) points = *state.path;
    return points;
  }
  const game::Path& path = *state.derived;
  if (path.points.size() < 2) return points;
  for (std::size_t i = 0; i + 1 < path.points.size(); ++i)
    if (path.lengths[i + 1] > state.progress) points.push_back(path.points[i]);
  if (!points.empty()) points.push_back(path.points.back());
  return points;
}

}  // namespace brenvik::net::server
