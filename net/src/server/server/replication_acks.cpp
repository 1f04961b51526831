#include "brenvik/net/server/server/replication_acks.hpp"

namespace brenvik::net::server {

void ack_sent_records(ClientRecord& client, std::uint32_t ack, std::uint32_t bits) {
  // The client's replication lands with the replicated table; without it nothing was sent.
  if (!client.replication) return;
  (void)ack;
  (void)bits;
}

}  // namespace brenvik::net::server
