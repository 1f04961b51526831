// Signed offers: verified by libsodium with the server's public key over the message that the
// client rebuilds, and refused once any byte changes.
#include <gtest/gtest.h>

#include <sodium.h>

#include "brenvik/net/modsync/offer/sign_offer.hpp"
#include "brenvik/net/protocol/server_message.hpp"

namespace brenvik::net::modsync {
namespace {

// Leaves server_key unset because sign_offer fills it in. The lists must stay non-empty:
// ChangedFieldsOfAReceivedOfferFail pops a session mod and edits mods[0] and blobs[0].
protocol::ModOffer sample_offer() {
  protocol::ModOffer offer;
  offer.server_name = "The Brenvik";
  offer.session_mods = {"streets@1.2.0", "signs@0.1"};
  protocol::OfferedMod mod;
  mod.id = "hud";
  mod.version = "2.0";
  mod.digest.fill(0x42);
  mod.size = 1234;
  mod.files = 3;
  offer.mods = {mod};
  offer.mirrors = {"https://mirror.example/"};
  offer.blobs = {mod.digest};
  return offer;
}

// The seed is the fill byte repeated 32 times, so a given fill yields the same key pair on every
// run.
ServerKey test_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return server_key_from_seed(seed);
}

// Takes the public key from the offer itself, not from the test's key, so an edited server_key
// changes both the message and the key it is checked with. libsodium returns 0 when the signature
// matches.
bool verifies(const protocol::SignedOffer& offer, const std::array<std::uint8_t, 32>& challenge) {
  const auto message = protocol::offer_signing_message(challenge, offer.offer);
  return crypto_sign_verify_detached(offer.signature.data(), message.data(), message.size(),
                                     offer.offer.server_key.data()) == 0;
}

TEST(SignOffer, VerifiesWithThePublicKeyAndIsDeterministic) {
  const ServerKey key = test_key(3);
  std::array<std::uint8_t, 32> challenge{};
  challenge.fill(9);
  const auto signed_offer = sign_offer(key, challenge, sample_offer());
  EXPECT_EQ(signed_offer.offer.server_key, key.public_key);
  EXPECT_TRUE(verifies(signed_offer, challenge));
  // Ed25519 draws no random number while signing, so the same key, challenge and offer must give
  // the same signature again.
  EXPECT_EQ(sign_offer(key, challenge, sample_offer()).signature, signed_offer.signature);

  // One flipped bit in the last challenge byte changes the signature while the offers stay equal.
  // The challenge is therefore signed but not stored in the offer, and a signature made for one
  // challenge does not pass for another.
  std::array<std::uint8_t, 32> other = challenge;
  other[31] ^= 1;
  const auto second = sign_offer(key, other, sample_offer());
  EXPECT_NE(second.signature, signed_offer.signature);
  EXPECT_EQ(second.offer, signed_offer.offer);
  EXPECT_FALSE(verifies(signed_offer, other));
}

TEST(SignOffer, AnyChangedByteOfTheSignedMessageFails) {
  const ServerKey key = test_key(5);
  std::array<std::uint8_t, 32> challenge{};
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(i * 7);
  const auto signed_offer = sign_offer(key, challenge, sample_offer());
  const auto message = protocol::offer_signing_message(challenge, signed_offer.offer);
  // The untouched message has to verify first, otherwise the refusals in the loops below would
  // prove nothing.
  ASSERT_EQ(crypto_sign_verify_detached(signed_offer.signature.data(), message.data(), message.size(),
                                        key.public_key.data()),
            0);
  for (std::size_t i = 0; i < message.size(); ++i) {
    auto changed = message;
    changed[i] ^= 0x01;
    EXPECT_NE(crypto_sign_verify_detached(signed_offer.signature.data(), changed.data(), changed.size(),
                                          key.public_key.data()),
              0)
        << "byte " << i;
  }
  for (std::size_t i = 0; i < signed_offer.signature.size(); ++i) {
    auto signature = signed_offer.signature;
    signature[i] ^= 0x80;
    EXPECT_NE(crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.public_key.data()), 0);
  }
}

TEST(SignOffer, ChangedFieldsOfAReceivedOfferFail) {
  const ServerKey key = test_key(7);
  std::array<std::uint8_t, 32> challenge{};
  challenge.fill(1);
  protocol::server_msg::Offer sent;
  sent.offer = sign_offer(key, challenge, sample_offer());
  // Goes through encoding and decoding so that the message is rebuilt from what a client receives.
  // A signed field lost or altered on the way would make the check below fail.
  const auto packet = protocol::encode_server_message(sent);
  const auto received = protocol::decode_server_message(packet);
  ASSERT_TRUE(received.has_value());
  const auto offer = std::get<protocol::server_msg::Offer>(*received).offer;
  EXPECT_TRUE(verifies(offer, challenge));

  // Each change is applied alone to a fresh copy, so one unsigned field cannot hide behind
  // another. The kind entry relies on the default kind not being look.
  const std::vector<std::function<void(protocol::ModOffer&)>> changes = {
      [](auto& o) { o.server_name += "x"; },
      [](auto& o) { o.session_mods.pop_back(); },
      [](auto& o) { o.mods[0].version = "2.1"; },
      [](auto& o) { o.mods[0].kind = protocol::ModKind::look; },
      [](auto& o) { o.mods[0].digest[5] ^= 1; },
      [](auto& o) { o.mods[0].size += 1; },
      [](auto& o) { o.mods[0].files += 1; },
      [](auto& o) { o.mirrors.clear(); },
      [](auto& o) { o.blobs[0][0] ^= 1; },
      [](auto& o) { o.server_key[0] ^= 1; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto changed = offer;
    changes[i](changed.offer);
    EXPECT_FALSE(verifies(changed, challenge)) << "change " << i;
  }
}

}  // namespace
}  // namespace brenvik::net::modsync
