#pragma once
// The model part of a placed entity: its model reference and chain, the footprint and chain
// links taken from the loaded model, its motion along a path, and what the online rules and the
// registry pass keep (solid, mass, the model id its articulated body is keyed by, the bubble that
// holds the body this tick). At yaw 0 a model looks along +z; at yaw a along (sin a, 0, cos a).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/game/chains/model_chain.hpp"
#include "brenvik/game/path/path.hpp"
#include "brenvik/net/protocol/entity_command.hpp"

namespace brenvik::assets {
struct ImportedModel;
}

namespace brenvik::net::server {

using game::Vec3;
using protocol::DriveStyle;
using protocol::PathEnd;

struct ModelState {
  std::string model;               // the qualified reference
  std::vector<std::string> chain;  // node names of the chain links, front first; empty: none
  // Recent positions, newest first (a path trail's points: the trail's header is kept out of
  // here, as its capacity's name clashes with the police trail's in the world's headers).
  std::vector<Vec3> trail;
  std::optional<std::vector<game::ChainLink>> links;  // none until set up; empty without a chain
  float front = 0, back = 0, half_width = 0, height = 0;  // the footprint, scaled, once `links` is there
  // Motion along a path.
  std::optional<std::vector<Vec3>> path;  // the entity's position when asked, then the points
  std::optional<game::Path> derived;      // built from `path` on its first step, maybe cut short
  std::optional<DriveStyle> style;        // none: constant speed
  float speed = 0;                        // asked for (the top speed with a style)
  float progress = 0;                     // metres along `derived`
  bool started = false;
  bool collide = false;  // cut the path before the first wall
  bool blocked = false;  // the path was cut short
  PathEnd path_end = PathEnd::Free;
  float current_speed = 0;  // of the last step
  float scale = 1;
  // Kept by the online rules and the registry pass.
  std::optional<float> mass;  // only while solid
  bool solid = false;
  std::uint32_t model_id = 0;
  std::optional<std::uint32_t> body;  // the bubble holding its articulated body this tick
};

// The entity's world position and yaw as the registry keeps them.
struct EntityPose {
  Vec3 position;
  float yaw = 0;
};

struct LinkSpan {
  float start = 0, end = 0, half_width = 0;  // metres along the model's z, scaled
};
struct LinkSegment {
  Vec3 front, back;
};
struct ModelCapsule {
  Vec3 a, b;
  float radius = 0, height = 0;
};
struct ModelSphere {
  float x = 0, y = 0, z = 0, radius = 0;
};

inline constexpr float sphere_spacing = 2.5f;
inline constexpr std::uint32_t max_spheres_per_link = 64;

// Builds the chain links and the footprint from the loaded model; a chain that does not build is
// logged ("server model {}: chain: {}") and the box of the model is used.
void setup_model_chain(ModelState& state, const assets::ImportedModel& model);
// The next registry pass builds the links again.
void clear_chain_links(ModelState& state);

std::vector<LinkSpan> chain_link_spans(const ModelState& state);
// The point `offset` metres along the way the entity goes (negative: behind, along its trail).
Vec3 point_along_model(const ModelState& state, const EntityPose& pose, float offset);
std::vector<LinkSegment> chain_link_segments(const ModelState& state, const EntityPose& pose);
std::vector<ModelCapsule> chain_capsules(const ModelState& state, const EntityPose& pose);
std::vector<Vec3> chain_polyline(const ModelState& state, const EntityPose& pose);
// At most 2.5 m apart along each link, at most 64 a link.
std::vector<ModelSphere> chain_spheres(const ModelState& state, const EntityPose& pose);

}  // namespace brenvik::net::server
