// The footprint and chain links of a model, and the geometry the registry pass and the
// replication take from them: spans, the points along the entity's way, segments, capsules,
// the polyline and the spheres.

#include <algorithm>
#include <cmath>

#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/path/trail.hpp"
#include "model_vectors.hpp"
#include "brenvik/net/server/models/model_state.hpp"

namespace brenvik::net::server {
namespace {

const core::log::Logger& chain_log() {
  static const core::log::Logger logger("brenvik_net::models");
  return logger;
}


}  // namespace

// Measures the model from its chain links, or from its bounding box when there is no chain or it
// fails to build. Either way links ends up set, and an empty list means a single rigid body;
// clear_chain_links unsets it, which means no geometry at all.
void setup_model_chain(ModelState& state, const assets::ImportedModel& model) {
  std::vector<game::ChainLink> links;
  if (!state.chain.empty()) {
    auto built = game::build_chain(model, state.chain);
    if (built) links = std::move(*built);
    else chain_log().warn("server model {}: chain: {}", state.model, built.error().full());
  }
  const assets::ModelBounds& box = model.bounds;
  if (!links.empty()) {
    state.front = links.front().z_front;
    // The back is kept as a distance behind the origin, so a z_back of -3 is stored as 3.
    state.back = -links.back().z_back;
    float widest = 0;
    for (const game::ChainLink& link : links)
      if (link.half_width > widest) widest = link.half_width;  // NaN never compares greater
    state.half_width = widest;
  } else {
    state.front = box.max.z;
    state.back = -box.min.z;
    state.half_width = (box.max.x - box.min.x) / 2;
  }
  // This is the height above the model's origin, not the full height of the box, and it comes from
  // the box even for a chain.
  state.height = box.max.y;
  // These four are stored scaled, while the links stay in model units and are scaled when read.
  // Scaling the links here as well would apply the factor twice.
  state.front *= state.scale;
  state.back *= state.scale;
  state.half_width *= state.scale;
  state.height *= state.scale;
  state.links = std::move(links);
}

void clear_chain_links(ModelState& state) { state.links.reset(); }

std::vector<LinkSpan> chain_link_spans(const ModelState& state) {
  std::vector<LinkSpan> spans;
  if (!state.links) return spans;
  if (state.links->empty()) {
    // A model without links acts as one span over its whole footprint. The stored sizes are
    // already scaled, and the back is negated to become an offset again: front 2 and back 3 give a
    // span from 2 to -3.
    spans.push_back({state.front, -state.back, state.half_width});
    return spans;
  }
  spans.reserve(state.links->size());
  for (const game::ChainLink& link : *state.links)
    spans.push_back({link.z_front * state.scale, link.z_back * state.scale, link.half_width * state.scale});
  return spans;
}

// Finds the point at a signed distance from the entity along its way. Behind it, the point follows
// the recorded trail, so the rear links bend where the entity has been; ahead of it, the point
// follows the path, or the facing when there is no path.
Vec3 point_along_model(const ModelState& state, const EntityPose& pose, float offset) {
  if (offset < 0) return game::trail_point_at(game::Trail{state.trail}, pose.position, vec_scaled(yaw_facing(pose.yaw), -1), -offset);
  if (!state.path || !state.derived || state.derived->points.empty())
    return vec_add(pose.position, vec_scaled(yaw_facing(pose.yaw), offset));
  const game::Path& path = *state.derived;
  const float length = path.lengths.back();
  const float s = state.progress + offset;
  if (s <= length) return game::path_sample(path, s).position;
  // Past the path's end the point runs straight on. With length 10, progress 9 and offset 3, s is
  // 12 and the point lies 2 beyond the last one.
  Vec3 direction = game::path_sample(path, length).direction;
  // A path whose end has no direction would pile these points up on its last point, so the facing
  // is used.
  if (direction.x == 0 && direction.y == 0 && direction.z == 0) direction = yaw_facing(pose.yaw);
  return vec_add(path.points.back(), vec_scaled(direction, s - length));
}

// Returns one segment per span in the same order, which chain_capsules and chain_spheres rely on
// to pair them by index.
std::vector<LinkSegment> chain_link_segments(const ModelState& state, const EntityPose& pose) {
  std::vector<LinkSegment> segments;
  for (const LinkSpan& span : chain_link_spans(state))
    segments.push_back({point_along_model(state, pose, span.start), point_along_model(state, pose, span.end)});
  return segments;
}

std::vector<ModelCapsule> chain_capsules(const ModelState& state, const EntityPose& pose) {
  std::vector<ModelCapsule> capsules;
  if (!state.links) return capsules;
  const std::vector<LinkSpan> spans = chain_link_spans(state);
  const std::vector<LinkSegment> segments = chain_link_segments(state, pose);
  const std::size_t n = std::min(spans.size(), segments.size());
  // Each capsule takes its own link's width but the height of the whole model.
  for (std::size_t i = 0; i < n; ++i)
    capsules.push_back({segments[i].front, segments[i].back, spans[i].half_width, state.height});
  return capsules;
}

std::vector<Vec3> chain_polyline(const ModelState& state, const EntityPose& pose) {
  std::vector<Vec3> points;
  // Unlike the capsules, the polyline leaves out models without links.
  if (!state.links || state.links->empty()) return points;
  const std::vector<LinkSegment> segments = chain_link_segments(state, pose);
  for (const LinkSegment& segment : segments) points.push_back(segment.front);
  // Three links give four points: the three fronts and the last back. The backs in between are
  // left out.
  if (!segments.empty()) points.push_back(segments.back().back);
  return points;
}

std::vector<ModelSphere> chain_spheres(const ModelState& state, const EntityPose& pose) {
  std::vector<ModelSphere> spheres;
  const std::vector<LinkSpan> spans = chain_link_spans(state);
  const std::vector<LinkSegment> segments = chain_link_segments(state, pose);
  for (std::size_t i = 0; i < std::min(spans.size(), segments.size()); ++i) {
    // A link's length comes from the model's file: its spheres are bounded, whatever its size.
    const double wanted = std::ceil((static_cast<double>(spans[i].start) - spans[i].end) / sphere_spacing);
    // The count is compared as a double before the cast, which would be undefined for a huge
    // value. NaN fails both comparisons and gives 1, as does a link of no length.
    const std::uint32_t n = wanted >= max_spheres_per_link ? max_spheres_per_link
                            : wanted >= 1                  ? static_cast<std::uint32_t>(wanted)
                                                           : 1;
    const Vec3& front = segments[i].front;
    const Vec3& back = segments[i].back;
    for (std::uint32_t k = 0; k < n; ++k) {
      // Spheres start at the back and stop one step short of the front. A ratio of 2.3 rounds up
      // to 3 spheres, at 0, 1/3 and 2/3 of the way.
      const float t = static_cast<float>(k) / static_cast<float>(n);
      spheres.push_back({back.x + (front.x - back.x) * t, back.y + (front.y - back.y) * t,
                         back.z + (front.z - back.z) * t, spans[i].half_width});
    }
  }
  return spheres;
}

}  // namespace brenvik::net::server
