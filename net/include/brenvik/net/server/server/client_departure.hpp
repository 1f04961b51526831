#pragma once
// A client's departure: its record and every trace of its player (the world's record, the
// replicated state, the entities it owned, its transport entry), announced to the others when it
// had joined.

#include <cstdint>
#include <string_view>

#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// Nothing when the client has no record.
void remove_client(Server& server, std::uint64_t client_id, std::string_view reason);

}  // namespace brenvik::net::server
