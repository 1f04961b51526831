// Round trips of the whole messages, and the public coders against the column coder.
#include <gtest/gtest.h>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "roundtrip.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

using MessageTypes = ::testing::Types<ClientMessage, EntityCommand, NetEntity, ServerMessage>;
// Runs both properties of roundtrip.hpp for each listed type. The first argument becomes the
// prefix of the suite names and must differ from that of other instantiations in the same test
// program.
INSTANTIATE_TYPED_TEST_SUITE_P(Messages, RoundTrip, MessageTypes);

TEST(RoundTrip, PublicCodersMatchTheColumnCoder) {
  test::Random r;
  // All values come from one generator, so adding a draw in this loop changes each value after it.
  for (int i = 0; i < 100; ++i) {
    const auto state = test::random_value<ClientState>(r);
    EXPECT_EQ(encode_client_state(state), encode(state));
    const auto message = test::random_value<ClientMessage>(r);
    EXPECT_EQ(encode_client_message(message), encode(message));
    EXPECT_EQ(decode_client_message(encode(message)).value(), message);
    const auto reply = test::random_value<ServerMessage>(r);
    EXPECT_EQ(encode_server_message(reply), encode(reply));
    // The manifest is checked only through its own pair of public coders; its bytes are not
    // compared with those of encode, as they are for the cache below.
    const auto manifest = test::random_value<ModManifest>(r);
    EXPECT_EQ(decode_mod_manifest(encode_mod_manifest(manifest)).value(), manifest);
    const auto cache = test::random_value<std::vector<CachedManifestFile>>(r);
    EXPECT_EQ(encode_manifest_cache(cache), encode(cache));
    EXPECT_EQ(decode_manifest_cache(encode_manifest_cache(cache)).value(), cache);
  }
}

}  // namespace
}  // namespace brenvik::net::protocol
