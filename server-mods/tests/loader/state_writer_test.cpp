// The writer of the state files: off the caller's thread, in the order asked, failures reported
// so that the mod is saved again, and nothing queued lost when it ends.
#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/server-mods/loader/state_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::server_mods {
namespace {

TEST(StateWriter, WritesInTheOrderAskedReportsFailuresAndEndsWhatWasQueued) {
  testkit::TempDir dir;
  const auto path = dir / "state.json";
  {
    StateWriter writer;
    for (int i = 0; i < 20; ++i) writer.write(path, "m", {{"v", std::to_string(i)}});
    writer.write(dir / "missing" / "state.json", "lost", {{"v", "1"}});
    writer.wait();
    EXPECT_EQ(core::read_text_file(path), "{\n  \"v\": \"19\"\n}");
    EXPECT_EQ(writer.take_failures(), std::vector<std::string>{"lost"});
    EXPECT_TRUE(writer.take_failures().empty());
    writer.write(path, "m", {{"v", "last"}});
  }  // the writer ends with its queue written
  EXPECT_EQ(core::read_text_file(path), "{\n  \"v\": \"last\"\n}");
}

}  // namespace
}  // namespace brenvik::server_mods
