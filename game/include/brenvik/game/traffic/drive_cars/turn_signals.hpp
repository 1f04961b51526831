#pragma once
// The indicator a car shows for the connector ahead on its route, each connector's signal
// worked out once per road graph and kept: the lights pass asks for it for nearly every car in
// every step, and a connector's signal depends on the graph alone.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

// The first connector along a route (its first segment that is not a lane): its signal, and the
// farthest start, in metres from the car, of the segments up to and with it (NaN starts left
// out). Signal 0 without one.
struct SignalAhead {
  std::uint8_t signal = 0;
  float farthest = -std::numeric_limits<float>::infinity();
  // turn_signal_ahead's answer at that speed: none when a segment up to the connector starts
  // beyond max(3 speed, 30) m. The speed matters only to a signal whose farthest start is
  // beyond 30 m.
  std::uint8_t at_speed(float speed) const;
};

class TurnSignals {
 public:
  // The route's first connector from s along it, its signal taken from those kept. The signals
  // kept are dropped when asked about another graph than the last; a graph is taken to stay as
  // it was while it is asked about.
  SignalAhead first(const std::shared_ptr<const RoadGraph>& graph, std::span<const SegmentId> route, float s);

  // turn_signal_ahead(*graph, route, s, speed).
  std::uint8_t ahead(const std::shared_ptr<const RoadGraph>& graph, std::span<const SegmentId> route, float s,
                     float speed) {
    return first(graph, route, s).at_speed(speed);
  }

 private:
  std::uint8_t signal_of(const RoadGraph& graph, SegmentId id);

  // The last graph, compared by owner as well as by address, so that a new graph placed where a
  // freed one stood is told apart.
  std::weak_ptr<const RoadGraph> graph_;
  const RoadGraph* address_ = nullptr;
  std::vector<std::uint8_t> signals_;  // per segment: its signal + 1, or 0 while not worked out
};

}  // namespace brenvik::game::traffic
