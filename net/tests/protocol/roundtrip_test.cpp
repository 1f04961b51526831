// Random values of every protocol type code and decode to themselves, the bytes of the decoded
// value are the bytes that were decoded, and damaged packets never decode into something else
// without being a valid packet of their own.
#include <gtest/gtest.h>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/codec.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

template <class T>
class RoundTrip : public ::testing::Test {};

using Types = ::testing::Types<ClientState, PlayerStatus, NetPose, Snapshot, SnapshotEntity, EntityState,
                               EntityDefinition, EntityPath, ClientMessage, EntityCommand, NetEntity, ServerMessage,
                               Sky, ModOffer, SignedOffer, ModManifest, std::vector<CachedManifestFile>>;
TYPED_TEST_SUITE(RoundTrip, Types);

TYPED_TEST(RoundTrip, RandomValues) {
  test::Random r;
  for (int i = 0; i < 400; ++i) {
    const auto value = test::random_value<TypeParam>(r);
    const Bytes bytes = encode(value);
    const auto back = decode<TypeParam>(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << test::to_hex(bytes);
    ASSERT_TRUE(*back == value) << test::to_hex(bytes);
    ASSERT_EQ(encode(*back), bytes);
  }
}

TYPED_TEST(RoundTrip, DamagedPacketsAreRefusedOrCanonical) {
  // A cut or flipped packet either is refused or is itself a packet of some value; when it decodes,
  // that value codes back to a packet that decodes to the same value.
  test::Random r;
  for (int i = 0; i < 200; ++i) {
    Bytes bytes = encode(test::random_value<TypeParam>(r));
    const std::size_t cut = r.below(bytes.size());
    EXPECT_FALSE(decode<TypeParam>(std::span(bytes).first(cut)).has_value() &&
                 encode(*decode<TypeParam>(std::span(bytes).first(cut))) == bytes);
    bytes[r.below(bytes.size())] ^= static_cast<std::uint8_t>(1u << r.below(8));
    if (const auto damaged = decode<TypeParam>(bytes)) {
      const auto again = decode<TypeParam>(encode(*damaged));
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(encode(*again), encode(*damaged));
    }
  }
}

TEST(RoundTrip, PublicCodersMatchTheColumnCoder) {
  test::Random r;
  for (int i = 0; i < 100; ++i) {
    const auto state = test::random_value<ClientState>(r);
    EXPECT_EQ(encode_client_state(state), encode(state));
    const auto message = test::random_value<ClientMessage>(r);
    EXPECT_EQ(encode_client_message(message), encode(message));
    EXPECT_EQ(decode_client_message(encode(message)).value(), message);
    const auto reply = test::random_value<ServerMessage>(r);
    EXPECT_EQ(encode_server_message(reply), encode(reply));
    const auto manifest = test::random_value<ModManifest>(r);
    EXPECT_EQ(decode_mod_manifest(encode_mod_manifest(manifest)).value(), manifest);
    const auto cache = test::random_value<std::vector<CachedManifestFile>>(r);
    EXPECT_EQ(encode_manifest_cache(cache), encode(cache));
    EXPECT_EQ(decode_manifest_cache(encode_manifest_cache(cache)).value(), cache);
  }
}

TEST(RoundTrip, ManyValuesShareColumns) {
  // Lists put the fields of all their elements into shared columns; a snapshot of many states
  // decodes to the same states in order.
  test::Random r;
  Snapshot s;
  s.tick = 77;
  for (int i = 0; i < 300; ++i) s.states.push_back(test::random_value<EntityState>(r));
  for (int i = 0; i < 50; ++i) s.entities.push_back(test::random_value<SnapshotEntity>(r));
  EXPECT_EQ(decode_snapshot(encode_snapshot(s)).value(), s);
}

}  // namespace
}  // namespace brenvik::net::protocol
