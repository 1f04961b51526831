#include "brenvik/game/traffic/drive_cars/turn_signals.hpp"

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {

std::uint8_t SignalAhead::at_speed(float speed) const {
  // turn_signal_ahead stops at the first segment that starts beyond reach: there is one up to
  // the connector exactly when the farthest start is beyond it.
  return farthest > core::fmax(3 * speed, 30.0f) ? 0 : signal;
}

SignalAhead TurnSignals::first(const std::shared_ptr<const RoadGraph>& graph, std::span<const SegmentId> route,
                               float s) {
  if (graph.get() != address_ || graph_.owner_before(graph) || graph.owner_before(graph_)) {
    graph_ = graph;
    address_ = graph.get();
    signals_.clear();
  }
  const RoadGraph& g = *graph;
  SignalAhead out;
  float running = -s;
  for (const SegmentId id : route) {
    out.farthest = core::fmax(out.farthest, running);
    const RoadSegment& segment = segment_at(g, id);
    if (!std::holds_alternative<Lane>(segment.kind)) {
      out.signal = signal_of(g, id);
      return out;
    }
    running += segment.length;
  }
  return {};
}

std::uint8_t TurnSignals::signal_of(const RoadGraph& graph, SegmentId id) {
  if (id >= signals_.size()) signals_.resize(graph.segments.size(), 0);
  std::uint8_t& kept = signals_[id];
  // A route of that segment alone, from its start: turn_signal_ahead gives its signal.
  if (kept == 0) kept = static_cast<std::uint8_t>(turn_signal_ahead(graph, std::span(&id, 1), 0, 0) + 1);
  return static_cast<std::uint8_t>(kept - 1);
}

}  // namespace brenvik::game::traffic
