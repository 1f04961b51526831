/*
 * Answers ground height and ray queries for one bubble from the streamed world that shares its
 * origin. World positions are first moved into the bubble's frame, then passed to the sim queries.
 * The optional-returning methods wrap the two that return a found or hit flag.
 */
#include "brenvik/net/server/server/bubble_collision.hpp"

#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/sim/frame/point_queries.hpp"
#include "brenvik/sim/frame/world_queries.hpp"

namespace brenvik::net::server {
namespace {

// The first stream whose origin is the bubble's (a gone bubble's is (0, 0)), or none.
const sim::StreamedWorld* bubble_stream(const multisim::MultisimWorld& world, std::uint32_t bubble) {
  const multisim::Bubble* found = multisim::bubble_by_id(world, bubble);
  const multisim::FrameOrigin origin = found ? multisim::bubble_origin(*found) : multisim::FrameOrigin{};
  // Streams are matched by exact origin, not by bubble id, so bubbles with equal origins get the
  // same stream.
  for (const multisim::FrameStream& stream : world.streams)
    if (stream.origin_x == origin.x && stream.origin_z == origin.z) return &stream.world;
  return nullptr;
}

}  // namespace

GroundHeight BubbleCollision::bubble_ground_height(const Vec3& point) const {
  const sim::StreamedWorld* stream = bubble_stream(world_, bubble_);
  if (!stream) return {};
  // An unknown bubble leaves the point as it is, which is the frame at (0, 0).
  const auto height = sim::ground_height_at(*stream, multisim::to_bubble_frame(world_, bubble_, point), 0.0f);
  if (!height) return {};
  // The height goes back unconverted, because a frame's origin has only x and z.
  return {true, *height};
}

// Only the ray's start is converted: shifting the origin changes neither a direction nor the
// distance along it. Without a matching stream the result is a miss, the same as when nothing is
// hit.
RayHit BubbleCollision::bubble_raycast(const Vec3& origin, const Vec3& direction, float length) const {
  const sim::StreamedWorld* stream = bubble_stream(world_, bubble_);
  if (!stream) return {};
  const sim::TriangleHit hit =
      sim::world_raycast(*stream, multisim::to_bubble_frame(world_, bubble_, origin), direction, length);
  if (!hit.hit()) return {};
  return {true, hit.value};
}

std::optional<float> BubbleCollision::ground_height(const Vec3& point) const {
  const GroundHeight ground = bubble_ground_height(point);
  return ground.found ? std::optional(ground.height) : std::nullopt;
}

std::optional<float> BubbleCollision::segment_cast(const Vec3& origin, const Vec3& direction, float length) const {
  const RayHit hit = bubble_raycast(origin, direction, length);
  return hit.hit ? std::optional(hit.distance) : std::nullopt;
}

}  // namespace brenvik::net::server
