#pragma once
// Builders for pedestrian states in tests: a population of built-in models, small footway
// graphs, a step input around one focus point, and a floor that covers a whole city.

#include <memory>
#include <string>
#include <vector>

#include "brenvik/game/peds/footway/footway_graph.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/peds/population/ped_models.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/footway_networks.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::peds_fixtures {

inline constexpr std::uint64_t seed = 48879;

inline PedPopulation population_of(const std::vector<std::string>& paths) {
  PedPopulation population;
  for (const auto& p : paths) ped_model_add(population, ped_model_entry(p));
  return population;
}
inline PedPopulation four_models() {
  return population_of({"cast/ped_male_01.bnt", "cast/ped_male_02.bnt", "cast/ped_female_01.bnt", "cast/cop3.bnt"});
}

inline std::shared_ptr<const FootwayGraph> graph_of(const testkit::world::NetSpec& spec) {
  return std::make_shared<const FootwayGraph>(build_footways(testkit::world::read_network(spec)));
}
// One straight footway lane along +x from (0, 0, 0) to (100, 0, 0).
inline std::shared_ptr<const FootwayGraph> one_lane() {
  testkit::world::NetBuilder b;
  const auto n0 = b.node(0, 0), n1 = b.node(100, 0);
  b.footway(n0, n1, 0, 0, 100, 0);
  return graph_of(b.spec());
}
// Two parallel lanes 10 m apart: lane 0 at z = 0 and lane 1 at z = 10, both along +x for 100 m.
inline std::shared_ptr<const FootwayGraph> two_lanes() {
  testkit::world::NetBuilder b;
  const auto a0 = b.node(0, 0), a1 = b.node(100, 0), b0 = b.node(0, 10), b1 = b.node(100, 10);
  b.footway(a0, a1, 0, 0, 100, 0);
  b.footway(b0, b1, 0, 10, 100, 10);
  return graph_of(b.spec());
}
// The 3 x 3 sample city around the origin (100 m blocks) with its footways.
inline std::shared_ptr<const FootwayGraph> sample_city() {
  return graph_of(testkit::world::street_grid(testkit::world::sample_city_streets()));
}

inline PedsState state_on(std::shared_ptr<const FootwayGraph> graph, PedsConfig config = {}) {
  return new_peds_state(config, std::move(graph), four_models(), seed);
}

// A step input with the own focus at `at` and no player.
inline PedStepInput input_at(const FrameCollision& collision, Vec3 at) {
  PedStepInput in;
  in.collision = &collision;
  in.own.position = at;
  in.own.player.presence = 0xFFFFFFFFu;
  return in;
}

// A level floor at y = 0 over the square [lo, hi] in x and z.
inline testkit::sim::FakeFrameCollision floor_over(float lo, float hi) {
  using testkit::sim::FakeKind;
  std::vector<testkit::sim::FakeTriangle> t;
  t.push_back({{lo, 0, lo}, {lo, 0, hi}, {hi, 0, hi}, FakeKind::floor, 0});
  t.push_back({{lo, 0, lo}, {hi, 0, hi}, {hi, 0, lo}, FakeKind::floor, 0});
  return testkit::sim::FakeFrameCollision(std::move(t));
}

// Appends a plain pedestrian of model 0 at a position (virtual, off the footways).
inline Ped& add_ped(PedsState& state, Vec3 at, float heading = 0) {
  state.peds.push_back(new_ped(state, take_ped_id(state), 0, at, heading));
  return state.peds.back();
}

}  // namespace brenvik::game::peds_fixtures
