// What a joined client may claim of the world, sent over the real transport: a car taken by its
// id only within 10 m, a hit only within the reach, fire interval and damage of the weapon his
// last state carries, a bump only of a car within 10 m, a new car only of a model the car table
// lets a player drive, and his name kept whatever Hello follows the join. The world is not
// stepped while a claim is delivered, so the entities the test puts in the table stay there.
#include <gtest/gtest.h>

#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/net/server/server/client_ingame.hpp"
#include "ingame_fixture.hpp"
#include "server/vehicles/vehicle_world.hpp"

namespace brenvik::net::server::test {
namespace {

namespace msg = protocol::client_msg;
namespace out = protocol::server_msg;

class Claims : public InGame {
 protected:
  // Sends the claim and delivers it and the answers without a world step.
  void claim(int i, const protocol::ClientMessage& message) {
    clients[i]->send(message);
    testkit::net::pump_rounds(server, raw(clients), 4, 0.0f);
  }
  std::optional<out::PlayerCar> last_player_car(int i) {
    const auto cars = clients[i]->received<out::PlayerCar>();
    if (cars.empty()) return std::nullopt;
    return cars.back();
  }
};

struct EnterCase {
  const char* label;
  float distance;
  bool taken;
};
class EnterByIdReach : public Claims, public testing::WithParamInterface<EnterCase> {};

TEST_P(EnterByIdReach, ATrafficCarIsTakenOnlyWithinTenMetres) {
  server.world.bubble_map.clear();
  add_bubble(server.world, 2);
  stand(0, {0, 0, 0});
  const CarId car = standing_car(server.world, 2, {GetParam().distance, 0, 0});
  const auto ids = fill_table({{car_key(2, car.value), {GetParam().distance, 0, 0}}});
  claim(0, msg::EnterCar{ids[0], std::nullopt, 0});
  const auto reply = last_player_car(0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->car.has_value(), GetParam().taken);
  EXPECT_EQ(traffic::find_car(traffic_of(server.world, 2), car).has_value(), !GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Cars, EnterByIdReach,
                         testing::Values(EnterCase{"at_5", 5, true}, EnterCase{"at_10", 10, false},
                                         EnterCase{"at_40", 40, false}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ModelCase {
  const char* label;
  const char* model;
  bool car;
};
class EnterByModel : public Claims, public testing::WithParamInterface<ModelCase> {};

// The sample's car table lets a player drive every model but the van, which the test marks "NO".
TEST_P(EnterByModel, OnlyAModelThePlayerMayDriveMakesACar) {
  auto table = std::make_shared<assets::CarTable>(*server.world.car_table);
  for (assets::CarRow& row : *table) {
    if (row.file == "van01") row.avail = "NO";
  }
  server.world.car_table = table;
  stand(0, {0, 0, 0});
  claim(0, msg::EnterCar{std::nullopt, std::string(GetParam().model), 0});
  const auto reply = last_player_car(0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->car.has_value(), GetParam().car);
  EXPECT_EQ(record(0).stored_car.has_value(), GetParam().car);
}

INSTANTIATE_TEST_SUITE_P(Cars, EnterByModel,
                         testing::Values(ModelCase{"in_the_table", "Saloon01", true},
                                         ModelCase{"not_in_the_table", "rocket", false},
                                         ModelCase{"not_for_players", "van01", false}),
                         [](const auto& info) { return std::string(info.param.label); });

struct BumpCase {
  const char* label;
  float distance;
  bool pushed;
};
class BumpReach : public Claims, public testing::WithParamInterface<BumpCase> {};

TEST_P(BumpReach, OnlyACarWithinTenMetresIsStruck) {
  stand(0, {0, 0, 0}, true);
  stand(1, {GetParam().distance, 0, 0}, true);
  const auto ids = fill_table({{own_model_key(world_player(1)), {GetParam().distance, 0, 0},
                                protocol::EntityClass::Car, "hatch01", record(1).player_id}});
  claim(0, msg::CarBump{ids[0], {0, 0, 0}, {5000, 0, 0}, 10});
  EXPECT_EQ(clients[1]->received<out::CarImpulse>().size(), GetParam().pushed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cars, BumpReach,
                         testing::Values(BumpCase{"at_5", 5, true}, BumpCase{"at_10_5", 10.5f, false},
                                         BumpCase{"at_500", 500, false}),
                         [](const auto& info) { return std::string(info.param.label); });

struct HitCase {
  const char* label;
  std::optional<game::WeaponIndex> weapon;  // none: unarmed
  float distance;
  float amount;
  bool accepted;
};
class HitReach : public Claims, public testing::WithParamInterface<HitCase> {};

TEST_P(HitReach, AHitLiesWithinTheWeaponsRangeAndDamage) {
  stand(0, {0, 0, 0});
  stand(1, {GetParam().distance, 0, 0});
  if (GetParam().weapon) arm(0, *GetParam().weapon);
  const auto ids = fill_table({{player_key(world_player(1)), {GetParam().distance, 0, 0},
                                protocol::EntityClass::Player, "cast/mark.bnt", record(1).player_id}});
  msg::Hit hit;
  hit.tick = server.tick;
  hit.target = ids[0];
  hit.amount = GetParam().amount;
  hit.position = protocol::encode_position({GetParam().distance, 0, 0});
  claim(0, hit);
  const auto health = clients[1]->received<out::Health>();
  EXPECT_EQ(health.size(), GetParam().accepted ? 1u : 0u);
  EXPECT_EQ(record(0).refused_hits, GetParam().accepted ? 0u : 1u);
}

// The pistol reaches 35 m and does 1 (2 with its butt); the bat 1.2 m and 3; fists 1.2 m and 2;
// each with 2 m for the bodies.
INSTANTIATE_TEST_SUITE_P(
    Weapons, HitReach,
    testing::Values(HitCase{"pistol_at_30", game::weapon::pistol, 30, 1, true},
                    HitCase{"pistol_at_60", game::weapon::pistol, 60, 1, false},
                    HitCase{"pistol_at_1000", game::weapon::pistol, 1000, 1, false},
                    HitCase{"pistol_nine", game::weapon::pistol, 10, 9, false},
                    HitCase{"bat_at_3", game::weapon::bat, 3, 3, true},
                    HitCase{"bat_at_5", game::weapon::bat, 5, 3, false},
                    HitCase{"fists_at_3", std::nullopt, 3, 2, true},
                    HitCase{"fists_at_10", std::nullopt, 10, 2, false},
                    HitCase{"fists_three", std::nullopt, 3, 3, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The pistol fires every 0.25 s (7.5 ticks): of three hits at once two pass (one early), then one
// more once its interval has passed.
TEST_F(Claims, HitsComeNoFasterThanTheWeaponFires) {
  stand(0, {0, 0, 0});
  stand(1, {10, 0, 0});
  arm(0, game::weapon::pistol);
  const auto ids = fill_table(
      {{player_key(world_player(1)), {10, 0, 0}, protocol::EntityClass::Player, "cast/mark.bnt", record(1).player_id}});
  msg::Hit hit;
  hit.target = ids[0];
  hit.amount = 1;
  hit.position = protocol::encode_position({10, 0, 0});
  const auto send_hits = [&](int n) {
    hit.tick = server.tick;
    for (int i = 0; i < n; ++i) clients[0]->send(hit);
    testkit::net::pump_rounds(server, raw(clients), 4, 0.0f);
  };
  send_hits(3);
  EXPECT_EQ(clients[1]->received<out::Health>().size(), 2u);
  server.tick += 7;  // not yet a whole interval since the credit ran out
  send_hits(1);
  EXPECT_EQ(clients[1]->received<out::Health>().size(), 2u);
  server.tick += 1;
  send_hits(1);
  EXPECT_EQ(clients[1]->received<out::Health>().size(), 3u);
  EXPECT_EQ(record(0).refused_hits, 2u);
}

TEST_F(Claims, AHelloAfterTheJoinKeepsTheName) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  testkit::net::pump_rounds(server, raw(clients), 31);  // past the Hello's own window
  const std::string name = *record(0).name;
  const std::size_t welcomes = clients[0]->received<out::Welcome>().size();
  const std::size_t joins = clients[1]->received<out::PlayerJoined>().size();
  clients[0]->send(testkit::net::test_hello("Someone Else", server.config.world_mods));
  testkit::net::pump_rounds(server, raw(clients), 8);
  EXPECT_EQ(*record(0).name, name);
  EXPECT_EQ(clients[0]->received<out::Welcome>().size(), welcomes);
  EXPECT_EQ(clients[1]->received<out::PlayerJoined>().size(), joins);
  EXPECT_TRUE(capture.contains(fmt::format("net: client {}: Hello after the join (1 dropped)", clients[0]->id())));
}

}  // namespace
}  // namespace brenvik::net::server::test
