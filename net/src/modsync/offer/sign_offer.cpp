/*
 * Signs a mod offer with the server's Ed25519 key. The public key is put into the offer first,
 * because the signed message is built from the challenge and the offer as it will be sent;
 * changing the offer afterwards would leave a signature that was made for other content.
 */
#include "brenvik/net/modsync/offer/sign_offer.hpp"

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

namespace brenvik::net::modsync {

protocol::SignedOffer sign_offer(const ServerKey& key, const std::array<std::uint8_t, 32>& challenge,
                                 protocol::ModOffer offer) {
  protocol::SignedOffer signed_offer;
  signed_offer.offer = std::move(offer);
  signed_offer.offer.server_key = key.public_key;
  const protocol::Bytes message = protocol::offer_signing_message(challenge, signed_offer.offer);
  unsigned long long length = 0;
  crypto_sign_detached(signed_offer.signature.data(), &length, message.data(), message.size(), key.signing.data());
  if (length != signed_offer.signature.size()) {
    std::fputs("an Ed25519 signature is 64 bytes\n", stderr);
    std::abort();
  }
  return signed_offer;
}

}  // namespace brenvik::net::modsync
