// Microseconds per vehicle_step at dt = 1/120 s on the sample city: one car alone, and 500 cars
// stepped side by side on the frame pool, with the thread scaling over pools of 1, 2, 4 and the
// frame pool's own thread count; and what making a parked car at its rest on its springs costs
// against the 30 steps a parked car stands before it sleeps.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/game/vehicle/sim/rest_pose.hpp"
#include "brenvik/game/vehicle/sim/vehicle_step.hpp"
#include "brenvik/testkit/models/car_model.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
constexpr float dt = 1.0f / 120;

game::VehicleParams saloon() {
  assets::CarRow row;
  row.file = "saloon01";
  row.hp = 120;
  row.max_rev = 6000;
  row.speed = 180;
  row.traction = 'R';
  row.weight = 1300;
  row.cog = 1;
  row.brake = 1.6f;
  row.suspension = 40;
  row.damper = 6;
  row.w_width = 280;
  row.turning = 1;
  const auto shape = game::vehicle_from_model(testkit::make_test_car().model);
  return game::vehicle_drivetrain(row, shape.value());
}

struct Car {
  game::VehicleState state;
  game::DriveInput input;
};

// Cars on a grid over the city centre, standing on the ground where there is one, each with
// its own throttle and steering so that they spread over the streets and hit what is there.
std::vector<Car> place_cars(const game::FrameCollision& frame, const game::VehicleParams& p, int count) {
  std::vector<Car> cars;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(count))));
  for (int i = 0; i < count; ++i) {
    const float x = -90 + 180.0f * static_cast<float>(i % side) / static_cast<float>(side);
    const float z = -90 + 180.0f * static_cast<float>(i / side) / static_cast<float>(side);
    const float ground = frame.frame_ground_height({x, 60, z}, 0).value_or(0);
    const float yaw = 0.7f * static_cast<float>(i);
    const game::Quat q{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
    const game::Vec3 com = game::Vec3{x, ground + 0.05f, z} + game::rotate(q, {p.centre_x, p.cog_height, p.cog_z});
    Car car{game::new_vehicle_state(p, com, q, game::rotate(q, {0, 0, 5})), {}};
    car.input.throttle = 0.3f + 0.1f * static_cast<float>(i % 5);
    car.input.steer = -0.5f + 0.25f * static_cast<float>(i % 5);
    car.input.smooth_steering = 1;
    cars.push_back(std::move(car));
  }
  return cars;
}

double microseconds_per_step(std::vector<Car>& cars, const game::FrameCollision& frame, core::WorkerPool* pool,
                             int steps) {
  const auto start = Clock::now();
  for (int s = 0; s < steps; ++s) {
    if (pool)
      pool->for_each(cars.size(), [&](std::size_t i) { game::vehicle_step(cars[i].state, frame, cars[i].input, dt); });
    else
      for (Car& car : cars) game::vehicle_step(car.state, frame, car.input, dt);
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return us / (static_cast<double>(steps) * static_cast<double>(cars.size()));
}

// The cars of `place_cars` standing still on the ground where they were made, as the traffic
// makes a parked car: microseconds per car for settle_on_springs and for the 30 steps with the
// handbrake on that a parked car stands before it sleeps. The goals: the rest costs no more, and at
// least 95 % of the cars find it.
void parked_rest(const game::FrameCollision& frame, const game::VehicleParams& p) {
  std::vector<Car> cars = place_cars(frame, p, 500);
  for (Car& car : cars) car.state.velocity = {};
  std::vector<Car> settled = cars, stepped = cars;
  auto start = Clock::now();
  std::size_t found = 0;
  for (Car& car : settled) found += game::settle_on_springs(car.state, frame) ? 1 : 0;
  const double rest = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 500;
  game::DriveInput parked;
  parked.handbrake = 1;
  start = Clock::now();
  for (Car& car : stepped)
    for (int i = 0; i < 30; ++i) game::vehicle_step(car.state, frame, parked, dt);
  const double steps = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 500;
  // A failed search is cheap, so the cost goal holds only where nearly every car found its rest.
  const double share = 100.0 * static_cast<double>(found) / static_cast<double>(cars.size());
  std::printf("500 parked cars made at rest: %zu found their rest (%.1f %%, goal: at least 95 %%), %.2f us a car "
              "against %.2f us for the 30 steps before a parked car sleeps (goal: no more): %s\n",
              found, share, rest, steps, rest <= steps && share >= 95 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  int steps = 240;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-game-vehicle-sim-step [STEPS]\n"
                  "Prints microseconds per vehicle_step (dt 1/120 s) on the sample city for one car and\n"
                  "for 500 cars stepped side by side on worker pools of 1, 2, 4 threads and on the frame\n"
                  "pool, and the cost of making 500 parked cars at rest on their springs. STEPS (default\n"
                  "240) steps are timed per run.\n");
      return 0;
    }
    steps = std::atoi(argv[i]);
    if (steps <= 0) {
      std::fprintf(stderr, "bench-game-vehicle-sim-step: error: steps must be a positive number\n");
      return 1;
    }
  }
  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written)
    core::exit_with("bench-game-vehicle-sim-step", written.error());
  auto city = testkit::sim::SampleCity::open(iso);
  if (!city) core::exit_with("bench-game-vehicle-sim-step", city.error());
  const game::FrameCollision& frame = (*city)->frame();
  const game::VehicleParams params = saloon();

  std::vector<Car> one = place_cars(frame, params, 1);
  microseconds_per_step(one, frame, nullptr, 120);  // warm up
  const double single = microseconds_per_step(one, frame, nullptr, steps * 10);
  std::printf("sample city: %zu loaded groups, %u processors\n", (*city)->loaded_groups(),
              std::thread::hardware_concurrency());
  std::printf("1 car: %.2f us per vehicle_step\n", single);

  parked_rest(frame, params);

  std::vector<Car> base = place_cars(frame, params, 500);
  std::vector<Car> warm = base;
  microseconds_per_step(warm, frame, nullptr, 10);
  std::vector<Car> serial = base;
  const double alone = microseconds_per_step(serial, frame, nullptr, steps);
  std::printf("500 cars, one thread without a pool: %.2f us per car step, %.2f ms per tick of 1/120 s\n", alone,
              alone * 500 / 1000);
  core::WorkerPool& frame_pool = core::frame_thread_pool();
  for (unsigned threads : {1u, 2u, 4u, 0u}) {
    std::vector<Car> cars = base;
    double per = 0;
    unsigned n = threads;
    if (threads == 0) {
      n = frame_pool.thread_count();
      per = microseconds_per_step(cars, frame, &frame_pool, steps);
    } else {
      core::WorkerPool pool("bench", threads);
      per = microseconds_per_step(cars, frame, &pool, steps);
    }
    std::printf("500 cars on %s of %u threads: %.2f us per car step (wall), %.2f ms per tick, x%.2f of one thread\n",
                threads == 0 ? "the frame pool" : "a pool", n, per, per * 500 / 1000, alone / per);
  }
  return 0;
}
