#pragma once
// The sample city's disc, written once per test binary, and servers on its world with test
// clients that connect and join.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "server/server_discs.hpp"

namespace brenvik::net::server::test {

using testkit::net::TestClient;

// The sample city's disc of the server's tests, opened once per test binary.
inline const assets::AssetFs& sample_disc() {
  static const assets::AssetFs fs = open_disc_fs(sample_disc_image());
  return fs;
}

inline Server sample_server(NetServerConfig config = testkit::net::test_server_config()) {
  return testkit::net::make_test_server(sample_disc(), std::move(config));
}

// The server's lines down to debug shown while it lives, the others from info.
struct ServerLogLines {
  ServerLogLines() {
    core::log::set_filter(core::log::parse_filter("brenvik_net::server=debug,info", core::log::Level::info));
  }
  ~ServerLogLines() { core::log::set_filter(core::log::parse_filter("", core::log::Level::info)); }
};

// Pointers to the clients, for the pump.
inline std::vector<TestClient*> raw(const std::vector<std::unique_ptr<TestClient>>& clients) {
  std::vector<TestClient*> out;
  for (const auto& client : clients) out.push_back(client.get());
  return out;
}

// `count` clients with ids 1, 2, ... connected (each with a record on the server).
inline std::vector<std::unique_ptr<TestClient>> connect_clients(Server& server, int count, std::uint64_t first_id = 1) {
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(TestClient::connect(testkit::net::server_address(server), first_id + i));
  }
  const bool connected = testkit::net::pump(server, raw(clients), [&] {
    for (const auto& client : clients) {
      if (!client->connected() || !server.clients.contains(client->id())) return false;
    }
    return true;
  });
  EXPECT_TRUE(connected);
  return clients;
}

// Each client says Hello with the server's world mods and is joined.
inline void join_all(Server& server, const std::vector<TestClient*>& clients) {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    clients[i]->send(testkit::net::test_hello("player" + std::to_string(i + 1), server.config.world_mods));
  }
  const bool joined = testkit::net::pump(server, clients, [&] {
    for (const auto& client : clients) {
      const auto found = server.clients.find(client->id());
      if (found == server.clients.end() || !found->second.name) return false;
    }
    return true;
  });
  EXPECT_TRUE(joined);
}

}  // namespace brenvik::net::server::test

#include <sodium.h>

#include "brenvik/net/modsync/offer/server_key.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"

namespace brenvik::net::server::test {

// An offering of one mod whose manifest and one more blob of `blob_size` bytes are served from
// memory, signed with a key made from a fixed seed.
inline std::unique_ptr<modsync::Offering> memory_offering(std::size_t blob_size, protocol::Sha256 blob_hash) {
  auto offering = std::make_unique<modsync::Offering>();
  std::array<std::uint8_t, 32> seed{};
  seed.fill(9);
  offering->key = std::make_shared<const modsync::ServerKey>(modsync::server_key_from_seed(seed));
  modsync::OfferingMod mod;
  mod.offered.id = "streets";
  mod.offered.version = "1";
  mod.offered.digest.fill(0xAB);
  offering->mods.push_back(mod);
  offering->served = {mod.offered.digest};
  auto bytes = std::make_shared<protocol::Bytes>(blob_size);
  for (std::size_t i = 0; i < blob_size; ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 31 + 7);
  offering->blobs.emplace(blob_hash, std::shared_ptr<const protocol::Bytes>(bytes));
  return offering;
}

}  // namespace brenvik::net::server::test
