// The set-up of a bubble's pedestrian clips: building the car clips and preparing both generic
// rigs, on the sample disc and on a generated library of 3,000 mocap entries (the sample's clips
// behind 2,970 others), then the clip lookup over that library (direct and through 7 aliases)
// and posing from the prepared lists on the humanoid. Goals: the car clips and both rigs within
// 15 ms on the sample disc (the set-up runs on the world step thread inside a 33 ms tick); a
// 7-hop lookup over 3,000 entries within 30 us; a listed-clip pose within 1.2 x one sample_clip
// of the same clip, with no allocation.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/anim/mocap_writer.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;

// What the benchmark needs from the disc, held by value, so it stays usable after read_sample_disc
// has let go of its file system and temporary folder.
struct Disc {
  assets::MocapClips mocap;
  assets::BlockDb db;
  assets::ActorSkeleton male, female;
};

// Returns a copy of the first skeleton with that name, or ends the program. A failed read is
// carried into actor as its error, so one check reports both reading and parsing. The views are
// copied into strings for printing because %s needs a terminating zero.
assets::ActorSkeleton mesh_of(const assets::AssetFs& fs, std::string_view path, std::string_view name) {
  auto bytes = assets::read_patched_file(fs, path);
  auto actor = bytes ? assets::load_actor(*bytes) : std::unexpected(bytes.error());
  if (!actor) {
    std::fprintf(stderr, "bench-sim-peds-rigs: %s: %s\n", std::string(path).c_str(), actor.error().full().c_str());
    std::exit(1);
  }
  for (auto& s : actor->skeletons)
    if (s.name == name) return s;
  std::fprintf(stderr, "bench-sim-peds-rigs: %s has no mesh %s\n", std::string(path).c_str(),
               std::string(name).c_str());
  std::exit(1);
}

Disc read_sample_disc() {
  // Declared first and so destroyed last, after the disc and file system opened from the image
  // inside it.
  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written)
    core::exit_with("bench-sim-peds-rigs", written.error());
  auto disc = assets::open_disc(iso);
  auto fs = disc ? assets::build_asset_fs(std::move(*disc), {}) : std::unexpected(disc.error());
  if (!fs) {
    std::fprintf(stderr, "bench-sim-peds-rigs: %s\n", fs.error().full().c_str());
    std::exit(1);
  }
  auto mocap = assets::memo_mocap_clips(*fs);
  auto db_bytes = assets::read_patched_file(*fs, "animation/global/blockdb.bin");
  auto db = db_bytes ? assets::parse_blockdb(*db_bytes) : std::unexpected(db_bytes.error());
  if (!mocap || !db) {
    std::fprintf(stderr, "bench-sim-peds-rigs: the sample disc's clips do not read\n");
    std::exit(1);
  }
  // The double dereference goes through the result and then the pointer it holds, and copies the
  // clips out. The block database is local and can be moved.
  return {**mocap, std::move(*db), mesh_of(*fs, sim::generic_male_path, sim::generic_male_mesh),
          mesh_of(*fs, sim::generic_female_path, sim::generic_female_mesh)};
}

constexpr std::uint32_t chain_start = 90001;  // 90001 -> 90002 -> ... -> 90007 -> clip 1

// 2,970 humanoid clips of 30 frames ahead of the sample's entries, with a chain of 7 aliases at
// the very end: every lookup of a sample clip walks the whole library.
assets::MocapClips generated_library(const assets::MocapClips& sample) {
  // The filler has the humanoid's joint count and an identity rotation in each of its 30 frames.
  // Its content hardly matters: the entries are there to be walked past.
  testkit::ClipSpec filler;
  filler.name = "filler";
  filler.frames = 30;
  filler.flags = 1;
  filler.joints.assign(testkit::humanoid_joints().size(), std::vector<testkit::Quat>(30, {0, 0, 0, 1}));
  filler.root_translation.assign(30, {0, 0, 3});
  filler.root_extra.assign(30, 0);
  std::vector<testkit::MocapEntrySpec> entries;
  // Ids run from 100000 to 102969, clear of the alias ids 90001 to 90007 and of clip 1.
  for (std::uint32_t k = 0; k < 2970; ++k) entries.push_back(testkit::clip_entry(100000 + k, filler));
  // Written to bytes and parsed back, so the filler entries have the form the real parser gives
  // them.
  auto parsed = assets::parse_mocap(testkit::write_mocap({{0, 0, entries}}));
  if (!parsed) std::exit(1);
  assets::MocapClips library = std::move(*parsed);
  for (const auto& group : sample) library.push_back(group);
  assets::MocapGroup aliases;
  // Hop 0 makes 90001 point to 90002, hop 5 makes 90006 point to 90007, and hop 6 ends the chain
  // at clip 1.
  for (std::uint32_t hop = 0; hop < 7; ++hop)
    aliases.entries.push_back({assets::ClipAlias{static_cast<std::int32_t>(hop == 6 ? 1 : chain_start + hop + 1), 0},
                               chain_start + hop, 0});
  library.push_back(std::move(aliases));
  return library;
}

// Counts aliases as well as clips, since a lookup has to pass both.
std::size_t entry_count(const assets::MocapClips& clips) {
  std::size_t n = 0;
  for (const auto& g : clips) n += g.entries.size();
  return n;
}

// Times the two parts of the set-up apart, taking the best of the given rounds for each. The total
// printed is the sum of two bests, which may come from different rounds.
void set_up_figures(const char* name, const assets::MocapClips& mocap, const Disc& disc, int rounds) {
  const double car_ms = 1e3 * testkit::best_seconds(rounds, [&] {
    const sim::CarClips clips = sim::build_car_clips(mocap);
    // Reads the result so that the build cannot be optimised away, and stops the program if there
    // are more than 22 clips.
    if (clips.clips.size() > 22) std::abort();
  });
  // Built once more outside the timing, as the timed results are dropped. Both rigs share this one
  // set, so its cost does not count towards theirs.
  const auto car_clips = std::make_shared<const sim::CarClips>(sim::build_car_clips(mocap));
  const double rigs_ms = 1e3 * testkit::best_seconds(rounds, [&] {
    const sim::PedClips rigs{sim::prepare_ped_model(mocap, disc.db, disc.male, car_clips),
                             sim::prepare_ped_model(mocap, disc.db, disc.female, car_clips)};
    if (rigs.male.walks.empty()) std::abort();
  });
  std::printf("%s (%zu entries): car clips %.3f ms, both rigs %.3f ms, together %.3f ms (goal on the sample disc: "
              "15 ms)\n",
              name, entry_count(mocap), car_ms, rigs_ms, car_ms + rigs_ms);
}

template <class F>
double us_per_call(int calls, F&& f) {
  return 1e6 * testkit::best_seconds(5, [&] {
           for (int i = 0; i < calls; ++i) f(i);
         }) /
         calls;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-sim-peds-rigs [ROUNDS]\n"
                  "Times the car clips and both pedestrian rigs on the sample disc and on a generated\n"
                  "library of 3,000 mocap entries, clip lookups and posing from prepared clip lists.\n");
      return 0;
    }
    // atoi gives 0 for text that is not a number, so such an argument, like a negative one, means
    // one round.
    rounds = std::max(1, std::atoi(argv[i]));
  }
  // The sample disc lacks ten of the car clips: their warnings would drown the figures.
  core::log::set_filter(core::log::parse_filter("error", core::log::Level::error));
  const Disc disc = read_sample_disc();
  const assets::MocapClips generated = generated_library(disc.mocap);
  set_up_figures("sample disc", disc.mocap, disc, rounds);
  // Skeletons and block database stay the same; only the library differs, so the gap between the
  // two lines comes from the longer search.
  set_up_figures("generated library", generated, disc, rounds);

  // Volatile, so the compiler must keep the result of each lookup.
  volatile std::uintptr_t sink = 0;
  const auto lookup = [&](std::uint32_t id) {
    return us_per_call(2000, [&](int) {
      sink = sink + reinterpret_cast<std::uintptr_t>(sim::find_clip_slot(generated, id));
    });
  };
  const double direct = lookup(1), hops = lookup(chain_start);
  // Both ids must end at the same slot; otherwise the alias figure would not be the cost of
  // reaching the same clip.
  if (sim::find_clip_slot(generated, chain_start) != sim::find_clip_slot(generated, 1)) return 1;
  std::printf("find_clip_slot over %zu entries: direct %.2f us, through 7 aliases %.2f us (goal: 30 us)\n",
              entry_count(generated), direct, hops);

  const auto car_clips = std::make_shared<const sim::CarClips>(sim::build_car_clips(disc.mocap));
  const sim::PedRig rig = sim::prepare_ped_model(disc.mocap, disc.db, disc.male, car_clips);
  // One pose serves all the calls below, so the timings do not include making a new one.
  anim::Pose pose = anim::rest_pose(rig.skeleton);
  const sim::LocomotionClips& listed = rig.hands_up;
  const auto& idles = rig.idles[0];
  // The baseline reads listed[0], and empty lists would leave nothing to time.
  if (listed.empty() || idles.empty()) return 1;
  const int calls = 20000;
  const double idle_us = us_per_call(calls, [&](int i) {
    sim::pose_idle_clip(idles, rig.skeleton, static_cast<std::uint32_t>(i), 0.01f * i, pose);
  });
  const double listed_us = us_per_call(calls, [&](int i) {
    sim::pose_listed_clip(listed, idles, rig.skeleton, static_cast<std::uint32_t>(i), 0.01f * i, pose);
  });
  // The baseline for the ratio: the first listed clip sampled directly, at the same times and into
  // the same pose.
  const double sample_us = us_per_call(calls, [&](int i) {
    anim::sample_clip(listed[0].clip, rig.skeleton, 0.01f * i, true, anim::RootMode::HeightOnly, 1.0f, pose);
  });
  // Counted after the timed runs, so anything set up on first use is already in place and only
  // steady calls are measured.
  testkit::start_counting_allocations();
  for (int i = 0; i < 100; ++i)
    sim::pose_listed_clip(listed, idles, rig.skeleton, static_cast<std::uint32_t>(i), 0.01f * i, pose);
  // Counting stops before the printing, which may allocate on its own account.
  const std::size_t allocations = testkit::stop_counting_allocations();
  std::printf("humanoid (%zu joints): pose_idle_clip %.3f us, pose_listed_clip %.3f us, sample_clip %.3f us: "
              "listed %.2f x sample (goal: 1.2 x)\n",
              rig.skeleton.joints.size(), idle_us, listed_us, sample_us, listed_us / sample_us);
  std::printf("allocations of 100 listed-clip poses: %zu (goal: 0)\n", allocations);
  // Missed goals do not change the exit code; the figures are only printed for comparison.
  return 0;
}
