// A wanted player on the sample city: his police spawn their cars in the bubble's real traffic,
// the chasing cars are marked, every event is logged, and Busted calls the units off.
#include <gtest/gtest.h>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/sim/vehicle_setup/car_models.hpp"
#include "police/police_fixtures.hpp"

namespace brenvik::multisim {
namespace {

// The sample disc's police car models, registered with the bubble's traffic.
void register_police_models(sim::TrafficSim& traffic) {
  auto bytes = assets::read_patched_file(test::sample_fs(), "cars/cars.csv");
  ASSERT_TRUE(bytes);
  auto rows = assets::parse_cars_csv(*bytes);
  ASSERT_TRUE(rows);
  sim::CarModelCache cache(test::sample_fs(), *rows, {}, nullptr);
  for (const char* name : {"cfiesta", "cvectra"}) {
    const auto& entry = cache.model(name);
    const auto* model = std::get_if<game::TrafficModel>(&entry);
    ASSERT_NE(model, nullptr) << name << ": " << std::get<std::string>(entry);
    game::traffic::add_traffic_model(traffic.traffic, *model);
  }
}

// Lets the police's debug lines through while it lives.
struct PoliceDebugLog {
  PoliceDebugLog() {
    core::log::set_filter(core::log::parse_filter("info,brenvik_multisim::police=debug", core::log::Level::info));
  }
  ~PoliceDebugLog() { core::log::set_filter(core::log::parse_filter("info", core::log::Level::info)); }
};

std::size_t lines_starting(const core::log::CaptureSink& sink, std::string_view prefix) {
  std::size_t n = 0;
  for (const std::string& t : sink.texts()) n += t.starts_with(prefix) ? 1 : 0;
  return n;
}

TEST(PoliceChase, AWantedPlayersCarsChaseMarkedUntilBustedCallsThemOff) {
  PoliceDebugLog debug;
  core::log::CaptureSink sink;
  test::PoliceBubble bubble;
  register_police_models(bubble.traffic);
  // He drives east along the sample city's street at 10 m/s.
  PlayerPolice& record = bubble.join(test::driver(1, {-100, 0, 0}, {1, 0, 0}, {10, 0, 0}));
  bubble.join(test::walker(2, {-100, 0, 30}));  // a bystander with police of his own
  record.state.heat = 90;
  record.state.peak_heat = 90;
  record.state.pursuit = true;
  const auto drive = [&](int updates) {
    for (int i = 0; i < updates; ++i) {
      bubble.players[0].position.x += 10 * bubble.dt;
      bubble.update();
    }
  };
  const auto chasing = [](const game::PoliceState& state) {
    return std::ranges::any_of(state.units, [](const game::PoliceUnit& u) { return game::is_chasing(u.tactic); });
  };
  int waited = 0;
  while (!chasing(record.state) && waited < 900) {
    drive(1);
    ++waited;
  }
  ASSERT_TRUE(chasing(record.state)) << "no police car chasing within 30 s";
  drive(30);

  EXPECT_EQ(lines_starting(sink, "multisim: player 1: PursuitStarted (heat 90.0)"), 1u);
  EXPECT_GE(lines_starting(sink, "multisim: player 1: police CarSpawned { car: CarId("), 1u);
  // Nobody wants the bystander: his police only patrol the streets (their cars may pass him).
  EXPECT_EQ(lines_starting(sink, "multisim: player 2: "), lines_starting(sink, "multisim: player 2: police CarSpawned "));
  EXPECT_EQ(bubble.police.at(2).state.heat, 0.0f);
  // Every mark is a car of a unit in the bubble's traffic, and some unit chases him.
  ASSERT_FALSE(bubble.marks.empty());
  bool chased = false;
  for (const auto& [car, mark] : bubble.marks) {
    EXPECT_TRUE(std::ranges::any_of(record.state.units, [&](const game::PoliceUnit& u) { return u.car == car; }));
    EXPECT_TRUE(std::ranges::any_of(bubble.traffic.traffic.cars, [&](const auto& c) { return c.id == car; }));
    EXPECT_EQ(mark.in_action, 1);
    chased = chased || mark.chasing == 1;
  }
  EXPECT_TRUE(chased);
  EXPECT_FALSE(chasing(bubble.police.at(2).state));

  // An arrest from the front runs for clip 2076; Busted calls the chasing units off.
  record.notices.clear();
  record.state.arrest = game::Arrest{game::ActorId{0}, bubble.players[0].position, 0, false};
  const float clip = bubble.clips.tracks.at(2076).duration;
  int updates = 0;
  while (bubble.notices_of<police_notice::Busted>(1).empty() && updates < 1000) {
    bubble.update();
    ++updates;
  }
  EXPECT_NEAR(updates * bubble.dt, clip, bubble.dt + 1e-4f);
  EXPECT_EQ(lines_starting(sink, "multisim: player 1 busted"), 1u);
  EXPECT_EQ(record.state.heat, 0.0f);
  EXPECT_FALSE(record.state.pursuit);
  EXPECT_EQ(bubble.notices_of<police_notice::HeatChanged>(1).back(), (police_notice::HeatChanged{0, 0}));
  for (const game::PoliceUnit& unit : record.state.units) {
    EXPECT_FALSE(game::is_chasing(unit.tactic)) << game::debug_text(unit.tactic);
    if (std::holds_alternative<game::tactic::Leave>(unit.tactic)) {
      EXPECT_FALSE(bubble.marks.contains(unit.car));
    }
  }
}

}  // namespace
}  // namespace brenvik::multisim
