/*
 * Gives vehicle tests one read-only sample disc per suite and a fresh working folder and log
 * capture per test. A test opens the disc, reads its car table if needed, fills vehicle folders
 * below `dir`, and then checks the built files and the captured log. The disc folder is shared by
 * the whole suite, so changes belong in `dir`.
 */
#pragma once
// The vehicle builder's tests: the sample disc written once per test suite by make-sample-disc
// (extracted, so each test can open its own copy), and small mods whose vehicle folders hold a
// glTF car from the testkit and a vehicle.ron.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods::vehicles_test {

namespace log = core::log;

class SampleDiscTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new testkit::TempDir;
    const std::string command = std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (*sample_ / "sample.iso").string() +
                                " --extracted " + (*sample_ / "disc").string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // `std::system` returns a wait status, so the exit code means something only after a normal
    // exit. The tool's output is discarded, which is why a failure prints the command.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }

  // gtest constructs the fixture anew for each test, so a filter changed by one test does not
  // carry over to the next.
  SampleDiscTest() { log::set_filter(log::parse_filter("info", log::Level::info)); }

  static assets::Disc open_sample() {
    auto disc = assets::open_disc(*sample_ / "disc");
    EXPECT_TRUE(disc) << disc.error().full();
    return std::move(*disc);
  }
  static assets::CarTable car_rows(const assets::Disc& disc) {
    auto bytes = assets::read_disc_file(disc, "cars/cars.csv");
    EXPECT_TRUE(bytes) << bytes.error().full();
    auto table = assets::parse_cars_csv(*bytes);
    EXPECT_TRUE(table) << table.error().full();
    return std::move(*table);
  }

  // A vehicle folder `vehicles/<name>` below `root` with a glTF car and, unless empty, a vehicle.ron.
  std::filesystem::path car(const std::filesystem::path& vehicles, std::string_view name, std::string_view vehicle_ron = {},
                            const testkit::GltfVehicleOptions& options = {}) {
    const std::filesystem::path folder = vehicles / name;
    std::filesystem::create_directories(folder);
    const testkit::Bytes glb = testkit::gltf_test_vehicle(options).glb();
    write(folder / "model.glb", std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
    if (!vehicle_ron.empty()) write(folder / "vehicle.ron", vehicle_ron);
    return folder;
  }
  // Returns void because ASSERT_NE requires it. A failed assertion leaves only this helper; the
  // calling test goes on.
  static void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // A file that cannot be opened reads as empty text, so a test that cares about the difference
  // must check existence itself.
  static std::string read(const std::filesystem::path& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

  testkit::TempDir dir;
  log::CaptureSink capture;

 private:
  // `inline` allows the definition in a header that several test files include. Suites run one
  // after another, so derived fixtures can share the pointer.
  static inline testkit::TempDir* sample_ = nullptr;
};

}  // namespace brenvik::mods::vehicles_test
