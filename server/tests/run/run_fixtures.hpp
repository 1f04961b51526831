#pragma once
// The server run's test fixtures: the sample disc, an environment of the test's own (home, data,
// cache and settings folders), the arguments every start takes, and a scripted loop clock.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "brenvik/server/run/loop_clock.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/scoped_env.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::server::test {

// The sample disc of make-sample-disc, written once per test process.
inline const std::filesystem::path& sample_iso() {
  static testkit::TempDir dir;
  static const std::filesystem::path image = [] {
    const std::filesystem::path path = dir / "sample.iso";
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, path);
    EXPECT_TRUE(written) << written.error().full();
    return path;
  }();
  return image;
}

// Home, data, cache and settings folders under one temporary folder; no disc or mods from the
// environment.
struct RunEnv {
  testkit::TempDir root;
  testkit::ScopedEnv env;

  RunEnv() {
    for (const char* name : {"home", "data", "cache", "config", "game-mods"}) std::filesystem::create_directories(root / name);
    env.set("HOME", (root / "home").string())
        .set("XDG_DATA_HOME", (root / "data").string())
        .set("XDG_CACHE_HOME", (root / "cache").string())
        .set("BRENVIK_CONFIG_DIR", (root / "config").string())
        .unset("BRENVIK_ISO")
        .unset("BRENVIK_MODS")
        .unset("BRENVIK_CACHE");
  }

  std::filesystem::path key() const { return root / "server.key"; }

  // The key, the cache and the game mods in the test's folder, and no game mods active.
  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> all{"--key", key().string(), "--cache", (root / "cache").string(),
                                 "--game-mods", (root / "game-mods").string(), "--vanilla"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // The same on the sample disc, bound to a port the system chooses.
  std::vector<std::string> disc_args(std::vector<std::string> more) const {
    std::vector<std::string> all{"--iso", sample_iso().string(), "--bind", "127.0.0.1:0"};
    all.insert(all.end(), more.begin(), more.end());
    return args(all);
  }
};

// Scripted readings, taken in order (the last one repeats once they run out), and the recorded
// sleeps.
class FakeLoopClock final : public LoopClock {
 public:
  explicit FakeLoopClock(std::vector<LoopInstant> readings) : readings_(readings.begin(), readings.end()) {}

  LoopInstant now() override {
    if (readings_.size() > 1) {
      const LoopInstant reading = readings_.front();
      readings_.pop_front();
      return reading;
    }
    return readings_.empty() ? LoopInstant{} : readings_.front();
  }
  void sleep_until(LoopInstant deadline) override { sleeps.push_back(deadline); }

  std::vector<LoopInstant> sleeps;

 private:
  std::deque<LoopInstant> readings_;
};

inline LoopInstant at_ns(std::int64_t nanoseconds) { return LoopInstant{} + std::chrono::nanoseconds(nanoseconds); }

// The texts of the captured lines of the server run's own target.
inline std::vector<std::string> run_lines(const std::vector<core::log::Record>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) {
    if (record.target == "brenvik_server") texts.push_back(record.text);
  }
  return texts;
}

}  // namespace brenvik::server::test
