// The vehicle build of one mod with 8 cars (a paint texture of 512 x 256 and three paints each, so
// every car quantises, writes replacement images and its model): the time from cold, and the time
// of the second run, which finds its stamp current and builds nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/mods/vehicles/build_mod.hpp"
#include "brenvik/mods/vehicles/vehicle_mods.hpp"
#include "brenvik/testkit/models/car_model.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/cars.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

constexpr int kCars = 8;

// Copies byte for byte, zero bytes included, because the string is built from the iterator range
// and not from a C string.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The steady clock never steps back, so a change of the system time cannot distort a result; the
// double keeps fractions of a millisecond.
double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("usage: %s\nBuilds a mod of %d glTF cars twice and prints both times.\n", argv[0], kCars);
    return 0;
  }
  core::log::set_filter(core::log::parse_filter("error", core::log::Level::error));
  testkit::TempDir dir;
  testkit::patches::write_table_disc(dir / "disc", {{"cars/cars.csv", testkit::world::cars_csv({testkit::world::car_row("Taxi", "taxi")})},
                                                    {"cars/taxi.bnt", text_of(testkit::test_car_file())}});
  auto disc = assets::open_disc(dir / "disc");
  if (!disc) core::exit_with("bench-mods-vehicles-build", disc.error());
  auto table = assets::parse_cars_csv(*assets::read_disc_file(*disc, "cars/cars.csv"));
  if (!table) core::exit_with("bench-mods-vehicles-build", table.error());

  // The model is made once, outside the timed part, and the same bytes go into each car's folder,
  // car0 to car7.
  const auto glb = testkit::gltf_test_vehicle({.paint_width = 512, .paint_height = 256}).glb();
  for (int i = 0; i < kCars; ++i) {
    const std::string folder = "vehicles/car" + std::to_string(i) + "/";
    dir.write(folder + "model.glb", glb);
    dir.write(folder + "vehicle.ron", "(paints: [(1, 0, 0), (0, 1, 0), (0.2, 0.3, 1)], traffic: (weight: 2))");
  }

  // The label only reaches the printout. What makes the first pass cold is that nothing here has
  // written to "build" before it, and the second pass finds what the first left there, so both
  // must share that folder and keep this order.
  for (const char* run : {"cold", "cached"}) {
    const Clock::time_point start = Clock::now();
    auto built = mods::build_vehicle_mods("bench", dir / "vehicles", dir / "build", *disc, *table,
                                             mods::unpatched_car_grid({}, *disc));
    // Taken before the error check and the printing, so neither counts. The car grid argument is
    // evaluated inside the timed span and does count.
    const double ms = milliseconds_since(start);
    if (!built) core::exit_with("bench-mods-vehicles-build", built.error());
    // The count comes from the build's result, not from kCars.
    std::printf("%-7s build of %zu vehicles: %8.2f ms\n", run, built->size(), ms);
  }
  // No time is held against a goal: reaching this line means both builds succeeded, however long
  // they took.
  return 0;
}
