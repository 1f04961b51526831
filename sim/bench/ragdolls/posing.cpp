// The cost of posing pedestrians and of their ragdolls, on the sample disc's generic rigs: µs
// per posed pedestrian (walking, getting up, in a ragdoll), per pose-cache decision over 400 real
// pedestrians, per ragdoll build, and the ragdoll phase per 1/30 s tick with 1 and 12 ragdolls
// 12 m and 3 m apart, split into the engine's step and the simulation's own work, and with 12 and
// 32 ragdolls in a heap (mean and slowest tick of their first second); and the
// allocations of 300 steady ticks posing 50 pedestrians. The goals come from the tick budget: a
// four-player bubble's job has 8 ms, 2.5 of them for its pedestrians on the mean.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "brenvik/assets/anim/blockdb.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/sim/peds/posing/pose_cache.hpp"
#include "brenvik/sim/peds/posing/pose_synthesis.hpp"
#include "brenvik/sim/ragdolls/ragdoll_build.hpp"
#include "brenvik/sim/ragdolls/ragdoll_phase.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using game::Vec3;
using Clock = std::chrono::steady_clock;
namespace act = game::activity;
namespace kind = game::anim_kind;
constexpr float tick = 1.0f / 30;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-sim-ragdolls-posing: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T need(core::Result<T> r, const char* what) {
  if (!r) fail(std::string(what) + ": " + r.error().full());
  return std::move(*r);
}

sim::PedClips sample_rigs(const assets::AssetFs& fs) {
  const auto mocap = need(assets::memo_mocap_clips(fs), "mocap");
  const auto db = need(assets::parse_blockdb(need(assets::read_patched_file(fs, "animation/global/blockdb.bin"), "blockdb")),
                       "blockdb");
  const auto car_clips = std::make_shared<const sim::CarClips>(sim::build_car_clips(*mocap));
  auto mesh = [&](std::string_view path, std::string_view name) {
    const auto actor = need(assets::load_actor(need(assets::read_patched_file(fs, path), "actor")), "actor");
    for (const auto& s : actor.skeletons)
      if (s.name == name) return s;
    fail("no mesh " + std::string(name));
  };
  return {sim::prepare_ped_model(*mocap, db, mesh(sim::generic_male_path, sim::generic_male_mesh), car_clips),
          sim::prepare_ped_model(*mocap, db, mesh(sim::generic_female_path, sim::generic_female_mesh), car_clips)};
}

game::PedsState peds_state() {
  game::PedPopulation population;
  population.models = {game::ped_model_entry("cast/ped_male_01.bnt"), game::ped_model_entry("cast/ped_female_01.bnt")};
  return game::new_peds_state({}, std::make_shared<const game::FootwayGraph>(), std::move(population), 48879);
}

game::Ped& add_ped(game::PedsState& peds, std::uint32_t id, game::PedActivity state, Vec3 at) {
  game::Ped p = game::new_ped(peds, game::PedId{id}, id % 2, at, 0.3f * static_cast<float>(id));
  p.state = state;
  p.real = 1;
  p.vel = {0, 0, 1.3f};
  peds.peds.push_back(p);
  return peds.peds[peds.peds.size() - 1];
}

// A floor of 4 m triangles, the size of the streamed world's collision buckets. Its ground
// height is answered at once, as the streamed world's grid does, not by the fake's search of
// every triangle, which would count against the simulation's own work.
class TiledFloor : public testkit::sim::FakeFrameCollision {
 public:
  TiledFloor() : FakeFrameCollision(triangles()) {}
  std::optional<float> frame_ground_height(const Vec3& p, float) const override {
    if (std::fabs(p.x) < 80 && std::fabs(p.z) < 80 && p.y >= 0) return 0.0f;
    return std::nullopt;
  }

 private:
  static std::vector<testkit::sim::FakeTriangle> triangles() {
    std::vector<testkit::sim::FakeTriangle> t;
    for (float x = -80; x < 80; x += 4)
      for (float z = -80; z < 80; z += 4) {
        t.push_back({{x, 0, z}, {x + 4, 0, z + 4}, {x + 4, 0, z}});
        t.push_back({{x, 0, z}, {x, 0, z + 4}, {x + 4, 0, z + 4}});
      }
    return t;
  }
};

double us_per(int calls, const std::function<void(int)>& f) {
  const double s = testkit::best_seconds(5, [&] {
    for (int i = 0; i < calls; ++i) f(i);
  });
  return s * 1e6 / calls;
}

void posing(const sim::PedClips& clips) {
  const sim::PedRig& rig = clips.male;
  sim::PedPoseCache cache;
  sim::PedPose entry = sim::new_ped_pose(0);
  sim::PedAnimState s{};
  s.kind = kind::Walk{};
  s.speed = 1.3f;
  const double walk = us_per(2000, [&](int i) {
    s.gait_time = 0.05f * static_cast<float>(i);
    sim::synthesize_pose(s, entry, tick, rig, cache, nullptr, false);
  });
  s.kind = kind::GetUp{};
  const double get_up = us_per(2000, [&](int i) {
    s.state_time = 0.0004f * static_cast<float>(i);  // the first second: the turn-over and the blend
    sim::synthesize_pose(s, entry, tick, rig, cache, nullptr, false);
  });
  // A ragdoll's pose from its bodies and back onto the skeleton.
  sim::PhysicsWorld world = sim::new_physics_world();
  game::PedsState peds = peds_state();
  add_ped(peds, 2, act::Dead{}, {});
  const anim::Pose knock = entry.pose;
  if (!sim::build_ragdoll_skeleton(world, peds, game::PedId{2}, rig.skeleton, knock, {}, 0, sim::knock::Impact{}))
    fail("no ragdoll");
  const sim::ActiveRagdoll& ragdoll = world.active_ragdolls.at(game::PedId{2});
  s.kind = kind::Dead{};
  const double limp = us_per(2000, [&](int i) {
    s.state_time = 0.001f * static_cast<float>(i);
    sim::synthesize_pose(s, entry, tick, rig, cache, &ragdoll, false);
  });
  std::printf("posing a pedestrian: walk %.2f us (goal 6), get-up %.2f us (goal 10), ragdoll %.2f us (goal 5)\n", walk,
              get_up, limp);
}

void decisions(const sim::PedClips& clips) {
  game::PedsState peds = peds_state();
  for (std::uint32_t i = 0; i < 400; ++i)  // behind the eye, out of view: the decision alone
    add_ped(peds, i + 1, act::Walk{}, {static_cast<float>(i % 20) * 2 - 20, 0, -5 - static_cast<float>(i / 20) * 2});
  sim::PedPoseCache cache;
  const sim::PhysicsWorld world = sim::new_physics_world();
  const sim::ModelReady ready{{0, 1}, {1, 1}};
  const sim::PointOfView view{{0, 1.7f, 0}, {0, 0, 1}};
  const double us = us_per(200, [&](int) { sim::pose_peds(cache, peds, clips, world, ready, std::span(&view, 1), tick);
  });
  std::printf("pose-cache decision: %.3f us per pedestrian over 400 (goal 0.15)\n", us / 400);
}

void builds(const sim::PedClips& clips) {
  sim::PhysicsWorld world = sim::new_physics_world();
  game::PedsState peds = peds_state();
  game::Ped& p = add_ped(peds, 1, act::Knocked{}, {});
  const anim::Pose pose = anim::rest_pose(clips.male.skeleton);
  const double us = us_per(200, [&](int) {
    if (!sim::build_ragdoll_skeleton(world, peds, game::PedId{1}, clips.male.skeleton, pose, {}, 0.4f,
                                     sim::knock::Hit{1, {0, 1.3f, 0}, {1, 0, 0}, 1.5f, {}}))
      fail("refused build");
    sim::end_ragdoll(world, game::PedId{1}, std::nullopt);
    p.claimed = 0;
  });
  std::printf("ragdoll build: %.1f us, with its removal (goal 200)\n", us);
}

struct PhaseFigures {
  double total_ms = 0, engine_ms = 0;
  double slowest_ms = 0;  // the slowest tick of the round whose mean was best
  std::size_t resting = 0;  // ragdolls that had come to rest by the end of that round
};

// Where the i-th ragdoll starts: on a grid `spacing` m apart, or, for a heap, in layers of nine
// half a metre apart and half a metre above each other.
Vec3 ragdoll_start(int i, float spacing, bool heap) {
  if (!heap) return {spacing * static_cast<float>(i % 4), 0.3f, spacing * static_cast<float>(i / 4)};
  const int layer = i / 9, cell = i % 9;
  return {0.5f * static_cast<float>(cell % 3), 0.3f + 0.5f * static_cast<float>(layer),
          0.5f * static_cast<float>(cell / 3)};
}

// The first second of `count` ragdolls `spacing` m apart, per tick; once through the phase and
// once through the engine's housekeeping and step alone.
PhaseFigures phase(const sim::PedClips& clips, int count, float spacing, bool heap = false, int ticks = 30) {
  const TiledFloor floor;
  const Vec3 eyes[] = {{0, 1.7f, 0}};
  auto start = [&](sim::PhysicsWorld& world, game::PedsState& peds, sim::PedPoseCache& cache) {
    std::vector<game::SimEvent> events;
    for (int i = 0; i < count; ++i) {
      const Vec3 at = ragdoll_start(i, spacing, heap);
      game::Ped& p = add_ped(peds, static_cast<std::uint32_t>(i + 1), act::Knocked{}, at);
      p.impact_dir = {4, 1, 0};
      events.push_back(game::sim_event::Hurt{p.id, game::hurt::PlayerCar{8}, at, false});
    }
    sim::ragdoll_phase(world, peds, cache, clips, {tick, &floor, eyes, events, {}, {}});
    if (world.active_ragdolls.size() != static_cast<std::size_t>(count)) fail("ragdolls refused");
  };
  PhaseFigures f;
  f.total_ms = 1e30;
  for (int round = 0; round < 5; ++round) {
    sim::PhysicsWorld world = sim::new_physics_world(static_cast<std::uint64_t>(count));
    game::PedsState peds = peds_state();
    sim::PedPoseCache cache;
    start(world, peds, cache);
    double engine = 0, slowest = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < ticks; ++i) {
      const auto a = Clock::now();
      sim::ragdoll_phase(world, peds, cache, clips, {tick, &floor, eyes, {}, {}, nullptr, &engine});
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / ticks;
    if (total < f.total_ms) {
      f.total_ms = total;
      f.engine_ms = engine * 1e3 / ticks;
      f.slowest_ms = slowest;
      f.resting = world.resting_poses.size();
    }
  }
  return f;
}

const char* verdict(bool met) { return met ? "met" : "missed"; }

// Ragdolls in a heap, all of one knock at once, over their first second (falling, landing, the
// first coming to rest): the mean tick is judged against the goal, the slowest tick beside it.
void heaps(const sim::PedClips& clips) {
  for (const auto& [count, goal] : {std::pair{12, 2.5}, std::pair{32, 5.0}}) {
    const PhaseFigures f = phase(clips, count, 0, true, 30);
    std::printf("ragdoll phase, %2d ragdolls in a heap, first second: %.3f ms per tick (engine %.3f), slowest tick %.3f ms, "
                "%zu of %d at rest; goal %.1f ms a tick: mean %s, slowest %s\n",
                count, f.total_ms, f.engine_ms, f.slowest_ms, f.resting, count, goal, verdict(f.total_ms <= goal),
                verdict(f.slowest_ms <= goal));
  }
}

void allocations_of_steady_posing(const sim::PedClips& clips) {
  game::PedsState peds = peds_state();
  for (std::uint32_t i = 0; i < 50; ++i)
    add_ped(peds, i + 1, act::Walk{}, {static_cast<float>(i % 10) * 2 - 10, 0, 5 + static_cast<float>(i / 10) * 3});
  sim::PedPoseCache cache;
  const sim::PhysicsWorld world = sim::new_physics_world();
  const sim::ModelReady ready{{0, 1}, {1, 1}};
  const sim::PointOfView view{{0, 1.7f, 0}, {0, 0, 1}};
  auto step = [&] {
    for (auto& p : peds.peds) p.walked += 0.043f;
    sim::drop_gone_poses(cache, peds);
    sim::pose_peds(cache, peds, clips, world, ready, std::span(&view, 1), tick);
  };
  for (int i = 0; i < 10; ++i) step();  // the entries, their scratch and the first transitions
  testkit::start_counting_allocations();
  std::uint64_t posed = 0;
  for (int i = 0; i < 300; ++i) {
    step();
    posed += cache.posed;
  }
  const std::size_t allocations = testkit::stop_counting_allocations();
  std::printf("300 steady ticks posing 50 pedestrians (%llu poses): %zu allocations (goal 0)\n",
              static_cast<unsigned long long>(posed), allocations);
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::printf("usage: bench-sim-ragdolls-posing\n"
                "Times posing pedestrians, the pose cache's decision, ragdoll builds and the ragdoll\n"
                "phase on the sample disc's generic rigs, and counts the allocations of steady posing.\n");
    return 0;
  }
  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  const int status = std::system((std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso + " >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("make-sample-disc failed");
  const auto fs = need(assets::build_asset_fs(need(assets::open_disc(iso), "disc"), {}), "asset file system");
  const sim::PedClips clips = sample_rigs(fs);

  posing(clips);
  decisions(clips);
  builds(clips);
  for (const float spacing : {12.0f, 3.0f}) {
    for (const int count : {1, 12}) {
      const PhaseFigures f = phase(clips, count, spacing);
      std::printf("ragdoll phase, %2d ragdoll(s) %4.1f m apart: %.3f ms per tick, engine %.3f ms, own %.3f ms%s\n", count,
                  spacing, f.total_ms, f.engine_ms, f.total_ms - f.engine_ms,
                  spacing == 12.0f ? (count == 1 ? " (goal 0.3 in all)" : " (goals 3.2 in all, own 0.2)") : "");
    }
  }
  heaps(clips);
  allocations_of_steady_posing(clips);
  return 0;
}
