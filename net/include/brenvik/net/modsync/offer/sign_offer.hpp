#pragma once
// Signing an offer of client mods for one join request.

#include <array>
#include <cstdint>

#include "brenvik/net/modsync/offer/server_key.hpp"
#include "brenvik/net/protocol/offer.hpp"

namespace brenvik::net::modsync {

// Sets the offer's server key to the key's public key and signs, with plain Ed25519, the
// tag, the join request's 32-byte value and the offer coded on its own
// (protocol::offer_signing_message). Deterministic: the same inputs give the same signature.
protocol::SignedOffer sign_offer(const ServerKey& key, const std::array<std::uint8_t, 32>& challenge,
                                 protocol::ModOffer offer);

}  // namespace brenvik::net::modsync
