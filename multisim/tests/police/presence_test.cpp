// The police of other players see a player and tell his (officers on foot within 20 m facing
// him, units that perceive him within 80 m), and the marks of the police cars in action.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "police/police_fixtures.hpp"
#include "police/presence.hpp"
#include "brenvik/game/police/pursuit/perception.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::multisim {
namespace {

constexpr float pi = 3.1415927f;

// One officer of player 2 looked at from player 1, who stands at the origin; `seen` is the flag
// expected on player 1.
struct OfficerCase {
  const char* name;
  Vec3 at;
  // In radians, with 0 facing +z: from z = -10 a heading of 0 looks at the origin and pi looks
  // away from it.
  float heading;
  bool seen;
};

TEST(PoliceSeenByOthers, AnotherPlayersOfficerOnFootWithinTwentyMetresFacingHim) {
  // The limit is exclusive, so 19.9 m counts and exactly 20 m does not. Height is left out: {0,
  // 50, -10} is about 51 m off in space but 10 m on the ground.
  const OfficerCase cases[] = {
      {"10 m away facing him", {0, 0, -10}, 0, true},
      {"10 m away turned away", {0, 0, -10}, pi, false},
      {"side on", {0, 0, -10}, pi / 2, false},
      {"19.9 m", {0, 0, -19.9f}, 0, true},
      {"20 m", {0, 0, -20}, 0, false},
      {"far in y counts nothing", {0, 50, -10}, 0, true},
  };
  for (const OfficerCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PoliceBubble bubble;
    // The flag is still worked out with the police switched off, so the test needs no spawned
    // cars.
    bubble.police_on = false;
    PlayerPolice& a = bubble.join(test::walker(1, {0, 0, 0}));
    PlayerPolice& b = bubble.join(test::walker(2, {0, 0, -30}));
    bubble.officer(2, c.at, c.heading);
    bubble.update();
    EXPECT_EQ(a.state.seen_by_others, c.seen);
    EXPECT_FALSE(b.state.seen_by_others);
  }
}

TEST(PoliceSeenByOthers, HisOwnPoliceAndDeadOfficersDoNotCount) {
  test::PoliceBubble bubble;
  bubble.police_on = false;
  PlayerPolice& a = bubble.join(test::walker(1, {0, 0, 0}));
  bubble.join(test::walker(2, {0, 0, -30}));
  bubble.officer(1, {0, 0, -5}, 0);
  const game::ActorId dead = bubble.officer(2, {0, 0, -5}, 0);
  // Alive he would count, being 5 m away and facing player 1; zero health is what rules him out.
  // The lookup goes through player 2's combat state, where `officer` spawned him.
  game::find_character(bubble.record(2).combat, dead)->vitals.health = 0;
  bubble.update();
  EXPECT_FALSE(a.state.seen_by_others);
}

// Each row after the first changes one thing from the row that is seen, so a failure points at a
// single condition.
struct UnitCase {
  const char* name;
  Vec3 at;
  bool posed, wrecked;
  // Goes into player 1's own summary, not the unit's: 0 makes the suspect impossible to see.
  std::uint8_t present;
  bool seen;
};

TEST(PoliceSeenByOthers, AnotherPlayersUnitThatPerceivesHim) {
  const UnitCase cases[] = {
      {"8 m away", {0, 0, -8}, true, false, 1, true},
      {"wrecked", {0, 0, -8}, true, true, 1, false},
      {"not placed", {0, 0, -8}, false, false, 1, false},
      {"he cannot be seen", {0, 0, -8}, true, false, 0, false},
      {"beyond 80 m", {0, 0, -81}, true, false, 1, false},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PoliceBubble bubble;
    // Bare ground without the city's walls, so nothing blocks the line of sight. The bubble keeps
    // a pointer to it, so it has to live until the update has run.
    const testkit::sim::FakeFrameCollision floor = testkit::sim::flat_floor();
    bubble.collision = &floor;
    bubble.police_on = false;
    PlayerPolice& a = bubble.join(test::walker(1, {0, 0, 0}));
    bubble.join(test::walker(2, {0, 0, -30}));
    bubble.summaries[1].present = c.present;
    game::PoliceUnit& unit = bubble.unit(2, 901, game::tactic::Chase{}, c.at);
    // `unit` poses what it adds, so the case's value has to be written afterwards. The reference
    // points into the player's unit list and may dangle once another unit is added.
    unit.posed = c.posed;
    unit.wrecked = c.wrecked;
    bubble.update();
    EXPECT_EQ(a.state.seen_by_others, c.seen);
  }
}

// Many players' units and officers in one place, some wrecked, unposed or not finite, behind
// walls or not: every suspect, targetable or not, is told the same through the units and
// officers ordered along x as by the walk of every one.
TEST(PoliceSeenByOthers, TheUnitsAndOfficersOrderedAlongXTellWhatTheWalkOfEveryOneTells) {
  // The fixed seed repeats the same layout, so a failing index can be run again. Adding or
  // reordering draws changes everything after them, including the counts checked at the end.
  std::mt19937 rng(232);
  std::uniform_real_distribution<float> across(-150, 150), unit(0, 1);
  std::vector<testkit::sim::FakeTriangle> triangles = testkit::sim::flat_floor().triangles();
  for (int i = 0; i < 12; ++i) {
    const Vec3 from{across(rng), 0, across(rng)};
    // The wall's far end lies up to 10 m either way in x and z: a draw of 0.75 gives 20 * 0.75 -
    // 10 = 5 m.
    testkit::sim::add_wall(triangles, from, from + Vec3{20 * unit(rng) - 10, 0, 20 * unit(rng) - 10}, 6);
  }
  const testkit::sim::FakeFrameCollision walls(std::move(triangles));
  std::vector<PolicePresence> presence;
  for (std::uint32_t p = 0; p < 60; ++p) {
    PolicePresence& other = presence.emplace_back();
    other.player = p + 1;
    for (int u = 0; u < 4; ++u) {
      game::PoliceUnit& unit_record = other.units.emplace_back();
      unit_record.position = {across(rng), 0, across(rng)};
      // A heading anywhere on the circle; its sine and cosine give a forward vector of length one,
      // with 0 along +z.
      const float a = 6.2831855f * unit(rng);
      unit_record.forward = {std::sin(a), 0, std::cos(a)};
      unit_record.in_view_time = 8 * unit(rng);
      unit_record.posed = unit(rng) < 0.9f;
      unit_record.wrecked = unit(rng) < 0.1f;
      // NaN compares false with every number, so such a unit has no place in an order along x; the
      // ordered lookup must still agree with the walk.
      if (u == 3 && p % 9 == 0) unit_record.position.x = std::numeric_limits<float>::quiet_NaN();
    }
    for (std::uint32_t o = 0; o < p % 4; ++o)
      other.officers.push_back({{across(rng), 0, across(rng)}, 6.2831855f * unit(rng)});
    if (p % 7 == 0) other.officers.push_back({{std::numeric_limits<float>::quiet_NaN(), 0, 0}, 0});
  }
  UnitsByX units;
  // The order reflects the presence as it stands now, so it is built after the last unit and
  // officer are in.
  order_units_by_x(presence, units);
  int seen = 0, unseen = 0, seen_untargetable = 0;
  for (int i = 0; i < 3000; ++i) {
    game::Suspect suspect;
    // Suspects reach 195 m while units stop at 150 m, so the 80 m around some of them runs past
    // the end of the ordered units.
    suspect.position = {1.3f * across(rng), 0, 1.3f * across(rng)};
    suspect.targetable = i % 10 != 0;
    // Ids run from 1 to 70 but police belong to 1 to 60, so the last ten have no police of their
    // own to leave out.
    const std::uint32_t player = 1 + static_cast<std::uint32_t>(i % 70);
    // Without an order the function walks every unit and officer, which is the reference here.
    const bool walk = seen_by_other_police(presence, nullptr, player, suspect, walls);
    ASSERT_EQ(seen_by_other_police(presence, &units, player, suspect, walls), walk) << i;
    (walk ? seen : unseen) += 1;
    seen_untargetable += walk && !suspect.targetable;
  }
  // Two answers that were constantly false would agree as well, so both outcomes must turn up
  // often.
  EXPECT_GT(seen, 300);
  EXPECT_GT(unseen, 300);
  // Some are seen by officers only, untargetable ones among them.
  EXPECT_GT(seen_untargetable, 20);
}

// A crowd's units only (no officers), within 80 m of many suspects, behind walls or not: the
// lookup tells each suspect what the plain rule tells, a unit of another player that is placed,
// not wrecked, within 80 m, in line of sight of the suspect's section and perceiving him alerted
// with the near check.
TEST(PoliceSeenByOthers, AUnitSeesHimExactlyWhenInSightAndPerceivingHim) {
  std::mt19937 rng(85);
  std::uniform_real_distribution<float> across(-60, 60), unit(0, 1);
  std::vector<testkit::sim::FakeTriangle> triangles = testkit::sim::flat_floor().triangles();
  for (int i = 0; i < 10; ++i) {
    const Vec3 from{across(rng), 0, across(rng)};
    testkit::sim::add_wall(triangles, from, from + Vec3{20 * unit(rng) - 10, 0, 20 * unit(rng) - 10}, 6);
  }
  const testkit::sim::FakeFrameCollision walls(std::move(triangles));
  std::vector<PolicePresence> presence;
  for (std::uint32_t p = 0; p < 40; ++p) {
    PolicePresence& other = presence.emplace_back();
    other.player = p + 1;
    for (int u = 0; u < 2; ++u) {
      game::PoliceUnit& unit_record = other.units.emplace_back();
      unit_record.position = {across(rng), 0, across(rng)};
      const float a = 6.2831855f * unit(rng);
      unit_record.forward = {std::sin(a), 0, std::cos(a)};
      unit_record.in_view_time = 8 * unit(rng);
      unit_record.posed = unit(rng) < 0.95f;
      unit_record.wrecked = unit(rng) < 0.05f;
    }
  }
  UnitsByX units;
  order_units_by_x(presence, units);
  // The rule written out without the function under test. Unlike the officers' 20 m, the 80 m is
  // inclusive.
  const auto plain = [&](std::uint32_t player, const game::Suspect& suspect) {
    // Depends on the suspect's position alone, so one query serves all units; it may be empty and
    // is passed on as it is.
    const std::optional<std::uint32_t> section = walls.frame_point_query_b(suspect.position);
    for (const PolicePresence& other : presence) {
      if (other.player == player) continue;
      for (const game::PoliceUnit& u : other.units)
        if (!u.wrecked && u.posed && suspect.targetable && game::distance(u.position, suspect.position) <= 80.0f &&
            game::unit_line_of_sight(u.position, suspect.position, section, walls) &&
            game::unit_perceives(u, suspect, true, true, walls))
          return true;
    }
    return false;
  };
  int seen = 0, unseen = 0;
  for (int i = 0; i < 2000; ++i) {
    game::Suspect suspect;
    suspect.position = {1.5f * across(rng), 0, 1.5f * across(rng)};
    suspect.targetable = i % 10 != 0;
    const std::uint32_t player = 1 + static_cast<std::uint32_t>(i % 45);
    const bool expected = plain(player, suspect);
    // Both ways are held against the written rule, since comparing them with each other would miss
    // a mistake they share.
    ASSERT_EQ(seen_by_other_police(presence, &units, player, suspect, walls), expected) << i;
    ASSERT_EQ(seen_by_other_police(presence, nullptr, player, suspect, walls), expected) << i;
    (expected ? seen : unseen) += 1;
  }
  EXPECT_GT(seen, 200);
  EXPECT_GT(unseen, 200);
}

TEST(PoliceMarks, TheCarsInActionAreMarkedAfreshEachUpdate) {
  test::PoliceBubble bubble;
  bubble.police_on = false;  // the units keep their tactics
  bubble.join(test::walker(1, {0, 0, 0}));
  bubble.join(test::walker(2, {5, 0, 0}));
  // No unit has car 77, so the mark must be gone after the update.
  bubble.marks[game::CarId{77}] = {1, 1};  // of the last update
  bubble.unit(1, 10, game::tactic::Patrol{});
  bubble.unit(1, 11, game::tactic::Leave{});
  bubble.unit(1, 12, game::tactic::Blocking{});
  bubble.unit(1, 13, game::tactic::Chase{});
  bubble.unit(1, 14, game::tactic::Stopped{});
  bubble.unit(1, 15, game::tactic::CrewOut{});
  // A wrecked car gets no mark even though its tactic is still a chase.
  bubble.unit(1, 16, game::tactic::Chase{}).wrecked = true;
  bubble.unit(1, 17, game::tactic::BoxIn{});
  // One car marked by two players' units: chasing once set stays set.
  bubble.unit(1, 20, game::tactic::Chase{});
  bubble.unit(2, 20, game::tactic::Blocking{});
  bubble.unit(2, 21, game::tactic::Blocking{});
  bubble.update();
  // The first number is in action, the second chasing. Cars 10, 11, 14, 15, 16 and 77 are absent,
  // and comparing the whole map makes an extra mark fail too.
  const PoliceMarks expected{{game::CarId{12}, {1, 0}},
                             {game::CarId{13}, {1, 1}},
                             {game::CarId{17}, {1, 1}},
                             {game::CarId{20}, {1, 1}},
                             {game::CarId{21}, {1, 0}}};
  EXPECT_EQ(bubble.marks, expected);
}

}  // namespace
}  // namespace brenvik::multisim
