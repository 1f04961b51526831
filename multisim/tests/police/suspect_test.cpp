// How the update reads a player: police car names byte for byte, the heading rules, the car's
// description, and the zone looked up at world coordinates in every frame.
#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/path/zones.hpp"
#include "brenvik/multisim/police/player_suspect.hpp"
#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

TEST(PlayerSuspect, PoliceCarNamesMatchByteForByte) {
  struct Case {
    const char* model;
    bool police;
  };
  for (const Case& c : {Case{"cvectra", true}, Case{"cfiesta", true}, Case{"ctransit", true}, Case{"unmarked", true},
                        Case{"CFiesta", false}, Case{"cfiesta ", false}, Case{"cfiesta2", false}, Case{"cfiest", false},
                        Case{"", false}, Case{"hatch01", false}}) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(is_police_car_model(c.model), c.police);
    PoliceSummary summary;
    summary.car_model = c.model;
    EXPECT_EQ(player_suspect(test::driver(1, {}, {0, 0, 1}), summary, {}).police_car, c.police);
    // On foot no car is a police car.
    EXPECT_FALSE(player_suspect(test::walker(1, {}), summary, {}).police_car);
  }
}

TEST(PlayerSuspect, TheHeadingRules) {
  struct Case {
    const char* name;
    PolicePlayer player;
    Vec3 foot_facing;
    Vec3 heading;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"on foot, facing nowhere", test::walker(1, {}), {0, 0, 0}, {0, 0, 1}},
      {"on foot: x and z of the facing", test::walker(1, {}), {2, 5, 0}, {1, 0, 0}},
      {"in a car: its facing, normalised", test::driver(1, {}, {3, 9, 4}), {1, 0, 0}, {0.6f, 0, 0.8f}},
      {"in a car facing nowhere", test::driver(1, {}, {0, 1, 0}), {1, 0, 0}, {0, 0, 1}},
      {"a facing that is not a number", test::walker(1, {}), {nan, 0, 1}, {0, 0, 1}},
      {"an infinite facing", test::driver(1, {}, {INFINITY, 0, 0}), {1, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoliceSummary summary;
    summary.foot_facing = c.foot_facing;
    const Vec3 heading = player_heading(c.player, summary);
    EXPECT_FLOAT_EQ(heading.x, c.heading.x);
    EXPECT_EQ(heading.y, 0.0f);
    EXPECT_FLOAT_EQ(heading.z, c.heading.z);
  }
}

TEST(PlayerSuspect, APlayerFacingNowhereHasHeadingZeroInHisCombatState) {
  test::PoliceBubble bubble;
  bubble.police_on = false;
  PlayerPolice& record = bubble.join(test::walker(1, {3, 0, 4}));
  bubble.summaries[1].foot_facing = {0, 0, 0};
  bubble.summaries[1].crouching = 1;
  bubble.update();
  EXPECT_EQ(record.combat.player.heading, 0.0f);
  EXPECT_EQ(record.combat.player.position, (Vec3{3, 0, 4}));
  EXPECT_EQ(record.combat.player.flags[2], 1);
  // Full health and present: the whole target weight.
  EXPECT_EQ(record.combat.player.vitals.health, record.combat.player.vitals.max_health);

  bubble.players[0] = test::driver(1, {3, 0, 4}, {1, 0, 0});
  bubble.summaries[1].health = 0;  // the weight's floor
  bubble.update();
  EXPECT_FLOAT_EQ(record.combat.player.heading, std::atan2(1.0f, 0.0f));
  EXPECT_EQ(record.combat.player.flags[2], 0);  // crouching counts only on foot
  EXPECT_FLOAT_EQ(record.combat.player.vitals.health, 0.01f * record.combat.player.vitals.max_health);
  EXPECT_EQ(record.last_in_car, 1);
  bubble.summaries[1].health = std::nanf("");  // counts as the floor, never a NaN in combat
  bubble.update();
  EXPECT_FLOAT_EQ(record.combat.player.vitals.health, 0.01f * record.combat.player.vitals.max_health);
  bubble.summaries[1].health = 250;  // at most the whole weight
  bubble.update();
  EXPECT_EQ(record.combat.player.vitals.health, record.combat.player.vitals.max_health);
  bubble.summaries[1].present = 0;
  bubble.update();
  EXPECT_EQ(record.combat.player.vitals.health, 0.0f);
}

TEST(PlayerSuspect, TheCarIsDescribedByItsRowAndColourClass) {
  const std::vector<std::string> models{"hatch01", "cfiesta", "hatch01", "van01"};
  struct Case {
    const char* name;
    bool in_car;
    std::optional<std::string> model;
    std::optional<game::SuspectVehicle> vehicle;
  };
  const Case cases[] = {
      {"the first row naming it", true, "hatch01", game::SuspectVehicle{0, 2}},
      {"a later row", true, "van01", game::SuspectVehicle{3, 2}},
      {"letter case differs", true, "HATCH01", std::nullopt},
      {"no row names it", true, "bus", std::nullopt},
      {"no model", true, std::nullopt, std::nullopt},
      {"on foot", false, "hatch01", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoliceSummary summary;
    summary.car_model = c.model;
    summary.car_color = 7;
    const PolicePlayer player = c.in_car ? test::driver(1, {}, {0, 0, 1}) : test::walker(1, {});
    EXPECT_EQ(player_suspect(player, summary, models).vehicle, c.vehicle);
  }
}

TEST(PlayerSuspect, TheSummaryDefaultsAndThreat) {
  const game::Suspect walker = player_suspect(test::walker(1, {1, 2, 3}), PoliceSummary{}, {});
  EXPECT_EQ(walker.health, 100.0f);
  EXPECT_TRUE(walker.targetable);
  EXPECT_FALSE(walker.in_car);
  EXPECT_FALSE(walker.threat);
  EXPECT_EQ(walker.heading, (Vec3{0, 0, 1}));
  EXPECT_EQ(walker.position, (Vec3{1, 2, 3}));
  PoliceSummary armed;
  armed.foot_flag = 1;
  armed.present = 0;
  EXPECT_TRUE(player_suspect(test::walker(1, {}), armed, {}).threat);
  EXPECT_FALSE(player_suspect(test::walker(1, {}), armed, {}).targetable);
  EXPECT_FALSE(player_suspect(test::driver(1, {}, {0, 0, 1}), armed, {}).threat);  // only on foot
}

// A point strictly inside the first zone that is open without progress and gives a mode other
// than "no zone" for the class.
std::optional<Vec3> point_in_a_zone(std::uint8_t zone_class) {
  for (const game::ProgressZone& zone : game::progress_zones) {
    const Vec3 centre{zone.x, 0, zone.z};
    if (zone.radius > 1 && game::zone_mode_at(zone.x, zone.z, std::nullopt, zone_class != 0) != 2) return centre;
  }
  return std::nullopt;
}

TEST(PlayerSuspect, TheZoneIsReadAtWorldCoordinatesInEveryFrame) {
  for (const std::uint8_t zone_class : {0, 1}) {
    SCOPED_TRACE(int(zone_class));
    const auto world = point_in_a_zone(zone_class);
    ASSERT_TRUE(world.has_value());
    const std::uint8_t mode = game::zone_mode_at(world->x, world->z, std::nullopt, zone_class != 0);
    ASSERT_NE(mode, 2);
    EXPECT_EQ(police_zone(*world, {0, 0}, zone_class), mode);
    // The same place seen from a frame at (2048, 0), and from one far away.
    EXPECT_EQ(police_zone({world->x - 2048, 0, world->z}, {2048, 0}, zone_class), mode);
    EXPECT_EQ(police_zone({world->x + 4096, 0, world->z - 6144}, {-4096, 6144}, zone_class), mode);
  }
}

// The update hands the police step the zone of the player's world position: in a zone of mode 0
// (no police cars are wanted there) the wanted cars drop to 0, in a frame at (2048, 0) as at the
// origin; outside every zone the player on foot without heat wants one.
TEST(PlayerSuspect, TheUpdateReadsTheZoneAtTheWorldPositionInAShiftedFrame) {
  constexpr std::uint8_t zone_class = 1;
  const sim::FrameOrigin shifted{2048, 0};
  std::optional<Vec3> world;
  for (const game::ProgressZone& zone : game::progress_zones) {
    const bool no_cars = game::zone_mode_at(zone.x, zone.z, std::nullopt, true) == 0;
    const bool elsewhere_in_the_frame = game::zone_mode_at(zone.x - 2048, zone.z, std::nullopt, true) != 0;
    if (no_cars && elsewhere_in_the_frame) {
      world = Vec3{zone.x, 0, zone.z};
      break;
    }
  }
  ASSERT_TRUE(world.has_value());
  struct Case {
    const char* name;
    sim::FrameOrigin origin;
    Vec3 position;  // in the frame
    std::uint32_t wanted;
  };
  const Case cases[] = {
      {"in the zone, frame at the origin", {}, *world, 0},
      {"in the zone, frame at (2048, 0)", shifted, {world->x - 2048, 0, world->z}, 0},
      {"outside every zone, frame at (2048, 0)", shifted, {world->x - 2048 + 1000, 0, world->z + 1000}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PoliceBubble bubble;
    bubble.origin = c.origin;
    bubble.summaries[7].zone_class = zone_class;
    bubble.summaries[7].present = 0;
    bubble.players = {test::walker(7, c.position)};
    bubble.update();
    EXPECT_EQ(bubble.record(7).state.police_pool.wanted, c.wanted);
  }
}

}  // namespace
}  // namespace brenvik::multisim
