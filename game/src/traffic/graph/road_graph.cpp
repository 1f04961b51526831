/*
 * Basic helpers for the road graph: reading a segment's kind, turning positions into hashed grid
 * cells, and stopping the program on a bad index. Cell lookups depend on cell_of and the hash
 * treating negative coordinates consistently.
 */
#include "brenvik/game/traffic/graph/road_graph.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenvik/core/num.hpp"

namespace brenvik::game::traffic {

std::optional<Connector> connector_ends_of(const SegmentKind& kind) {
  if (const auto* c = std::get_if<Connector>(&kind)) return *c;
  // Drops the difference between the two connector kinds, so callers can handle both alike.
  if (const auto* c = std::get_if<CycleConnector>(&kind)) return Connector{c->from, c->to};
  return std::nullopt;
}

std::string debug_text(const SegmentKind& kind) {
  const auto n = [](std::uint32_t v) { return std::to_string(v); };
  switch (kind.index()) {
    case 0: return "Lane { link: " + n(std::get<Lane>(kind).link) + " }";
    case 1: return "Connector { from: " + n(std::get<Connector>(kind).from) + ", to: " + n(std::get<Connector>(kind).to) + " }";
    case 2: return "CyclePath { link: " + n(std::get<CyclePath>(kind).link) + " }";
    default: {
      const auto& c = std::get<CycleConnector>(kind);
      return "CycleConnector { from: " + n(c.from) + ", to: " + n(c.to) + " }";
    }
  }
}

std::size_t CellKeyHash::operator()(const CellKey& key) const {
  // Each half goes through an unsigned 32-bit cast; otherwise a negative z would extend its sign
  // over x's bits.
  const std::uint64_t packed = (std::uint64_t{static_cast<std::uint32_t>(key.x)} << 32) | static_cast<std::uint32_t>(key.z);
  // A 64-bit finaliser: neighbouring cells spread over the buckets.
  std::uint64_t h = packed * 0x9E3779B97F4A7C15ull;
  // The product's low half depends on z alone; folding in the high half brings x into it.
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

CellKey cell_of(float x, float z, float size) {
  // Floor, not truncation: -0.5 cells belongs to cell -1, not 0.
  return {core::saturate_cast<std::int32_t>(std::floor(x / size)), core::saturate_cast<std::int32_t>(std::floor(z / size))};
}

void index_out_of_bounds(std::string_view what, std::size_t index, std::size_t size) {
  std::fprintf(stderr, "road graph: %.*s index out of bounds: the len is %zu but the index is %zu\n",
               static_cast<int>(what.size()), what.data(), size, index);
  std::abort();
}

SegmentId lane_reached(const RoadGraph& graph, SegmentId id) {
  const RoadSegment& segment = segment_at(graph, id);
  // A lane, or a segment leading nowhere, answers with itself; others with their first successor.
  if (std::holds_alternative<Lane>(segment.kind) || segment.next.empty()) return id;
  return segment.next.front();
}

}  // namespace brenvik::game::traffic
