#pragma once
// A client's acknowledgement of the snapshots it received, applied to what its replication
// waits to hear about: descriptions become acknowledged, removals are forgotten.

#include <cstdint>

#include "brenvik/net/server/server/client_record.hpp"

namespace brenvik::net::server {

// True when the snapshot of tick `t` counts as received by an acknowledgement of `ack` with
// `bits` (bit 0 the tick before `ack`, up to 32 ticks back; no wrap-around).
constexpr bool counts_as_received(std::uint32_t t, std::uint32_t ack, std::uint32_t bits) {
  if (t == ack) return true;
  if (t > ack || ack - t > 32) return false;
  return ((bits >> (ack - t - 1)) & 1u) != 0;
}

void ack_sent_records(ClientRecord& client, std::uint32_t ack, std::uint32_t bits);

}  // namespace brenvik::net::server
