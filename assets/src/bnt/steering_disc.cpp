/*
 * Fits a disc to the steering parts of instance set 0. It places their vertices, takes the middle
 * of the bounding box as centre, tries tilts from -80 to 80 degrees for the plane in which the
 * points lie flattest, and measures the radius in that plane. The normal has no x part, so only
 * tilt about the x axis is considered.
 */
#include "brenvik/assets/bnt/steering_disc.hpp"

#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"

namespace brenvik::assets {
namespace {

constexpr float kDegrees = 0.017453292f;
constexpr std::uint8_t kSteeringKind = 13, kSteeringKindAlt = 34;

// The spread (variance) of the points' projections on the normal of tilt angle `degrees`.
float projection_spread(std::span<const std::array<float, 3>> points, const std::array<float, 3>& c,
                        float degrees) {
  const float r = degrees * kDegrees;
  const float s = std::sin(r), co = std::cos(r);
  const auto n = static_cast<float>(points.size());
  // Distance from the centre along the normal (0, sin, -cos). Points on one plane share the same
  // value when the normal fits, so their spread is near zero.
  auto project = [&](const std::array<float, 3>& p) { return (p[1] - c[1]) * s + (p[0] - c[0]) * 0.0f - (p[2] - c[2]) * co; };
  float sum = -0.0f;
  for (const auto& p : points) sum += project(p);
  const float mean = sum / n;
  float squares = -0.0f;
  for (const auto& p : points) {
    const float d = project(p) - mean;
    squares += d * d;
  }
  return squares / n;
}

}  // namespace

float better_plane_angle(std::span<const std::array<float, 3>> points, const std::array<float, 3>& centre,
                         float a, int b) {
  const float va = projection_spread(points, centre, a);
  const float vb = projection_spread(points, centre, static_cast<float>(b));
  // Only a strictly smaller spread replaces `a`, so on a tie the angle tried first stays.
  return core::total_less(vb, va) ? static_cast<float>(b) : a;
}

std::optional<SteeringDisc> steering_disc(const BntModel& model) {
  if (model.instance_sets.empty() || model.instance_sets[0].empty()) return std::nullopt;
  std::vector<std::array<float, 3>> points;
  for (const auto& instance : model.instance_sets[0]) {
    const BntSubmodel* submodel = find_submodel(model, instance.submodel);
    if (!submodel || (submodel->kind != kSteeringKind && submodel->kind != kSteeringKindAlt) ||
        submodel->meshes.empty())
      continue;
    // Collected apart, because the width is known only after all of the instance's vertices are
    // placed.
    std::vector<std::array<float, 3>> placed;
    float min_x = std::numeric_limits<float>::infinity(), max_x = -min_x;
    for (const auto& mesh : submodel->meshes)
      for (const auto& v : mesh.vertices) {
        placed.push_back(place_vertex(instance, v.position));
        min_x = core::fmin(min_x, placed.back()[0]);
        max_x = core::fmax(max_x, placed.back()[0]);
      }
    // Written as a negation so that a NaN width is skipped as well.
    if (placed.empty() || !(max_x - min_x < 70.0f)) continue;
    points.insert(points.end(), placed.begin(), placed.end());
  }
  // The box and the mean below need at least one point.
  if (points.empty()) return std::nullopt;

  SteeringDisc disc;
  for (int k = 0; k < 3; ++k) {
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (const auto& p : points) {
      lo = core::fmin(lo, p[k]);
      hi = core::fmax(hi, p[k]);
    }
    disc.centre[k] = (lo + hi) * 0.5f;
  }
  float angle = -80.0f;
  for (int b = -79; b <= 80; ++b) angle = better_plane_angle(points, disc.centre, angle, b);
  const float r = angle * kDegrees;
  disc.normal = {0.0f, std::sin(r), -std::cos(r)};

  float radius = 0.0f;
  for (const auto& p : points) {
    float d[3], h = 0.0f;
    for (int k = 0; k < 3; ++k) d[k] = p[k] - disc.centre[k];
    // `h` is the height above the plane; taking it out leaves the offset within it. With normal
    // (0, 0, -1) and d = (3, 4, 5), h is -5 and the remaining (3, 4, 0) gives a distance of 5.
    h = d[0] * disc.normal[0] + d[1] * disc.normal[1] + d[2] * disc.normal[2];
    float sq = 0.0f;
    for (int k = 0; k < 3; ++k) {
      const float e = d[k] - h * disc.normal[k];
      sq += e * e;
    }
    radius = core::fmax(radius, std::sqrt(sq));
  }
  disc.radius = radius;
  if (!(radius > 1.0f)) return std::nullopt;
  return disc;
}

}  // namespace brenvik::assets
