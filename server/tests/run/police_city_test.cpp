// The police on the sample discs, end to end: a client over UDP whose player shoots near the
// pedestrians and runs one over is wanted, a police car and an officer on foot come into its
// snapshots, and standing still it is arrested and busted; on the generated city a road block
// rises with its car and officers. Nothing sets heat or pursuit: the server's own steps do it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "brenvik/net/protocol/pose.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::server::test {
namespace {

namespace protocol = net::protocol;
namespace msg = protocol::client_msg;
namespace out = protocol::server_msg;
using testkit::net::TestClient;

constexpr int rounds_a_second = 30;
constexpr std::uint8_t armed_flag = 0x40;
constexpr protocol::WeaponWireId pistol = 1;

const assets::AssetFs& disc_fs(bool generated) {
  static testkit::TempDir dir;
  const auto open = [](const std::filesystem::path& image, std::vector<std::string> options) {
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, image, options);
    EXPECT_TRUE(written) << written.error().full();
    auto fs = testkit::open_disc_fs(image);
    EXPECT_TRUE(fs) << fs.error().full();
    return std::move(*fs);
  };
  if (generated) {
    static const assets::AssetFs fs = open(dir / "generated.iso", {"--generated-city"});
    return fs;
  }
  static const assets::AssetFs fs = open(dir / "sample.iso", {});
  return fs;
}

// A server with traffic, pedestrians and police, and one joined client.
struct PoliceCity {
  net::server::Server server;
  std::unique_ptr<TestClient> client;
  std::map<std::uint32_t, protocol::SnapshotEntity> entities;  // every entity the snapshots defined
  std::map<std::uint32_t, glm::vec3> positions;                // the newest position of each
  std::map<std::uint32_t, float> headings;                     // the newest heading of each
  std::map<std::uint32_t, int> still;  // the snapshots in a row whose state left it where it stood
  std::uint32_t sequence = 0;
  std::uint8_t shots = 0;
  bool armed = true;  // a pistol in hand, until an arrest takes it

  explicit PoliceCity(bool generated) {
    net::server::NetServerConfig config = testkit::net::test_server_config();
    config.world_options.traffic_on = true;
    config.world_options.peds_on = true;
    config.world_options.police_on = true;
    server = testkit::net::make_test_server(disc_fs(generated), std::move(config));
    client = TestClient::connect(testkit::net::server_address(server), 1);
    client->send(testkit::net::test_hello("wanted", server.config.world_mods));
    const bool joined = testkit::net::pump(server, {client.get()}, [&] {
      const auto found = server.clients.find(client->id());
      return found != server.clients.end() && found->second.name.has_value();
    });
    EXPECT_TRUE(joined);
  }

  // One round: the player's state at `at` facing `look` (shooting when `shoot`), then the server
  // and the client step; the snapshots that came are read.
  void round(glm::vec3 at, glm::vec3 look, bool driving = false, bool shoot = false, glm::vec3 velocity = {}) {
    protocol::ClientState state;
    state.sequence = ++sequence;
    state.clock = (server.tick + 3) * 100;
    state.pose = protocol::encode_pose(at, game::Quat{});
    state.velocity = protocol::encode_velocity(velocity);
    state.driving = driving;
    state.look = protocol::encode_direction(glm::normalize(look));
    if (shoot) ++shots;
    state.status.shots = shots;
    if (armed) {
      state.status.flags = armed_flag;
      state.status.weapon = pistol;
    }
    client->send_state(state);
    const std::size_t seen = client->snapshots.size();
    testkit::net::pump_rounds(server, {client.get()}, 1);
    for (std::size_t i = seen; i < client->snapshots.size(); ++i) read(client->snapshots[i]);
  }

  void read(const protocol::Snapshot& snapshot) {
    for (const auto& entity : snapshot.entities) entities[entity.id] = entity;
    for (std::uint32_t id : snapshot.removed) {
      positions.erase(id);
      headings.erase(id);
      still.erase(id);
    }
    for (const auto& state : snapshot.states) {
      const glm::vec3 at = protocol::decode_position(state.pose.position);
      const auto before = positions.find(state.id);
      const bool stood = before != positions.end() && glm::distance(before->second, at) < 0.05f;
      still[state.id] = stood ? still[state.id] + 1 : 0;
      positions[state.id] = at;
      if (const auto pose = protocol::decode_pose(state.pose)) headings[state.id] = protocol::heading_of(pose->rotation);
    }
  }

  // The nearest entity of the kind in the newest snapshots (a police car when `police_car`).
  std::optional<std::uint32_t> nearest(protocol::EntityClass kind, glm::vec3 to, bool police_car = false) const {
    std::optional<std::uint32_t> best;
    float best_d = 0;
    for (const auto& [id, at] : positions) {
      const auto entity = entities.find(id);
      if (entity == entities.end() || entity->second.kind != kind) continue;
      if (police_car && entity->second.model != "cfiesta" && entity->second.model != "cvectra") continue;
      const float d = glm::distance(at, to);
      if (!best || d < best_d) best = id, best_d = d;
    }
    return best;
  }

  // A round of offences at `at`: a shot every third of a second over the nearest pedestrian's head.
  void offend(glm::vec3 at, int round) {
    const auto ped = nearest(protocol::EntityClass::Person, at);
    const glm::vec3 look = ped ? positions.at(*ped) - at + glm::vec3{0, 3, 0} : glm::vec3{1, 0.2f, 1};
    this->round(at, look, false, round % 10 == 0);
  }

  // He drives a car at 10 m/s at the nearest pedestrian until the police hear of it (his heat
  // rises) or 30 s have passed, then leaves the car where the chase ended.
  void run_down(glm::vec3& at) {
    client->send(msg::EnterCar{std::nullopt, "saloon01", 0});
    const std::uint8_t before = heat();
    for (int round = 0; round < 30 * rounds_a_second && heat() <= before; ++round) {
      const auto ped = nearest(protocol::EntityClass::Person, at);
      glm::vec3 to = ped ? positions.at(*ped) - at : glm::vec3{0, 0, 1};
      to.y = 0;
      const glm::vec3 ahead = glm::length(to) > 0.1f ? glm::normalize(to) : glm::vec3{0, 0, 1};
      at += ahead * (10.0f / rounds_a_second);
      this->round(at, ahead, true, false, ahead * 10.0f);
    }
  }

  std::uint8_t heat() const {
    const auto heats = client->received<out::Heat>();
    return heats.empty() ? 0 : heats.back().heat;
  }
};

TEST(PoliceCity, AWantedPlayerMeetsACarAnOfficerOnFootAndIsArrestedThenBusted) {
  PoliceCity city(false);
  // On the city's middle street, whose far streets lie 150 to 200 m away.
  glm::vec3 at{0, 0, -80};
  // Armed, he shoots over the pedestrians' heads until his heat rises, and within 60 s a police
  // car comes into his snapshots: a patrol, for so little heat raises no road block.
  std::optional<std::uint32_t> police_car;
  int round = 0;
  for (; round < 60 * rounds_a_second && !(police_car && city.heat() > 0); ++round) {
    if (city.heat() == 0) {
      city.offend(at, round);
    } else {
      city.round(at, {0, 0, 1});
    }
    police_car = city.nearest(protocol::EntityClass::Car, at, true);
  }
  ASSERT_GT(city.heat(), 0) << "the heat never rose";
  ASSERT_TRUE(police_car) << "no police car in 60 s";

  // He runs a pedestrian down, and his heat rises again.
  const std::uint8_t before = city.heat();
  city.run_down(at);
  ASSERT_GT(city.heat(), before) << "running a pedestrian down raised no heat";

  // Still shooting, he walks up the street for 30 s, leaving a trail the police follow, and waits
  // there until an officer on foot comes into his snapshots.
  std::optional<std::uint32_t> officer;
  for (round = 0; round < 90 * rounds_a_second && !officer; ++round) {
    if (round < 30 * rounds_a_second) at.z += 2.0f / rounds_a_second;
    city.offend(at, round);
    officer = city.nearest(protocol::EntityClass::Officer, at);
  }
  ASSERT_TRUE(officer) << "no officer on foot";

  // Standing still, pistol in hand until the arrest takes it, he is shot down, arrested and busted.
  const std::size_t standing_from = city.client->messages.size();
  for (round = 0; round < 120 * rounds_a_second && city.client->received<out::Busted>().empty(); ++round) {
    city.armed = city.client->received<out::Arrested>().empty();
    city.round(at, {1, 0, 1});
  }
  const auto arrested = std::ranges::find_if(city.client->messages, [](const protocol::ServerMessage& m) {
    return std::holds_alternative<out::Arrested>(m);
  });
  const auto busted = std::ranges::find_if(city.client->messages, [](const protocol::ServerMessage& m) {
    return std::holds_alternative<out::Busted>(m);
  });
  const auto heats = city.client->received<out::Heat>();
  EXPECT_GE(std::ranges::max(heats, {}, &out::Heat::heat).heat, 50);
  EXPECT_TRUE(std::ranges::any_of(heats, &out::Heat::pursuit)) << "never pursued";
  ASSERT_NE(arrested, city.client->messages.end()) << "never arrested";
  ASSERT_NE(busted, city.client->messages.end()) << "arrested but never busted";
  // The officers' shots hurt him while he stands, before the arrest: his health falls.
  ASSERT_GE(arrested - city.client->messages.begin(), static_cast<std::ptrdiff_t>(standing_from))
      << "arrested before he stood still";
  EXPECT_TRUE(std::any_of(city.client->messages.begin() + standing_from, arrested, [](const auto& m) {
    const auto* health = std::get_if<out::Health>(&m);
    return health != nullptr && health->health < 100;
  })) << "never shot before the arrest";
  EXPECT_LT(arrested, busted);
}

// Across the ground plane: the police place a site's car and officers at its slots' x and z.
float ground_distance(glm::vec3 a, glm::vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }

// A road block site of the generated city: its car's slot and its two officers' posts.
struct BlockSite {
  glm::vec3 car;
  std::array<glm::vec3, 2> posts;
};

// The road block's own car: a cvectra on the site's car slot, across the street, standing there.
bool is_block_car(const PoliceCity& city, std::uint32_t id, const BlockSite& site) {
  const auto entity = city.entities.find(id);
  const auto heading = city.headings.find(id);
  if (entity == city.entities.end() || heading == city.headings.end()) return false;
  if (entity->second.kind != protocol::EntityClass::Car || entity->second.model != "cvectra") return false;
  // Across a north-south street: it faces east or west, within 15 degrees.
  const bool across = std::abs(std::cos(heading->second)) < std::sin(std::numbers::pi_v<float> / 12);
  return ground_distance(city.positions.at(id), site.car) < 1.0f && across && city.still.at(id) >= 5;
}

TEST(PoliceCity, ARoadBlockRisesOnTheGeneratedCityWithItsCarAndOfficers) {
  PoliceCity city(true);
  // Each group's road block stands across its first north-south street past its west edge, half
  // a block north of its first east-west street past its south edge: along the street at
  // x = 150 m, at z = 225 m and every 450 m north of it. Its officers' posts stand 4.5 m to
  // either side of the car and 2.5 m north of it.
  std::vector<BlockSite> sites;
  for (int k = 0; k < 5; ++k) {
    const float z = 225.0f + 450.0f * k;
    sites.push_back({{150, 0, z}, {glm::vec3{145.5f, 0, z + 2.5f}, glm::vec3{154.5f, 0, z + 2.5f}}});
  }
  // The player makes himself wanted north of them, then drives south past them, still shooting.
  glm::vec3 at{145, 0, 2450};
  for (int round = 0; round < 60 * rounds_a_second && city.heat() < 80; ++round) city.offend(at, round);
  ASSERT_GE(city.heat(), 80) << "not wanted enough for a road block";
  // Both at one site at once; what came anywhere is kept to tell the failures apart.
  bool risen = false, any_car = false;
  std::size_t most_manned = 0;
  for (int round = 0; round < 200 * rounds_a_second && at.z > 0 && !risen; ++round) {
    at.z -= 12.0f / rounds_a_second;
    city.round(at, {0, 0, -1}, true, round % 10 == 0);
    for (const BlockSite& site : sites) {
      const bool car = std::ranges::any_of(city.positions, [&](const auto& seen) {
        return is_block_car(city, seen.first, site);
      });
      // The site's posts with an officer on them.
      const std::size_t manned = std::ranges::count_if(site.posts, [&](glm::vec3 post) {
        return std::ranges::any_of(city.positions, [&](const auto& seen) {
          const auto entity = city.entities.find(seen.first);
          return entity != city.entities.end() && entity->second.kind == protocol::EntityClass::Officer &&
                 ground_distance(seen.second, post) < 1.5f;
        });
      });
      any_car = any_car || car;
      most_manned = std::max(most_manned, manned);
      risen = car && manned == 2;
      if (risen) break;
    }
  }
  EXPECT_TRUE(risen) << "no site had its car on its car slot and an officer on each post at once (a car on a slot: "
                     << any_car << ", most posts manned: " << most_manned << ")";
}

}  // namespace
}  // namespace brenvik::server::test
