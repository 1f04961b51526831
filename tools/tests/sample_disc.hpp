#pragma once
// Runs make-sample-disc once per test suite and opens the image it writes, so each suite reads
// the sample disc through the game's own readers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::tools_test {

// Runs make-sample-disc with `arguments`; its exit status, or -1 when it did not exit.
inline int run_make_sample_disc(const std::string& arguments) {
  const std::string command = std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SampleDisc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    ASSERT_EQ(run_make_sample_disc((*dir_ / "sample.iso").string()), 0);
    auto disc = assets::open_disc(*dir_ / "sample.iso");
    ASSERT_TRUE(disc) << disc.error().full();
    disc_ = new assets::Disc(std::move(*disc));
  }
  static void TearDownTestSuite() {
    delete disc_;
    delete dir_;
    disc_ = nullptr;
    dir_ = nullptr;
  }
  // A file of the EE archive; a failed read fails the test and gives no bytes.
  static assets::Bytes file(std::string_view path) {
    auto bytes = assets::read_disc_file(disc_->ee, path);
    EXPECT_TRUE(bytes) << path << ": " << bytes.error().full();
    return bytes ? *bytes : assets::Bytes{};
  }
  static const assets::Disc& disc() { return *disc_; }

 private:
  static inline testkit::TempDir* dir_ = nullptr;
  static inline assets::Disc* disc_ = nullptr;
};

}  // namespace brenvik::tools_test
