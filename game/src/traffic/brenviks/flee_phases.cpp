/*
 * Runs the traffic phases for cars whose route order carries a flee plan. One phase moves other
 * cars aside, one steers the fleeing cars and marks junctions that others must yield at, one puts
 * cars stuck for long back on their route, and one reports finished runs and removes or releases
 * the cars. They communicate through the plan held in each car, whose state, timers and end reason
 * one phase reads after another has set them, and through the shared junction_holds map. Route
 * positions come from the geometry functions, searched around the car's route_cursor.
 */
#include "brenvik/game/traffic/brenviks/flee_phases.hpp"

#include <cmath>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/traffic/brenviks/flee_step.hpp"
#include "brenvik/game/traffic/brenviks/junction_mask.hpp"
#include "brenvik/game/traffic/brenviks/route_scan.hpp"
#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

// One fixed step of 120 a second; the 0.25 s scan interval in flee_phase is therefore about 30
// calls.
constexpr float dt = 1.0f / 120.0f;
const core::log::Logger logger{"brenvik_game::traffic::brenviks"};

VehicleState* body_of(TrafficCar& car) {
  auto* body = std::get_if<Body>(&car.motion);
  return body != nullptr ? body->state.get() : nullptr;
}

// Each kind of motion keeps its pose in a different place. A body without state, or a motion of
// another kind, counts as facing +z.
Vec3 forward_axis(const TrafficCar& car) {
  if (const auto* body = std::get_if<Body>(&car.motion))
    return body->state ? rotate(body->state->orientation, Vec3{0, 0, 1}) : Vec3{0, 0, 1};
  if (const auto* p = std::get_if<LanePoint>(&car.motion)) return rotate(p->pose.rotation, Vec3{0, 0, 1});
  if (const auto* a = std::get_if<AxleTrack>(&car.motion)) return rotate(a->pose.rotation, Vec3{0, 0, 1});
  return {0, 0, 1};
}

Vec3 velocity_of(const TrafficCar& car) {
  if (const auto* body = std::get_if<Body>(&car.motion)) return body->state ? body->state->velocity : Vec3{};
  return forward_axis(car) * car.v;
}

// std::get throws unless the order is a Route, so the callers check fleeing_plan first.
const std::vector<Vec3>& route_points(const TrafficCar& car) { return std::get<order::Route>(car.order).points; }

const TrafficModel& model_of(const TrafficState& state, const TrafficCar& car) {
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  return state.models[car.model];
}

// A plan like this neither makes other cars move over nor claims junctions ahead through
// yield_ahead.
bool calm_level80(const RoutePlan& plan) { return plan.level == 80 && plan.pressure < 0.1f; }

// next_hold is a cursor that moves forward past holds already behind the car and past holds whose
// node the graph does not know. The three holds from there on are then published.
void publish_holds(TrafficState& state, RoutePlan& plan, Vec3 position, float hx, float hz) {
  const RoadGraph& graph = *state.road_graph;
  if (graph.node_by_id.empty()) {
    plan.next_hold = plan.holds.size();
    return;
  }
  const auto node_point = [&](std::uint32_t index) {
    if (index >= graph.node_points.size()) index_out_of_bounds("road node", index, graph.node_points.size());
    return graph.node_points[index];
  };
  while (plan.next_hold < plan.holds.size()) {
    const auto found = graph.node_by_id.find(plan.holds[plan.next_hold].node);
    if (found != graph.node_by_id.end()) {
      const Vec3 p = node_point(found->second);
      const float dx = p.x - position.x, dz = p.z - position.z, d = std::hypot(dx, dz);
      // The first hold may be passed at any distance, but a later one only within 100 m; otherwise
      // a bend that briefly turns the car away from a distant hold would drop it for good.
      const bool in_range = plan.next_hold == 0 || d <= 100;
      // Behind means more than about 135 degrees off the heading. Exactly on the node d is 0 and
      // the test is false, so the hold stays.
      const bool behind = hx * dx + hz * dz < -0.707f * d;
      if (!(in_range && behind)) break;
    }
    ++plan.next_hold;
  }
  for (std::uint64_t k = plan.next_hold; k < plan.holds.size() && k < plan.next_hold + 3; ++k) {
    const auto found = graph.node_by_id.find(plan.holds[k].node);
    // Assignment replaces a mask that is already there, while yield_ahead uses try_emplace and
    // leaves it, so a planned hold wins over a computed one whichever runs first.
    if (found != graph.node_by_id.end()) state.junction_holds[found->second] = plan.holds[k].arms;
  }
}

bool focus_near(const TrafficState& state, Vec3 p) { return focus_near_candidate(focus_set(state), p); }

// The junctions ahead on the route, near and far by the car's speed, that other cars must yield
// at; a node already held keeps its mask.
void yield_ahead(TrafficState& state, const std::vector<Vec3>& points, RoutePosition at, float forward_speed) {
  const RoadGraph& graph = *state.road_graph;
  // At 15 m/s near is 105 and far is 150; at 7 m/s or slower both are 70.
  const float near = core::fmax(7 * forward_speed, 70.0f), far = core::fmax(10 * forward_speed, 70.0f);
  const RoutePosition near_at = route_advance(points, at.piece, at.fraction, near);
  const RoutePosition far_at = route_advance(points, at.piece, at.fraction, far);
  const Vec3 a = points[at.piece], b = points[at.piece + 1];
  const float px = a.x + at.fraction * (b.x - a.x), pz = a.z + at.fraction * (b.z - a.z);
  const RouteContext context{points, at.piece, px, pz, near, near_at.piece, far, far_at.piece};
  const auto visit = [&](std::uint32_t node) {
    if (const auto held = junction_mask(graph, context, node)) state.junction_holds.try_emplace(held->first, held->second);
  };
  const float half = far + 12;
  // An infinite, NaN or very large extent would give a useless or enormous cell range, so every
  // node is visited instead. The negated comparison sends a NaN half this way too.
  if (!(half < 5000) || !std::isfinite(px) || !std::isfinite(pz)) {
    for (std::uint32_t node = 0; node < graph.node_points.size(); ++node) visit(node);
    return;
  }
  // The square only narrows down the nodes; junction_mask still decides for each one whether it is
  // held.
  const CellKey lo = cell_of(px - half, pz - half, node_cell_size), hi = cell_of(px + half, pz + half, node_cell_size);
  for (std::int32_t cx = lo.x; cx <= hi.x; ++cx)
    for (std::int32_t cz = lo.z; cz <= hi.z; ++cz) {
      const auto cell = graph.node_cells.find(CellKey{cx, cz});
      if (cell == graph.node_cells.end()) continue;
      for (const std::uint32_t node : cell->second) visit(node);
    }
}

}  // namespace

// Without a position the result is a default FleeChase, and a missing velocity counts as standing
// still.
FleeChase flee_chase(const std::optional<Vec3>& position, const std::optional<Vec3>& velocity, bool in_car) {
  if (!position) return {};
  return {*position, velocity.value_or(Vec3{}), in_car ? FleeChase::car : FleeChase::on_foot};
}

// Shifts are collected first and applied after the loops, because the test reads lane_shift of the
// other cars: applying them at once would let one fleeing car's result change the next one's. When
// two fleeing cars pick the same car, the later record stands.
void make_way_for_fleeing_cars(TrafficState& state) {
  struct Record {
    std::size_t car;
    float side;
  };
  std::vector<Record> records;
  for (std::size_t a = 0; a < state.cars.size(); ++a) {
    const TrafficCar& fleeing = state.cars[a];
    const RoutePlan* plan = fleeing_plan(fleeing);
    if (plan == nullptr || plan->state != 0 || plan->mode == 2 || calm_level80(*plan)) continue;
    const auto& points = route_points(fleeing);
    const std::size_t n = points.size();
    if (n < 2) continue;
    const Vec3 pa = car_origin(fleeing), fa = forward_axis(fleeing);
    const float fl = std::hypot(fa.x, fa.z);
    const float hx = fl > 0 ? fa.x / fl : 0.0f, hz = fl > 0 ? fa.z / fl : 0.0f;
    const Vec3 va = velocity_of(fleeing);
    const float w = is_body(fleeing) ? std::sqrt(va.x * va.x + va.y * va.y + va.z * va.z) : fleeing.v;
    // Eight seconds of travel, at least 50 m: 160 m at 20 m/s.
    const float look = core::fmax(8 * w, 50.0f);
    const float half_a = model_half_width(model_of(state, fleeing));
    const std::uint64_t lo = std::min<std::uint64_t>(fleeing.route_cursor > 2 ? fleeing.route_cursor - 2 : 0, n - 2);
    const std::uint64_t p = route_advance(points, fleeing.route_cursor, 0.0f, look + 20).piece;
    // hi is exclusive, so p + 1 takes in the piece where the look-ahead ends, and the cap at n - 1
    // keeps points[i + 1] valid. lo is capped at n - 2 for the same reason.
    const std::uint64_t hi = std::min<std::uint64_t>(p + 1, n - 1);
    for (std::size_t b = 0; b < state.cars.size(); ++b) {
      if (b == a) continue;
      const TrafficCar& other = state.cars[b];
      if (driving_order_eq(other.order, halt_order)) continue;
      if (is_body(other)) {
        // A simulated body moves over only under one of these three orders and outside a hit
        // pause; kinematic cars skip this test.
        const bool plain = std::holds_alternative<order::None>(other.order) ||
                           std::holds_alternative<order::DriveTo>(other.order) ||
                           std::holds_alternative<order::Roam>(other.order);
        if (!plain || other.hit_pause) continue;
      }
      const Vec3 pb = car_origin(other), vb = velocity_of(other);
      const float along = hx * (pb.x - pa.x) + hz * (pb.z - pa.z);
      // Speed of approach along the fleeing car's heading. With w at 20, an oncoming car doing 10
      // closes at 30 and a car ahead doing 15 closes at 5.
      float closing = w - (hx * vb.x + hz * vb.z);
      if (std::isnan(closing)) closing = w;
      // Four seconds of closing speed, held between w and 2 * w. The two cases above give 120 m
      // and, because 5 is raised to 20, 80 m.
      const float reach = core::fmax(4 * core::fmin(2 * w, core::fmax(w, closing)), 50.0f);
      if (!(along > 0 && along <= core::fmin(reach, look))) continue;
      // The height limit leaves out cars on a road passing above or below.
      if (lo >= hi || std::abs(pb.y - pa.y) > 3.0f) continue;
      float best = std::numeric_limits<float>::infinity();
      Vec3 nearest;
      float dx = 0, dz = 0;
      for (std::uint64_t i = lo; i < hi; ++i) {
        const Vec3 s = points[i], e = points[i + 1];
        const float ex = e.x - s.x, ez = e.z - s.z, l2 = ex * ex + ez * ez;
        const float u = core::fclamp(((pb.x - s.x) * ex + (pb.z - s.z) * ez) / core::fmax(l2, 0.000001f), 0.0f, 1.0f);
        const Vec3 q{s.x + u * ex, 0, s.z + u * ez};
        const float d = std::hypot(pb.x - q.x, pb.z - q.z);
        if (d < best) {
          best = d;
          nearest = q;
          const float l = std::sqrt(l2);
          dx = l > 0 ? ex / l : 0, dz = l > 0 ? ez / l : 0;
        }
      }
      // A car that is already shifted gets 1.8 m more, so it does not drop out of reach because it
      // moved over. With half widths of 0.9 each the reach is 3.3 m, or 5.1 m once shifted.
      const float reach_b = model_half_width(model_of(state, other)) + half_a + 1.5f +
                            (other.lane_shift.time > 0 ? 1.8f : 0.0f);
      if (!(best < reach_b)) continue;
      const float rx = pb.x - nearest.x, rz = pb.z - nearest.z;
      // c is the offset along the route's right-hand normal: with the route running along +z it
      // equals rx, positive on the right.
      const float c = rx * dz - rz * dx;
      const Vec3 fb = forward_axis(other);
      // The side is expressed in the other car's own terms, so an oncoming car gets the opposite
      // sign to one driving along with the route at the same spot.
      const float g = c >= 0 ? fb.x * dx + fb.z * dz : -(fb.x * dx + fb.z * dz);
      // Cars within about 17 degrees of standing square across the route have no clear side and
      // are left alone.
      if (std::abs(g) > 0.3f) records.push_back({b, g > 0 ? 1.0f : -1.0f});
    }
  }
  for (const Record& r : records) {
    TrafficCar& car = state.cars[r.car];
    car.lane_shift = {1.0f, r.side};
    car.wander_target = car.lateral;
    car.wander_left = 10.0f;
  }
}

// For each car the scan comes before flee_car_step, which takes the plan with its obstacles, and
// the junctions are published after it, so they go by the plan as the step left it.
void flee_phase(TrafficState& state, const FleeChase& chase, const FrameCollision* world) {
  std::vector<NearCar> near;
  for (std::size_t i = 0; i < state.cars.size(); ++i) {
    TrafficCar& car = state.cars[i];
    RoutePlan* plan = fleeing_plan(car);
    if (plan == nullptr) continue;
    const Vec3 position = car_origin(car);
    near.clear();
    NearCarIterator it{state.cars, state.models, i, position};
    while (const auto other = cars_near_next(it)) near.push_back(*other);
    VehicleState* body = body_of(car);
    if (body == nullptr) continue;  // a kinematic fleeing car does nothing here
    const TrafficModel& model = model_of(state, car);
    const auto& points = route_points(car);
    const RoutePosition at = points.size() < 2 ? RoutePosition{0, 1} : route_locate(points, car.route_cursor, position);
    const Vec3 forward = rotate(body->orientation, Vec3{0, 0, 1});
    const float forward_speed =
        body->velocity.x * forward.x + body->velocity.y * forward.y + body->velocity.z * forward.z;
    const float look_ahead = core::fmax(0.8f * std::abs(forward_speed) + 4, 5.0f);
    plan->scan_timer += dt;
    // The timer is cleared only when a scan runs. While the state is not 0 or there is no
    // collision world it keeps growing, and the scan happens on the first step that allows it.
    if (plan->scan_timer >= 0.25f && plan->state == 0 && world != nullptr) {
      plan->scan_timer = 0;
      // A mass of 1800 gives 1000; masses under 1080 all give 600 and those over 2880 all give
      // 1600.
      const float weight = core::fclamp(body->params.mass / 1.8f, 600.0f, 1600.0f);
      // Scans three seconds of travel plus 20 m, which is 80 m at 20 m/s; reversing counts as
      // standing still.
      plan->ahead_obstacles = route_scan(*plan, *world, points, at, 3 * core::fmax(forward_speed, 0.0f) + 20, position,
                                         model.max_y - model.min_y, weight);
    }
    flee_car_step(*plan, points, at, *body, model_half_width(model), model_half_length(model), look_ahead, chase, near,
                  dt);
    const float fl = std::hypot(forward.x, forward.z);
    publish_holds(state, *plan, position, fl > 0 ? forward.x / fl : 0.0f, fl > 0 ? forward.z / fl : 0.0f);
    // yield_ahead reads points[at.piece + 1], so the route needs at least two points.
    if (plan->state == 0 && plan->mode != 2 && !calm_level80(*plan) && points.size() >= 2)
      yield_ahead(state, points, at, forward_speed);
  }
}

void recover_stuck_fleeing_cars(TrafficState& state, const FrameCollision& world) {
  for (std::size_t i = 0; i < state.cars.size(); ++i) {
    TrafficCar& car = state.cars[i];
    RoutePlan* plan = fleeing_plan(car);
    VehicleState* body = body_of(car);
    if (plan == nullptr || body == nullptr) continue;
    if (!(plan->recover_timer >= 8.0f) || !plan->age_running || plan->state != 0) continue;
    const auto& points = route_points(car);
    if (points.size() < 2) continue;
    const Vec3 origin = car_origin(car);
    // A car in focus is not moved where it can be noticed. Its timer is left as it is, so it is
    // tried again on the next call.
    if (focus_near(state, origin)) continue;
    const RoutePosition at = route_locate(points, car.route_cursor, origin);
    std::optional<std::pair<Vec3, RoutePosition>> place;
    // The nearest spot wins if it has ground, no other car within 7 m and is itself out of focus.
    for (const float d : {20.0f, 35.0f, 50.0f, 70.0f}) {
      const RoutePosition ahead = route_advance(points, at.piece, at.fraction, d);
      const Vec3 a = points[ahead.piece], b = points[ahead.piece + 1];
      const Vec3 p{a.x + ahead.fraction * (b.x - a.x), a.y + ahead.fraction * (b.y - a.y) + 2.0f,
                   a.z + ahead.fraction * (b.z - a.z)};
      const auto ground = world.frame_ground_height(p, 0.0f);
      if (!ground) continue;
      const Vec3 c{p.x, *ground, p.z};
      bool crowded = false;
      for (std::size_t j = 0; j < state.cars.size() && !crowded; ++j) {
        if (j == i) continue;
        const Vec3 q = car_origin(state.cars[j]);
        const float dx = q.x - c.x, dy = q.y - c.y, dz = q.z - c.z;
        crowded = std::sqrt(dx * dx + dy * dy + dz * dz) < 7.0f;
      }
      if (crowded || focus_near(state, c)) continue;
      place = {{c, ahead}};
      break;
    }
    if (!place) {
      plan->recover_timer = 7.0f;  // the next try about a second later
      continue;
    }
    const auto [c, piece] = *place;
    const Vec3 a = points[piece.piece], b = points[piece.piece + 1];
    logger.info("traffic: brenvik car {} stuck for {} s, put back on its route at [{}, {}, {}]", debug_text(car.id),
                plan->recover_timer, c.x, c.y, c.z);
    // Forward is +z, so the yaw is atan2 of x over z: a piece running along +x gives a quarter
    // turn.
    reset_body_at(*body, c, std::atan2(b.x - a.x, b.z - a.z));
    // The plan's record of hits, manoeuvres and offset describes the old place and must not steer
    // the car at the new one. The timer is cleared after the log line, which prints it.
    plan->recover_timer = 0;
    plan->hit_recent = false;
    plan->hit_marks.clear();
    plan->manoeuvre = manoeuvre::None{};
    plan->stuck_time = 0;
    plan->last_reverse = 2;
    plan->manoeuvre_history.clear();
    plan->lateral_offset = 0;
    // route_locate searches only around the cursor, so an old value could leave the new place
    // outside its window.
    car.route_cursor = piece.piece;
    car.stuck_time = 0;
  }
}

void end_fleeing_runs(TrafficState& state, const FleeCarSeen& seen_by) {
  // i advances only when the car stays. After a removal the same index is examined again, as it
  // may now hold a different car.
  for (std::size_t i = 0; i < state.cars.size();) {
    TrafficCar& car = state.cars[i];
    RoutePlan* plan = fleeing_plan(car);
    if (plan == nullptr) {
      ++i;
      continue;
    }
    const Vec3 p = car_origin(car);
    const bool seen = focus_near(state, p) || (seen_by && seen_by(p, forward_axis(car)));
    // A car on its second run stays only while it is seen, its state is not 3, it is not stuck and
    // at most 5 s have passed. This branch pushes no event, so the run is not reported twice.
    if (plan->restarted) {
      if (plan->state != 3 && plan->recover_timer <= 0.5f && seen && plan->age - plan->restart_age <= 5.0f) {
        ++i;
      } else {
        remove_car_at(state, i);
      }
      continue;
    }
    const auto& points = route_points(car);
    std::optional<std::uint8_t> reason;
    if (plan->end_reason != 255) {
      reason = plan->end_reason;
      // 255 stands for no pending reason; resetting it makes each reason count once.
      plan->end_reason = 255;
    } else if (plan->state == 0 && !points.empty()) {
      const Vec3 last = points.back();
      // Mode 0 ends once the cursor is on the last piece, which for 10 points is cursor 8. Mode 2
      // ends within 11 m of the last point.
      const bool at_end = (plan->mode == 0 && car.route_cursor + 2 >= points.size()) ||
                          (plan->mode == 2 && std::hypot(p.x - last.x, p.z - last.z) < 11.0f);
      if (at_end) {
        plan->state = 3;
        reason = 3;
      }
    }
    if (!reason) {
      ++i;
      continue;
    }
    // The event is pushed before any removal, because car may refer to something else afterwards.
    state.events.push_back({car.id.value, event::RunEnded{*reason}});
    if (*reason == 3) {
      if (!seen) {
        remove_car_at(state, i);
        continue;
      }
      // A car that finishes in view does not vanish: it returns to state 0 and is marked, so that
      // later calls take the restarted branch above and remove it there.
      plan->restarted = true;
      plan->restart_age = plan->age;
      plan->recover_timer = 0;
      plan->state = 0;
    } else if (*reason == 4) {
      // The plan is part of the order being replaced, so it must not be used after this line.
      car.order = order::Roam{};
    }
    ++i;
  }
}

}  // namespace brenvik::game::traffic
