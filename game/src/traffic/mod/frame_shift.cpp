#include "brenvik/game/traffic/mod/frame_shift.hpp"

#include <cmath>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/car_services.hpp"
#include "brenvik/game/vehicle/car/inertia.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

void shift_point(float& x, float& y, float& z, const Vec3& offset) {
  x -= offset.x;
  y -= offset.y;
  z -= offset.z;
}

void shift_plan(RoutePlan& plan, const Vec3& offset) {
  for (ClearZone& zone : plan.clear_zones) shift_point(zone.x, zone.y, zone.z, offset);
  for (PointEdges& edges : plan.edges) {
    edges.first -= offset;
    edges.second -= offset;
  }
  for (AheadObstacle& o : plan.ahead_obstacles) shift_point(o.x, o.y, o.z, offset);
  for (HitMark& mark : plan.hit_marks) shift_point(mark.x, mark.y, mark.z, offset);
  plan.target -= offset;
  if (plan.last_reverse != 2) plan.manoeuvre_origin -= offset;
  if (plan.hit_recent) plan.hit_point -= offset;
  if (auto* turn = std::get_if<manoeuvre::Turn>(&plan.manoeuvre)) turn->origin -= offset;
  if (auto* push = std::get_if<manoeuvre::PushThrough>(&plan.manoeuvre)) push->start -= offset;
}

void shift_pose(KinematicPose& pose, const Vec3& offset) {
  pose.position -= offset;
  pose.prev_position -= offset;
}

void shift_event(TrafficEvent& e, const Vec3& offset) {
  std::visit(
      [&](auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, event::RiderHitByCar> || std::is_same_v<P, event::RiderHitByPlayer> ||
                      std::is_same_v<P, event::RiderHitByBody>)
          payload.hit.position -= offset;
        else if constexpr (std::is_same_v<P, event::Hit>)
          payload.point -= offset;
        else if constexpr (std::is_same_v<P, event::Honk> || std::is_same_v<P, event::RepeatedHonk> ||
                           std::is_same_v<P, event::Threatened> || std::is_same_v<P, event::Swerves>)
          payload.position -= offset;
        // The others hold no point of the frame (a reserved car's blow is in the car's own frame).
      },
      e.payload);
}

// A ring keeps its views oldest first; refilled in that order it ends up the same.
ViewRing shifted_ring(const ViewRing& ring, const Vec3& offset) {
  ViewRing moved;
  for (std::size_t i = 0; i < ring.size(); ++i) moved.push({ring[i].position - offset, ring[i].direction});
  return moved;
}

}  // namespace

void shift_order(DrivingOrder& order, const Vec3& offset) {
  if (auto* drive = std::get_if<order::DriveTo>(&order)) shift_point(drive->x, drive->y, drive->z, offset);
  if (auto* route = std::get_if<order::Route>(&order)) {
    for (Vec3& p : route->points) p -= offset;
    if (auto* plan = std::get_if<PlanGuide>(&route->guide)) shift_plan(plan->plan(), offset);
  }
  if (auto* pursue = std::get_if<order::Pursue>(&order))
    if (auto* at = std::get_if<pursuit::Position>(&pursue->target)) shift_point(at->x, at->y, at->z, offset);
}

void shift_car(TrafficCar& car, const Vec3& offset) {
  if (auto* body = std::get_if<Body>(&car.motion)) {
    if (body->state) vehicle_body_rebase(*body->state, offset);
  } else if (auto* lane = std::get_if<LanePoint>(&car.motion)) {
    shift_pose(lane->pose, offset);
  } else if (auto* axle = std::get_if<AxleTrack>(&car.motion)) {
    shift_pose(axle->pose, offset);
    axle->front_axle -= offset;
    axle->rear_axle -= offset;
  }
  shift_order(car.order, offset);
  if (car.pursuit_point) *car.pursuit_point -= offset;
  if (car.track)
    for (TrackPoint& p : car.track->points) shift_point(p.x, p.y, p.z, offset);
}

void shift_traffic(TrafficState& state, const Vec3& offset) {
  for (TrafficCar& car : state.cars) shift_car(car, offset);
  for (TrafficRider& rider : state.riders) rider.position -= offset;
  shift_articulated(state.articulated, offset);
  for (CarSpawnRequest& request : state.spawn_queue) {
    request.position -= offset;
    shift_order(request.order, offset);
  }
  for (TrafficEvent& e : state.events) shift_event(e, offset);
  for (NoSpawnZone& zone : state.no_spawn_zones) shift_point(zone.x, zone.y, zone.z, offset);
  for (FocusPoint& f : state.focus) {
    f.position -= offset;
    if ((f.view & 0xFF) != 0) f.eye -= offset;
  }
  state.focus_grid = build_focus_grid(state.focus, focus_cell_size);
  for (auto& [id, ring] : state.view_history) ring = shifted_ring(ring, offset);
  for (ObjectHit& contact : state.contacts) contact.point -= offset;
  for (ImpactRecord& impact : state.impacts) impact.point -= offset;
}

namespace {

// Whether a car's axle track, moved into the new frame, still stands on its lane of the new graph
// (the same streets, as after a region move): the body may be off the lane point at its `s` by its
// lateral offset, its nudge and a little turn. A car kept on a track drives on without a jump; a
// car whose lane lies elsewhere on the new graph starts its track again from the new lanes, since
// a kept front axle only follows its lane place as far as the car drives.
bool on_its_lane(const RoadGraph& graph, const TrafficCar& car, const AxleTrack& track) {
  constexpr float turn = 2.0f;  // metres
  if (car.route.front() >= graph.segments.size()) return false;
  const SegmentPlace lane = segment_point_at(graph.segments[car.route.front()], car.s);
  return length(track.pose.position - lane.point) <= std::fabs(car.lateral) + std::fabs(car.nudge) + turn;
}

}  // namespace

void rebase_road_graph(TrafficState& state, const Vec3& offset, std::shared_ptr<const RoadGraph> graph,
                       const SegmentMap& segments, const NodeMap& nodes) {
  state.road_graph = std::move(graph);
  shift_traffic(state, offset);
  for (std::size_t i = 0; i < state.cars.size();) {
    TrafficCar& car = state.cars[i];
    if (!remap_car_route(car, segments)) {
      remove_car_at(state, i);  // the moved car is examined at the same index
      continue;
    }
    if (const auto* track = std::get_if<AxleTrack>(&car.motion); track && !on_its_lane(*state.road_graph, car, *track))
      car.motion = LanePoint{track->pose};
    ++i;
  }
  std::vector<std::uint32_t> lost;
  for (TrafficRider& rider : state.riders) {
    const std::size_t before = rider.path.size();
    std::size_t kept = 0;
    for (; kept < rider.path.size(); ++kept) {
      const auto mapped = segments(rider.path[kept]);
      if (!mapped) break;
      rider.path[kept] = *mapped;
    }
    rider.path.resize(kept);
    if (kept == 0) lost.push_back(rider.id);
    if (before > 1 && kept == 1) rider.committed = 0;
  }
  for (const std::uint32_t id : lost) {
    for (std::size_t i = 0; i < state.riders.size(); ++i) {
      if (state.riders[i].id != id) continue;
      if (i + 1 != state.riders.size()) state.riders[i] = std::move(state.riders.back());
      state.riders.pop_back();
      state.released_riders.push_back(id);
      break;
    }
  }
  std::unordered_set<SegmentId> closed;
  for (const SegmentId id : state.closed_lanes)
    if (const auto mapped = segments(id)) closed.insert(*mapped);
  state.closed_lanes = std::move(closed);
  std::unordered_map<std::uint32_t, std::uint32_t> holds;
  for (const auto& [node, arms] : state.junction_holds)
    if (const auto mapped = nodes(node)) holds[*mapped] = arms;
  state.junction_holds = std::move(holds);
}

}  // namespace brenvik::game::traffic
