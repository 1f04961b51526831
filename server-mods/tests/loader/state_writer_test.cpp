// The writer of the state files: off the caller's thread, in the order asked, failures reported
// so that the mod is saved again, and nothing queued lost when it ends.
#include <gtest/gtest.h>

#include <algorithm>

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

TEST(StateWriter, ANewerWriteOfAFileTakesThePlaceOfTheOneWaiting) {
  testkit::TempDir dir;
  const std::string large(64 * 1024, 'x');  // each write takes a while, so that saves pile up
  StateWriter writer;
  std::size_t most_queued = 0;
  for (int i = 0; i < 200; ++i) {
    writer.write(dir / "a.json", "a", {{"v", std::to_string(i)}, {"pad", large}});
    writer.write(dir / "b.json", "b", {{"v", std::to_string(i)}, {"pad", large}});
    most_queued = std::max(most_queued, writer.queued());
  }
  EXPECT_LE(most_queued, 2u);
  writer.wait();
  EXPECT_EQ(writer.queued(), 0u);
  for (const char* file : {"a.json", "b.json"})
    EXPECT_NE(core::read_text_file(dir / file).value().find("\"v\": \"199\""), std::string::npos) << file;
}

}  // namespace
}  // namespace brenvik::server_mods
