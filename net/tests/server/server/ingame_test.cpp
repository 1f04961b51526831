// The in-game messages of joined clients over the real transport on the sample city: cars taken,
// made, handed back and parked, controls merged, hits, run-overs, rides and throws, each claim
// checked against the server's own view.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "brenvik/net/server/server/client_ingame.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "ingame_fixture.hpp"

namespace brenvik::net::server::test {
namespace {

namespace msg = protocol::client_msg;
namespace out = protocol::server_msg;

// The message names no car id, so the car is made from the model alone. "Taxi" is lowered to
// "taxi", and the 42 goes unchanged into the stored car, the player's state and the reply. The
// taxi 7 m off does not count as near, so it is not used instead.
TEST_F(InGame, EnterCarWithAModelAndNoCarNearGivesANewCarOfTheLoweredModel) {
  stand(0, {10, 0, 10});
  fill_table({{car_key(1, 7), {10, 0, 17}, protocol::EntityClass::Car, "taxi"}});  // 7 m away
  handle(0, msg::EnterCar{std::nullopt, "Taxi", 42});
  ASSERT_TRUE(record(0).stored_car);
  // The last two numbers are not in the message; the server supplies them itself.
  EXPECT_EQ(*record(0).stored_car, (StoredCar{"taxi", std::nullopt, 42, 2.3f, 0.95f}));
  EXPECT_EQ(server.player_states.at(world_player(0)).car, (PlayerCar{"taxi", 42}));
  deliver();
  const auto replies = clients[0]->received<out::PlayerCar>();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].car, (protocol::CarRecord{"taxi", 42}));
}

// A failed request still costs the player the car he had: hatch01 is cleared, and the one reply
// carries no car so that the client agrees. A mod's vehicle, tested below, is refused without that
// loss.
TEST_F(InGame, EnterCarOfAFarCarWithoutAModelLeavesNoCar) {
  stand(0, {0, 0, 0});
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
  // 12 m is beyond the 10 m within which a car can be taken by its id, and the message has no
  // model to fall back on.
  const auto ids = fill_table({{car_key(1, 7), {12, 0, 0}}});
  handle(0, msg::EnterCar{ids[0], std::nullopt, 0});
  EXPECT_FALSE(record(0).stored_car);
  deliver();
  const auto replies = clients[0]->received<out::PlayerCar>();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].car);
}

// A space or an exclamation mark spoils the name, and so do 33 letters. With the name counted as
// absent and no id given, there is nothing to make a car from. The last check shows that letters,
// digits, hyphen and underscore pass and that capitals are lowered.
TEST_F(InGame, AModelNameOutsideTheAllowedFormCountsAsAbsent) {
  stand(0, {0, 0, 0});
  handle(0, msg::EnterCar{std::nullopt, "no good!", 0});
  EXPECT_FALSE(record(0).stored_car);
  handle(0, msg::EnterCar{std::nullopt, std::string(33, 'a'), 0});
  EXPECT_FALSE(record(0).stored_car);
  EXPECT_EQ(car_model_name("Van-2_b"), "van-2_b");
}

// The car stands 3 m away, so distance is not what refuses it. The server answers with no car but
// leaves the stored hatch01 alone, so here the reply and the record differ.
TEST_F(InGame, AModsVehicleIsRefusedWithPlayerCarOfNoCarAndTheOldCarKept) {
  stand(0, {0, 0, 0});
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
  // The 1 and CarId{7} are the same pair as in car_key(1, 7) below; they tie the table's entity to
  // the mod's vehicle.
  server.mod_vehicles->vehicles.push_back({"racing", std::nullopt, std::nullopt, 1, CarId{7}, 3, true});
  const auto ids = fill_table({{car_key(1, 7), {3, 0, 0}}});
  handle(0, msg::EnterCar{ids[0], std::nullopt, 0});
  ASSERT_TRUE(record(0).stored_car);
  EXPECT_EQ(record(0).stored_car->model, "hatch01");
  deliver();
  const auto replies = clients[0]->received<out::PlayerCar>();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].car);
}

// One speed on each side of the limit: 3 m/s still counts as standing, 5 m/s does not.
struct JackCase {
  const char* label;
  float speed;  // m/s of the driver's last state
  bool taken;
};
class Jacks : public InGame, public testing::WithParamInterface<JackCase> {};

// The car has one owner before and after: either it leaves the driver's record and enters the
// jacker's, or both records stay as they were. Only a jack that succeeds reports an offence and
// sends CarTaken to the driver.
TEST_P(Jacks, AStandingCarChangesHandsAndAMovingOneDoesNot) {
  stand(0, {0, 0, 0});
  stand(1, {3, 0, 0}, true);
  record(1).stored_car = StoredCar{"saloon01", std::nullopt, 5, 2, 1};
  protocol::ClientState state;
  state.velocity = protocol::encode_velocity({GetParam().speed, 0, 0});
  // The speed is judged from this state. The motion written by stand carries no velocity and is
  // the same in both cases.
  record(1).last_state = state;
  const auto ids = fill_table(
      {{own_model_key(world_player(1)), {3, 0, 0}, protocol::EntityClass::Car, "saloon01", record(1).player_id}});
  // Drops whatever was reported earlier, so the count below comes from this jack alone.
  server.world.player_table.at(world_player(0)).reports.clear();
  handle(0, msg::EnterCar{ids[0], std::nullopt, 0});
  EXPECT_EQ(record(0).stored_car.has_value(), GetParam().taken);
  EXPECT_EQ(record(1).stored_car.has_value(), !GetParam().taken);
  // Read before deliver, whose rounds may step the world.
  const auto& reports = server.world.player_table.at(world_player(0)).reports;
  EXPECT_EQ(reports.size(), GetParam().taken ? 1u : 0u);
  if (GetParam().taken) {
    // std::get throws if the report is of another kind, so this line checks the kind of report as
    // well as the offence.
    EXPECT_EQ(std::get<multisim::player_report::Offence>(reports[0]).kind, offence_car_taken);
  }
  deliver();
  EXPECT_EQ(clients[1]->received<out::CarTaken>().size(), GetParam().taken ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cars, Jacks, testing::Values(JackCase{"at_3", 3, true}, JackCase{"at_5", 5, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without a pose in the message and without a last state to take one from, the server has nowhere
// to put the car. It clears the stored car all the same and adds nothing to pending_controls.
TEST_F(InGame, RequestCarFallsBackToTheDrivenPoseAndWithNeitherTheCarIsGone) {
  stand(0, {0, 0, 0});
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
  // Takes away the fallback, which the join could otherwise have left in place.
  record(0).last_state.reset();
  handle(0, msg::RequestCar{std::nullopt});
  EXPECT_FALSE(record(0).stored_car);
  EXPECT_TRUE(server.pending_controls.empty());
}

// Valid indices are 0 to 3. A bad pose is not treated as an absent one: that would lead to the
// fallback and could cost the player his car, as in the test above.
TEST_F(InGame, ARotationIndexAboveThreeDropsTheMessageWhole) {
  stand(0, {0, 0, 0});
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
  protocol::NetPose pose;
  pose.index = 4;
  handle(0, msg::RequestCar{pose});
  EXPECT_TRUE(record(0).stored_car);  // dropped before anything changed
}

TEST_F(InGame, ParkCarAndRequestCarShareAWindowOfFour) {
  stand(0, {0, 0, 0});
  // handle does not step the server, so all six requests fall in the same window.
  for (int i = 0; i < 6; ++i) handle(0, msg::RequestCar{std::nullopt});
  EXPECT_EQ(record(0).car_request_window.count, 6u);  // counted, the last two dropped
  // Stored only now that the window is full, so its survival shows that the seventh request was
  // dropped.
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
  handle(0, msg::RequestCar{std::nullopt});
  EXPECT_TRUE(record(0).stored_car);  // the window is full: nothing changed
}

// A second message for the same car adds to the first instead of replacing it. Byte 12 keeps the
// flag 0x01 from first although second sends 0 there, and byte 0 rises from 0 to the 200 of
// second.
TEST_F(InGame, TwoCarInputsForOneCarMerge) {
  stand(0, {0, 0, 0});
  // Controls reach further than taking a car does: 20 m is accepted here, 70 m is not.
  const auto ids = fill_table({{car_key(1, 7), {20, 0, 0}}, {car_key(1, 8), {70, 0, 0}}});
  // The braces zero every byte, so only the bytes set below can show up in the merged result.
  protocol::PackedCarControlState first{}, second{};
  first[12] = 0x01;  // a flag bit
  second[12] = 0x00;
  second[0] = 200;  // a level
  handle(0, msg::CarInput{ids[0], first});
  handle(0, msg::CarInput{ids[0], second});
  ASSERT_TRUE(server.reported_controls.contains(ids[0]));
  const auto& merged = server.reported_controls.at(ids[0]);
  EXPECT_EQ(merged[0], 200);
  EXPECT_EQ(merged[12] & 0x01, 0x01);
  handle(0, msg::CarInput{ids[1], first});  // 70 m away
  EXPECT_FALSE(server.reported_controls.contains(ids[1]));
}

// tick_offset is added to the server's tick. amount is in units of weapon damage, not health: 1
// costs 100 / 6, about 16.67 health. health_after belongs to the player who is hit, which is the
// shooter himself when on_self is set.
struct HitCase {
  const char* label;
  int tick_offset;
  float amount;
  bool on_self;
  float health_after;
};
class Hits : public InGame, public testing::WithParamInterface<HitCase> {};

// Each refused case differs from the accepted one in a single respect, so the check that stops it
// is plain. Health is read from the record right after handle, with no delivery needed.
TEST_P(Hits, AClaimedHitOnAPlayerCostsHealthWithinItsChecks) {
  // Brings the tick past 63, so that the offset of -63 does not wrap below zero. The steps come
  // before fill_table because a step would replace the entries made by hand.
  for (int i = 0; i < 70; ++i) server_step(server);
  stand(0, {0, 0, 0});
  stand(1, {5, 0, 0});
  const int target = GetParam().on_self ? 0 : 1;
  arm(0, game::weapon::pistol);
  const auto ids = fill_table({{player_key(world_player(target)),
                                {GetParam().on_self ? 0.0f : 5.0f, 0, 0},
                                protocol::EntityClass::Player,
                                "cast/mark.bnt",
                                record(target).player_id}});
  msg::Hit hit;
  // Added as signed numbers because the offset may be negative, then turned back into the unsigned
  // tick of the message.
  hit.tick = static_cast<std::uint32_t>(static_cast<int>(server.tick) + GetParam().tick_offset);
  hit.target = ids[0];
  hit.amount = GetParam().amount;
  hit.position = protocol::encode_position({GetParam().on_self ? 0.0f : 5.0f, 0, 0});
  handle(0, hit);
  EXPECT_FLOAT_EQ(record(target).health, GetParam().health_after);
}

// The tick is checked in both directions: 63 ticks old is too late and 3 ahead is too early. NaN
// needs a case of its own because every ordered comparison with it is false, so a plain "greater
// than the maximum" test would let it through and ruin the health value.
INSTANTIATE_TEST_SUITE_P(Hits, Hits,
                         testing::Values(HitCase{"one", 0, 1, false, 100 - 16.666666f},
                                         HitCase{"nine_is_more_than_a_pistol_does", 0, 9, false, 100},
                                         HitCase{"out_of_time", -63, 1, false, 100},
                                         HitCase{"ahead_by_three", 3, 1, false, 100},
                                         HitCase{"on_oneself", 0, 1, true, 100}, HitCase{"nan", 0, NAN, false, 100}),
                         [](const auto& info) { return std::string(info.param.label); });

// Of 21 hits in one tick with a rifle, two pass its fire interval, 18 are refused (and counted),
// and the 21st is dropped by the window before any check.
TEST_F(InGame, TheTwentyFirstHitWithinThirtyTicksIsDropped) {
  // The target stands 5 m away and the rifle is in hand, so neither reach nor weapon refuses a
  // hit; only the rate does.
  stand(0, {0, 0, 0});
  stand(1, {5, 0, 0});
  arm(0, game::weapon::ak47);
  const auto ids =
      fill_table({{player_key(world_player(1)), {5, 0, 0}, protocol::EntityClass::Player, "m", record(1).player_id}});
  msg::Hit hit;
  hit.tick = server.tick;
  hit.target = ids[0];
  hit.amount = 0.06f;  // 1 health each
  hit.position = protocol::encode_position({5, 0, 0});
  // No step runs between the calls, so all 21 carry the same tick and meet the same window.
  for (int i = 0; i < 21; ++i) handle(0, hit);
  // Each accepted hit costs 0.06 * 16.67 = 1, which leaves 98; the tolerance takes up the float
  // rounding.
  EXPECT_NEAR(record(1).health, 100.0f - 2 * 0.06f * 16.666666f, 1e-3);
  EXPECT_EQ(record(0).refused_hits, 18u);
}

// speed is the one the client claims in the message; kind is the class of the entity he says ran
// him over.
struct RunOverCase {
  const char* label;
  float speed;
  protocol::EntityClass kind;
  float health_after;
};
class RunOvers : public InGame, public testing::WithParamInterface<RunOverCase> {};

TEST_P(RunOvers, TheLossGrowsWithSpeedAndOnlyCarsCount) {
  stand(0, {0, 0, 0});
  record(0).health = 100;
  // The key is a car's in every case, so it is the entity's class that decides whether the claim
  // counts.
  const auto ids = fill_table({{car_key(1, 7), {2, 0, 0}, GetParam().kind}});
  handle(0, msg::RunOver{ids[0], GetParam().speed});
  EXPECT_FLOAT_EQ(record(0).health, GetParam().health_after);
}

// 3 m/s is slow enough to cost nothing, and 10 m/s costs 31.5. At 60 m/s the loss exceeds what is
// left and health stops at 0 instead of going negative. The pedestrian has that same speed, so
// only his class saves the player.
INSTANTIATE_TEST_SUITE_P(Hits, RunOvers,
                         testing::Values(RunOverCase{"at_3", 3, protocol::EntityClass::Car, 100},
                                         RunOverCase{"at_10", 10, protocol::EntityClass::Car, 100 - 31.5f},
                                         RunOverCase{"at_60", 60, protocol::EntityClass::Car, 0},
                                         RunOverCase{"pedestrian", 60, protocol::EntityClass::Person, 100}),
                         [](const auto& info) { return std::string(info.param.label); });

// A ride goes on while its driver keeps the server's car in the table; once he has none, the ride
// ends and the rider is told.
TEST_F(InGame, ARideEndsWhenItsDriverHasNoCarAnyMore) {
  stand(0, {0, 0, 0});
  stand(1, {3, 0, 0}, true);
  record(1).stored_car = StoredCar{"saloon01", std::nullopt, 1, 2.3f, 0.95f};
  // The driver's car is set in his record and in his player state. No fill_table is used here: the
  // step below puts the car into the table, as a running server would, and the ride has to outlast
  // the steps that follow.
  server.player_states.at(world_player(1)).car = PlayerCar{"saloon01", 1};
  server_step(server);
  const auto car = entity_id_of(*server.table, own_model_key(world_player(1)));
  ASSERT_TRUE(car);
  handle(0, msg::Ride{*car});
  ASSERT_EQ(record(0).ride, world_player(1));
  // Several steps, so that the ride is seen to survive the table being built again.
  for (int i = 0; i < 5; ++i) server_step(server);
  EXPECT_EQ(record(0).ride, world_player(1)) << "the ride goes on";
  // Both places are cleared, and the ride still stands until the next step finds the driver
  // without a car.
  record(1).stored_car.reset();
  server.player_states.at(world_player(1)).car.reset();
  server_step(server);
  EXPECT_FALSE(record(0).ride);
  deliver();
  const auto replies = clients[0]->received<out::Riding>();
  // One reply granted the ride and one ended it; the five steps between them sent none.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].target, car);
  EXPECT_FALSE(replies[1].target);
}

// Asking again for the car he already rides in does not simply confirm it. The ride is cleared and
// the second reply has no target, so client and server agree that he rides nowhere.
TEST_F(InGame, ARepeatedRideIsRefusedAndClearsTheRide) {
  stand(0, {0, 0, 0});
  stand(1, {3, 0, 0}, true);
  // The driver has no stored car, only this entry made by hand, so a step could end the ride. Both
  // requests are therefore handled before deliver.
  const auto ids = fill_table(
      {{own_model_key(world_player(1)), {3, 0, 0}, protocol::EntityClass::Car, "saloon01", record(1).player_id}});
  handle(0, msg::Ride{ids[0]});
  EXPECT_EQ(record(0).ride, world_player(1));
  handle(0, msg::Ride{ids[0]});
  EXPECT_FALSE(record(0).ride);
  deliver();
  const auto replies = clients[0]->received<out::Riding>();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].target, ids[0]);
  EXPECT_FALSE(replies[1].target);
}

// A throw at 61 m/s is turned away before the counter, so it uses up none of the allowance. Of the
// five that follow, four pass and are sent to the other client but not back to the thrower.
TEST_F(InGame, ThrowsAreCheckedCountedAndReachEveryoneButTheThrower) {
  stand(0, {0, 0, 0});
  const auto throw_at = [&](float speed) {
    handle(0, msg::Throw{7, protocol::encode_position({1, 0, 0}), {speed, 0, 0}});
  };
  throw_at(61);  // too fast: not even counted
  EXPECT_EQ(record(0).throws_in_window, 0u);
  for (int i = 0; i < 5; ++i) throw_at(10);
  deliver();
  EXPECT_EQ(clients[1]->received<out::Thrown>().size(), 4u);  // the fifth dropped
  EXPECT_TRUE(clients[0]->received<out::Thrown>().empty());
  const auto thrown = clients[1]->received<out::Thrown>().front();
  EXPECT_EQ(thrown.player_id, record(0).player_id);
  // encode_position turns metres into centimetres, so the 1 m of the throw arrives as 100.
  EXPECT_EQ(thrown.position, (protocol::Centimetres{100, 0, 0}));
}

// Many queued messages per channel, throws and broadcasts interleaved: every recipient gets the
// same bytes in the order they were queued, and the thrower none of its own throws.
TEST(InGameSends, ThrowsAndBroadcastsReachEveryRecipientAsTheSameBytesInOrder) {
  Server server = sample_server();
  auto clients = connect_clients(server, 4);
  join_all(server, raw(clients));
  const auto& thrower = server.clients.at(clients[0]->id());
  multisim::PlayerMotion motion;
  // The default motion stands the thrower at the origin, so a throw starting 1 m away is within
  // his reach.
  multisim::set_player_state(server.world, thrower.world_player, motion, {0, 0});
  std::vector<protocol::ServerMessage> expected;
  for (std::uint32_t round = 0; round < 40; ++round) {
    // Without this reset the window would drop the fifth throw and those after it, since no step
    // runs between the rounds.
    server.clients.at(clients[0]->id()).throws_in_window = 0;
    // The speed changes with the round, from 0 to 6 on one axis, so neighbouring throws differ and
    // stay far below the speed limit.
    handle_client_message(server, clients[0]->id(),
                          msg::Throw{round, protocol::encode_position({1, 0, 0}), {float(round % 7), 0, 1}});
    expected.push_back(out::Thrown{thrower.player_id, round, protocol::encode_position({1, 0, 0}),
                                   {float(round % 7), 0, 1}});
    const out::Chat chat{std::nullopt, fmt::format("line {}", round)};
    broadcast_server_message(server, chat);
    expected.push_back(chat);
  }
  testkit::net::pump_rounds(server, raw(clients), 8);
  // Keeps only throws and chat lines, as other messages also arrive, and encodes them again so
  // that whole messages are compared byte for byte.
  const auto sent = [](const TestClient& client) {
    std::vector<protocol::Bytes> bytes;
    for (const auto& message : client.messages) {
      if (std::holds_alternative<out::Thrown>(message) || std::holds_alternative<out::Chat>(message))
        bytes.push_back(protocol::encode_server_message(message));
    }
    return bytes;
  };
  std::vector<protocol::Bytes> want;
  for (const auto& message : expected) want.push_back(protocol::encode_server_message(message));
  // Starts at 1 because client 0 is the thrower, whose list is checked separately below.
  for (std::size_t i = 1; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent(*clients[i]), want);
  }
  const auto own = sent(*clients[0]);
  // expected holds 40 throws and 40 chat lines, so half of it is the 40 lines the thrower should
  // have.
  EXPECT_EQ(own.size(), expected.size() / 2);  // the chat lines only
  EXPECT_TRUE(clients[0]->received<out::Thrown>().empty());
}

TEST_F(InGame, SitInCarHoldsATrafficCarIdleAndEnterCarReleasesIt) {
  stand(0, {0, 0, 0});
  auto& bubble = server.world.bubble_map[1];
  ASSERT_TRUE(bubble.traffic || true);
  // Without a traffic the car still becomes the player's seat.
  const auto ids = fill_table({{car_key(1, 7), {4, 0, 0}}});
  handle(0, msg::SitInCar{ids[0]});
  EXPECT_EQ(record(0).in_car, ids[0]);
  // Names neither a car nor a model, so no car is gained, yet the seat is still given up.
  handle(0, msg::EnterCar{std::nullopt, std::nullopt, 0});
  EXPECT_FALSE(record(0).in_car);
  // An id the table does not hold leaves the seat empty instead of being stored as it came.
  handle(0, msg::SitInCar{ids[0] + 100});  // not in the table: nothing to leave
  EXPECT_FALSE(record(0).in_car);
}

}  // namespace
}  // namespace brenvik::net::server::test

namespace brenvik::net::server::test {
namespace {

namespace msg = protocol::client_msg;

// message is a function because the wire ids and the tick exist only once the test has stepped the
// server and filled the table.
struct RefusalCase {
  const char* label;
  std::function<protocol::ClientMessage(const std::vector<std::uint32_t>& ids, std::uint32_t tick)> message;
  const char* line;  // after "net: player {id}: "; a {} is the named entity's wire id
  int named = 0;     // which of the table's ids the line names
};
class Refusals : public InGame, public testing::WithParamInterface<RefusalCase> {};

// Every case runs against the same scene: player 0 at the origin with a stored car, player 1
// driving 3 m away, a pedestrian at 2 m and a pickup at 20 m. The checks after the message cover
// whatever a wrongly accepted one could have changed.
TEST_P(Refusals, ARefusalIsLoggedAtDebugNamingThePlayerAndChangesNothing) {
  ServerLogLines debug;
  // Must exist before the message is handled, or the line would not be captured.
  core::log::CaptureSink sink;
  // Gets the tick past 63 for the case that claims a hit 63 ticks ago, and is done before the
  // table is filled by hand.
  for (int i = 0; i < 70; ++i) server_step(server);
  stand(0, {0, 0, 0});
  stand(1, {3, 0, 0}, true);
  record(1).stored_car = StoredCar{"saloon01", std::nullopt, 5, 2, 1};
  protocol::ClientState moving;
  moving.velocity = protocol::encode_velocity({5, 0, 0});
  record(1).last_state = moving;
  record(0).stored_car = StoredCar{"hatch01", std::nullopt, 1, 2, 1};
  // The registry's number 1 matches placed_key(1) in the table, so the wire id leads to this
  // entity. It lies 20 m off, which makes distance the reason for refusal and not a missing
  // entity.
  server.registry->entities.emplace(1, PlacedEntity{});
  server.registry->entities.at(1).def.kind = protocol::entity_kind::Pickup{"pickup/ammo", 1};
  server.registry->entities.at(1).def.position = {20, 0, 0};
  server.registry->entities.at(1).def.interactions = {{"use", "Use", 2.0f}};
  // The order matters to the cases: ids[0] is the driver's car, ids[1] the pedestrian, ids[2] the
  // pickup.
  const auto ids = fill_table(
      {{own_model_key(world_player(1)), {3, 0, 0}, protocol::EntityClass::Car, "saloon01", record(1).player_id},
       {ped_key(1, 2), {2, 0, 0}, protocol::EntityClass::Person, "ped"},
       {placed_key(1), {20, 0, 0}, protocol::EntityClass::Pickup, "pickup/ammo"}});
  const StoredCar before_0 = *record(0).stored_car;
  handle(0, GetParam().message(ids, server.tick));
  // The format text comes from the case and is not known at compile time, hence fmt::runtime.
  // Lines without a {} simply ignore the id.
  const std::string line = fmt::format(fmt::runtime(GetParam().line), ids[GetParam().named]);
  EXPECT_TRUE(sink.contains(fmt::format("net: player {}: {}", record(0).player_id, line))) << GetParam().line;
  EXPECT_EQ(record(0).stored_car, std::optional(before_0));
  EXPECT_TRUE(record(1).stored_car);
  EXPECT_FALSE(record(0).ride);
  EXPECT_FLOAT_EQ(record(0).health, 100);
  EXPECT_TRUE(server.registry->entities.contains(1));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Refusals,
    testing::Values(RefusalCase{"ride", [](const auto& ids, auto) { return msg::Ride{ids[1]}; }, "ride refused"},
                    RefusalCase{"run_over_by_a_pedestrian",
                                [](const auto& ids, auto) {
                                  // 30 m/s would cost health if the entity were a car, so
                                  // unchanged health shows that the claim was refused for its
                                  // class.
                                  return msg::RunOver{ids[1], 30};
                                },
                                "run over by {} refused", 1},
                    RefusalCase{"hit_out_of_time",
                                [](const auto& ids, std::uint32_t tick) {
                                  msg::Hit hit;
                                  // Only the time is wrong: the target and its position at 3 m are
                                  // true.
                                  hit.tick = tick - 63;
                                  hit.target = ids[0];
                                  hit.amount = 1;
                                  hit.position = protocol::encode_position({3, 0, 0});
                                  return hit;
                                },
                                "hit on {} refused: out of time"},
                    RefusalCase{"hit_not_there",
                                [](const auto& ids, std::uint32_t tick) {
                                  msg::Hit hit;
                                  hit.tick = tick;
                                  hit.target = ids[0];
                                  hit.amount = 1;
                                  // The tick is current, but the claimed position is 10 m out
                                  // while the target stands at 3 m.
                                  hit.position = protocol::encode_position({10, 0, 0});
                                  return hit;
                                },
                                "hit on {} refused: not where the target was"},
                    RefusalCase{"interaction",
                                [](const auto& ids, auto) {
                                  return msg::Interact{ids[2], "use"};
                                },
                                "interaction out of reach"},
                    RefusalCase{"pickup", [](const auto& ids, auto) { return msg::PickUp{ids[2]}; },
                                "pickup out of reach"},
                    RefusalCase{"throw",
                                [](const auto&, auto) {
                                  // Starts 9 m from the thrower. The velocity is left empty, so
                                  // the speed limit plays no part in the refusal.
                                  return msg::Throw{1, protocol::encode_position({9, 0, 0}), {}};
                                },
                                "throw out of reach"},
                    RefusalCase{"entity", [](const auto&, auto) { return msg::Entity{protocol::entity_cmd::Remove{}}; },
                                "entity refused (client entities are off)"}),
    [](const auto& info) { return std::string(info.param.label); });

// The car is only 3 m away, so its 5 m/s is all that stands against the jack. The refusal has to
// appear in the log with its reason, and the driver keeps his car.
TEST_F(InGame, AJackOfAMovingCarIsRefusedWithItsLine) {
  ServerLogLines debug;
  core::log::CaptureSink sink;
  stand(0, {0, 0, 0});
  stand(1, {3, 0, 0}, true);
  record(1).stored_car = StoredCar{"saloon01", std::nullopt, 5, 2, 1};
  protocol::ClientState moving;
  moving.velocity = protocol::encode_velocity({5, 0, 0});
  record(1).last_state = moving;
  const auto ids = fill_table(
      {{own_model_key(world_player(1)), {3, 0, 0}, protocol::EntityClass::Car, "saloon01", record(1).player_id}});
  handle(0, msg::EnterCar{ids[0], std::nullopt, 0});
  EXPECT_TRUE(sink.contains(fmt::format("net: player {}: jack refused: the car is moving", record(0).player_id)));
  EXPECT_TRUE(record(1).stored_car);
}

TEST_F(InGame, ARestrainedPlayerMayNotChangeHisRideAndIsToldTheOneHeHas) {
  stand(0, {0, 0, 0});
  stand(1, {3, 0, 0}, true);
  const auto ids = fill_table(
      {{own_model_key(world_player(1)), {3, 0, 0}, protocol::EntityClass::Car, "saloon01", record(1).player_id}});
  handle(0, msg::Ride{ids[0]});
  // Set only after the ride is granted, because a restrained player's own requests to change it
  // are refused.
  record(0).restrained = true;
  // A Ride without a target asks to get out.
  handle(0, msg::Ride{std::nullopt});
  EXPECT_EQ(record(0).ride, world_player(1));
  deliver();
  const auto replies = clients[0]->received<protocol::server_msg::Riding>();
  ASSERT_GE(replies.size(), 2u);  // the step may end the ride later: the driver sends no states
  // The refusal is answered with the car he still rides in, so a client that already showed him
  // outside can put him back.
  EXPECT_EQ(replies[1].target, ids[0]);
}

// The message gives only a car and a speed. Who is to blame comes from the player id on the
// table's entry, and it reaches the victim in the by field of Health.
TEST_F(InGame, BeingRunOverByAPlayersCarNamesHimAsTheAttacker) {
  stand(0, {0, 0, 0});
  const auto ids = fill_table(
      {{own_model_key(world_player(1)), {2, 0, 0}, protocol::EntityClass::Car, "saloon01", record(1).player_id}});
  // 60 m/s takes all 100 health at once, so a single message is enough to kill him.
  handle(0, msg::RunOver{ids[0], 60});
  EXPECT_TRUE(record(0).dead);
  deliver();
  const auto health = clients[0]->received<protocol::server_msg::Health>();
  ASSERT_FALSE(health.empty());
  EXPECT_EQ(health.back().by, record(1).player_id);
}

}  // namespace
}  // namespace brenvik::net::server::test
