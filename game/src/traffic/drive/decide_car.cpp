/*
 * Turns one car's planned speed into its acceleration command for a step, and checks sideways
 * drift against other cars. decide_car starts from the SpeedCommand and passes its command through
 * the lane-end decision, the route's end and a running lane shift, then clamps it. The lane-end
 * stage goes first because it can replace the rest of the route, which later stages read. The
 * waiting time, the commitment and the timers live in the car and carry over between steps.
 * nudge_clearance works on a span of commands and leaves lane_conflict for lane_change_offset to
 * read.
 */
#include "brenvik/game/traffic/drive/decide_car.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/decide/signals.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_update.hpp"
#include "brenvik/game/traffic/drive/may_enter.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/lanes/exit_choice.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float dt = drive_step_seconds;

const TrafficModel& model_of(const TrafficState& state, const TrafficCar& car) {
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  return state.models[car.model];
}
float half_width_of(const TrafficModel& m) { return (m.max_x - m.min_x) / 2; }

// Another car on the same segment between the car and the stop line.
bool car_ahead_on_lane(SegmentCars by_segment, std::size_t index, SegmentId segment, float s,
                       float end) {
  for (const SegmentCar& e : cars_on_segment(by_segment, segment))
    if (e.car != index && e.s > s && e.s < end) return true;
  return false;
}

struct Decision {
  bool signal_held = false;
  bool committed_now = false;
};

// The lane-end decision: stop at the line or commit to the next junction segment.
Decision lane_end(TrafficState& state, std::size_t index, const SpeedCommand& speed, DecideLists& lists,
                  float& command) {
  Decision out;
  TrafficCar& car = state.cars[index];
  const RoadGraph& graph = *state.road_graph;
  const RoadSegment& current = segment_at(graph, car.route[0]);
  if (!std::holds_alternative<Lane>(current.kind) || car.route.size() <= 1 || car.committed != 0) return out;
  const float to_line = current.length - car.s;
  // Deciding starts at the larger of the car's own distance and one that grows with speed: v = 10
  // gives 24.
  if (!(to_line <= core::fmax(car.decision_distance, car.v * car.v / 5 + 4))) return out;
  const TrafficModel& model = model_of(state, car);
  const float l = half_length_of(model);
  const float a = model.max_accel;
  const bool roam = std::holds_alternative<order::Roam>(car.order);
  const float now = signal_time(state);

  const bool ahead = car_ahead_on_lane(lists.cars_by_segment, index, car.route[0], car.s, current.length);
  bool go = true;
  // Roaming cars skip the lights but not a junction hold, which is tested below.
  if (!roam) {
    if (state.lane_logic != 0) {
      go = can_clear_signal(current.lights, now, to_line - l, car.v, a);
    } else {
      const SignalState st = signal_state_at(current.lights, now);
      // On amber the car goes on only when nearer the line than v * v / 6, 24 at v = 12.
      go = st == SignalState::Green || (st == SignalState::Amber && car.v * car.v / 6 > to_line);
    }
  }
  std::optional<std::uint32_t> hold_mask;
  if (const auto hold = state.junction_holds.find(current.end_node); hold != state.junction_holds.end())
    hold_mask = hold->second;
  // A hold passes only cars whose lane has its bit set; arms 0x20 tests bit 2.
  const bool held = go && hold_mask && ((*hold_mask >> (current.arms >> 4)) & 1u) == 0;
  const float stop_gap = to_line - l + 0.5f;
  if (ahead || !go || held) {
    // Braking for a car ahead is not by itself a signal hold, so such a car may still honk.
    out.signal_held = !go || held;
    command = stop_braking(command, stop_gap, car.v, speed.target, a);
    return out;
  }

  // After more than 12 s of waiting the car enters without asking may_enter, but not while the
  // junction has a hold.
  const bool forced = !hold_mask && car.waiting > 12;
  const MayEnter may_enter{hold_mask, &graph, &lists.junction_marks, lists.cars_by_segment, l, &state, !roam,
                           to_line, car.v, a, half_width_of(model)};
  const SegmentId second = car.route[1];
  std::optional<SegmentId> chosen;
  if (forced) {
    chosen = second;
  } else if (std::holds_alternative<order::None>(car.order) || roam) {
    // Without a fixed destination another exit will do: remember keeps the last id accepted, and
    // it is dropped if exit_passes fails as a whole.
    const auto remember = [&](SegmentId id) {
      const bool ok = may_enter(id);
      if (ok) chosen = id;
      return ok;
    };
    if (!exit_passes(graph, second, current.next, second, {}, ExitFilter{}, remember)) chosen.reset();
  } else if (may_enter(second)) {
    chosen = second;
  }
  if (!chosen) {
    // A refusal is not a signal hold either: waiting grows once the car stands, which leads to the
    // forced entry above.
    command = stop_braking(command, stop_gap, car.v, speed.target, a);
    return out;
  }
  lists.junction_marks.mark(*chosen);
  if (*chosen != second) {
    // The rest of the old route led through the other exit, so it is cut to the current lane
    // before the new one is added.
    car.route.resize(1);
    car.route.push_back(*chosen);
  }
  // Keeps later steps out of this decision until advance_on_route reaches a segment that is not a
  // lane.
  car.committed = 1;
  car.waiting = 0;
  out.committed_now = true;
  return out;
}

// How near its route's end the car must stop (none when it goes on), and the route left ahead of
// it. The route left is summed only for a car that must stop: nothing else reads it, and the sum
// reads one segment record per route entry.
struct RouteEnd {
  float remaining = 0;  // 0 when `gap` is none
  std::optional<float> gap;
};
float route_left(const RoadGraph& graph, const TrafficCar& car) {
  float remaining = 0;
  for (const SegmentId id : car.route) remaining += segment_length(graph, id);
  return remaining - car.s;
}
RouteEnd route_end(const TrafficState& state, const TrafficCar& car) {
  const RoadGraph& graph = *state.road_graph;
  RouteEnd out;
  const SegmentId last = car.route.back();
  if (std::holds_alternative<order::DriveTo>(car.order) && car.stop_at) {
    out.remaining = route_left(graph, car);
    // Segments of 50 and 30 with s = 10 leave 70; stop_at 20 on the last gives a gap of 60.
    out.gap = out.remaining - (segment_length(graph, last) - *car.stop_at);
  } else if (leads_nowhere(graph, last)) {
    out.remaining = route_left(graph, car);
    out.gap = out.remaining;
  }
  return out;
}

void count_down(LateralGoal& goal, std::optional<float> handed, float seconds) {
  // A handed value restarts the timer; without one the target stays while the time runs down to 0.
  if (handed)
    goal = {seconds, *handed};
  else
    goal.time = core::fmax(goal.time - dt, 0.0f);
}

void honk(TrafficState& state, TrafficCar& car, bool quiet) {
  if (quiet) {
    // Only a positive count is cleared, so a quiet moment does not shorten the negative pause
    // after a honk.
    if (car.honk_timer > 0) car.honk_timer = 0;
    return;
  }
  if (!(car.v < 4)) return;
  car.honk_timer += dt;
  if (!(car.honk_timer > 2.0f)) return;
  // The count restarts between -4 and -8, so the next honk needs about 6 to 10 s more below speed
  // 4.
  car.honk_timer = -(4 + 4 * state.rng.uniform());
  const Vec3 at = car_position(car);
  if (car.honked != 0)
    state.events.push_back({car.id.value, event::RepeatedHonk{at}});
  else
    state.events.push_back({car.id.value, event::Honk{at}});
  car.honked = 1;
}

// A car that stands behind others on a lane whose light shows red is queued at the light: it
// waits for the signal like the car at the line, so it neither stalls (and turns round) nor honks.
bool queued_at_red(const TrafficState& state, const TrafficCar& car, const LaneReport& report) {
  if (!report.blocked) return false;
  const RoadSegment& current = segment_at(*state.road_graph, car.route[0]);
  if (!std::holds_alternative<Lane>(current.kind)) return false;
  const SignalState st = signal_state_at(current.lights, signal_time(state));
  return st == SignalState::Red || st == SignalState::RedAmber;
}

}  // namespace

float decide_car(TrafficState& state, std::size_t index, const SpeedCommand& speed, const LaneReport& report,
                 DecideLists lists) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  if (state.cars[index].route.empty()) index_out_of_bounds("car route", 0, 0);
  float command = speed.command;
  const Decision decision = lane_end(state, index, speed, lists, command);
  TrafficCar& car = state.cars[index];
  const TrafficModel& model = model_of(state, car);
  const float l = half_length_of(model);
  const bool signal_held = decision.signal_held || queued_at_red(state, car, report);

  // Read after lane_end, which may have changed the route's last segment.
  const RouteEnd end = route_end(state, car);
  if (end.gap && *end.gap < speed.horizon)
    command = stop_braking(command, *end.gap - l + 1.0f, car.v, speed.target, model.max_accel);

  // Not counted in the step that commits, where lane_end has just reset it.
  if (!decision.committed_now && car.v < 0.5f) car.waiting += dt;
  count_down(car.offset_shift, report.offset, 0.6f);
  if (state.lane_logic != 0) count_down(car.side_shift, report.side, 0.5f);

  if (state.lane_logic != 0) {
    StallReport stall{report.blocked, report.standing, report.gap, signal_held};
    // A dead end always has a gap, so its route left is summed.
    const bool dead_end = std::holds_alternative<order::None>(car.order) &&
                          leads_nowhere(*state.road_graph, car.route.back()) && end.remaining < l + 3;
    // A dead end is reported like an obstacle: l = 2 and 4 left give a gap of 2. A real obstacle
    // keeps its own gap.
    if (dead_end && !report.blocked) {
      stall.blocked = true;
      stall.gap = core::fmax(end.remaining - l, 0.0f);
    }
    update_stall_timer(state, index, stall, lists.stall_list);
  }

  honk(state, car, signal_held || report.standing);
  if (report.rider_leads) {
    // The event goes out once per spell; the flag rearms when no rider leads.
    if (car.rider_held == 0) {
      car.rider_held = 1;
      state.events.push_back({car.id.value, event::RiderLeads{}});
    }
  } else {
    car.rider_held = 0;
  }
  if (goal_active(car.lane_shift)) {
    // In place, at 1.8 per unit of target, the car brakes to a stand; on the way there it is made
    // to brake only above 4.
    if (std::fabs(car.lane_shift.target * 1.8f - car.lateral) < 0.15f) {
      if (car.v > 0.1f) command = core::fmin(command, -2.5f);
    } else if (car.v > 4) {
      command = core::fmin(command, -4.0f);
    }
  }
  return core::fmin(core::fmax(command, -9.0f), model.max_accel);
}

void nudge_clearance(TrafficState& state, std::span<float> commands, const CarCells* cells) {
  // The largest sizes over the models go into the search circle, since it must cover a car of
  // whatever model.
  float widest = 0, longest = 0;
  for (const TrafficModel& m : state.models) {
    widest = core::fmax(widest, half_width_of(m));
    longest = core::fmax(longest, half_length_of(m));
  }
  std::vector<std::uint32_t> near;
  for (std::size_t i = 0; i < state.cars.size(); ++i) {
    TrafficCar& car = state.cars[i];
    // Cars left out here get the flag cleared, so that an old conflict does not freeze their
    // nudge.
    if (!(std::fabs(car.nudge) > 0.3f) || !car_is_active(car) || is_body(car) || car.track) {
      car.lane_conflict = 0;
      continue;
    }
    const TrafficModel& model = model_of(state, car);
    const float own_half = half_length_of(model), own_width = half_width_of(model);
    // The nudge shrinks toward zero, so a positive one moves the car against nudge_dir.
    const Vec3 move = car.nudge_dir * (car.nudge > 0 ? -1.0f : 1.0f);
    const Vec3 forward = car_forward(car);
    const Vec3 p = car_position(car);
    bool conflict = false;
    const auto test = [&](std::size_t j) {
      if (j == i) return;
      const TrafficCar& other = state.cars[j];
      const TrafficModel& m = model_of(state, other);
      const Vec3 d = car_position(other) - p;
      if (std::fabs(d.y) > 3) return;
      const float along = dot(d, forward);
      if (std::fabs(along) > 1 + own_half + half_length_of(m)) return;
      const float lateral = dot(d, move);
      // Only cars on the side moved to count: nudge 3 and half widths of 0.9 each reach 5.
      if (!(lateral > 0) || !(lateral < std::fabs(car.nudge) + own_width + half_width_of(m) + 0.2f)) return;
      conflict = true;
      // Aims 1 below the other's speed, asking for at most 3 of braking: 10 behind 9.5 gives -1.5.
      if (along > 0 && i < commands.size())
        commands[i] = core::fmin(commands[i], core::fmax(dot(velocity_of(other), forward) - 1 - car.v, -3.0f));
    };
    // A car that counts lies within A along the forward axis (3D, heights within 3 m) and B
    // along the move: within ((A + 3) / |f_h| + B) / sin(f_h, move) on the ground. When the two
    // axes are nearly parallel the whole list is walked instead.
    const float flat_length = std::hypot(forward.x, forward.z);
    const float sine = flat_length > 0 ? std::fabs(forward.x * move.z - forward.z * move.x) / flat_length : 0.0f;
    if (cells != nullptr && flat_length > 0.5f && sine > 0.3f) {
      const float a_bound = 1 + own_half + longest, b_bound = std::fabs(car.nudge) + own_width + widest + 0.2f;
      const CellCircle circle{p.x, p.z, ((a_bound + 3) / flat_length + b_bound) / sine + 0.1f};
      // The circle only narrows the list; test decides, as in the full walk.
      candidates_near(*cells, std::span<const CellCircle>(&circle, 1), near);
      for (const std::uint32_t j : near)
        if (j < state.cars.size()) test(j);
    } else {
      for (std::size_t j = 0; j < state.cars.size(); ++j) test(j);
    }
    car.lane_conflict = conflict ? 1 : 0;
  }
}

}  // namespace brenvik::game::traffic
