#pragma once
// What the commands' and the dispatcher's tests share: the sample city, written once a test
// program, and a test server on it with the client "ann" joined over 127.0.0.1.

#include <cstdint>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "brenvik/net/server/server/server.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::server_mods::testing {

inline const assets::AssetFs& sample_disc() {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = [] {
    const std::filesystem::path image = dir / "sample.iso";
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, image);
    EXPECT_TRUE(written) << written.error().full();
    auto opened = testkit::open_disc_fs(image);
    EXPECT_TRUE(opened) << opened.error().full();
    return std::move(*opened);
  }();
  return fs;
}

// Connects `client` as client 1 to `server`, says hello as "ann" with the server's world mods and
// sets `player` to the player id the server gave her. Call under ASSERT_NO_FATAL_FAILURE.
inline void join_ann(net::server::Server& server, std::unique_ptr<testkit::net::TestClient>& client,
                     std::uint32_t& player) {
  client = testkit::net::TestClient::connect(testkit::net::server_address(server), 1);
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return client->connected() && server.clients.contains(1); }));
  client->send(testkit::net::test_hello("ann", server.config.world_mods));
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return server.clients.at(1).name.has_value(); }));
  player = server.clients.at(1).player_id;
}

}  // namespace brenvik::server_mods::testing
