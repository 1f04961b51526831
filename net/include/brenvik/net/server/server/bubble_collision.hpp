#pragma once
// The city's collision as seen from one bubble, for the path step of placed models: points in
// world metres are moved into the frame of the tile stream that the bubble simulates in and
// answered from it. The query object is made anew for each model and tick, holds a reference to
// the world and the bubble id, and owns nothing.
//
// A bubble that is gone counts as a bubble at origin (0, 0); bubbles of one origin share one
// stream and get the same answers; an origin without a stream answers "nothing there". It is the
// path step's `MotionQueries`.

#include <cstdint>
#include <optional>

#include "brenvik/net/server/models/model_motion.hpp"

namespace brenvik::multisim {
struct MultisimWorld;
}

namespace brenvik::net::server {

using game::Vec3;

struct GroundHeight {
  bool found = false;
  float height = 0;  // frames shift only x and z, so the stream's height is the world's
  bool operator==(const GroundHeight&) const = default;
};

struct RayHit {
  bool hit = false;
  float distance = 0;  // along the ray; no meaning without a hit
  bool operator==(const RayHit&) const = default;
};

class BubbleCollision final : public MotionQueries {
 public:
  BubbleCollision(const multisim::MultisimWorld& world, std::uint32_t bubble) : world_(world), bubble_(bubble) {}

  // The highest collision surface under the point among the stream's loaded tiles.
  GroundHeight bubble_ground_height(const Vec3& point) const;
  // The nearest hit along the ray within `length`; the direction is used as given.
  RayHit bubble_raycast(const Vec3& origin, const Vec3& direction, float length) const;

  std::optional<float> ground_height(const Vec3& point) const override;
  std::optional<float> segment_cast(const Vec3& origin, const Vec3& direction, float length) const override;

 private:
  const multisim::MultisimWorld& world_;
  std::uint32_t bubble_;
};

}  // namespace brenvik::net::server
