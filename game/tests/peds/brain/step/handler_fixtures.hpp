#pragma once
// A scene for the activity handlers: a floor (or another fake world), a pedestrian state on a
// footway graph, its step input with a car list, and real pedestrians placed on lanes or at points.

#include <memory>
#include <vector>

#include "brenvik/game/peds/brain/step/brain.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"
#include "peds/mod/peds_fixtures.hpp"

namespace brenvik::game::handler_fixtures {

using namespace peds_fixtures;

struct Scene {
  testkit::sim::FakeFrameCollision world;
  PedsState state;
  std::vector<NearCar> cars;
  PedStepInput input;

  explicit Scene(std::shared_ptr<const FootwayGraph> graph, PedsConfig config = {},
                 testkit::sim::FakeFrameCollision fake = floor_over(-500, 500))
      : world(std::move(fake)), state(state_on(std::move(graph), config)), input(input_at(world, {0, 0, 0})) {
    state.peds.reserve(64);  // references to the pedestrians of a test stay valid
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  Ped& ped(std::size_t i = 0) { return state.peds[i]; }
  // A real pedestrian on a lane.
  Ped& walker(std::uint32_t lane, float s, float dir = 1, float lat = 0) {
    Ped& p = add_ped(state, {0, 0, 0});
    place_on_lane(p, footways_of(state), lane, s, dir, lat);
    p.real = 1;
    return p;
  }
  // A real pedestrian off the footways.
  Ped& at(Vec3 position, float heading = 0) {
    Ped& p = add_ped(state, position, heading);
    p.real = 1;
    p.ground = position.y;
    return p;
  }
  void step(std::size_t i = 0, float dt = 1.0f / 30) {
    input.cars = cars;
    peds_build_grid(state);
    ped_brain_step(state, i, dt, input);
  }
  // Steps every pedestrian for `seconds` in steps of dt.
  void run(float seconds, float dt = 1.0f / 30) {
    input.cars = cars;
    for (float t = 0; t < seconds; t += dt) {
      peds_build_grid(state);
      for (std::size_t i = 0; i < state.peds.size(); ++i) ped_brain_step(state, i, dt, input);
    }
  }
  template <class E>
  std::vector<E> events() const {
    std::vector<E> out;
    for (const auto& e : state.events)
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }
};

inline NearCar car_at(Vec3 position, Vec3 velocity, Vec3 forward, bool dynamic = true) {
  NearCar c;
  c.position = position;
  c.velocity = velocity;
  c.forward = forward;
  c.half_length = 2.0f;
  c.half_width = 1.0f;
  c.dynamic = dynamic ? 1 : 0;
  return c;
}

template <class A>
bool is(const Ped& p) {
  return std::holds_alternative<A>(p.state);
}

// A pedestrian id whose fixed choice h = id x 1664525 + 1017233273 meets a test.
template <class F>
std::uint32_t id_where(F&& test) {
  for (std::uint32_t id = 1;; ++id)
    if (test(id, id * 1664525u + 1017233273u)) return id;
}

}  // namespace brenvik::game::handler_fixtures
