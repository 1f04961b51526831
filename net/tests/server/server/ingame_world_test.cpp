// The in-game messages against the sample city's real traffic and placed entities: a traffic car
// taken (the nearer of two, the offence by its mode), held idle while a player sits at its wheel
// and released when he leaves it, cars parked by clients, pick-ups and interactions.
#include <gtest/gtest.h>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/multisim/police/ped_events.hpp"
#include "brenvik/net/server/server/client_ingame.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "ingame_fixture.hpp"
#include "server/vehicles/vehicle_world.hpp"

namespace brenvik::net::server::test {
namespace {

namespace msg = protocol::client_msg;
namespace out = protocol::server_msg;

// Cuts the world down to a single bubble, number 2, so the traffic cars, the table keys and the
// bubble's queues in these tests all refer to one place. A test stands its players, places cars or
// entities, gets wire ids from fill_table, feeds messages through handle, then reads the player's
// record or the world. What a client receives is read only after deliver.
class InGameWorld : public InGame {
 protected:
  // The base fixture has to run first, since it sets up the server whose bubbles are then
  // replaced.
  void SetUp() override {
    InGame::SetUp();
    server.world.bubble_map.clear();
    add_bubble(server.world, 2);
  }
  traffic::TrafficState& cars() { return traffic_of(server.world, 2); }
  // Null once the car has left the traffic, which is how the tests see that it was taken. The
  // pointer goes to an element found by index, so look it up again after each message instead of
  // keeping it.
  traffic::TrafficCar* car(CarId id) {
    const auto index = traffic::find_car(cars(), id);
    return index ? &cars().cars[*index] : nullptr;
  }
  // Counts only the offences of taking a car. Reports of another type and offences of another kind
  // are passed over, so they cannot upset an expected count.
  std::size_t offences(int i) {
    std::size_t n = 0;
    for (const auto& report : server.world.player_table.at(world_player(i)).reports) {
      if (const auto* offence = std::get_if<multisim::player_report::Offence>(&report))
        n += offence->kind == offence_car_taken;
    }
    return n;
  }
};

TEST_F(InGameWorld, EnterCarByModelTakesTheNearerOfTwoTrafficCarsAndReportsTheOffence) {
  stand(0, {0, 0, 0});
  const CarId near = standing_car(server.world, 2, {4, 0, 0});
  const CarId far = standing_car(server.world, 2, {0, 0, 5});
  // The farther car comes first in the table, so taking the first match instead of the nearest one
  // would fail here.
  fill_table({{car_key(2, far.value), {0, 0, 5}}, {car_key(2, near.value), {4, 0, 0}}});
  // No wire id is given, only the model in capitals. The match has to ignore case, and the stored
  // name comes out in lower case.
  handle(0, msg::EnterCar{std::nullopt, "HATCH01", 0});
  EXPECT_FALSE(car(near));  // taken out of the traffic
  EXPECT_TRUE(car(far));
  ASSERT_TRUE(record(0).stored_car);
  EXPECT_EQ(record(0).stored_car->model, "hatch01");
  EXPECT_GT(record(0).stored_car->half_length, 0.0f);
  EXPECT_EQ(offences(0), 1u);  // an ambient car
}

// The distance is measured over x and z together: a taxi at (4, 4) is about 5.66 m away and is
// taken, though the two offsets add up to 8.
struct TaxiCase {
  const char* label;
  float x, z;  // of the taxi; the player stands at the origin
  bool taken;
};
class Taxis : public InGameWorld, public testing::WithParamInterface<TaxiCase> {};

// Both outcomes leave the player with a stored taxi and one PlayerCar reply. They differ in
// whether the taxi standing in the traffic disappears.
TEST_P(Taxis, ATaxiWithinSixMetresIsTakenElseANewOneIsMade) {
  stand(0, {0, 0, 0});
  traffic::CarSpawnRequest request;
  // Spawned by hand because standing_car gives the hatchback, and this test needs a car of the
  // taxi model.
  request.model = "taxi01";
  request.order = traffic::order::None{};
  request.heading = 0.0f;
  request.position = {GetParam().x, 0, GetParam().z};
  request.kept = 1;
  const CarId taxi = traffic::queue_and_spawn(cars(), request);
  ASSERT_TRUE(car(taxi));
  fill_table({{car_key(2, taxi.value), {GetParam().x, 0, GetParam().z}, protocol::EntityClass::Car, "taxi01"}});
  handle(0, msg::EnterCar{std::nullopt, "Taxi01", 3});
  EXPECT_EQ(car(taxi) == nullptr, GetParam().taken);
  ASSERT_TRUE(record(0).stored_car);
  EXPECT_EQ(record(0).stored_car->model, "taxi01");
  if (!GetParam().taken) {
    // With no traffic car behind it the new car has no history, so its whole value can be
    // compared. The 3 is the number sent in the message.
    EXPECT_EQ(*record(0).stored_car, (StoredCar{"taxi01", std::nullopt, 3, 2.3f, 0.95f}));
  }
  deliver();
  const auto replies = clients[0]->received<out::PlayerCar>();
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].car);
  EXPECT_EQ(replies[0].car->model, "taxi01");
}

INSTANTIATE_TEST_SUITE_P(Cars, Taxis,
                         testing::Values(TaxiCase{"at_5", 5, 0, true}, TaxiCase{"at_7", 7, 0, false},
                                         TaxiCase{"at_4_and_4", 4, 4, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Taken by wire id this time. The car is the same hatchback as in the ambient case, so the missing
// offence comes from its mode alone.
TEST_F(InGameWorld, APlacedCarWithoutThePMarkIsTakenWithoutAnOffence) {
  stand(0, {0, 0, 0});
  const CarId id = standing_car(server.world, 2, {4, 0, 0});
  car(id)->mode = traffic::mode_placed;
  const auto ids = fill_table({{car_key(2, id.value), {4, 0, 0}}});
  handle(0, msg::EnterCar{ids[0], std::nullopt, 0});
  EXPECT_FALSE(car(id));
  EXPECT_TRUE(record(0).stored_car);
  EXPECT_EQ(offences(0), 0u);  // the sample's hatchback has no p mark
}

// Differs from the test before only in the model's group, which shows that the mark decides
// whether taking a placed car is an offence.
TEST_F(InGameWorld, APlacedCarWithThePMarkIsAnOffenceToTake) {
  stand(0, {0, 0, 0});
  const CarId id = standing_car(server.world, 2, {4, 0, 0});
  car(id)->mode = traffic::mode_placed;
  // The mark belongs to the model's entry, not to the car, so it would count for other cars of
  // this model in the bubble too.
  cars().models[car(id)->model].group += "p";
  const auto ids = fill_table({{car_key(2, id.value), {4, 0, 0}}});
  handle(0, msg::EnterCar{ids[0], std::nullopt, 0});
  EXPECT_FALSE(car(id));
  EXPECT_EQ(offences(0), 1u);
}

TEST_F(InGameWorld, HitsOnOfficersAndPedestriansArriveInTheWorldsQueuesInWorldMetres) {
  // A shifted origin makes world and bubble coordinates differ. With an origin of zero a missing
  // conversion would go unnoticed.
  server.world.bubble_map.at(2).origin_x = 2048;
  stand(0, {2050, 0, 0});
  stand(1, {2060, 0, 0});
  // The officer is keyed by player 1 and the pedestrian by bubble 2, and each hit ends in the
  // queue of that owner.
  const auto ids = fill_table({{officer_key(world_player(1), 4), {2052, 0, 0}, protocol::EntityClass::Officer},
                               {ped_key(2, 9), {2053, 0, 0}, protocol::EntityClass::Person}});
  arm(0, game::weapon::pistol);
  msg::Hit hit;
  hit.tick = server.tick;
  hit.amount = 2;  // a pistol's butt
  hit.kind = 9;    // body part 6
  hit.target = ids[0];
  hit.position = protocol::encode_position({2052, 0, 0});
  handle(0, hit);
  // The rest of the hit is reused, so only target and position tell the two messages apart.
  hit.target = ids[1];
  hit.position = protocol::encode_position({2053, 0, 0});
  handle(0, hit);
  const auto& items = server.world.player_table.at(world_player(1)).items;
  // Exactly one: the hit on the pedestrian must not land in the officer's queue as well.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].npc, 4u);
  EXPECT_EQ(items[0].shooter, world_player(0));
  EXPECT_FLOAT_EQ(items[0].damage, 2.0f);
  EXPECT_EQ(items[0].part, 6);
  EXPECT_FLOAT_EQ(items[0].from.x, 2052.0f);  // world metres
  const auto& ped_hits = server.world.bubble_map.at(2).ped_hits;
  ASSERT_EQ(ped_hits.size(), 1u);
  const auto& ped_hit = std::get<game::HitEvent>(ped_hits[0].payload);
  // A pedestrian's number is raised by hit_owner_base in the event, while the officer above keeps
  // his plain number 4.
  EXPECT_EQ(ped_hit.target, 9u + multisim::hit_owner_base);
  // World x 2053 less the origin 2048 gives 5.
  EXPECT_FLOAT_EQ(ped_hit.point.x, 5.0f);  // in the bubble's frame
}

TEST_F(InGameWorld, StrikingAPoliceCarAboveWalkingPaceIsAnOffence) {
  stand(0, {0, 0, 0}, true);
  const CarId id = standing_car(server.world, 2, {4, 0, 0});
  game::PoliceUnit unit;
  unit.car = id;
  // This entry is what makes an ordinary hatchback a police car. The unit belongs to player 1
  // while player 0 does the striking, so the offence does not depend on whose police it is.
  server.world.bubble_map.at(2).police[world_player(1)].state.units.push_back(unit);
  const auto ids = fill_table({{car_key(2, id.value), {4, 0, 0}}});
  // Starts from an empty list, so that the counts below come from the bumps alone.
  server.world.player_table.at(world_player(0)).reports.clear();
  handle(0, msg::CarBump{ids[0], {1, 0, 0}, {10, 0, 0}, 0.5f});  // too slow
  EXPECT_TRUE(server.world.player_table.at(world_player(0)).reports.empty());
  // Only the last number differs from the bump before, 3 against 0.5, so the impulse cannot be
  // what decides.
  handle(0, msg::CarBump{ids[0], {1, 0, 0}, {10, 0, 0}, 3});
  const auto& reports = server.world.player_table.at(world_player(0)).reports;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::get<multisim::player_report::Offence>(reports[0]).kind, offence_police_car_struck);
}

// Chat lines and the Say of an entity command share one window. Five lines fill it, and the Say
// raises the count to 6 although it is dropped.
TEST_F(InGameWorld, AClientsSayCountsInItsChatWindow) {
  stand(0, {0, 0, 0});
  server.config.client_entities = true;
  for (int i = 0; i < 5; ++i) handle(0, msg::Chat{"hi"});
  EXPECT_EQ(record(0).chat_window.count, 5u);
  handle(0, msg::Entity{protocol::entity_cmd::Say{}});
  EXPECT_EQ(record(0).chat_window.count, 6u);  // counted, over the window, dropped
}

TEST_F(InGameWorld, TheReportedControlsOfATakenCarGoWithIt) {
  stand(0, {0, 0, 0});
  const CarId id = standing_car(server.world, 2, {4, 0, 0});
  const auto ids = fill_table({{car_key(2, id.value), {4, 0, 0}}});
  protocol::PackedCarControlState controls{};
  controls[0] = 50;
  // The controls are kept under the car's wire id, so they must be reported before the car is
  // taken. Taking it moves them to the stored car and removes the entry for that id.
  handle(0, msg::CarInput{ids[0], controls});
  handle(0, msg::EnterCar{ids[0], std::nullopt, 0});
  ASSERT_TRUE(record(0).stored_car);
  EXPECT_EQ(record(0).stored_car->controls, controls);
  EXPECT_FALSE(server.reported_controls.contains(ids[0]));
}

TEST_F(InGameWorld, SitInCarGivesTheIdleOrderAndEnterCarReleasesIt) {
  stand(0, {0, 0, 0});
  const CarId id = standing_car(server.world, 2, {4, 0, 0});
  const auto ids = fill_table({{car_key(2, id.value), {4, 0, 0}}});
  // Sitting in the car leaves it in the traffic and only replaces its order, unlike EnterCar,
  // which takes it out.
  handle(0, msg::SitInCar{ids[0]});
  EXPECT_EQ(record(0).in_car, ids[0]);
  EXPECT_TRUE(traffic::driving_order_eq(car(id)->order, traffic::halt_order));
  // With neither id nor model the message names no car to take, and here it means leaving the
  // seat. The car stays in the traffic with its halt order gone.
  handle(0, msg::EnterCar{std::nullopt, std::nullopt, 0});
  EXPECT_FALSE(record(0).in_car);
  EXPECT_TRUE(std::holds_alternative<traffic::order::None>(car(id)->order));
}

TEST_F(InGameWorld, AModsVehicleIsNotASeat) {
  stand(0, {0, 0, 0});
  const CarId id = standing_car(server.world, 2, {4, 0, 0});
  // Registers the traffic car as a mod's vehicle in bubble 2. Without this entry the same message
  // would seat the player, as in the test before.
  server.mod_vehicles->vehicles.push_back({"racing", std::nullopt, std::nullopt, 2, id, 3, true});
  const auto ids = fill_table({{car_key(2, id.value), {4, 0, 0}}});
  handle(0, msg::SitInCar{ids[0]});
  EXPECT_FALSE(record(0).in_car);
}

struct ParkCase {
  const char* label;
  std::string model;
  float distance;
  bool placed;
};
class Parking : public InGameWorld, public testing::WithParamInterface<ParkCase> {};

TEST_P(Parking, ACarIsParkedNearThePlayerInLowerCase) {
  stand(0, {0, 0, 0});
  // Puts the player in bubble 2 for the server's grouping. The tests that add a car to the traffic
  // set this; those that only take one do without it.
  server.world.grouping.previous[world_player(0)] = 2;
  // Counts are compared with this one, so cars already in the traffic do not matter.
  const std::size_t before = cars().cars.size();
  msg::ParkCar park;
  park.model = GetParam().model;
  park.value = 9;
  park.pose = protocol::encode_pose({GetParam().distance, 0, 0}, {});
  handle(0, park);
  ASSERT_EQ(cars().cars.size(), before + (GetParam().placed ? 1 : 0));
  if (GetParam().placed) {
    // A new car is appended, so the last one is the parked car. This holds only when one was
    // placed, hence the condition.
    const traffic::TrafficCar& parked = cars().cars.back();
    EXPECT_EQ(parked.mode, traffic::mode_placed);
    EXPECT_TRUE(traffic::driving_order_eq(parked.order, traffic::halt_order));
  }
}

// Each refused case breaks its rule alone: the two bad names are parked at 5 m, and the car at 30
// m has a good model name.
INSTANTIATE_TEST_SUITE_P(Cars, Parking,
                         testing::Values(ParkCase{"capitals", "HATCH01", 5, true},
                                         ParkCase{"thirty_three_bytes", std::string(33, 'a'), 5, false},
                                         ParkCase{"thirty_metres", "hatch01", 30, false},
                                         ParkCase{"refused_name", "no such car!", 5, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(InGameWorld, AParkedCarsControlsWaitForItsWireId) {
  stand(0, {0, 0, 0});
  server.world.grouping.previous[world_player(0)] = 2;
  protocol::PackedCarControlState controls{};
  controls[3] = 9;
  handle(0, msg::ParkCar{"hatch01", 1, protocol::encode_pose({5, 0, 0}, {}), controls});
  // The new car has no wire id yet while the message is handled, so its controls wait under bubble
  // and car id, the two values that will identify it once an id is given.
  ASSERT_EQ(server.pending_controls.size(), 1u);
  EXPECT_EQ(server.pending_controls[0].bubble, 2u);
  EXPECT_EQ(server.pending_controls[0].car, cars().cars.back().id);
  EXPECT_EQ(server.pending_controls[0].controls, controls);
  EXPECT_EQ(server.pending_controls[0].tick, server.tick);
}

TEST_F(InGameWorld, RequestCarPlacesAtTheDrivenPoseWhenTheAskedOneIsFar) {
  stand(0, {0, 0, 0});
  server.world.grouping.previous[world_player(0)] = 2;
  // RequestCar puts this stored car back on the road, and the record must then be empty so that
  // the same car cannot be placed twice.
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 4, 2, 1};
  protocol::ClientState state;
  state.driving = true;
  state.pose = protocol::encode_pose({2, 0, 0}, {});
  // The last reported state has the player driving at x = 2, while the message below asks for x =
  // 42, some 40 m away.
  record(0).last_state = state;
  const std::size_t before = cars().cars.size();
  handle(0, msg::RequestCar{protocol::encode_pose({42, 0, 0}, {})});
  ASSERT_EQ(cars().cars.size(), before + 1);
  // Half a metre of tolerance allows for the pose being worked out from the traffic's own data,
  // and still tells 2 from 42.
  EXPECT_NEAR(traffic::car_pose(cars().cars.back()).position.x, 2.0f, 0.5f);
  EXPECT_FALSE(record(0).stored_car);
}

// Every pick-up made here has the same handle and the same interaction with a range of 2 m. The
// tests tell them apart by owner, distance and registry id.
PlacedEntity pickup(EntityOwner owner, float x) {
  PlacedEntity placed;
  placed.def.kind = protocol::entity_kind::Pickup{"pickup/ammo", 5};
  placed.def.position = {x, 0, 0};
  placed.def.interactions = {{"use", "Use", 2.0f}};
  placed.owner = std::move(owner);
  placed.handle = 77;
  return placed;
}

TEST_F(InGameWorld, APickupOfAModRaisesPickedUpAndOneOfAClientIsTakenSilently) {
  stand(0, {0, 0, 0});
  server.registry->entities.emplace(1, pickup(entity_owner::Mod{"shop"}, 2));
  server.registry->entities.emplace(2, pickup(entity_owner::Client{record(1).player_id}, 3));
  server.registry->entities.emplace(3, pickup(entity_owner::Mod{"shop"}, 9));
  const auto ids = fill_table({{placed_key(1), {2, 0, 0}, protocol::EntityClass::Pickup},
                               {placed_key(2), {3, 0, 0}, protocol::EntityClass::Pickup},
                               {placed_key(3), {9, 0, 0}, protocol::EntityClass::Pickup}});
  server.events.clear();
  handle(0, msg::PickUp{ids[0]});
  handle(0, msg::PickUp{ids[1]});
  handle(0, msg::PickUp{ids[2]});  // 9 m: out of reach
  EXPECT_FALSE(server.registry->entities.contains(1));
  EXPECT_FALSE(server.registry->entities.contains(2));
  EXPECT_TRUE(server.registry->entities.contains(3));
  // Comparing the whole list also proves that the client's pick-up and the one out of reach raised
  // no event.
  EXPECT_EQ(server.events, (std::vector<ServerEvent>{server_event::PickedUp{record(0).player_id, "shop", 77}}));
}

TEST_F(InGameWorld, AnInteractionReachesItsOwnerWithinItsRange) {
  stand(0, {0, 0, 0});
  // The reach is the interaction's own 2 m plus 3 m, so 5 m in all: 4.5 m is inside and 5.5 m
  // outside.
  server.registry->entities.emplace(1, pickup(entity_owner::Mod{"shop"}, 4.5f));  // range 2 + 3
  server.registry->entities.emplace(2, pickup(entity_owner::Client{record(1).player_id}, 1));
  server.registry->entities.emplace(3, pickup(entity_owner::Mod{"shop"}, 5.5f));
  const auto ids = fill_table({{placed_key(1), {4.5f, 0, 0}, protocol::EntityClass::Pickup},
                               {placed_key(2), {1, 0, 0}, protocol::EntityClass::Pickup},
                               {placed_key(3), {5.5f, 0, 0}, protocol::EntityClass::Pickup}});
  server.events.clear();
  handle(0, msg::Interact{ids[0], "use"});
  handle(0, msg::Interact{ids[0], "open"});  // no such interaction
  handle(0, msg::Interact{ids[2], "use"});   // out of reach
  handle(0, msg::Interact{ids[1], "use"});
  // A mod's entity answers through a server event. The unknown name, the far entity and the
  // client's entity must add nothing to this list.
  EXPECT_EQ(server.events, (std::vector<ServerEvent>{server_event::Interact{record(0).player_id, "shop", 77, "use"}}));
  deliver();
  // A client's entity answers with a message to the client that owns it, carrying the handle 77.
  EXPECT_EQ(clients[1]->received<out::Interacted>(), (std::vector<out::Interacted>{{record(0).player_id, "use", 77}}));
}

// The same spawn is sent twice with only the setting changed. One entity at the end shows that the
// refused spawn was not kept for later.
TEST_F(InGameWorld, ClientEntitiesAreRefusedWhileTheSessionKeepsThemOff) {
  stand(0, {0, 0, 0});
  server.config.client_entities = false;
  protocol::entity_cmd::Spawn spawn;
  spawn.id = 1;
  spawn.entity.kind = protocol::entity_kind::Prop{"props/box", false};
  handle(0, msg::Entity{spawn});
  EXPECT_TRUE(server.registry->entities.empty());
  server.config.client_entities = true;
  handle(0, msg::Entity{spawn});
  EXPECT_EQ(server.registry->entities.size(), 1u);
}

TEST_F(InGameWorld, ABumpOnAnotherPlayersCarSendsTheImpulseCappedAndNeverBackwards) {
  stand(0, {0, 0, 0}, true);
  stand(1, {5, 0, 0}, true);
  const auto ids = fill_table(
      {{own_model_key(world_player(1)), {5, 0, 0}, protocol::EntityClass::Car, "saloon01", record(1).player_id}});
  handle(0, msg::CarBump{ids[0], {1, 0, 0}, {90000, 0, 0}, 5});
  // The impulse points against the direction of the strike, so it is sent on as zero. The message
  // itself is not dropped, which is why two are expected.
  handle(0, msg::CarBump{ids[0], {1, 0, 0}, {-500, 0, 0}, 5});  // straight back at the striker
  deliver();
  const auto impulses = clients[1]->received<out::CarImpulse>();
  ASSERT_EQ(impulses.size(), 2u);
  // 90000 is cut to the cap of 60000.
  EXPECT_NEAR(impulses[0].impulse[0], 60000.0f, 0.01f);
  EXPECT_EQ(impulses[1].impulse, (protocol::Metres3{0, 0, 0}));
}

}  // namespace
}  // namespace brenvik::net::server::test
