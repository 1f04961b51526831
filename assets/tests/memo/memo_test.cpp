/*
 * Exercises a cache that maps a type and a string key to a shared, immutable value and runs the
 * caller's loader when the slot for that pair is empty. A caller that finds a load of its own key
 * under way waits for it, while other keys go ahead. Failed loads leave the slot empty, so a later
 * call tries again. The last test follows the same path through an AssetFs, whose copies use one
 * cache between them.
 */
#include "brenvik/assets/memo/memo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "test_util.hpp"

namespace brenvik::assets {
namespace {

using testing::error_text;

struct Network {
  int links;
};

TEST(Memo, OneLoadPerKeyUnderContention) {
  Memo memo;
  std::atomic<int> loads{0};
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. An element left null means that thread's load failed.
  std::vector<std::shared_ptr<const Network>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Holds the threads until all eight have arrived, so that their calls overlap instead of
      // running one after another.
      start.arrive_and_wait();
      auto value = memo.get_or_load<Network>("traffic/trafficnetwork.dat", [&]() -> Result<Network> {
        ++loads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // keep the others waiting on the slot
        return Network{42};
      });
      if (value) got[t] = *value;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  for (const auto& value : got) {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value, got[0]);  // the very same shared value
  }
  EXPECT_EQ(got[0]->links, 42);
}

TEST(Memo, ErrorsAndExceptionsAreNotCached) {
  Memo memo;
  int loads = 0;
  auto failing = [&]() -> Result<int> {
    ++loads;
    return core::fail("traffic/trafficnetwork.dat: bad magic");
  };
  auto throwing = [&]() -> Result<int> {
    ++loads;
    throw std::runtime_error("parser gave up");
  };
  auto working = [&]() -> Result<int> {
    ++loads;
    return 7;
  };
  auto first = memo.get_or_load<int>("k", failing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().full(), "traffic/trafficnetwork.dat: bad magic");
  EXPECT_THROW((void)memo.get_or_load<int>("k", throwing), std::runtime_error);
  auto third = memo.get_or_load<int>("k", working);  // the slot's lock was released and it stayed empty
  ASSERT_TRUE(third);
  EXPECT_EQ(**third, 7);
  auto fourth = memo.get_or_load<int>("k", failing);  // cached: the loader is not called
  ASSERT_TRUE(fourth);
  EXPECT_EQ(*fourth, *third);
  // One call each for failing, throwing and working; the fourth request adds none, although its
  // loader would have failed.
  EXPECT_EQ(loads, 3);
}

TEST(Memo, TypeIsPartOfTheKey) {
  Memo memo;
  auto number = memo.get_or_load<int>("shared/path", [] { return Result<int>(5); });
  auto text = memo.get_or_load<std::string>("shared/path", [] { return Result<std::string>("five"); });
  ASSERT_TRUE(number && text);
  EXPECT_EQ(**number, 5);
  EXPECT_EQ(**text, "five");
  // Counted before the calls below, because slot() creates a missing slot and "other/path" would
  // raise the number.
  EXPECT_EQ(memo.size(), 2u);
  EXPECT_EQ(memo.slot(typeid(int), "shared/path"), memo.slot(typeid(int), "shared/path"));
  EXPECT_NE(memo.slot(typeid(int), "shared/path"), memo.slot(typeid(int), "other/path"));
}

TEST(Memo, DifferentKeysLoadInParallel) {
  Memo memo;
  std::latch second_loaded(1);
  bool saw_second = false;
  std::thread first([&] {
    (void)memo.get_or_load<int>("first", [&]() -> Result<int> {
      // Holding the first key's slot, wait for another key to load; a cache that held one lock
      // across loads would never let it.
      saw_second = second_loaded.try_wait() ||
                   [&] {
                     // try_wait may return false even when the latch is open, so it is polled and
                     // then asked once more. The loop is bounded at 1000 waits of 10 ms, about ten
                     // seconds, so a cache that blocks the second key makes the test fail instead
                     // of hang.
                     for (int i = 0; i < 1000 && !second_loaded.try_wait(); ++i)
                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     return second_loaded.try_wait();
                   }();
      return 1;
    });
  });
  // Gives the first thread time to enter its loader; without the pause the two loads might not
  // overlap.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto second = memo.get_or_load<int>("second", [] { return Result<int>(2); });
  // Has to come before the join, or the first loader would poll until its limit and report that it
  // saw nothing.
  second_loaded.count_down();
  first.join();
  ASSERT_TRUE(second);
  EXPECT_TRUE(saw_second);
}

TEST(MemoDeathTest, SlotOfAnotherTypeStopsTheProcess) {
  Memo memo;
  // Writes through the slot directly, because get_or_load always stores the type it looks up and
  // could not create this mismatch.
  memo.slot(typeid(int), "k")->store<std::string>(std::make_shared<const std::string>("not an int"));
  EXPECT_DEATH((void)memo.get_or_load<int>("k", [] { return Result<int>(1); }), "memo slot holds its key's type");
}

TEST(Memo, AssetFsSlotReloadsAfterTheFileIsFixed) {
  testkit::TempDir dir;
  testkit::disc::DiscContents contents;
  contents.ee_archive = testkit::disc::PakWriter('k').add_file("traffic\\net.dat", std::string_view("x")).build();
  contents.iop_archive = testkit::disc::PakWriter('k').build();
  testkit::disc::write_disc_folder(dir / "disc", contents);
  // The disc's own copy holds "x", which the parser below refuses too, so a successful parse shows
  // that the mod's file was the one read.
  dir.write("mod/data/ee/traffic/net.dat", std::string_view("broken"));
  auto disc = open_disc(dir / "disc");
  ASSERT_TRUE(disc) << error_text(disc);
  const std::vector<ModPakDirs> mods = {{"m", dir / "mod/data/ee", std::nullopt}};
  auto fs = build_asset_fs(std::move(*disc), mods);
  ASSERT_TRUE(fs) << error_text(fs);

  int parses = 0;
  auto parse_network = [&](const AssetFs& assets) -> Result<Network> {
    ++parses;
    auto bytes = BRENVIK_TRY(read_patched_file(assets, "traffic/net.dat"));
    if (std::string(bytes.begin(), bytes.end()) != "links=3") return core::fail("net.dat: bad magic");
    return Network{3};
  };
  const AssetFs copy = *fs;  // copies share the cache
  auto broken = get_or_load<Network>(*fs, "traffic/net.dat", parse_network);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().full(), "net.dat: bad magic");
  dir.write("mod/data/ee/traffic/net.dat", std::string_view("links=3"));
  auto fixed = get_or_load<Network>(copy, "traffic/net.dat", parse_network);
  ASSERT_TRUE(fixed) << error_text(fixed);
  EXPECT_EQ((*fixed)->links, 3);
  auto again = get_or_load<Network>(*fs, "traffic/net.dat", parse_network);
  ASSERT_TRUE(again);
  // The value was loaded through the copy and is now asked for through the original; the same
  // pointer, with the parse count still at two, shows the shared slot.
  EXPECT_EQ(*again, *fixed);
  EXPECT_EQ(parses, 2);
}

}  // namespace
}  // namespace brenvik::assets
