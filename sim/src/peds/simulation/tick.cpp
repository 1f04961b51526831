/*
 * Runs one pedestrian tick. Finished models are taken in and wanted ones requested, the combat
 * hits become per-pedestrian records, and the rules then step with cars, combat events and the
 * other players as input. The events the rules raised move to sim.events, where the ragdoll phase
 * reads them beside sim.hits. Hit targets and obstacles are rebuilt after that, because ragdolls
 * can move pedestrians; posing and the reports come last. The scratch lists are refilled in place,
 * so their contents are good for the current tick only.
 */
#include <chrono>
#include <cmath>
#include <variant>

#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/ped_anim_state.hpp"
#include "brenvik/sim/peds/posing/ped_hits.hpp"
#include "brenvik/sim/peds/posing/pose_cache.hpp"
#include "brenvik/sim/peds/simulation/ped_handover.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
#include "brenvik/sim/ragdolls/ragdoll_phase.hpp"
#include "brenvik/sim/traffic/asset_host.hpp"
#include "peds_log.hpp"

namespace brenvik::sim {
namespace {

namespace act = game::activity;
namespace ev = game::sim_event;
using Clock = std::chrono::steady_clock;

// The lists a tick converts into the rules' own records, kept per thread so that a steady tick
// allocates nothing for them.
struct TickScratch {
  std::vector<game::NearCar> near_cars;
  std::vector<game::CarObstacle> car_bodies;
  std::vector<game::PedHitShape> targets;
  std::vector<PointOfView> views;
  std::vector<Vec3> eyes;
  // Points at strings it does not own; request_actors refills it on each call, and nothing may
  // follow the pointers after that call.
  std::vector<const std::string*> wanted_models;
};
TickScratch& tick_scratch() {
  thread_local TickScratch scratch;
  return scratch;
}

void take_actors(PedSim& sim, BubbleAssetHost& host) {
  bool added = false;
  for (LoadedActor& loaded : host.take_actors()) {
    if (!loaded.actor) {
      peds_log().warn("peds: {}: {}", loaded.name, loaded.actor.error().full());
      // Its spawn requests go; the name stays requested, so it is never asked again.
      game::peds_model_failed(sim.peds, loaded.name);
      continue;
    }
    peds_log().debug("peds: {} ready", loaded.name);
    // The key returned here ties the three stores together: detail and body parts are filed under
    // the same number the population uses for the model.
    const std::uint64_t model = game::ped_model_add(sim.peds.population, std::move(loaded.actor->model));
    sim.model_ready[model] = loaded.actor->detail;
    sim.model_parts[model] = std::move(loaded.actor->body.parts);
    added = true;
  }
  // Once after the loop, however many models arrived, and not at all when every load failed.
  if (added) split_ped_models(sim);
}

// Linear search. The pointer leads into the peds vector, so it must not be kept across a change to
// that list.
const game::Ped* find_ped(const game::PedsState& peds, PedId id) {
  for (const game::Ped& p : peds.peds)
    if (p.id == id) return &p;
  return nullptr;
}

// A hit's strength from its damage: the square root, from 1 to 2.
float hit_strength(float damage) { return std::fminf(std::fmaxf(std::sqrt(std::fmaxf(damage, 0.0f)), 1.0f), 2.0f); }

void take_hits(PedSim& sim, const CombatWorld& combat) {
  sim.hits.clear();
  for (const game::CombatEvent& e : combat.events) {
    if (e.kind != game::combat_event::hit) continue;
    const auto* h = std::get_if<game::HitEvent>(&e.payload);
    // Actor numbers from ped_actor_base up are pedestrians, offset by their id: base + 7 is
    // pedestrian 7. Smaller numbers have to be turned away before the subtraction below.
    if (h == nullptr || h->target < game::ped_actor_base) continue;
    const PedId id{h->target - game::ped_actor_base};
    const game::Ped* ped = find_ped(sim.peds, id);
    if (ped == nullptr) continue;
    // Strength follows the damage slowly: 0.25 gives 1, 2.25 gives 1.5, and 4 or more gives 2. The
    // velocity is the one from before this tick's rules step.
    sim.hits.push_back({id, h->point, h->direction, hit_strength(h->amount), ped->vel, h->part});
  }
}

void fill_near_cars(std::vector<game::NearCar>& out, std::span<const CarBox> boxes) {
  out.clear();
  for (const CarBox& b : boxes)
    out.push_back({b.centre, b.velocity, b.forward, b.half_length, b.half_width, b.player_car, b.physics});
}

void fill_car_bodies(std::vector<game::CarObstacle>& out, std::span<const VehiclePose> poses) {
  out.clear();
  for (const VehiclePose& v : poses)
    out.push_back({{v.rotation.x, v.rotation.y, v.rotation.z, v.rotation.w}, v.position, v.velocity, v.spin, v.box_min,
                   v.box_max, v.kind});
}

bool logged_event(const game::SimEvent& e) {
  return !std::holds_alternative<ev::Spawned>(e) && !std::holds_alternative<ev::Despawned>(e) &&
         !std::holds_alternative<ev::Bark>(e);
}

// Replaces the pedestrian bodies held by combat with those within ped_target_radius of the focus,
// so anyone who has left the radius drops out.
void fill_targets(CombatWorld& combat, const game::PedsState& peds, const Vec3& focus,
                  std::vector<game::PedHitShape>& near) {
  near.clear();
  game::peds_hit_shapes_near(peds, focus, ped_target_radius, near);
  auto& bodies = combat.combat.bodies;
  bodies.clear();
  for (const game::PedHitShape& p : near) bodies.push_back({p.actor, p.capsules});
}

void fill_obstacles(PedSim& sim) {
  sim.obstacles.clear();
  for (const game::Ped& p : sim.peds.peds) {
    if (!p.real || p.ride) continue;  // only real pedestrians on foot
    // Someone with a lane is left out unless crossing or heading for the pavement; someone without
    // a lane is listed in whatever state.
    const bool off_lane = !p.lane || std::holds_alternative<act::Cross>(p.state) ||
                          std::holds_alternative<act::ToPavement>(p.state);
    if (!off_lane) continue;
    const bool lying = std::holds_alternative<act::Down>(p.state) || std::holds_alternative<act::Dead>(p.state);
    sim.obstacles.push_back({p.pos, p.vel, 0.5f, 0.5f, lying ? obstacle_lying : obstacle_walker});
  }
}

// A player's point of view: its camera's when the eye and the direction are known, else 1.7 m
// above the player looking along +z.
PointOfView point_of_view(bool known, const Vec3& eye, const Vec3& forward, const Vec3& at) {
  if (known) return {eye, forward};
  return {{at.x, at.y + 1.7f, at.z}, {0, 0, 1}};
}

// Every player's point of view, the first player's first, and their eyes.
void points_of_view(const PedTickInput& in, std::vector<PointOfView>& views, std::vector<Vec3>& eyes) {
  views.clear();
  eyes.clear();
  // Bit 0 of the camera tag says whether eye and direction are known. Without it, or without a
  // camera, a focus at (10, 2, 5) gives an eye at (10, 3.7, 5).
  views.push_back(in.camera ? point_of_view((in.camera->tag & 1) != 0, in.camera->eye, in.camera->forward, in.focus)
                            : point_of_view(false, {}, {}, in.focus));
  for (const game::FocusRecord& other : in.vehicles)
    views.push_back(point_of_view(other.point.has_view(), other.point.eye, other.point.look, other.point.position));
  for (const PointOfView& view : views) eyes.push_back(view.eye);
}

}  // namespace

void request_actors(PedSim& sim, BubbleAssetHost& host) {
  // The population's own paths, not copies: a steady tick, whose names were all asked for,
  // allocates nothing here.
  std::vector<const std::string*>& wanted = tick_scratch().wanted_models;
  game::peds_wanted_model_paths(sim.peds, wanted);
  for (const std::string* name : wanted) {
    // The name is recorded as soon as it is asked for, so a path listed twice in one call still
    // leads to a single request.
    if (sim.requested_actors.contains(*name)) continue;
    host.request_actor(*name);
    sim.requested_actors.emplace(*name);
  }
}

void sim_peds_tick(PedSim& sim, BubbleAssetHost& host, const game::FrameCollision& world, float dt,
                   const PedTickInput& in, CombatWorld& combat, const MonotonicClock& clock) {
  TickScratch& scratch = tick_scratch();
  points_of_view(in, scratch.views, scratch.eyes);

  take_actors(sim, host);
  request_actors(sim, host);
  // Has to come before the rules step, which may change the velocities and the list that the hit
  // records are built from.
  take_hits(sim, combat);

  fill_near_cars(scratch.near_cars, in.car_poses);
  game::PedStepInput step;
  step.collision = &world;
  step.cars = scratch.near_cars;
  step.combat = combat.events;
  step.others = in.vehicles;
  step.own = in.player;
  // The optional callback encloses the rules step alone, with true before it and false after it.
  if (sim.step_bracket != nullptr) sim.step_bracket(true);
  game::peds_step(sim.peds, dt, step);
  if (sim.step_bracket != nullptr) sim.step_bracket(false);

  // Clearing before the swap hands the rules an empty list that keeps its capacity, while this
  // tick's events stay readable in sim.events.
  sim.events.clear();
  std::swap(sim.events, sim.peds.events);

  PedPoseCache& cache = sim.pose_cache;
  if (sim.clips) {
    const PedClips& clips = *sim.clips;
    const RigSkeletons rigs{&clips.male.skeleton, &clips.female.skeleton};
    // These calls share the pose cache, and pose_peds runs further down, so a ragdoll starts from
    // the pose cached before this tick's posing.
    flinch_phase(cache, sim.peds, rigs, sim.events, sim.hits);
    fill_car_bodies(scratch.car_bodies, sim.vehicle_poses);
    ragdoll_phase(sim.ragdoll_world, sim.peds, cache, clips,
                  {dt, &world, scratch.eyes, sim.events, sim.hits, &scratch.car_bodies, nullptr});
    hurt_ped_bodies(cache, sim.peds, rigs, sim.model_parts, sim.hits);
  }
  // Runs without clips too, unlike the phases above.
  recover_ped_bodies(cache, dt);

  if (peds_log().enabled(core::log::Level::info))
    for (const game::SimEvent& e : sim.events)
      if (logged_event(e)) peds_log().info("peds: {}", game::debug_text(e));

  fill_targets(combat, sim.peds, in.focus, scratch.targets);
  fill_obstacles(sim);

  // The measured time covers dropping stale poses as well as posing. Without clips anim_seconds
  // keeps its previous value.
  const auto posing_started = Clock::now();
  cache.posed = 0;
  drop_gone_poses(cache, sim.peds);
  if (sim.clips) {
    pose_peds(cache, sim.peds, *sim.clips, sim.ragdoll_world, sim.model_ready, scratch.views, dt);
    sim.anim_seconds = std::chrono::duration<double>(Clock::now() - posing_started).count();
  }

  write_peds_reports(sim, in.focus, clock);
}

}  // namespace brenvik::sim
