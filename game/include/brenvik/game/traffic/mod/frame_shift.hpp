#pragma once
// Moving a bubble's traffic into a new frame: every stored position becomes p - offset, the
// offset being the new origin less the old one; rebasing also switches to a new road graph and
// carries routes, rider paths, closed lanes and junction holds over to its ids.

#include <functional>
#include <memory>
#include <optional>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

using SegmentMap = std::function<std::optional<SegmentId>(SegmentId)>;
using NodeMap = std::function<std::optional<std::uint32_t>(std::uint32_t)>;

// The points an order holds (DriveTo's point, a route with its plan's points, a pursued
// position); orders without points are left alone.
void shift_order(DrivingOrder& order, const Vec3& offset);
// The car's pose or body, its order, its pursuit point and its manoeuvre track.
void shift_car(TrafficCar& car, const Vec3& offset);
// Every car, rider, articulated body, queued request, event with a point, no-spawn zone, focus
// point (the grid rebuilt), recorded view, contact and impact.
void shift_traffic(TrafficState& state, const Vec3& offset);
// Switches to `graph` and shifts; then cars whose route does not map are removed (kind-4
// events), riders keep the mapped prefix of their path (riders with none left are released),
// and closed lanes and junction holds keep only the entries that map.
void rebase_road_graph(TrafficState& state, const Vec3& offset, std::shared_ptr<const RoadGraph> graph,
                       const SegmentMap& segments, const NodeMap& nodes);

}  // namespace brenvik::game::traffic
