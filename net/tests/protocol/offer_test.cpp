// The signing message of an offer: a signature over it verifies on a client that rebuilds the
// message from its own challenge and the offer it decoded out of the server's message.
#include <gtest/gtest.h>

#include <sodium.h>

#include "brenvik/net/protocol/server_message.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

ModOffer sample_offer() {
  ModOffer offer;
  offer.server_name = "Brenvik test";
  offer.session_mods = {"streets@1.2.0"};
  OfferedMod mod;
  mod.id = "hd-signs";
  mod.version = "0.3.1";
  mod.kind = ModKind::look;
  mod.digest.fill(0x5A);
  mod.size = 123456;
  mod.files = 12;
  offer.mods = {mod};
  offer.mirrors = {"https://mirror.example/"};
  offer.blobs = {mod.digest};
  return offer;
}

TEST(Offer, SigningMessageLayout) {
  std::array<std::uint8_t, 32> challenge;
  challenge.fill(7);
  const ModOffer offer = sample_offer();
  const Bytes message = offer_signing_message(challenge, offer);
  const Bytes coded = encode_offer(offer);
  ASSERT_EQ(message.size(), 16 + 32 + coded.size());
  EXPECT_EQ(std::string(message.begin(), message.begin() + 16), kOfferSigningTag);
  EXPECT_TRUE(std::equal(challenge.begin(), challenge.end(), message.begin() + 16));
  EXPECT_TRUE(std::equal(coded.begin(), coded.end(), message.begin() + 48));
}

TEST(Offer, SignatureVerifiesOnTheClient) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> public_key;
  std::array<std::uint8_t, 64> secret_key;
  crypto_sign_keypair(public_key.data(), secret_key.data());
  std::array<std::uint8_t, 32> challenge;
  randombytes_buf(challenge.data(), challenge.size());

  server_msg::Offer sent;
  sent.offer.offer = sample_offer();
  sent.offer.offer.server_key = public_key;
  const Bytes signed_bytes = offer_signing_message(challenge, sent.offer.offer);
  crypto_sign_detached(sent.offer.signature.data(), nullptr, signed_bytes.data(), signed_bytes.size(),
                       secret_key.data());
  const Bytes packet = encode_server_message(sent);

  // The client's side: decode, rebuild the message, verify with the key in the offer.
  const auto received = decode_server_message(packet);
  ASSERT_TRUE(received.has_value());
  const auto& offer = std::get<server_msg::Offer>(*received).offer;
  const Bytes rebuilt = offer_signing_message(challenge, offer.offer);
  EXPECT_EQ(rebuilt, signed_bytes);
  EXPECT_EQ(crypto_sign_verify_detached(offer.signature.data(), rebuilt.data(), rebuilt.size(),
                                        offer.offer.server_key.data()),
            0);
  // The coded offer is also the run of bytes between the variant byte and the signature.
  const Bytes coded = encode_offer(offer.offer);
  ASSERT_GT(packet.size(), 1 + coded.size());
  EXPECT_TRUE(std::equal(coded.begin(), coded.end(), packet.begin() + 1));
  PacketReader rest(std::span<const std::uint8_t>(packet).subspan(1 + coded.size()));
  ByteColumn signature;
  ASSERT_TRUE(read_byte_column(rest, 64, signature).has_value());
  EXPECT_TRUE(rest.at_end());
  EXPECT_TRUE(std::equal(sent.offer.signature.begin(), sent.offer.signature.end(), signature.data()));
  // Another challenge does not verify.
  challenge[0] ^= 1;
  const Bytes other = offer_signing_message(challenge, offer.offer);
  EXPECT_NE(crypto_sign_verify_detached(offer.signature.data(), other.data(), other.size(),
                                        offer.offer.server_key.data()),
            0);
}

TEST(Offer, ManifestSizeLimit) {
  // One file whose path makes the coded manifest exactly as long as the limit, then one byte more.
  ModManifest manifest{"big", "1.0.0", ModKind::world, {ManifestFile{}}};
  auto coded_size = [&](std::size_t path) {
    manifest.files[0].path.assign(path, 'p');
    return encode_mod_manifest(manifest).size();
  };
  const std::size_t path = kManifestSizeLimit - (coded_size(100000) - 100000);
  ASSERT_EQ(coded_size(path), kManifestSizeLimit);
  EXPECT_TRUE(manifest_size_allowed(encode_mod_manifest(manifest)));
  ASSERT_EQ(coded_size(path + 1), kManifestSizeLimit + 1);
  EXPECT_FALSE(manifest_size_allowed(encode_mod_manifest(manifest)));
}

TEST(Offer, KindNames) {
  EXPECT_EQ(mod_kind_name(ModKind::session), "session");
  EXPECT_EQ(mod_kind_name(ModKind::world), "world");
  EXPECT_EQ(mod_kind_name(ModKind::look), "look");
}

}  // namespace
}  // namespace brenvik::net::protocol
