// Nanoseconds per driving step on the generated 40 x 40 city for 50, 200 and 800 cars, of which
// 0, 4 or 16 are physical, with the vehicle steps one after another and on the frame pool, split
// by the heaviest phases; and the rider phase's microseconds for 24 and 72 riders among 200 cars.
// Prints one line per figure.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "traffic/test_car_model.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::game;
using namespace brenvik::game::traffic;
using Clock = std::chrono::steady_clock;

// One printed row's load. The bodies must not outnumber the cars, because make_traffic turns every
// (cars / bodies)-th car physical and a step of 0 would name car 0 again and again.
struct Setup {
  std::size_t cars = 0, bodies = 0, riders = 0;
};

// What one measurement drives, kept together so that the same scratch serves every step. The input
// only points at the floor, which has to outlive this.
struct Traffic {
  std::unique_ptr<TrafficState> state;
  TrafficStepInput input;
  DriveScratch scratch;
};

// Fills a new state from a fixed seed, so two calls with the same setup start from the same cars.
Traffic make_traffic(const std::shared_ptr<RoadGraph>& graph, const FrameCollision& floor, const Setup& setup) {
  Traffic t;
  t.state = std::make_unique<TrafficState>(new_traffic_state({}, graph, std::nullopt, 600, 24301));
  TrafficState& s = *t.state;
  add_traffic_model(s, traffic::test::test_car_model(2.5f, 11, 45));
  t.input.world = &floor;
  std::vector<SegmentId> lanes;
  for (SegmentId id = 0; id < graph->segments.size(); ++id)
    if (std::holds_alternative<Lane>(graph->segments[id].kind) && graph->segments[id].length > 60) lanes.push_back(id);
  // Spread the cars over the lanes, one lane in seven, a few per lane 20 m apart.
  for (std::size_t k = 0; k < setup.cars; ++k) {
    // The remainder picks the lane and the quotient counts the trips round the list, which moves
    // later cars 20 m further on. With 1000 lanes, car 150 gives 1050: lane entry 50, second trip,
    // so it starts at 28 m and not on top of an earlier car at 8 m.
    const SegmentId lane = lanes[(k * 7) % lanes.size()];
    TrafficCar car = new_traffic_car(s, next_id(s), 0, 0, mode_ambient, order::None{}, {lane},
                                     8 + 20 * static_cast<float>((k * 7) / lanes.size() % 4));
    car.v = 8;
    move_car_on_lane(car, *graph, car_axles(s.models[0]), 0, 0, 1.0f, false);
    extend_route(s, car);
    s.cars.push_back(std::move(car));
  }
  // Runs after all cars are in the list, since it names them by index. 200 cars with 16 bodies
  // give a step of 12: cars 0, 12, up to 180. With no bodies the loop is never entered, so the
  // division by 0 is not reached.
  for (std::size_t k = 0; k < setup.bodies; ++k) make_car_physical(s, k * (setup.cars / setup.bodies));
  if (setup.riders > 0) {
    RiderSettings rs;
    rs.half_length = 0.9f, rs.wheel_radius = 0.34f, rs.wheelbase = 1.05f, rs.gear_ratio = 2.5f;
    s.rider_settings = rs;
    // Ids count from 1. The stride of 11 from entry 3 spreads the riders over the same long lanes
    // as the cars: entries 3, 14, 25 and so on.
    for (std::size_t r = 0; r < setup.riders; ++r) {
      TrafficRider rider;
      rider.id = static_cast<std::uint32_t>(r + 1);
      rider.path = {lanes[(r * 11 + 3) % lanes.size()]};
      rider.s = 5;
      rider.desired_speed = 5;
      rider.direction = {0, 0, 1};
      s.riders.push_back(rider);
    }
  }
  return t;
}

// These steps run untimed, so that the first steps after the cars are placed stay out of the
// figures.
constexpr int warm_steps = 60;
constexpr int timed_steps = 240;

// Builds its own traffic, so the serial row and the parallel row of a setup do not inherit each
// other's state.
void measure(const std::shared_ptr<RoadGraph>& graph, const FrameCollision& floor, const Setup& setup,
             CarExecutor& executor, const char* how) {
  Traffic t = make_traffic(graph, floor, setup);
  for (int i = 0; i < warm_steps; ++i) drive_cars(*t.state, t.input, t.scratch, executor);
  DrivePhaseTimes phases;
  const auto start = Clock::now();
  // The phase times are handed in only here, which keeps the warm-up out of them. They add up over
  // all timed steps and are divided by the step count when printed.
  for (int i = 0; i < timed_steps; ++i) drive_cars(*t.state, t.input, t.scratch, executor, &phases);
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  // Seconds over the whole run to nanoseconds per step: 0.012 s over 240 steps is 50,000 ns.
  const auto ns = [](double seconds) { return seconds * 1e9 / timed_steps; };
  // A rider row shows the rider phase and the whole step only, so it returns before the line with
  // the car phases.
  if (setup.riders > 0) {
    std::printf("riders %3zu among %3zu cars: rider phase %8.1f us a step (step %9.0f ns)\n", setup.riders, setup.cars,
                phases.riders * 1e6 / timed_steps, ns(total));
    return;
  }
  std::printf("%3zu cars %2zu physical %-8s %10.0f ns a step  plan %8.0f  speed %9.0f  motion %9.0f  contacts %8.0f"
              "  lanes %7.0f\n",
              setup.cars, setup.bodies, how, ns(total), ns(phases.plan), ns(phases.speed), ns(phases.motion),
              ns(phases.contacts), ns(phases.lanes));
}

}  // namespace

int main(int argc, char** argv) {
  // Takes no options: any argument prints the usage and ends the run, with exit code 0 for --help
  // and 1 for anything else.
  if (argc > 1) {
    std::printf("usage: %s\nTimes the traffic's driving step on the generated city and prints the figures.\n", argv[0]);
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  const auto graph = std::make_shared<RoadGraph>(build_road_graph(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_streets()))));
  const testkit::sim::FakeFrameCollision floor = testkit::sim::flat_floor();
  SerialExecutor serial;
  PoolExecutor pool(core::frame_thread_pool());
  std::printf("generated city: %zu segments; frame pool of %u threads\n", graph->segments.size(),
              core::frame_thread_pool().thread_count());
  for (std::size_t cars : {50, 200, 800})
    for (std::size_t bodies : {0, 4, 16}) {
      measure(graph, floor, {cars, bodies, 0}, serial, "serial");
      // The pool only shares out the vehicle steps of physical cars, so a parallel row without
      // bodies would have nothing to show.
      if (bodies > 0) measure(graph, floor, {cars, bodies, 0}, pool, "parallel");
    }
  for (std::size_t riders : {24, 72}) measure(graph, floor, {200, 0, riders}, serial, "serial");
  return 0;
}
