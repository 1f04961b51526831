// The pack folder, the order of the GTA V data files and the shared build log.
#include <thread>

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/gta5/pack/pack_folder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::gta5 {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Builds small folder trees in temporary directories and checks which folder and files the pack
// build picks from them, then fills one build log from several threads. The folder tests settle
// where the models lie, and the meta file tests settle the sequence in which data files are
// listed, which is compared exactly. The log test also changes the logging filter, which is not
// part of the log object, so it sets a level at its start and another at its end.
TEST(PackFolder, StreamFolderFirst) {
  TempDir dir;
  dir.write("car.yft", "x");
  EXPECT_EQ(find_pack_stream_dir(dir.path()), dir.path());
  dir.write("stream/car.YFT", "x");
  // The root still holds car.yft, so this shows that the stream folder is preferred, and that the
  // extension matches in any case.
  EXPECT_EQ(find_pack_stream_dir(dir.path()), dir.path() / "stream");
  // Choosing the stream folder itself: its own listing counts, its parent is the pack root.
  EXPECT_EQ(find_pack_stream_dir(dir.path() / "stream"), dir.path() / "stream");
  EXPECT_EQ(pack_root(dir.path() / "stream"), dir.path());
  // No folder of this name was created: the answer comes from the last path component, compared
  // without case.
  EXPECT_EQ(pack_root(dir.path() / "STREAM"), dir.path());
  EXPECT_EQ(pack_root(dir.path() / "streams"), dir.path() / "streams");
}

TEST(PackFolder, WhatCountsAsAFragment) {
  TempDir dir;
  dir.write("stream/.yft", "x");
  dir.write("stream/car.ytd", "x");
  dir.write("notes.txt", "x");
  // A bare ".yft" has no name before the extension and does not count, nor does a .ytd file.
  EXPECT_EQ(find_pack_stream_dir(dir.path()), std::nullopt);
  EXPECT_EQ(find_pack_stream_dir(dir.path() / "missing"), std::nullopt);
  fs::create_directories(dir / "a.b.YFT");  // only the name is looked at
  EXPECT_EQ(find_pack_stream_dir(dir.path()), dir.path());
}

TEST(PackFolder, HasModel) {
  TempDir dir;
  dir.write("adder.yft", "x");
  fs::create_directories(dir / "zentorno.yft");
  EXPECT_TRUE(pack_has_model(dir.path(), "adder"));
  // Here a directory is not enough, unlike in the folder search above, while a link to a file is.
  EXPECT_FALSE(pack_has_model(dir.path(), "zentorno"));
  EXPECT_FALSE(pack_has_model(dir.path(), "ADDER"));
  EXPECT_FALSE(pack_has_model(dir.path(), "missing"));
  fs::create_symlink(dir / "adder.yft", dir / "linked.yft");
  EXPECT_TRUE(pack_has_model(dir.path(), "linked"));
}

TEST(MetaFiles, ReadingOrder) {
  TempDir data, pack;
  data.write("a/handling.meta", "x");
  data.write("B/handling.meta", "x");
  data.write("update/update_handling.meta", "x");
  data.write("a/handling.meta.bak", "x");
  data.write("a/deep/er/vehicles.meta", "x");
  pack.write("handling.meta", "x");
  // Paths sort by byte value, so "B" comes before "a". The update file follows the other data
  // files and the pack's own file comes last; the .bak name does not end in the wanted text and is
  // left out.
  EXPECT_EQ(collect_meta_files(data.path(), pack.path(), "handling.meta"),
            (std::vector<fs::path>{data / "B/handling.meta", data / "a/handling.meta",
                                   data / "update/update_handling.meta", pack / "handling.meta"}));
  EXPECT_EQ(collect_meta_files(data.path(), pack.path(), "vehicles.meta"),
            (std::vector<fs::path>{data / "a/deep/er/vehicles.meta"}));
}

TEST(MetaFiles, OnlyTheFileNameMovesToTheEnd) {
  TempDir data;
  data.write("update/handling.meta", "x");
  data.write("base/handling.meta", "x");
  data.write("base/zupdatez.handling.meta", "x");
  // "update" anywhere in the file name moves a file back, but a folder called update does not:
  // plain path order would put base/zupdatez.handling.meta second.
  EXPECT_EQ(collect_meta_files(data.path(), data / "none", "handling.meta"),
            (std::vector<fs::path>{data / "base/handling.meta", data / "update/handling.meta",
                                   data / "base/zupdatez.handling.meta"}));
}

TEST(MetaFiles, PackRootFileIsAppendedEvenWhenFound) {
  TempDir data;
  data.write("handling.meta", "x");
  // The walk finds the file once and the pack root adds it again; duplicates are kept.
  EXPECT_EQ(collect_meta_files(data.path(), data.path(), "handling.meta"),
            (std::vector<fs::path>{data / "handling.meta", data / "handling.meta"}));
  EXPECT_TRUE(collect_meta_files(std::nullopt, data / "nothing", "handling.meta").empty());
  EXPECT_TRUE(collect_meta_files(data / "missing", data / "nothing", "handling.meta").empty());
}

TEST(MetaFiles, LinkCyclesEnd) {
  TempDir data;
  data.write("a/handling.meta", "x");
  // Followed without end, this link would also yield a/loop/a/handling.meta and ever longer paths.
  fs::create_directory_symlink(data.path(), data / "a/loop");
  EXPECT_EQ(collect_meta_files(data.path(), data / "none", "handling.meta"),
            (std::vector<fs::path>{data / "a/handling.meta"}));
}

TEST(BuildLogTest, PushLogsAndAppendsWholeLines) {
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
  core::log::CaptureSink sink;
  // Each job copies the shared pointer, so the log lives as long as any thread uses it.
  auto log = std::make_shared<BuildLog>();
  build_log_push(*log, "adder: written");
  ASSERT_EQ(log->snapshot(), (std::vector<std::string>{"adder: written"}));
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "brenvik_gta5::pack");
  EXPECT_EQ(records[0].text, "adder: written");

  std::vector<std::thread> jobs;
  for (int t = 0; t < 8; ++t)
    jobs.emplace_back([log, t] {
      // A message with a line break must stay one entry, or lines of different cars could mix.
      build_log_push(*log, fmt::format("car {}: line one\n    note {}", t, t));
      log->done.fetch_add(1);
    });
  for (auto& job : jobs) job.join();
  const auto lines = log->snapshot();
  ASSERT_EQ(lines.size(), 9u);
  // Threads finish in any order, so each message is counted instead of compared by position.
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), fmt::format("car {}: line one\n    note {}", t, t)), 1);
  // Pushing does not touch this counter: the log holds nine lines, but only the eight jobs added
  // to it.
  EXPECT_EQ(log->done.load(), 8u);
  core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn));
}

}  // namespace
}  // namespace brenvik::gta5
