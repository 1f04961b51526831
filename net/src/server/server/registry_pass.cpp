/*
 * Moves the registry's modelled entities once a tick and mirrors the solid ones into the bubble of
 * the nearest player, where the world step can see them. registry_pass gathers body marks of
 * players, cars, peds and solid models into one list, steps the models that have a path against
 * it, then writes focus points and articulated bodies. apply_body_feedback belongs after the world
 * step and takes the speed change of those bodies back into the models. The two meet in
 * model.body, the bubble that holds a model's body. Registry poses are in world coordinates,
 * bubble contents in the bubble's own frame.
 */
#include "brenvik/net/server/server/registry_pass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/game/articulated/articulated_set.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/server/server/bubble_collision.hpp"
#include "entity_peds.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::net::server {
namespace {

// A group whose bubble is not found is left out, so callers need no null check. The pointers are
// borrowed from the world and hold only while its bubbles stay where they are.
std::vector<multisim::Bubble*> current_bubbles(multisim::MultisimWorld& world) {
  std::vector<multisim::Bubble*> bubbles;
  for (const multisim::BubbleGroup& group : world.grouping.groups)
    if (multisim::Bubble* bubble = find_bubble(world, group.id)) bubbles.push_back(bubble);
  return bubbles;
}

// With floating frames a bubble counts x and z from its own origin, while y is shared: x 12.5 in a
// bubble at origin_x 4000 is 4012.5 in the world. Without them the point is already a world point.
Vec3 bubble_to_world(const multisim::MultisimWorld& world, const multisim::Bubble& bubble, const Vec3& p) {
  if (!multisim::floating_frames_on(world)) return p;
  return {static_cast<float>(static_cast<double>(p.x) + bubble.origin_x), p.y,
          static_cast<float>(static_cast<double>(p.z) + bubble.origin_z)};
}

// The inverse of bubble_to_world. It subtracts in double, so a large origin is taken off before
// the result is narrowed to float.
Vec3 world_to_bubble(const multisim::MultisimWorld& world, const multisim::Bubble& bubble, const Vec3& p) {
  if (!multisim::floating_frames_on(world)) return p;
  return {static_cast<float>(static_cast<double>(p.x) - bubble.origin_x), p.y,
          static_cast<float>(static_cast<double>(p.z) - bubble.origin_z)};
}

void add_car_bodies(const multisim::MultisimWorld& world, const multisim::Bubble& bubble,
                    std::vector<BodyMark>& bodies) {
  const game::traffic::TrafficState& traffic = bubble.traffic->traffic;
  // How far the cars are drawn on between traffic steps: accumulator 0.01 with step 0.04 gives
  // 0.25. A step of zero gives 0 instead of a division by zero.
  const float t = traffic.step > 0 ? std::clamp(traffic.accumulator / traffic.step, 0.0f, 1.0f) : 0.0f;
  for (const game::traffic::TrafficCar& car : traffic.cars) {
    const game::traffic::TrafficCarSnapshot snapshot = game::traffic::car_snapshot(traffic.models, car, t);
    const game::TrafficModel& model = *snapshot.model;
    const float w = (model.max_x - model.min_x) / 2;
    // The box need not be centred on the model's origin, so the row of marks is shifted sideways
    // to the middle of the box.
    const float c = (model.min_x + model.max_x) / 2;
    const auto& m = snapshot.transform;
    for (const float z : car_body_rows(model.min_z, model.max_z, w)) {
      // The matrix is stored by columns: 0 to 2 is the local x axis, 8 to 10 the z axis, 12 to 14
      // the translation. Local y is taken as 0, so column 4 to 6 drops out.
      const Vec3 in_frame{m[0] * c + m[8] * z + m[12], m[1] * c + m[9] * z + m[13], m[2] * c + m[10] * z + m[14]};
      // The two leading zeros tell these marks from those of solid models, which carry 1 and their
      // model id.
      bodies.push_back({0, 0, bubble_to_world(world, bubble, in_frame), w / 2});
    }
  }
}

void add_ped_bodies(const multisim::MultisimWorld& world, const multisim::Bubble& bubble,
                    std::vector<BodyMark>& bodies) {
  for (const game::Ped& ped : bubble.peds->peds.peds) {
    if (!ped.real || game::in_down_group(ped.state)) continue;
    bodies.push_back({0, 0, bubble_to_world(world, bubble, ped.pos), -0.25f});
  }
}

}  // namespace

// Centres lie one car width apart, from half a width inside one end to half a width inside the
// other. With z from -2 to 2 and half width 0.8 the rows are -1.2, 0.4 and 1.2; the last gap is
// cut short.
std::vector<float> car_body_rows(float min_z, float max_z, float half_width) {
  const float first = min_z + half_width, last = max_z - half_width;
  std::vector<float> rows;
  // A car shorter than it is wide has first beyond last. Starting at the smaller one then gives a
  // single row.
  float z = std::min(first, last);
  // Bounded by the count, whatever a car model's bounds say.
  for (std::uint32_t i = 0; i < 64; ++i) {
    rows.push_back(z);
    // Written as negations so that a NaN bound ends the loop too. Without a positive width z would
    // not advance.
    if (!(z < last) || !(half_width > 0)) break;
    z = std::min(z + 2 * half_width, last);
  }
  return rows;
}

void registry_pass(EntityRegistry& registry, multisim::MultisimWorld& world, std::span<const BodyMark> player_bodies,
                   float dt) {
  const bool any_model = std::any_of(registry.entities.begin(), registry.entities.end(),
                                     [](const auto& entry) { return entry.second.model.has_value(); });
  // models_in_bubbles remembers whether the last pass had models. After the last model is gone one
  // more pass runs, to take its focus points out of the bubbles; later passes return here.
  if (!any_model && !registry.models_in_bubbles) return;
  registry.models_in_bubbles = any_model;

  const std::vector<PlayerSpot> players = player_spots(world);
  const float radius = world.options.bubble_radius;

  for (auto& [id, entity] : registry.entities) {
    if (!entity.model || entity.model->links) continue;
    // A model that fails to load leaves links unset, so it is tried again on the next pass.
    if (const SharedModel model = load_server_model(registry.models, entity.model->model))
      setup_model_chain(*entity.model, *model);
  }

  const std::vector<multisim::Bubble*> bubbles = current_bubbles(world);
  std::vector<BodyMark> bodies(player_bodies.begin(), player_bodies.end());
  for (const multisim::Bubble* bubble : bubbles) {
    if (bubble->traffic) add_car_bodies(world, *bubble, bodies);
    if (bubble->peds) add_ped_bodies(world, *bubble, bodies);
  }
  for (const auto& [id, entity] : registry.entities) {
    // All solid models are marked before any of them moves, so the result does not hang on the
    // order of the entities.
    if (!entity.model || !entity.model->solid) continue;
    for (const ModelSphere& s : chain_spheres(*entity.model, {metres_vec(entity.def.position), entity.def.yaw}))
      bodies.push_back({1, entity.model->model_id, {s.x, s.y, s.z}, s.radius / 2});
  }

  for (auto& [id, entity] : registry.entities) {
    if (!entity.model || !entity.model->path) continue;
    std::optional<BubbleCollision> queries;
    // No radius is given here, so a model far from everybody still gets the bubble of its nearest
    // player. Without players the step gets a null query.
    if (const PlayerSpot* nearest = nearest_player(players, entity.def.position, std::nullopt))
      queries.emplace(world, nearest->bubble);
    EntityPose pose{metres_vec(entity.def.position), entity.def.yaw};
    const std::uint8_t result = step_model_motion(*entity.model, pose, dt, queries ? &*queries : nullptr, bodies,
                                                  entity.model->model_id);
    entity.def.position = {pose.position.x, pose.position.y, pose.position.z};
    entity.def.yaw = pose.yaw;
    if (result != still_moving)
      if (const auto* mod = std::get_if<entity_owner::Mod>(&entity.owner))
        registry.arrival_events.push_back({mod->name, entity.handle, result});
  }

  // Last pass's model points go before new ones are added below, or they would pile up tick by
  // tick. Points of other kinds stay.
  for (multisim::Bubble* bubble : bubbles)
    std::erase_if(bubble->focus_points,
                  [](const game::traffic::Obstacle& o) { return o.kind == model_focus_kind; });

  for (auto& [id, entity] : registry.entities) {
    if (!entity.model) continue;
    ModelState& model = *entity.model;
    // Cleared before the early exits, so apply_body_feedback cannot follow a bubble from an
    // earlier tick.
    model.body.reset();
    if (players.empty() || !model.solid) continue;
    const PlayerSpot* nearest = nearest_player(players, entity.def.position, radius);
    if (!nearest) continue;
    multisim::Bubble* bubble = find_bubble(world, nearest->bubble);
    if (!bubble) continue;
    const EntityPose pose{metres_vec(entity.def.position), entity.def.yaw};
    // Yaw 0 points along +z: a speed of 10 at a quarter turn gives x 10 and z 0.
    const Vec3 velocity{model.current_speed * std::sin(pose.yaw), 0, model.current_speed * std::cos(pose.yaw)};
    for (const ModelSphere& s : chain_spheres(model, pose))
      bubble->focus_points.push_back({world_to_bubble(world, *bubble, {s.x, s.y, s.z}), velocity, model_focus_length,
                                      s.radius, model_focus_kind});
    // Focus points are written for a solid model near a player in any case; an articulated body
    // also needs traffic in the bubble and a mass.
    if (!bubble->traffic || !model.mass) continue;
    std::vector<game::ArticulatedPartInput> parts;
    for (const ModelCapsule& capsule : chain_capsules(model, pose))
      parts.push_back({world_to_bubble(world, *bubble, capsule.a), world_to_bubble(world, *bubble, capsule.b),
                       capsule.radius, capsule.height});
    if (parts.empty()) continue;
    const float never = std::numeric_limits<float>::infinity();  // an online model never derails or snaps
    game::articulated_add(bubble->traffic->traffic.articulated, model.model_id, {*model.mass, never, never}, parts,
                          model.current_speed);
    model.body = nearest->bubble;
  }

  for (multisim::Bubble* bubble : bubbles)
    if (bubble->traffic) game::articulated_clear_marks(bubble->traffic->traffic.articulated);
}

void apply_body_feedback(EntityRegistry& registry, multisim::MultisimWorld& world) {
  for (auto& [id, entity] : registry.entities) {
    if (!entity.model || !entity.model->body) continue;
    ModelState& model = *entity.model;
    multisim::Bubble* bubble = find_bubble(world, *model.body);
    if (!bubble || !bubble->traffic) continue;
    auto& bodies = bubble->traffic->traffic.articulated.bodies;
    const auto body = bodies.find(model.model_id);
    // The world step lies between the two passes, so the body is looked up again by id and may be
    // gone.
    if (body == bodies.end()) continue;
    const float push = body->second.speed_change;
    // Taken once and zeroed, so the same push is not added again next tick. A model without a path
    // drops it.
    body->second.speed_change = 0;
    if (push != 0 && model.path) {  // NaN too: the clamp below makes it 0
      // A push can stop a model but not reverse it: speed 3 with push -5 gives 0.
      const float sum = model.current_speed + push;
      model.current_speed = sum > 0 ? sum : 0.0f;
    }
  }
}

}  // namespace brenvik::net::server
