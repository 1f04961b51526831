// Microseconds per police sight test (the section walk and the fallback ray) and per
// perception test on the sample city at 30, 60 and 120 m, each with the number of tests that
// saw, per officer remark, and nanoseconds per radio transmission on 1 and 8 threads
// (processor time per call, since the threads share the division table's read lock).
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/officers/speech.hpp"
#include "brenvik/game/police/pursuit/perception.hpp"
#include "brenvik/game/police/radio/transmission.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

template <class F>
double microseconds_per_call(int calls, F f) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Processor nanoseconds per transmission with `threads` threads composing at once.
double transmission_ns(unsigned threads, int calls) {
  std::atomic<unsigned> ready{0};
  std::vector<double> per(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      auto rng = core::XorShift64Star::seeded(t + 1);
      game::RadioDescription desc;
      desc.pursued = true;
      desc.heat = 60;
      desc.vehicle = game::RadioVehicle{48, 1, 0.2f, 0, 0.9f};
      std::size_t clips = 0;
      ++ready;
      while (ready.load() < threads) {
      }
      const double start = thread_cpu_ns();
      for (int i = 0; i < calls; ++i) {
        desc.x = static_cast<float>(i % 4000) - 2000;
        clips += game::radio_transmission(1412, i & 1, rng, desc).size();
      }
      per[t] = (thread_cpu_ns() - start) / calls;
      if (clips == 0) std::abort();
    });
  for (auto& th : pool) th.join();
  double sum = 0;
  for (double v : per) sum += v;
  return sum / threads;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-game-police-perception [CALLS]\n"
                  "Prints microseconds per police sight and perception test on the sample city at 30, 60\n"
                  "and 120 m, per officer remark, and nanoseconds per radio transmission on 1 and 8 threads.\n"
                  "CALLS (default 20000) calls are timed per figure.\n");
      return 0;
    }
    calls = std::atoi(argv[i]);
    if (calls <= 0) {
      std::fprintf(stderr, "bench-game-police-perception: error: calls must be a positive number\n");
      return 1;
    }
  }
  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written)
    core::exit_with("bench-game-police-perception", written.error());
  auto city = testkit::sim::SampleCity::open(iso);
  if (!city) core::exit_with("bench-game-police-perception", city.error());
  const game::FrameCollision& frame = (*city)->frame();
  std::printf("sample city: %zu loaded groups\n", (*city)->loaded_groups());

  for (float distance : {30.0f, 60.0f, 120.0f}) {
    // The unit looks down a street at the player across the tiles of two sections; the targets
    // sweep across it a little.
    game::PoliceUnit unit;
    unit.position = {-distance / 2, 0.5f, 2};
    unit.forward = {1, 0, 0};
    unit.in_view_time = 8;  // long in view: the alerted range reaches 80 m ahead
    std::vector<game::Suspect> targets(16);
    for (std::size_t i = 0; i < targets.size(); ++i)
      targets[i].position = {distance / 2, 0.5f, 2 + 0.25f * static_cast<float>(i)};
    // The sample city has no portals, so a walk crosses none and ends in the section it starts
    // in: it is timed with both ends in the player's section, along a diagonal of the tile that
    // covers x 0 to 90 m and z 0 to 100 m, and sees wherever it ends there.
    const game::Vec3 walk_from{3, 0.5f, 3};
    const game::Vec3 walk_step{0.7071f * distance, 0, 0.7071f * distance};
    std::vector<game::Vec3> walk_targets(16);
    for (std::size_t i = 0; i < walk_targets.size(); ++i)
      walk_targets[i] = {walk_from.x + walk_step.x, 0.5f, walk_from.z + walk_step.z - 0.25f * static_cast<float>(i)};
    const auto from_section = frame.frame_point_query_b(walk_from);
    const auto section = frame.frame_point_query_b(walk_targets[0]);
    if (!section || from_section != section) {
      std::fprintf(stderr, "bench-game-police-perception: error: the walk's ends lie in different sections\n");
      return 1;
    }
    std::size_t walk_seen = 0, ray_seen = 0, perceived = 0;
    const double walk = microseconds_per_call(calls, [&](int i) {
      const auto& t = walk_targets[static_cast<std::size_t>(i) % walk_targets.size()];
      walk_seen += game::unit_line_of_sight(walk_from, t, section, frame);
    });
    const double ray = microseconds_per_call(calls, [&](int i) {
      const auto& t = targets[static_cast<std::size_t>(i) % targets.size()];
      ray_seen += game::unit_line_of_sight(unit.position, t.position, std::nullopt, frame);
    });
    const double perceive = microseconds_per_call(calls, [&](int i) {
      const auto& t = targets[static_cast<std::size_t>(i) % targets.size()];
      perceived += game::unit_perceives(unit, t, true, true, frame);
    });
    const std::uint32_t unit_section = frame.frame_point_query_b(unit.position).value_or(0);
    const std::uint32_t target_section = frame.frame_point_query_b(targets[0].position).value_or(0);
    std::printf("%5.0f m: line of sight %.3f us (section walk within section %u, %zu of %d seen), %.3f us (ray from "
                "section %u to %u, %zu seen); perception %.3f us (%zu seen); sight and perception %.3f us (goal at "
                "60 m: at most 15)\n",
                distance, walk, *section, walk_seen, calls, ray, unit_section, target_section, ray_seen, perceive,
                perceived, ray + perceive);
  }

  {
    game::PoliceState police = game::new_police_state(true, true, 5);
    game::CombatState combat = game::new_combat_state(game::CombatConfig{}, 1);
    game::NpcSpawnRequest r;
    r.model = "cast/cop3.bnt";
    r.order = game::npc_order::Passive{};
    game::OfficerOnFoot officer;
    officer.npc = game::ActorId{game::spawn_armed_npc(combat, r)};
    officer.site = 1;
    police.officers.push_back(officer);
    game::QuietSpeech speech;
    game::Suspect suspect;
    std::size_t spoken = 0;
    const double us = microseconds_per_call(calls, [&](int) {
      police.officers[0].speech_time = 100;
      speech.quiet_time = 100;
      game::VoiceFlags voice;
      game::officer_speech(police, 0, 2, false, combat, suspect, std::nullopt, speech.record(), voice);
      spoken += police.radio_out.size();
      police.radio_out.clear();
    });
    std::printf("officer_speech: %.3f us per remark (%zu spoken)\n", us, spoken);
  }

  const double one = transmission_ns(1, calls * 10);
  const double eight = transmission_ns(8, calls * 10);
  std::printf("radio_transmission: %.0f ns on one thread (goal: at most 1000), %.0f ns of processor time per call "
              "on 8 threads (goal: at most 3000)\n",
              one, eight);
  return 0;
}
