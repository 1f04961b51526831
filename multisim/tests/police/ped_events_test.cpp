// Which player a pedestrian event belongs to: witnesses to the nearest, a player's car to the
// nearest driver, a player's shot or blow to the player who hit the pedestrian, else the
// nearest; other events to nobody.
#include <gtest/gtest.h>

#include "brenvik/multisim/police/ped_events.hpp"
#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

using game::PedId;
namespace ev = game::sim_event;
namespace cause = game::hurt;

game::SimEvent hurt(std::uint32_t ped, game::HurtCause why, Vec3 at) { return ev::Hurt{PedId{ped}, why, at, false}; }

TEST(PedEventOwner, TheAttributionTable) {
  // Player 4 walks at the origin, player 5 drives 10 m east, player 6 walks 10 m west.
  const std::vector<PolicePlayer> players{test::walker(4, {0, 0, 0}), test::driver(5, {10, 0, 0}, {1, 0, 0}),
                                          test::walker(6, {-10, 0, 0})};
  const std::vector<PolicePlayer> walkers{players[0], players[2]};
  // Nearer on the ground, farther in space.
  const std::vector<PolicePlayer> climber{test::walker(6, {3, 10, 0}), test::walker(4, {0, 0, 0})};
  const std::unordered_map<std::uint32_t, std::uint32_t> owners{{0x40000000u + 33, 6}, {0x40000000u + 34, 99}};
  struct Case {
    const char* name;
    game::SimEvent event;
    const std::vector<PolicePlayer>* players;
    std::optional<std::uint32_t> owner;
  };
  const Case cases[] = {
      {"a witness near the driver", ev::Witness{PedId{1}, game::Crime::Gunfire, {8, 0, 0}}, &players, 5},
      {"a witness halfway: the first listed", ev::Witness{PedId{1}, game::Crime::Assault, {5, 0, 0}}, &players, 4},
      {"distance is 3-D", ev::Witness{PedId{1}, game::Crime::Assault, {4, 0, 0}}, &climber, 4},
      {"a player's car: the nearest driver", hurt(2, cause::PlayerCar{12}, {-9, 0, 0}), &players, 5},
      {"a player's car while nobody drives", hurt(2, cause::PlayerCar{12}, {-9, 0, 0}), &walkers, std::nullopt},
      {"a shot by the recorded owner", hurt(33, cause::PlayerShot{}, {1, 0, 0}), &players, 6},
      {"a blow by the recorded owner", hurt(33, cause::PlayerMelee{}, {1, 0, 0}), &players, 6},
      {"an owner not in the bubble", hurt(34, cause::PlayerShot{}, {1, 0, 0}), &players, 99},
      {"a shot without an owner: the nearest", hurt(35, cause::PlayerShot{}, {-8, 0, 0}), &players, 6},
      {"a traffic car: the nearest", hurt(33, cause::TrafficCar{20}, {9, 0, 0}), &players, 5},
      {"anything else: the nearest", hurt(33, cause::Other{}, {-1, 0, 0}), &players, 4},
      {"a witness with no players", ev::Witness{PedId{1}, game::Crime::Gunfire, {0, 0, 0}}, nullptr, std::nullopt},
      {"a witness at a place that is not a number", ev::Witness{PedId{1}, game::Crime::Gunfire, {NAN, 0, 0}},
       &players, std::nullopt},
      {"a panic belongs to nobody", ev::Panic{PedId{1}, {0, 0, 0}}, &players, std::nullopt},
      {"a bark belongs to nobody", ev::Bark{PedId{1}, game::BarkKind::Panic, 0, 0, {0, 0, 0}}, &players, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const PolicePlayer> list = c.players ? std::span<const PolicePlayer>(*c.players)
                                                         : std::span<const PolicePlayer>();
    EXPECT_EQ(ped_event_owner(c.event, list, owners), c.owner);
  }
}

TEST(PedEventOwner, EachPlayerGetsHisEventsInOrder) {
  const std::vector<PolicePlayer> players{test::walker(4, {0, 0, 0}), test::walker(6, {-10, 0, 0})};
  const std::unordered_map<std::uint32_t, std::uint32_t> owners{{0x40000000u + 3, 4}};
  const std::vector<game::SimEvent> events{
      ev::Witness{PedId{1}, game::Crime::Gunfire, {-9, 0, 0}}, hurt(3, cause::PlayerShot{}, {-10, 0, 0}),
      ev::Panic{PedId{2}, {0, 0, 0}}, ev::Witness{PedId{5}, game::Crime::RunOver, {1, 0, 0}},
      hurt(7, cause::Other{}, {-11, 0, 0})};
  std::vector<game::SimEvent> four, six;
  attributed_ped_events(events, players, owners, 4, four);
  attributed_ped_events(events, players, owners, 6, six);
  EXPECT_EQ(four, (std::vector<game::SimEvent>{events[1], events[3]}));
  EXPECT_EQ(six, (std::vector<game::SimEvent>{events[0], events[4]}));
}

// The events filed by owner give each player what the walk of every event gives him: a crowd of
// players, events of every kind (some owned by a recorded hitter, some by nobody), in order.
TEST(PedEventOwner, EventsFiledByOwnerGiveEachPlayerWhatTheWalkGives) {
  std::vector<PolicePlayer> players;
  for (std::uint32_t k = 0; k < 40; ++k) {
    const Vec3 at{float(k % 8) * 12.0f, 0, float(k / 8) * 12.0f};
    players.push_back(k % 2 ? test::driver(k + 3, at, {1, 0, 0}) : test::walker(k + 3, at));
  }
  std::unordered_map<std::uint32_t, std::uint32_t> owners;
  std::vector<game::SimEvent> events;
  for (std::uint32_t e = 0; e < 300; ++e) {
    const Vec3 at{float((e * 37) % 97), 0, float((e * 53) % 61)};
    switch (e % 5) {
      case 0: events.push_back(ev::Witness{PedId{e}, game::Crime::Gunfire, at}); break;
      case 1: events.push_back(hurt(e, cause::PlayerCar{7}, at)); break;
      case 2:
        owners[0x40000000u + e] = (e * 7) % 50 + 3;  // some owners are not in the bubble
        events.push_back(hurt(e, cause::PlayerShot{}, at));
        break;
      case 3: events.push_back(hurt(e, cause::TrafficCar{2}, at)); break;
      default: events.push_back(ev::Panic{PedId{e}, at}); break;
    }
  }
  std::vector<std::optional<std::uint32_t>> owner_of;
  for (const game::SimEvent& event : events) owner_of.push_back(ped_event_owner(event, players, owners));
  PedEventsByOwner filed;
  filed.build(owner_of);
  std::size_t handed = 0;
  for (std::uint32_t id = 0; id < 60; ++id) {
    SCOPED_TRACE(id);
    std::vector<game::SimEvent> walked, found{ev::Panic{PedId{999}, {}}};
    attributed_ped_events(events, players, owners, id, walked);
    filed.append_events_of(id, events, found);
    walked.insert(walked.begin(), found.front());  // appended after what `found` held
    EXPECT_EQ(found, walked);
    handed += walked.size() - 1;
  }
  EXPECT_GT(handed, 200u);  // most events have an owner among the ids asked
}

// The pedestrians' events of the tick reach the police step of the player they belong to: a
// witness near him at pursuit heat starts his pursuit, a killing near him raises his heat.
TEST(PedEventOwner, TheUpdateHandsEachPlayerHisPedestrianEventsOnTheSampleCity) {
  test::PoliceBubble bubble;
  bubble.with_pedestrians();
  ASSERT_TRUE(bubble.peds);
  PlayerPolice& near = bubble.join(test::walker(1, {0, 0, 0}));
  PlayerPolice& far = bubble.join(test::walker(2, {150, 0, 0}));
  bubble.summaries[1].present = 0;
  bubble.summaries[2].present = 0;
  for (PlayerPolice* record : {&near, &far}) {
    record->state.heat = 60;
    record->state.peak_heat = 60;
  }
  bubble.peds->events = {ev::Witness{PedId{1}, game::Crime::Gunfire, {2, 0, 0}},
                         ev::Hurt{PedId{2}, cause::Other{}, {-3, 0, 1}, true}};
  bubble.update();
  EXPECT_TRUE(near.state.pursuit);
  EXPECT_FLOAT_EQ(near.state.peak_heat, 70.0f);  // a killing: kind 14
  EXPECT_FALSE(far.state.pursuit);
  EXPECT_FLOAT_EQ(far.state.peak_heat, 60.0f);
}

}  // namespace
}  // namespace brenvik::multisim
