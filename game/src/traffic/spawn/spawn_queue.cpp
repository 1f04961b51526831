/*
 * Holds requests for cars until their model is loaded and a lane exists, then turns them into
 * traffic cars. A request enters through queue, which checks it, gives it an id and runs spawn_car
 * at once; one that cannot spawn yet waits for a later spawn_car, or is dropped by age_spawn_queue
 * when its model does not come in time. The id is returned either way, so a caller may hold the id
 * of a car that is still waiting. A paint asked for by the caller is kept by id in
 * requested_paints until the car exists.
 */
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/core/clipped_text.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/nearest_lane_memo.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/spawn/car_choice.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_game::traffic::spawn");
  return log;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name becomes the file "cars/{name}.bnt": letters, digits, '_' and '-' (a mod vehicle's
// folder name may hold '-'), with no '-' first, and no longer than a folder name can be. Without
// '.', '/' or '\\' no name can leave the folder.
bool model_name_ok(std::string_view name) {
  if (name.empty() || name.size() > max_model_name || name.front() == '-') return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::optional<SegmentId> first_lane(const RoadGraph* graph) {
  if (graph == nullptr) return std::nullopt;
  for (SegmentId id = 0; id < graph->segments.size(); ++id)
    if (std::holds_alternative<Lane>(graph->segments[id].kind)) return id;
  return std::nullopt;
}

bool is_fleeing_route(const DrivingOrder& order) {
  const auto* route = std::get_if<order::Route>(&order);
  if (route == nullptr) return false;
  const auto* plan = std::get_if<PlanGuide>(&route->guide);
  return plan != nullptr && plan->plan().mode == 0;
}

bool spawns_as_body(const DrivingOrder& order) {
  return std::holds_alternative<order::Route>(order) || std::holds_alternative<order::Pursue>(order) ||
         std::holds_alternative<order::Halt>(order) || std::holds_alternative<order::Controls>(order);
}

// A fleeing car's edge: more engine power, stronger brakes and stiffer anti-roll bars.
void strengthen(VehicleParams& params) {
  // Works on the copy of the model's parameters made in spawn_request, so other cars of the model
  // keep theirs.
  params.power *= 1.2f;
  for (float& b : params.brake_torque) b *= 1.8f;
  for (float& a : params.anti_roll_rate) a *= 1.2f;
}

// Spawns request i; false when it must keep waiting for a lane.
bool spawn_request(TrafficState& state, std::size_t i, std::uint64_t model) {
  const RoadGraph* graph = state.road_graph.get();
  const CarSpawnRequest& request = state.spawn_queue[i];
  const auto lane =
      graph != nullptr ? remembered_nearest_segment(state.spawn_lanes, state.road_graph, request.position, 30.0f)
                       : std::nullopt;
  std::vector<SegmentId> route;
  float s = 0;
  float heading = request.heading.value_or(0.0f);
  if (lane) {
    route = {lane->id};
    s = lane->along;
    if (!request.heading) {
      const Vec3 d = segment_point_at(segment_at(*graph, lane->id), s).direction;
      // Heading 0 points along +z and a quarter turn along +x: direction (1, 0, 0) gives pi/2,
      // which the rotation further down applies about the y axis.
      heading = std::atan2(d.x, d.z);
    }
  } else {
    const auto first = first_lane(graph);
    if (!first) return false;  // an empty graph: wait until the region has lanes
    // Too far from a lane, the car still needs a route with a segment in it, as lane_occupancy
    // treats an empty route as an error.
    route = {*first};
  }
  // From the next lines on, `request` no longer names this request, since the last one may move
  // into its slot; the rest reads `taken`.
  CarSpawnRequest taken = std::move(state.spawn_queue[i]);
  if (i + 1 != state.spawn_queue.size()) state.spawn_queue[i] = std::move(state.spawn_queue.back());
  state.spawn_queue.pop_back();

  const TrafficModel& m = state.models[model];
  std::uint32_t paint_index = 0;
  if (taken.paint_index) {
    paint_index = *taken.paint_index;
  } else {
    const auto known = state.model_paint.find(model);
    paint_index = pick_paint(m, state.rng, std::nullopt,
                             known != state.model_paint.end() ? std::optional(known->second) : std::nullopt);
  }
  const Quat rotation{0, std::sin(heading / 2), 0, std::cos(heading / 2)};
  const bool body = spawns_as_body(taken.order);
  // Asked before the order is moved into the new car.
  const bool strengthened = body && is_fleeing_route(taken.order) && flee_edge_enabled();
  TrafficCar car =
      new_traffic_car(state, taken.car, model, paint_index, taken.mode, std::move(taken.order), std::move(route), s);
  if (const auto paint = state.requested_paints.find(taken.car); paint != state.requested_paints.end()) {
    car.paint = paint->second;
    // The index follows from the paint: paint 48 with a stride of 16 is index 3. A stride of 0
    // counts as 1 to keep the division defined.
    car.paint_index = paint->second / (m.paint_stride == 0 ? 1 : m.paint_stride);
    state.requested_paints.erase(paint);
  }
  car.kept = taken.kept;
  car.reserved = state.reserved_ids.contains(taken.car) ? 1 : 0;
  if (body) {
    VehicleParams params = m.params;
    if (strengthened) strengthen(params);
    const Vec3 offset{params.centre_x, params.cog_height, params.cog_z};
    // The request gives the body's origin while the vehicle state holds the centre of mass, so the
    // turned offset is added; target_body_origin takes it off again.
    const Vec3 centre = taken.position + rotate(rotation, offset);
    car.motion = Body{std::make_unique<VehicleState>(new_vehicle_state(params, centre, rotation, Vec3{}))};
    car.unsettled = std::holds_alternative<order::Halt>(car.order) ? 1 : 0;
  } else if (!lane || taken.heading) {
    // A given heading, or no lane near, puts the car exactly where it was asked for; otherwise it
    // is set on the lane at s.
    KinematicPose pose;
    // Equal current and previous poses let the car appear without a jump between them.
    pose.rotation = pose.prev_rotation = rotation;
    pose.position = pose.prev_position = taken.position;
    car.motion = LanePoint{pose};
  } else {
    car.v = 0;
    move_car_on_lane(car, *graph, car_axles(m), 0, 0, 1.0f, state.settings.axle_motion != 0);
  }
  state.events.push_back({taken.car.value, event::Spawned{m.name}});
  state.cars.push_back(std::move(car));
  return true;
}

bool finite_input(const DriveInput& in) {
  return std::isfinite(in.throttle) && std::isfinite(in.brake_pedal) && std::isfinite(in.steer) &&
         std::isfinite(in.handbrake);
}

}  // namespace

// Guards both ways an order comes in: set_car_order and a new request. Order kinds not named here
// pass.
bool order_is_finite(const DrivingOrder& order) {
  if (const auto* drive = std::get_if<order::DriveTo>(&order)) return finite(Vec3{drive->x, drive->y, drive->z});
  if (const auto* route = std::get_if<order::Route>(&order)) {
    for (const Vec3& p : route->points)
      if (!finite(p)) return false;
    if (const auto* profile = std::get_if<SpeedProfile>(&route->guide))
      for (const float v : profile->speeds)
        if (!std::isfinite(v)) return false;
    return true;
  }
  if (const auto* pursue = std::get_if<order::Pursue>(&order)) {
    if (const auto* at = std::get_if<pursuit::Position>(&pursue->target)) return finite(Vec3{at->x, at->y, at->z});
    if (const auto* beside = std::get_if<pursuit::Offset>(&pursue->target))
      return std::isfinite(beside->across) && std::isfinite(beside->along);
    return true;
  }
  if (const auto* controls = std::get_if<order::Controls>(&order)) return finite_input(controls->input);
  return true;
}

namespace {

bool request_ok(TrafficState& state, const CarSpawnRequest& request) {
  if (state.spawn_queue.size() >= spawn_queue_limit) {
    log_refusal(state, "the spawn queue is full");
    return false;
  }
  if (!model_name_ok(request.model)) {
    log_refusal(state, "a car model name outside [A-Za-z0-9_-]");
    return false;
  }
  if (!finite(request.position) || (request.heading && !std::isfinite(*request.heading))) {
    log_refusal(state, "a car request with a non-finite position or heading");
    return false;
  }
  if (!order_is_finite(request.order)) {
    log_refusal(state, "a car request whose order has a non-finite value");
    return false;
  }
  return true;
}

CarId queue(TrafficState& state, CarSpawnRequest request, std::optional<std::uint32_t> paint) {
  if (!request_ok(state, request)) return CarId{};
  // Taken after the checks, so a refused request uses up no id.
  const CarId id = next_id(state);
  // Stored before spawn_car runs, as that may create the car and use the paint within this same
  // call.
  if (paint) state.requested_paints[id] = *paint;
  request.car = id;
  request.waited_steps = 0;
  state.spawn_queue.push_back(std::move(request));
  spawn_car(state);
  return id;
}

}  // namespace

void spawn_car(TrafficState& state) {
  for (std::size_t i = 0; i < state.spawn_queue.size();) {
    // Model names are looked up in lower case, so a request for "Bus_A" finds "bus_a".
    const auto found = state.model_names.find(lower_ascii(state.spawn_queue[i].model));
    // After a spawn the last request has moved into slot i, so i stays and that one is tried next.
    if (found == state.model_names.end() || !spawn_request(state, i, found->second)) ++i;
  }
}

void age_spawn_queue(TrafficState& state) {
  for (std::size_t i = 0; i < state.spawn_queue.size();) {
    CarSpawnRequest& request = state.spawn_queue[i];
    // A loaded model stops the ageing: a request that waits for nothing but a lane does not expire
    // here.
    if (state.model_names.contains(lower_ascii(request.model))) {
      ++i;
      continue;
    }
    request.waited_steps += 1;
    // The step that brings the count up to the limit drops the request: with a limit of 3 it
    // survives two counts.
    if (request.waited_steps < spawn_wait_limit) {
      ++i;
      continue;
    }
    // Names come from players and mods: logged under the gate of refused outside values, with
    // the count of the drops since the last line, however many requests expire.
    ++state.missing_models_unlogged;
    if (refusal_due(state)) {
      logger().warn("car model {} was never loaded; its spawn request is dropped ({} dropped)",
                    core::clip_text(request.model), state.missing_models_unlogged);
      state.missing_models_unlogged = 0;
    }
    // With no car left to take it, the paint would otherwise stay in the map.
    state.requested_paints.erase(request.car);
    state.spawn_queue.erase(state.spawn_queue.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

CarId spawn_owned_car(TrafficState& state, CarSpawnRequest request, std::uint32_t paint) {
  return queue(state, std::move(request), paint);
}

CarId queue_and_spawn(TrafficState& state, CarSpawnRequest request) { return queue(state, std::move(request), std::nullopt); }

void log_refusal(TrafficState& state, std::string_view what) {
  if (refusal_due(state)) logger().warn("traffic refused {}", what);
}

}  // namespace brenvik::game::traffic
