// Opening an archive of many names, looking paths up, reading a file through the asset file
// system and a cache hit of the memo.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;

// Must stay at or below 100000 for the five-digit names to keep one width; the last one here is
// Model19999.
constexpr int kFiles = 20000;

// Writes the disc folder once and owns its temporary directory, so the files last as long as the
// object does.
struct Sample {
  testkit::TempDir dir;
  Sample() {
    testkit::disc::PakWriter ee('C');
    ee.extension_codes({"bnt", "gim"});
    for (int i = 0; i < kFiles; ++i) ee.add_file(fmt::format("cast\\Model{:05}", i), std::string_view("data"), 1);
    testkit::disc::DiscContents disc{std::nullopt, ee.build(), testkit::disc::PakWriter('k').build()};
    testkit::disc::write_disc_folder(dir / "disc", disc);
  }
};

const Sample& sample() {
  // A function-local static is built on the first call, and C++ makes that safe when several
  // threads arrive together, as they can in the four-thread MemoHit run.
  static const Sample s;
  return s;
}

assets::AssetFs open_fs() {
  auto disc = assets::open_disc(sample().dir / "disc");
  if (!disc) std::abort();
  // The opened disc is moved into the file system, so disc must not be used after this line.
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) std::abort();
  return std::move(*fs);
}

void OpenArchive(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(assets::open_disc(sample().dir / "disc"));
  // Each iteration counts as kFiles items, so the reported rate is archive names per second.
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(OpenArchive)->Unit(benchmark::kMillisecond);

void Lookup(benchmark::State& state) {
  const auto fs = open_fs();
  int i = 0;
  for (auto _ : state) {
    // The upper-case folder differs from the stored spelling, so the lookup has to deal with case.
    // The counter walks through all the names in turn, and the formatting is part of the measured
    // time.
    const std::string path = fmt::format("CAST\\Model{:05}.bnt", i++ % kFiles);
    benchmark::DoNotOptimize(assets::pak_lookup(*fs.ee.pak, path));
  }
}
BENCHMARK(Lookup);

void ReadPatchedFile(benchmark::State& state) {
  const auto fs = open_fs();
  for (auto _ : state) benchmark::DoNotOptimize(assets::read_patched_file(fs, "cast/model01234.bnt"));
}
BENCHMARK(ReadPatchedFile);

void MemoHit(benchmark::State& state) {
  // The call after this one fills the memo with 1 before timing starts. The loader in the loop
  // would return 2 but is there only for a miss, so the loop measures hits.
  const auto fs = open_fs();
  (void)assets::get_or_load<int>(fs, "cast/model01234.bnt", [](const assets::AssetFs&) { return core::Result<int>(1); });
  for (auto _ : state)
    benchmark::DoNotOptimize(
        assets::get_or_load<int>(fs, "cast/model01234.bnt", [](const assets::AssetFs&) { return core::Result<int>(2); }));
}
// The function body runs once per thread, so in the four-thread run each thread opens its own
// AssetFs.
BENCHMARK(MemoHit)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
