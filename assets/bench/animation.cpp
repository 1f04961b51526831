// Decoding speed of the motion-capture archive (packed and float keys, one pass per clip), of a
// whole actor file, and of block-database searches.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "brenvik/assets/anim/blockdb.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/anim/blockdb_writer.hpp"
#include "brenvik/testkit/anim/mocap_writer.hpp"

namespace {

using namespace brenvik;

// 200 clips of 21 joints and 60 frames, every fourth with float keys.
testkit::Bytes archive() {
  std::vector<testkit::MocapEntrySpec> entries;
  for (std::uint32_t id = 0; id < 200; ++id) {
    testkit::ClipSpec clip;
    clip.frames = 60;
    // Ids 0, 4, 8 and so on take float keys: 50 of the 200 clips.
    clip.float_keys = id % 4 == 0;
    clip.joints.assign(21, std::vector<testkit::Quat>(60));
    for (std::size_t f = 0; f < 60; ++f) {
      // Sine and cosine of the same angle make a unit quaternion, a turn of 2a about x. Adding the
      // id shifts the motion, so neighbouring clips hold different keys.
      const float a = 0.01f * static_cast<float>(f + id);
      for (auto& joint : clip.joints) joint[f] = {std::sin(a), 0, 0, std::cos(a)};
    }
    clip.events = {{"LeftFootFall", {0.0f, 1.0f}, {1, 0}}};
    entries.push_back(testkit::clip_entry(id, clip));
  }
  return testkit::write_mocap({{0, 0, entries}});
}

void ParseMocap(benchmark::State& state) {
  const testkit::Bytes bytes = archive();
  for (auto _ : state) {
    auto clips = assets::parse_mocap(bytes);
    // A failed parse stops the run, so an early error return cannot pass for a fast decode.
    if (!clips) std::abort();
    benchmark::DoNotOptimize(clips);
  }
  // Counts the encoded input size per iteration, so the rate is archive bytes read, not decoded
  // keys.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ParseMocap);

void LoadActor(benchmark::State& state) {
  const testkit::Bytes bytes = testkit::write_actor(testkit::humanoid_actor("GENERICMALE_BODY_HI"));
  for (auto _ : state) {
    auto actor = assets::load_actor(bytes);
    if (!actor) std::abort();
    benchmark::DoNotOptimize(actor);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(LoadActor);

// A search that scores a run of 500 descriptors.
void BestBlocks(benchmark::State& state) {
  testkit::BlockDbSpec spec{8, 8, {}, {}};
  for (int i = 0; i < 1000; ++i)
    spec.descriptors.push_back(testkit::block_descriptor(i % 360, {{35, static_cast<std::int8_t>(i % 7)},
                                                                   {41, static_cast<std::int8_t>(i % 8)}}));
  // The slot names 500 descriptors from index 0 and falls back to column 0. That column's slot
  // holds the other 500, from index 500, and its -1 ends the chain, so they are scored only if
  // nothing in the first run fits.
  spec.slot(4, 1, 0) = {500, 0, 0};
  spec.slot(0, 1, 0) = {500, 500, -1};
  auto db = assets::parse_blockdb(testkit::write_blockdb(spec));
  if (!db) std::abort();
  assets::BlockQuery query;
  // Row 1 with the default slot 0 matches the two slots filled above; any other row would search
  // slots this spec leaves unset.
  query.row = 1;
  query.values[0] = 3;
  query.values[3] = 2;
  // The heading goes into values[5] as the float's bits, so it must be set through this call and
  // not assigned as an integer.
  query.set_heading(90.0f);
  // The search starts at column 4, whose slot holds the first run.
  for (auto _ : state) benchmark::DoNotOptimize(assets::blockdb_best_blocks(*db, 4, query));
}
BENCHMARK(BestBlocks);

}  // namespace

BENCHMARK_MAIN();
