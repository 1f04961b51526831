// Microseconds per step of one fleeing car on a straight road: free, blocked by a parked car
// ahead, and stuck against a wall so that it plans a turn manoeuvre in every step; then the
// driving step of 400 cars on the generated city with and without one stuck fleeing car, per
// step and per tick of four steps. Prints one line per figure; the figures are the thread's
// processor time.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "brenvik/game/traffic/brenvik/route_input.hpp"
#include "brenvik/game/traffic/brenviks/flee_step.hpp"
#include "brenvik/game/traffic/drive/extend_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/mission_cars/set_car_route.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "traffic/test_car_model.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::game;
using namespace brenvik::game::traffic;

// Processor time of this thread alone, so time spent waiting or preempted is not counted. Only the
// difference between two calls is used.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr float dt = 1.0f / 120.0f;

enum class Case { free, blocked, stuck };

// Builds one car on a straight line of 17 points 25 m apart, calls flee_car_step repeatedly, and
// divides the elapsed processor time by the step count. Steps must be above zero.
double flee_step_us(Case which, int steps) {
  std::vector<Vec3> points;
  for (int i = 0; i <= 16; ++i) points.push_back({0, 0, 25.0f * i});
  const VehicleParams params = game::test::test_car_params();
  const float speed = which == Case::stuck ? 0.0f : 12.0f;
  VehicleState body = new_vehicle_state(params, {0, params.cog_height, 50}, {}, {0, 0, speed});
  body.velocity = {0, 0, speed};
  RoutePlan plan;
  plan.mode = 1;
  plan.sprint_distance = 1000;
  std::vector<NearCar> near;
  if (which == Case::blocked) near.push_back({{0, 0, 75}, {}, {0, 0, 1}, 0.9f, 2.2f});
  // A wall of 21 obstacles, 0.5 m apart from x = -5 to 5, at z = 53.2. That is 3.2 m ahead of the
  // car, which stands at z = 50.
  if (which == Case::stuck)
    for (float x = -5; x <= 5; x += 0.5f) plan.ahead_obstacles.push_back({x, 0, 53.2f, 0.3f, 0});
  const RoutePlan start = plan;
  // Index 2 is the point at z = 2 * 25 = 50, where the body is placed; the two must be changed
  // together.
  const RoutePosition at{2, 0};
  const double t0 = thread_seconds();
  for (int i = 0; i < steps; ++i) {
    if (which == Case::stuck) {
      // Stuck past the threshold with no manoeuvre: every step plans a turn.
      plan.manoeuvre = manoeuvre::None{};
      plan.stuck_time = 1.0f;
    } else if (i % 240 == 0) {
      // Puts the plan back to its starting state every 240 steps, which is 2 s at this dt, so a
      // long run keeps measuring the same situation. A run of 2400 steps restarts ten times.
      plan = start;
    }
    // The distance argument grows with speed but has a floor: 12 m/s gives 0.8 * 12 + 4 = 13.6,
    // while the stuck car at 0 would give 4 and gets 5.
    flee_car_step(plan, points, at, body, 0.9f, 2.2f, std::max(0.8f * speed + 4, 5.0f), FleeChase{}, near, dt);
  }
  return (thread_seconds() - t0) * 1e6 / steps;
}

double city_step_us(const std::shared_ptr<RoadGraph>& graph, const FrameCollision& floor, bool with_fleeing) {
  auto s = std::make_unique<TrafficState>(new_traffic_state({}, graph, std::nullopt, 600, 24301));
  add_traffic_model(*s, traffic::test::test_car_model(2.5f, 11, 45));
  s->focus.clear();
  TrafficStepInput input;
  input.world = &floor;
  DriveScratch scratch;
  SerialExecutor serial;
  std::vector<SegmentId> lanes;
  for (SegmentId id = 0; id < graph->segments.size(); ++id)
    if (std::holds_alternative<Lane>(graph->segments[id].kind) && graph->segments[id].length > 60) lanes.push_back(id);
  for (std::size_t k = 0; k < 400; ++k) {
    // Steps through the lanes seven at a time, and each pass over the list moves the start 20 m
    // further along. With 1000 lanes, k = 143 gives 1001, so lane index 1 at 28 m instead of 8 m.
    // The list must not be empty.
    const SegmentId lane = lanes[(k * 7) % lanes.size()];
    TrafficCar car = new_traffic_car(*s, next_id(*s), 0, 0, mode_ambient, order::None{}, {lane},
                                     8 + 20 * static_cast<float>((k * 7) / lanes.size() % 4));
    car.v = 8;
    move_car_on_lane(car, *graph, car_axles(s->models[0]), 0, 0, 1.0f, false);
    extend_route(*s, car);
    s->cars.push_back(std::move(car));
  }
  std::size_t fleeing = 0;
  if (with_fleeing) {
    // Held as an index, so the last car must keep its place in s->cars for the whole run.
    fleeing = s->cars.size() - 1;
    const Vec3 o = car_origin(s->cars[fleeing]);
    const Vec3 f = car_pose_by_id(*s, s->cars[fleeing].id)->forward;
    RoutePath path;
    // Ten points along the car's heading, from 12.5 m behind it to 212.5 m ahead, scaled by 100
    // for the path.
    for (int k = -1; k <= 8; ++k)
      path.points.push_back({(o.x + f.x * (25.0f * k + 12.5f)) * 100, (o.z + f.z * (25.0f * k + 12.5f)) * 100});
    set_car_route(*s, s->cars[fleeing].id, route_order_from_path({0, 0, 1}, path));
  }
  // Restores the stuck situation before each timed step, because a step may alter the plan. Its
  // own small cost falls inside the timing. It needs the plan that set_car_route gives the car.
  const auto stuck_again = [&] {
    if (!with_fleeing) return;
    RoutePlan* plan = fleeing_plan(s->cars[fleeing]);
    const Vec3 o = car_origin(s->cars[fleeing]);
    const Vec3 f = car_pose_by_id(*s, s->cars[fleeing].id)->forward;
    plan->ahead_obstacles.clear();
    // The same wall as in flee_step_us, turned to the car's heading: (f.z, -f.x) points sideways.
    // With f = (0, 0, 1) the row lies at o.x + x and o.z + 3.2.
    for (float x = -5; x <= 5; x += 0.5f)
      plan->ahead_obstacles.push_back({o.x + f.z * x + f.x * 3.2f, 0, o.z - f.x * x + f.z * 3.2f, 0.3f, 0});
    plan->manoeuvre = manoeuvre::None{};
    plan->stuck_time = 1.0f;
    plan->sprint_distance = 1000;
  };
  // Untimed steps that let the cars get moving first; the fleeing car is not held stuck here.
  for (int i = 0; i < 60; ++i) drive_cars(*s, input, scratch, serial);
  constexpr int steps = 240;
  const double t0 = thread_seconds();
  for (int i = 0; i < steps; ++i) {
    stuck_again();
    drive_cars(*s, input, scratch, serial);
  }
  return (thread_seconds() - t0) * 1e6 / steps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf("usage: %s\nTimes one fleeing car's step and the driving step with a stuck fleeing car.\n", argv[0]);
    // Any argument prints the usage, but only --help counts as success.
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  std::printf("fleeing car free      %9.1f us a step\n", flee_step_us(Case::free, 2400));
  std::printf("fleeing car blocked   %9.1f us a step\n", flee_step_us(Case::blocked, 2400));
  std::printf("fleeing car stuck     %9.1f us a step (a turn planned every step)\n", flee_step_us(Case::stuck, 240));
  const auto graph = std::make_shared<RoadGraph>(build_road_graph(
      testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_streets()))));
  const testkit::sim::FakeFrameCollision floor = testkit::sim::flat_floor();
  const double plain = city_step_us(graph, floor, false);
  // Both runs build the same 400 cars on the same graph, so the difference from the plain figure
  // is the cost of the stuck car.
  const double stuck = city_step_us(graph, floor, true);
  // The tick figure is the step figure times four, not a separate measurement.
  std::printf("400 cars              %9.1f us a step, %9.1f us a tick of 4 steps\n", plain, 4 * plain);
  std::printf("400 cars, one stuck   %9.1f us a step, %9.1f us a tick of 4 steps\n", stuck, 4 * stuck);
  return 0;
}
