// Speed of the car conversion: one synthetic car from its pack files to its model.glb, and the
// jobs of a three-car pack run on a pool of 1 and of 8 threads. Prints its figures.

#include <chrono>
#include <cstdio>
#include <string_view>

#include "brenvik/core/log.hpp"
#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/gta5/glb/glb_writer.hpp"
#include "brenvik/gta5/pack/car_job.hpp"
#include "brenvik/gta5/wipers/wipers.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/gta5/test_car.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;

using testkit::best_seconds;

}  // namespace

// Writes the synthetic cars once, then times two workloads on them: a single car step by step, and
// the three cars as pool jobs. A failed conversion exits with status 1 before its figure is
// printed.
int main(int argc, char** argv) {
  // The first argument already ends the run, with status 0 for --help and 1 for anything else.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::printf("usage: bench-gta5-convert\nPrints the time to convert one synthetic car and a three-car pack "
                  "with 1 and 8 jobs.\n");
      return 0;
    }
    std::fprintf(stderr, "bench-gta5-convert: unknown argument %s\n", argv[i]);
    return 1;
  }
  core::log::init(core::log::Level::warn);  // the jobs' log lines are not the figures
  testkit::TempDir dir;
  // That makes 6912 triangles for the body alone.
  const testkit::gta5::TestGtaCarSpec spec{.body_grid = 24};  // 6 x 24 x 24 x 2 body triangles
  for (const char* model : {"ingot", "sultan", "adder"}) testkit::gta5::write_test_gta_car(dir / "stream", model, spec);

  gta5::ConvertOptions options;
  options.mirror = true;
  options.length_centre = 0.0f;
  std::uint64_t triangles = 0;
  // The timed part covers reading the car, splitting its wipers and writing the glb, in that
  // order, because each step works on the model left by the one before.
  const double one = best_seconds(5, [&] {
    auto car = gta5::car_job_step(dir / "stream", "ingot", options);
    if (!car) {
      std::fprintf(stderr, "bench-gta5-convert: %s\n", car.error().full().c_str());
      std::exit(1);
    }
    gta5::split_wipers(car->model);
    triangles = car->triangles;
    if (!gta5::write_glb(car->model)) std::exit(1);
  });
  std::printf("%-26s %8.2f ms  (%llu triangles)\n", "one car to model.glb", one * 1e3,
              static_cast<unsigned long long>(triangles));

  const gta5::GtaHandlingData gta;
  const gta5::HandlingTable own;
  std::vector<gta5::CarJob> jobs;
  for (const char* model : {"ingot", "sultan", "adder"}) {
    gta5::CarJob job{model, {}, options, model};
    jobs.push_back(std::move(job));
  }
  for (const unsigned threads : {1u, 8u}) {
    // The pool is built outside the timed lambda, so starting its threads is not counted. With
    // three jobs, at most three of the 8 threads have one to run.
    core::WorkerPool pool("carpack", threads);
    const double pack = best_seconds(3, [&] {
      gta5::BuildLog log;
      // Atomic because jobs on different threads share it. It and the log are new for each pass,
      // and the jobs hold references to both, so for_each must have finished before the lambda
      // returns.
      std::atomic<std::uint64_t> failures{0};
      pool.for_each(jobs.size(), [&](std::size_t i) { gta5::car_job_with_log(jobs[i], dir / "stream", dir / "build", log, failures); });
      if (failures.load() != 0) std::exit(1);
    });
    std::printf("%-26s %8.2f ms  (%u threads)\n", "three-car pack jobs", pack * 1e3, threads);
  }
  return 0;
}
