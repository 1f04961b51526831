#include "brenvik/game/traffic/drive_cars/turn_signals.hpp"

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {

std::uint8_t TurnSignals::ahead(const std::shared_ptr<const RoadGraph>& graph, std::span<const SegmentId> route,
                                float s, float speed) {
  if (graph.get() != address_ || graph_.owner_before(graph) || graph.owner_before(graph_)) {
    graph_ = graph;
    address_ = graph.get();
    signals_.clear();
  }
  // turn_signal_ahead's walk: the first segment that is not a lane, unless it starts beyond reach.
  const RoadGraph& g = *graph;
  const float reach = core::fmax(3 * speed, 30.0f);
  float running = -s;
  for (const SegmentId id : route) {
    if (running > reach) return 0;
    const RoadSegment& segment = segment_at(g, id);
    if (!std::holds_alternative<Lane>(segment.kind)) return signal_of(g, id);
    running += segment.length;
  }
  return 0;
}

std::uint8_t TurnSignals::signal_of(const RoadGraph& graph, SegmentId id) {
  if (id >= signals_.size()) signals_.resize(graph.segments.size(), 0);
  std::uint8_t& kept = signals_[id];
  // A route of that segment alone, from its start: turn_signal_ahead gives its signal.
  if (kept == 0) kept = static_cast<std::uint8_t>(turn_signal_ahead(graph, std::span(&id, 1), 0, 0) + 1);
  return static_cast<std::uint8_t>(kept - 1);
}

}  // namespace brenvik::game::traffic
