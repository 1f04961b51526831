/*
 * Places the cars of mission paths and runs them through their recorded events. A path waits in
 * state 0 until the reference point is near and there is ground at its start; it then gets a car
 * and moves to state 1. From then on each step measures how far the car has come along the path,
 * applies the events that are due, and handles a skid, the arrival or a new lap. What happened is
 * handed back to the caller as a list of events. A path marked done is not placed again.
 */
#include <cmath>
#include <limits>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/mission_cars/mission_cars.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/car_orders.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"

namespace brenvik::game::traffic {
namespace {

const core::log::Logger logger{"brenvik_game::traffic::mission_cars"};

float length3(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

std::optional<float> car_speed(const TrafficState& state, CarId id) {
  const auto pose = car_pose_by_id(state, id);
  if (!pose) return std::nullopt;
  return length3(pose->velocity);
}

// place_path reads the first two points unchecked and relies on the size test here. The distance
// ignores height.
bool is_candidate(const MissionPath& path, Vec3 reference) {
  if (path.state != 0 || path.done || path.mode == 0 || path.points.size() < 2) return false;
  const float dx = path.points[0].x - reference.x, dz = path.points[0].z - reference.z;
  return std::sqrt(dx * dx + dz * dz) < 500.0f;
}

void place_path(MissionPath& path, TrafficState& state, float ground) {
  const Vec3 first = path.points[0], second = path.points[1];
  CarSpawnRequest request;
  request.model = path.model;
  request.order = order::Halt{};
  // Heading 0 looks along +z and a quarter turn along +x, hence x before z in atan2.
  request.heading = std::atan2(second.x - first.x, second.z - first.z);
  request.position = {first.x, ground, first.z};
  request.kept = 1;
  request.mode = mode_mission;
  const CarId id = queue_and_spawn(state, std::move(request));
  if (id.value == 0) return;  // refused (logged by the queue); the path is tried again later
  logger.info("mission cars: path {:x} {} placed in mode {} at [{}, {}, {}]", path.id, path.model, path.mode, first.x,
              ground, first.z);
  // State and car must be set before start_path_route, which returns at once for any state but 1
  // and gives its order to path.car.
  path.state = 1;
  path.car = id;
  path.next_event = 0;
  start_path_route(path, state);
}

// The replay progress: the nearest path point's share of the path, at least the floor.
float replay_progress(const MissionPath& path, Vec3 position) {
  float progress = 0;
  if (path.points.size() >= 2) {
    std::size_t nearest = 0;
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < path.points.size(); ++i) {
      const Vec3 p = path.points[i];
      const float dx = p.x - position.x, dy = p.y - position.y, dz = p.z - position.z;
      const float d2 = dx * dx + dy * dy + dz * dz;
      if (d2 < best) {
        best = d2;
        nearest = i;
      }
    }
    // With five points and the third one nearest this is 2 / 4 = 0.5. A floor of 0.6 would raise
    // the result to 0.6, so events up to there fire even if the car is further back.
    progress = static_cast<float>(nearest) / static_cast<float>(path.points.size() - 1);
  }
  return core::fmax(progress, path.progress_floor);
}

bool near_route_end(const MissionPath& path, const TrafficCar& car) {
  if (path.end_action != 2 || !path.driving || path.ends_with_stop) return false;
  const auto* route = std::get_if<order::Route>(&car.order);
  if (!route || route->points.empty()) return false;
  // True once the cursor is on one of the last two points: with 10 points, from cursor 8 on.
  // Without this a route that passes close to its own end early on would count as finished.
  if (!(route->points.size() - 1 < car.route_cursor + 2)) return false;
  const Vec3 p = car_position(car), last = route->points.back();
  return length3({p.x - last.x, p.y - last.y, p.z - last.z}) < 10.0f;
}

void paint_car(TrafficState& state, std::size_t index, float value) {
  TrafficCar& car = state.cars[index];
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  const TrafficModel& model = state.models[car.model];
  // The index is held to the last paint of the model: value 7 with four paints gives 3. A model
  // without paints gets index 0.
  const std::uint32_t highest = model.paint_count > 0 ? model.paint_count - 1 : 0;
  car.paint_index = std::min(core::saturate_cast<std::uint32_t>(value), highest);
  car.paint = car.paint_index * model.paint_stride;
}

// `removed` tells step_path that the car is gone and its index must not be used again. `stop_path`
// goes together with events_stopped, the flag that ends the loop there.
enum class Replay { next, stop_path, removed };

// Applies one event; says whether the path's replay goes on.
Replay apply_event(MissionPath& path, TrafficState& state, std::size_t index, const MissionPathEvent& event,
                   std::vector<MissionCarEvent>& out) {
  const CarId car = path.car;
  switch (event.code) {
    case mission_code::speed:
    case mission_code::quiet_5:
    case mission_code::quiet_13:
      return Replay::next;
    case mission_code::damage:
      out.push_back(mission_event::Damage{car, core::saturate_cast<std::int32_t>(event.value) == 1});
      return Replay::next;
    case mission_code::brenvik:
      out.push_back(mission_event::Brenvik{car, path.id});
      path.events_stopped = true;
      path.driving = false;
      return Replay::stop_path;
    case mission_code::remove:
      remove_car(state, car);
      // With the state back at 0, `done` is what keeps is_candidate from placing the path again.
      path.done = true;
      path.state = 0;
      return Replay::removed;
    case mission_code::skid: {
      // Full brake and handbrake with the event's value as steering. The path then stays in its
      // skidding state until step_path finds the car almost at rest.
      DriveInput input;
      input.throttle = 0;
      input.brake_pedal = 1.0f;
      input.steer = core::fclamp(event.value, -1.0f, 1.0f);
      input.handbrake = 1.0f;
      input.smooth_steering = 0;
      set_car_order(state, car, order::Controls{input});
      path.skidding = true;
      path.driving = false;
      path.events_stopped = true;
      return Replay::stop_path;
    }
    case mission_code::paint:
      paint_car(state, index, event.value);
      return Replay::next;
    case mission_code::off_rail:
      out.push_back(mission_event::OffRail{car, path.id});
      path.events_stopped = true;
      return Replay::stop_path;
    case mission_code::firing:
      out.push_back(mission_event::Firing{car, event.value != 0});
      return Replay::next;
    case mission_code::siren:
      out.push_back(mission_event::Siren{car, event.value != 0});
      return Replay::next;
    case mission_code::crash:
      if (event.value == 0) {
        out.push_back(mission_event::Crash{car});
        return Replay::next;
      }
      break;
    case mission_code::load:
      out.push_back(mission_event::Load{car});
      return Replay::next;
    case mission_code::unload:
      out.push_back(mission_event::Unload{car});
      return Replay::next;
    case mission_code::entity:
      out.push_back(mission_event::Entity{core::saturate_cast<std::uint32_t>(event.value)});
      return Replay::next;
    default:
      break;
  }
  logger.debug("mission cars: path {} event {} ({}) not reproduced", path.id, event.code, event.value);
  return Replay::next;
}

// Advances one placed path by a tick. The order of the tests matters, since the flags set by an
// event decide how far later ticks get.
void step_path(MissionPath& path, TrafficState& state, std::vector<MissionCarEvent>& out) {
  auto index = find_car(state, path.car);
  if (!index) {
    for (const CarSpawnRequest& request : state.spawn_queue)
      if (request.car == path.car) return;  // still waiting for its model
    // Neither in the world nor waiting in the queue: the car was lost, so the path is finished and
    // not placed again.
    path.state = 0;
    path.done = true;
    return;
  }
  state.cars[*index].released = !path.items.empty() && !path.skid_settled;

  // Must come before the events_stopped test: the skid event sets both flags, and in the other
  // order the end of the skid would not be noticed.
  if (path.skidding) {
    const auto speed = car_speed(state, path.car);
    if (speed && *speed < 0.5f) {
      path.skid_settled = true;
      path.skidding = false;
      set_car_order(state, path.car, order::Halt{});
      out.push_back(mission_event::Skidded{path.car, path.id});
    }
    return;
  }
  if (path.mode == 0 || path.events_stopped) return;

  const float progress = replay_progress(path, car_position(state.cars[*index]));
  const bool near_end = near_route_end(path, state.cars[*index]);
  // Stops at the first event that is not yet due, so events are expected in rising order of `at`.
  // With events at 0.2, 0.5 and 0.9, a progress of 0.6 fires the first two in one tick.
  while (path.next_event < path.events.size() && path.events[path.next_event].at <= progress) {
    const MissionPathEvent event = path.events[path.next_event];
    const Replay replay = apply_event(path, state, *index, event, out);
    // Counted before the stop test, so an event that stops the replay is not applied a second
    // time.
    ++path.next_event;
    if (replay == Replay::removed) return;
    if (path.events_stopped) return;
  }

  // An index holds only as long as the car list is unchanged, so the car is looked up again after
  // the events.
  index = find_car(state, path.car);
  if (!index) return;
  if (path.mode == 2) {
    // A looping path starts its next lap while the car is still moving. Otherwise a halt order on
    // a path that is still driving is taken as the arrival, and Done is reported once per arrival.
    if (near_end) {
      path.next_event = 0;
      start_path_route(path, state);
    } else if (driving_order_eq(state.cars[*index].order, halt_order) && path.driving) {
      path.driving = false;
      path.arrived = true;
      if (path.ends_with_stop) {
        state.cars[*index].kept = 0;
      } else if (!path.done_reported) {
        path.done_reported = true;
        out.push_back(mission_event::Done{path.id});
      }
    }
  }
  // Also reached in the tick that set `arrived`. An end_action of 1 waits until the car is slower
  // than about 1.1 km/h; events_stopped then makes later ticks return early, so CrewOut is sent
  // once.
  if (path.arrived) {
    if (path.end_action == 2 && !path.ends_with_stop) {
      path.next_event = 0;
      path.done_reported = false;
      start_path_route(path, state);
    } else if (path.end_action == 1) {
      const auto speed = car_speed(state, path.car);
      if (speed && *speed < 0.306f) {
        out.push_back(mission_event::CrewOut{path.car, path.id});
        path.events_stopped = true;
        path.skid_settled = true;
      }
    }
  }
}

}  // namespace

// Gives the path's car its order: a route in mode 2, a halt in any other mode. It serves both the
// first start and each new lap, so it clears `arrived` itself; resetting next_event is left to the
// caller.
void start_path_route(MissionPath& path, TrafficState& state) {
  if (path.state != 1) return;
  path.arrived = false;
  if (path.mode != 2) {
    path.driving = false;
    set_car_order(state, path.car, order::Halt{});
    return;
  }
  const auto index = find_car(state, path.car);
  float cruise = path.speed;
  // Written as a negation so that a speed that is not a number also falls back to the model's
  // cruise speed, or to 10 if the car is not in the list yet.
  if (!(cruise > 0)) {
    cruise = 10.0f;
    if (index) {
      const std::uint64_t model = state.cars[*index].model;
      if (model >= state.models.size()) index_out_of_bounds("traffic model", model, state.models.size());
      cruise = state.models[model].cruise_speed;
    }
  }
  const auto speed = car_speed(state, path.car);
  // A car already moving keeps its speed into the new route, so a lap restart does not jump to
  // cruise speed. A standing or queued car starts from the cruise value.
  const float initial = speed && *speed > 0.5f ? *speed : cruise;
  Vec3 start = path.points.empty() ? Vec3{} : path.points[0];
  if (index) start = car_position(state.cars[*index]);

  PathRoute built = route_from_path(path.points, 0, start, path.events, initial, cruise);
  path.driving = true;
  path.ends_with_stop = built.ends_with_stop;
  set_car_order(state, path.car, std::move(built.route));
  // A cursor left from the last lap would point near the end of the new route, and near_route_end
  // would take it for finished.
  if (const auto again = find_car(state, path.car)) state.cars[*again].route_cursor = 0;
}

// Placing comes first, so a path placed here is also stepped in the same call.
std::vector<MissionCarEvent> mission_cars_step(MissionState& missions, TrafficState& state, Vec3 reference,
                                               const GroundQuery& ground) {
  for (MissionPath& path : missions.paths) {
    if (!is_candidate(path, reference)) continue;
    // The ground is probed from 3 m above the path's first point, so a point slightly below the
    // surface still finds it.
    const Vec3 first = path.points[0];
    // A path without ground below its start waits for a later tick; the others are placed.
    const auto height = ground ? ground({first.x, first.y + 3.0f, first.z}) : std::nullopt;
    if (!height) continue;
    place_path(path, state, *height);
  }

  // Pending events come before those of this tick. The clear is needed because a moved-from vector
  // has no guaranteed content.
  std::vector<MissionCarEvent> out = std::move(missions.pending);
  missions.pending.clear();
  for (MissionPath& path : missions.paths)
    if (path.state == 1) step_path(path, state, out);
  return out;
}

}  // namespace brenvik::game::traffic
