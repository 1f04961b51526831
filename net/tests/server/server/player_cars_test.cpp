// The cars players leave in the world, over the real transport on the sample city with traffic:
// a player keeps at most eight (ParkCar, or EnterCar with a model and RequestCar), a bubble at
// most sixty-four, and a leaver's cars go to the traffic, which removes them out of sight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <set>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/server/client_ingame.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

namespace msg = protocol::client_msg;
namespace traffic = game::traffic;

NetServerConfig traffic_config() {
  NetServerConfig config = testkit::net::test_server_config();
  config.world_options.traffic_on = true;
  return config;
}

// Two joined clients standing in one bubble with traffic: the first at the origin, the second
// 200 m along x.
class PlayerCars : public testing::Test {
 protected:
  Server server = sample_server(traffic_config());
  std::vector<std::unique_ptr<TestClient>> clients = connect_clients(server, 2);

  void SetUp() override {
    join_all(server, raw(clients));
    for (int i = 0; i < 2; ++i) {
      protocol::ClientState state;
      state.sequence = 1;
      state.clock = 300;
      state.pose.position = {i * 200'00, 0, 0};
      clients[i]->send_state(state);
    }
    ASSERT_TRUE(pump(server, raw(clients), [&] { return has_traffic(0) && has_traffic(1); }));
    ASSERT_EQ(bubble(0), bubble(1));
  }
  std::uint32_t world_player(int i) { return server.clients.at(clients[i]->id()).world_player; }
  std::optional<std::uint32_t> bubble(int i) {
    return multisim::player_bubble_id(server.world.grouping, world_player(i));
  }
  bool has_traffic(int i) {
    const auto id = bubble(i);
    const multisim::Bubble* found = id ? multisim::bubble_by_id(server.world, *id) : nullptr;
    return found && found->traffic;
  }
  // The parked cars that clients placed in the strip the tests park in (x -16 to 13 m, z 10 to
  // 14 m, where the world parks none), and the requests for them waiting in the spawn queues.
  static bool in_strip(float x, float z) { return x > -16 && x < 13 && z > 10 && z < 14; }
  std::size_t client_cars() {
    std::size_t n = 0;
    for (const auto& [id, b] : server.world.bubble_map) {
      if (!b.traffic) continue;
      const float ox = static_cast<float>(b.origin_x), oz = static_cast<float>(b.origin_z);
      for (const traffic::TrafficCar& car : b.traffic->traffic.cars) {
        const Vec3 p = traffic::car_origin(car);
        n += car.mode == traffic::mode_placed && in_strip(p.x + ox, p.z + oz);
      }
      for (const traffic::CarSpawnRequest& request : b.traffic->traffic.spawn_queue) {
        n += in_strip(request.position.x + ox, request.position.z + oz);
      }
    }
    return n;
  }
  // The bubble's cars that players placed: its placed cars (and requests for them) less those the
  // traffic parked from the disc.
  std::size_t bubble_player_cars(std::uint32_t id) {
    const sim::TrafficSim& sim = *server.world.bubble_map.at(id).traffic;
    const auto from_disc = [&](game::CarId car) {
      return std::any_of(sim.parked_cars.begin(), sim.parked_cars.end(),
                         [&](const sim::ParkedCar& parked) { return parked.state == sim::parked_placed && parked.car == car; });
    };
    std::size_t n = 0;
    for (const traffic::TrafficCar& car : sim.traffic.cars) n += car.mode == traffic::mode_placed && !from_disc(car.id);
    for (const traffic::CarSpawnRequest& request : sim.traffic.spawn_queue) n += !from_disc(request.car);
    return n;
  }
  // The ids of the cars in the strip, in ascending order.
  std::vector<std::uint32_t> client_car_ids() {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, b] : server.world.bubble_map) {
      if (!b.traffic) continue;
      const float ox = static_cast<float>(b.origin_x), oz = static_cast<float>(b.origin_z);
      for (const traffic::TrafficCar& car : b.traffic->traffic.cars) {
        const Vec3 p = traffic::car_origin(car);
        if (car.mode == traffic::mode_placed && in_strip(p.x + ox, p.z + oz)) ids.push_back(car.id.value);
      }
      for (const traffic::CarSpawnRequest& request : b.traffic->traffic.spawn_queue) {
        if (in_strip(request.position.x + ox, request.position.z + oz)) ids.push_back(request.car.value);
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static protocol::NetPose near_origin(int i) {
    return protocol::encode_pose({static_cast<float>(i % 10) * 3.0f - 15.0f, 0.0f, 12.0f}, {});
  }
  // Cars standing within 1 m of the world position (of those that `counts`).
  std::size_t cars_at(const glm::vec3& at, const std::function<bool(const traffic::TrafficCar&)>& counts) {
    std::size_t n = 0;
    for (const auto& [id, b] : server.world.bubble_map) {
      if (!b.traffic) continue;
      for (const traffic::TrafficCar& car : b.traffic->traffic.cars) {
        const Vec3 p = traffic::car_origin(car);
        n += counts(car) &&
             std::hypot(p.x + static_cast<float>(b.origin_x) - at.x, p.z + static_cast<float>(b.origin_z) - at.z) < 1.0f;
      }
    }
    return n;
  }
  void round() { testkit::net::pump_rounds(server, raw(clients), 1); }
};

enum class Leave { park, enter_and_request };

class CarsPerPlayer : public PlayerCars, public testing::WithParamInterface<Leave> {};

// The cars' ids rise in the order they were placed: the eight left are the eight newest of all
// the cars the requests placed.
TEST_P(CarsPerPlayer, TwoHundredRequestsLeaveTheNewestEightCars) {
  const std::uint32_t id = *bubble(0);
  std::size_t most = 0, bubble_most = 0;
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 200; ++i) {
    if (GetParam() == Leave::park) {
      clients[0]->send(msg::ParkCar{"hatch01", 0, near_origin(i), std::nullopt});
    } else {
      clients[0]->send(msg::EnterCar{std::nullopt, "hatch01", 0});
      clients[0]->send(msg::RequestCar{near_origin(i)});
    }
    round();
    most = std::max(most, client_cars());
    bubble_most = std::max(bubble_most, bubble_player_cars(id));
    for (const std::uint32_t car : client_car_ids()) seen.insert(car);
  }
  testkit::net::pump_rounds(server, raw(clients), 4);
  EXPECT_LE(most, cars_per_player);
  EXPECT_LE(bubble_most, cars_per_player);
  EXPECT_EQ(bubble_player_cars(id), cars_per_player);
  const std::vector<std::uint32_t> left = client_car_ids();
  ASSERT_EQ(left.size(), cars_per_player);
  ASSERT_GT(seen.size(), cars_per_player);  // the requests did place more than they keep
  const std::vector<std::uint32_t> newest(std::prev(seen.end(), cars_per_player), seen.end());
  EXPECT_EQ(left, newest);
}

INSTANTIATE_TEST_SUITE_P(Requests, CarsPerPlayer, testing::Values(Leave::park, Leave::enter_and_request),
                         [](const auto& info) { return info.param == Leave::park ? "park" : "enter_and_request"; });

TEST_F(PlayerCars, ABubbleHoldsAtMostSixtyFourPlayerCarsTheOldestGoingFirst) {
  const std::uint32_t id = *bubble(0);
  const auto state = [&]() -> traffic::TrafficState& { return server.world.bubble_map.at(id).traffic->traffic; };
  std::vector<game::CarId> placed;
  for (std::uint32_t player = 100; player < 109; ++player) {
    server.world.grouping.previous[player] = id;
    for (int i = 0; i < 8; ++i) {
      const game::Vec3 at{static_cast<float>(player - 100) * 6.0f - 24.0f, 0.0f, -10.0f - static_cast<float>(i) * 6.0f};
      const auto car = place_car(server, player, "hatch01", 0, at, {}, std::nullopt, player_car_kept);
      ASSERT_TRUE(car);
      keep_player_car(server, *car);
      placed.push_back(car->car);
    }
    // The requests wait in the spawn queue until the traffic has loaded the model.
    ASSERT_TRUE(pump(server, raw(clients), [&] { return state().spawn_queue.empty(); }));
  }
  EXPECT_EQ(server.player_cars.size(), player_cars_per_bubble);
  EXPECT_EQ(bubble_player_cars(id), player_cars_per_bubble);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const bool there = traffic::find_car(state(), placed[i]).has_value();
    EXPECT_EQ(there, i >= placed.size() - player_cars_per_bubble) << i;
  }
}

TEST_F(PlayerCars, ParkCarTakesOnlyAModelOfTheCarTable) {
  clients[0]->send(msg::ParkCar{"rocket", 0, near_origin(0), std::nullopt});
  testkit::net::pump_rounds(server, raw(clients), 4);
  EXPECT_EQ(client_cars(), 0u);
  clients[0]->send(msg::ParkCar{"Hatch01", 0, near_origin(0), std::nullopt});
  testkit::net::pump_rounds(server, raw(clients), 4);
  EXPECT_EQ(client_cars(), 1u);
}

// Both players walk 450 m away from the cars the first one parked: beyond the 350 m at which the
// traffic removes a car out of sight (the shared world gives the traffic no view directions, so
// every car nearer counts as seen), within the 600 m to which it keeps a kept car. The cars stay
// while their player plays; once he leaves they are the traffic's, ambient and free, and go.
TEST_F(PlayerCars, APlayersCarsStayWhileHePlaysAndGoWithHim) {
  for (int i = 0; i < 4; ++i) clients[0]->send(msg::ParkCar{"hatch01", 0, near_origin(i), std::nullopt});
  testkit::net::pump_rounds(server, raw(clients), 4);
  ASSERT_EQ(client_cars(), 4u);
  for (std::uint32_t step = 1; step <= 130; ++step) {
    for (int i = 0; i < 2; ++i) {
      protocol::ClientState state;
      state.sequence = 1 + step;
      state.clock = 300;
      // The first 3.5 m a tick from the origin, the second 2 m a tick from 200 m: both at 455 to 460 m.
      const std::int32_t x = i == 0 ? static_cast<std::int32_t>(step) * 350 : 200'00 + static_cast<std::int32_t>(step) * 200;
      state.pose.position = {x, 0, 0};
      clients[i]->send_state(state);
    }
    round();
  }
  testkit::net::pump_rounds(server, raw(clients), 60);
  const auto at = [&](int i) { return server.world.player_table.at(world_player(i)).world_state.position.x; };
  ASSERT_GT(at(0), 450.0f);
  ASSERT_GT(at(1), 450.0f);
  EXPECT_EQ(client_cars(), 4u);

  clients[0]->disconnect();
  const std::uint64_t leaver = clients[0]->id();
  ASSERT_TRUE(pump(server, raw(clients), [&] { return !server.clients.contains(leaver); }));
  EXPECT_TRUE(server.player_cars.empty());
  testkit::net::pump_rounds(server, raw(clients), 30);
  std::size_t left = 0;
  for (int k = 0; k < 4; ++k) left += cars_at(protocol::decode_pose(near_origin(k))->position, [](const auto&) { return true; });
  EXPECT_EQ(left, 0u);
}

TEST_F(PlayerCars, EnterCarWithAModelSharesTheWindowOfTheCarRequests) {
  for (int i = 0; i < 6; ++i) clients[0]->send(msg::EnterCar{std::nullopt, "hatch01", 0});
  testkit::net::pump_rounds(server, raw(clients), 4);
  EXPECT_EQ(clients[0]->received<protocol::server_msg::PlayerCar>().size(), car_requests_per_window);
}

}  // namespace
}  // namespace brenvik::net::server::test
