/*
 * Encodes and decodes snapshots, putting removed ids in ascending order first, and compares model
 * details field by field.
 */
#include "brenvik/net/protocol/snapshot.hpp"

#include <algorithm>

#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol {

Bytes encode_snapshot(const Snapshot& snapshot) {
  // The input is const, so sorting needs a copy of the whole snapshot; a list already in order, or
  // empty, avoids it.
  if (std::is_sorted(snapshot.removed.begin(), snapshot.removed.end())) return encode(snapshot);
  Snapshot sorted = snapshot;  // removals always go out in ascending order
  std::sort(sorted.removed.begin(), sorted.removed.end());
  return encode(sorted);
}

core::Result<Snapshot> decode_snapshot(std::span<const std::uint8_t> packet) { return decode<Snapshot>(packet); }

bool entity_part_eq(const ModelInfo& a, const ModelInfo& b) {
  if (!(a.scale == b.scale)) return false;
  if (a.chain != b.chain) return false;
  if (a.mass.has_value() != b.mass.has_value()) return false;
  // Both masses are present or both absent by now, so checking one is enough before reading the
  // two. Two absent masses count as equal.
  return !a.mass || *a.mass == *b.mass;
}

BRENVIK_WIRE_INSTANTIATE(Snapshot);
BRENVIK_WIRE_INSTANTIATE(SnapshotEntity);
BRENVIK_WIRE_INSTANTIATE(EntityState);
BRENVIK_WIRE_INSTANTIATE(EntityDefinition);
BRENVIK_WIRE_INSTANTIATE(EntityPath);
BRENVIK_WIRE_INSTANTIATE(EntityClass);
BRENVIK_WIRE_INSTANTIATE(InteractionInfo);
BRENVIK_WIRE_INSTANTIATE(MarkerInfo);
BRENVIK_WIRE_INSTANTIATE(ModelInfo);

}  // namespace brenvik::net::protocol
