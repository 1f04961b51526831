#pragma once
// The registry's once-a-tick work for its model entities, before the world step: their models
// loaded and chained, their paths stepped (mods told of arrivals), and every solid model put
// into the bubble of the nearest player as obstacles and, with a mass, as an articulated body
// the traffic pushes against. After the world step `apply_body_feedback` hands the pushes back
// to the models' speeds.

#include <span>
#include <vector>

#include "brenvik/net/server/models/model_motion.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"

namespace brenvik::net::server {

// The focus item's fixed extent along the way, for each model sphere.
inline constexpr float model_focus_length = 1.25f;
inline constexpr std::uint8_t model_focus_kind = 5;

// The z positions along a car's own frame at which it gives the models one body each: from
// min z + w every 2w up to max z - w (the last clamped to it), w half the car's width; a car
// shorter than its width gives one, at max z - w. At most 64.
std::vector<float> car_body_rows(float min_z, float max_z, float half_width);

// `bodies` are the players' bodies; dt is 1/30 s.
void registry_pass(EntityRegistry& registry, multisim::MultisimWorld& world, std::span<const BodyMark> bodies,
                   float dt);
void apply_body_feedback(EntityRegistry& registry, multisim::MultisimWorld& world);

}  // namespace brenvik::net::server
