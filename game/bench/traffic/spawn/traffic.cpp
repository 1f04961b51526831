// The spawn and despawn step on the generated 40 x 40 city for one bubble of eight focus points
// (400 ambient cars wanted): milliseconds per spawn_traffic call, cold (a fresh state filling
// its budget) and warm (a full, warmed-up state whose focus points move on); then microseconds
// per traffic_step tick of 33 ms for the same bubble with 48 riders, on one thread, the spawn
// passes included, with the slowest tick. Prints one line per figure, and a digest of the
// final state, so that a change made for speed can be seen to leave every result as it was.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../bits_digest.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/spawn/spawn_step.hpp"
#include "brenvik/game/traffic/spawn/traffic_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/game/vehicle/car/setup.hpp"
#include "brenvik/testkit/models/car_model.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::game;
using namespace brenvik::game::traffic;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

constexpr int focus_count = 8;

// The digest covers the cars, the riders, the event count and the random stream.
std::uint64_t state_digest(const TrafficState& state) {
  bench::BitsDigest d;
  for (const TrafficCar& car : state.cars) {
    d.add(car.id.value), d.add(car.s), d.add(car.v), d.add(car.lateral);
    d.add(car_position(car));
    for (const SegmentId id : car.route) d.add(id);
  }
  for (const TrafficRider& r : state.riders) {
    d.add(r.id), d.add(r.s), d.add(r.v), d.add(r.offset), d.add(r.position);
    for (const SegmentId id : r.path) d.add(id);
  }
  d.add(state.events.size());
  auto rng = state.rng;
  d.add(rng.next());
  return d.value();
}

// The constants of the testkit's made-up saloon with a plausible table row.
VehicleParams saloon_params() {
  assets::CarRow row;
  row.name = "Bench Saloon";
  row.file = "Saloon01";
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
  row.group = "Saloon";
  const auto shape = vehicle_from_model(testkit::make_test_car().model);
  return vehicle_drivetrain(row, shape ? *shape : VehicleShape{});
}

TrafficState bubble(std::shared_ptr<const RoadGraph> graph) {
  static const VehicleParams params = saloon_params();
  TrafficState s = new_traffic_state({}, std::move(graph), std::nullopt, 600, 24301);
  for (const char* name : {"saloon", "hatch", "estate", "van", "coupe", "cab"}) {
    TrafficModel m;
    m.name = name;
    m.params = params;
    m.group = "saloon";
    m.quota = 80;
    m.paint_count = 6;
    m.paint_stride = 1;
    m.cruise_speed = 12;
    m.top_speed = 50;
    add_traffic_model(s, m);
    s.extra_model_names.push_back(name);
  }
  return s;
}

// Eight viewers around the middle of the 4 km city, each looking along its street.
struct Viewers {
  std::vector<FocusPoint> others;
  TrafficStepInput input;
  void place(float t) {
    others.clear();
    for (int i = 0; i < focus_count; ++i) {
      const float x = 1000.0f + 300.0f * static_cast<float>(i % 4) + t;
      const float z = 1500.0f + 600.0f * static_cast<float>(i / 4);
      const FocusPoint f{1, {x, 1.7f, z}, {1, 0, 0}, static_cast<std::uint32_t>(i), {x, 0, z}};
      if (i == 0) {
        input.focus_position = f.position;
        input.focus_view = 1;
        input.focus_eye = f.eye;
        input.focus_look = f.look;
      } else {
        others.push_back(f);
      }
    }
    input.focus_others = others;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int ticks = 300;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: %s [--ticks N]\n"
                  "Prints milliseconds per spawn_traffic call and microseconds per traffic_step tick on the\n"
                  "generated city, then a digest of the final traffic state.\n",
                  argv[0]);
      return 0;
    }
    if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      ticks = std::atoi(argv[++i]);
      if (ticks < 1) {
        std::fprintf(stderr, "%s: error: --ticks wants a positive count\n", argv[0]);
        return 1;
      }
      continue;
    }
    std::fprintf(stderr, "%s: error: unknown argument %s (try --help)\n", argv[0], argv[i]);
    return 1;
  }
  const auto network = testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_streets()));
  const auto graph = std::make_shared<RoadGraph>(build_road_graph(network));
  Viewers viewers;
  viewers.place(0);

  constexpr int cold_rounds = 10;
  double cold_ms = 0;
  std::size_t cold_cars = 0;
  for (int r = 0; r < cold_rounds; ++r) {
    TrafficState s = bubble(graph);
    const auto start = Clock::now();
    spawn_traffic(s, viewers.input);
    cold_ms += ms_since(start);
    cold_cars = s.cars.size();
  }
  std::printf("spawn_traffic cold: %.3f ms per call (%zu cars placed of %d wanted)\n", cold_ms / cold_rounds, cold_cars,
              focus_count * 50);

  TrafficState s = bubble(graph);
  for (int i = 0; i < 20; ++i) spawn_traffic(s, viewers.input);
  s.warm = 1;
  constexpr int warm_rounds = 300;
  double warm_ms = 0, slowest = 0;
  for (int r = 0; r < warm_rounds; ++r) {
    viewers.place(2.0f * static_cast<float>(r));  // 8 m/s at one pass each 0.25 s
    const auto start = Clock::now();
    spawn_traffic(s, viewers.input);
    const double ms = ms_since(start);
    warm_ms += ms;
    slowest = std::max(slowest, ms);
  }
  std::printf("spawn_traffic warm: %.3f ms per call, slowest %.3f ms (%zu cars)\n", warm_ms / warm_rounds, slowest,
              s.cars.size());

  // The whole tick: a bubble of 400 cars and 48 riders, one thread, 33 ms of time a tick.
  TrafficState t = bubble(graph);
  RiderSettings riders;
  riders.model = "bicycle";
  riders.count = 6;
  riders.speed_low = 12;
  riders.speed_high = 22;
  t.rider_settings = riders;
  const testkit::sim::FakeFrameCollision floor({
      {{-100, 0, -100}, {4200, 0, -100}, {4200, 0, 4200}},
      {{-100, 0, -100}, {4200, 0, 4200}, {-100, 0, 4200}},
  });
  SerialExecutor serial;
  DriveScratch scratch;
  constexpr float tick = 1.0f / 30;
  float walked = 0;
  for (int i = 0; i < 150; ++i) {  // fill and warm up: five seconds
    viewers.place(walked += 1.5f * tick);
    viewers.input.world = &floor;
    traffic_step(t, tick, viewers.input, scratch, serial);
  }
  double tick_us = 0, slowest_us = 0;
  const double drive_before = t.drive_seconds;
  for (int i = 0; i < ticks; ++i) {
    viewers.place(walked += 1.5f * tick);
    viewers.input.world = &floor;
    const auto start = Clock::now();
    traffic_step(t, tick, viewers.input, scratch, serial);
    const double us = ms_since(start) * 1000;
    tick_us += us;
    slowest_us = std::max(slowest_us, us);
  }
  std::printf("traffic_step: %.1f us per 33 ms tick on one thread, slowest %.1f us (%zu cars, %llu physical, %zu riders; "
              "goal 4000 us)\n",
              tick_us / ticks, slowest_us, t.cars.size(), static_cast<unsigned long long>(t.body_count), t.riders.size());
  std::printf("traffic_step: of which %.1f us per tick in the driving steps\n",
              (t.drive_seconds - drive_before) * 1e6 / ticks);
  std::printf("final state digest %016llx\n", static_cast<unsigned long long>(state_digest(t)));
  return 0;
}
