// Pedestrians of one bubble over ten simulated minutes on the generated 40 x 40 city with its
// footways: four focus points drive the streets, so lanes keep entering and leaving the active
// zones. The populations stay within budget, the events balance, nothing becomes non-finite, the
// state's memory stops growing, and a golden trace of the first 600 ticks holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <unordered_set>

#include "../../mod/peds_fixtures.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/mod/vec_math.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

// Two scenes, one of focus points driving the street grid and one of a crowd at a junction, each
// build a fresh input from their own positions on every tick and pass it with the tick length to
// peds_step. The step leaves its results in a PedsState that lives as long as the scene. Tests
// read the state's events after a step and clear them before the next, so an event is counted
// once. Long runs are judged by bounds checked on every tick, and exact runs by folding the final
// records and the collected events into one hash. Movement comes from seeded draws or from the
// tick count, so a run can be repeated.
constexpr float block = 100.0f;  // metres between junctions
constexpr int junctions = 41;
constexpr float tick = 1.0f / 30;

// A focus point driving the street grid at a steady speed, turning at junctions by its own draws.
struct Driver {
  Vec3 at;
  int dx = 1, dz = 0;
  float speed = 10;
  // A full block is right at the start because the starting places lie on junctions, at multiples
  // of 100 m.
  float left = block;  // metres to the next junction
  core::XorShift64Star rng;

  // Spends the distance of one tick in pieces that end at junctions, so a driver turns on the
  // junction and not past it. At 15 m/s a tick is 0.5 m: with 0.2 m left, it goes 0.2 m, turns,
  // and goes 0.3 m along the new street.
  void advance(float dt) {
    float go = speed * dt;
    while (go > 0) {
      const float step = std::min(go, left);
      at.x += dx * step;
      at.z += dz * step;
      left -= step;
      go -= step;
      // The turn sets left back to a full block; without that the next step would be zero and the
      // loop would not end.
      if (left <= 0) turn();
    }
  }
  void turn() {
    const int ix = static_cast<int>(std::lround(at.x / block)), iz = static_cast<int>(std::lround(at.z / block));
    // Setting the place anew from the rounded indices drops the float error gathered over the
    // block: 1499.98 gives index 15 and so 1500.
    at = {ix * block, 0, iz * block};
    // Draws until a direction fits. One always does, since even a corner has two streets and at
    // most one of them is the way back. Refused draws also advance the generator, so the order of
    // these checks is part of the path.
    for (;;) {
      const int k = static_cast<int>(rng.below(4));
      const int ndx = k == 0 ? 1 : k == 1 ? -1 : 0, ndz = k == 2 ? 1 : k == 3 ? -1 : 0;
      if (ndx == -dx && ndz == -dz) continue;  // no U-turns
      const int tx = ix + ndx, tz = iz + ndz;
      // Indices run from 0 to 40, which keeps drivers between 0 and 4000 m on both axes.
      if (tx < 0 || tz < 0 || tx >= junctions || tz >= junctions) continue;
      dx = ndx;
      dz = ndz;
      left = block;
      return;
    }
  }
};

// Four drivers, or eight (enough for the focus grid) with four more between them.
std::vector<Driver> drivers_of(int count) {
  std::vector<Driver> d;
  // Both tables have eight entries, so count may not exceed eight.
  const Vec3 starts[] = {{1000, 0, 1000}, {1500, 0, 1000}, {2500, 0, 2000}, {3000, 0, 3000},
                         {1200, 0, 1400}, {2000, 0, 1000}, {2800, 0, 2400}, {1600, 0, 3000}};
  const float speeds[] = {5, 8.5f, 12, 15, 10, 6, 13, 9};
  for (int i = 0; i < count; ++i) {
    Driver v;
    v.at = starts[i];
    v.speed = speeds[i];
    v.dx = i % 2 == 0 ? 1 : 0;
    v.dz = i % 2 == 0 ? 0 : 1;
    // The seed depends on the index alone, so the first four drivers take the same paths whether
    // four or eight are asked for.
    v.rng = core::XorShift64Star::seeded(100 + i);
    d.push_back(v);
  }
  return d;
}

struct Soak {
  explicit Soak(int focus = 4) : drivers(drivers_of(focus)), others(static_cast<std::size_t>(focus - 1)) {}
  std::shared_ptr<const FootwayGraph> graph =
      graph_of(testkit::world::street_grid(testkit::world::generated_city_with_footways()));
  testkit::sim::FakeFrameCollision floor = floor_over(-200, 4200);
  // Members are initialised in the order of declaration, so the graph must stay above the state
  // built from it.
  PedsState state = state_on(graph);
  std::vector<Driver> drivers;
  std::vector<FocusRecord> others;

  // Driver 0 becomes the own focus point, with an eye 1.5 m up and a look along its street. That
  // look has unit length, since one of dx and dz is 1 or -1 and the other is 0. The remaining
  // drivers fill the others, with ids from 10 that stay the same from tick to tick.
  PedStepInput input() {
    PedStepInput in = input_at(floor, drivers[0].at);
    in.own.view = 1;
    in.own.eye = {drivers[0].at.x, 1.5f, drivers[0].at.z};
    in.own.look = {static_cast<float>(drivers[0].dx), 0, static_cast<float>(drivers[0].dz)};
    for (std::size_t i = 0; i < others.size(); ++i) {
      others[i].point.position = drivers[i + 1].at;
      others[i].point.id = static_cast<std::uint32_t>(10 + i);
    }
    in.others = others;
    return in;
  }
  void step() {
    for (Driver& d : drivers) d.advance(tick);
    peds_step(state, tick, input());
  }
};

// Bytes the state holds on the heap, by capacity, for the growth check.
std::size_t state_bytes(const PedsState& s) {
  // Capacities are counted, not sizes, so a buffer that is emptied and filled again does not read
  // as growth. The map terms use fixed figures per bucket and entry, which makes the sum an
  // estimate for comparing one state with itself at two times.
  std::size_t n = s.peds.capacity() * sizeof(Ped) + s.events.capacity() * sizeof(SimEvent) +
                  s.realisation_scores.capacity() * sizeof(float) + s.scratch_near.capacity() * 4 +
                  s.populated_lanes.bucket_count() * 16 + s.populated_lanes.size() * 24 +
                  s.ped_grid.bucket_count() * 16;
  for (const Ped& p : s.peds) n += p.walls.triangles.capacity() * sizeof(WallContact);
  for (const auto& [cell, list] : s.ped_grid) n += 48 + list.capacity() * 4;
  return n;
}

// A running 64-bit hash in which each byte is xored in and then multiplied, so the order of values
// matters as well as the values. Changing the start value or the multiplier changes both golden
// numbers below.
struct Fnv {
  std::uint64_t h = 1469598103934665603ULL;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  }
  // Hashes the bytes of the object as they lie in memory. T should have no padding, and its width
  // counts: the same number as 32 or 64 bits gives different hashes. Floats are compared by bits,
  // so 0 and -0 differ.
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  void vec(const Vec3& v) {
    value(v.x);
    value(v.y);
    value(v.z);
  }
};

std::uint64_t trace_hash(const PedsState& s, const std::vector<SimEvent>& events) {
  Fnv f;
  for (const Ped& p : s.peds) {
    f.value(p.id.value);
    f.value(p.model);
    // A record without a lane must not hash like one on lane 0.
    f.value(p.lane.value_or(0xFFFFFFFFu));
    f.value(p.s);
    f.value(p.dir);
    f.value(p.lat);
    f.vec(p.pos);
    f.vec(p.vel);
    f.value(p.heading);
    f.value(p.real);
    // Takes which state the record is in, not the data held inside that state.
    f.value(p.state.index());
    f.value(p.state_time);
  }
  f.value(s.next_id);
  // The generator's state shows an extra or missing draw even when no record has changed yet.
  f.value(s.rng.state);
  f.value(s.spawn_timer);
  std::vector<std::uint32_t> lanes;
  // The map's iteration order is not specified, so lanes are packed into numbers and sorted before
  // hashing. Lane 7 becomes 15 when its flag is set and 14 when not.
  for (const auto& [lane, allowed] : s.populated_lanes) lanes.push_back(lane * 2 + (allowed ? 1 : 0));
  std::sort(lanes.begin(), lanes.end());
  for (const auto l : lanes) f.value(l);
  for (const float score : s.realisation_scores) f.value(score);
  for (const SimEvent& e : events) {
    f.value(e.index());
    std::visit([&](const auto& x) { f.value(x.ped.value); }, e);
  }
  return f.h;
}

TEST(PedsSoak, TenMinutesOnTheGeneratedCity) {
  Soak soak;
  PedsState& s = soak.state;
  // An id leaves alive when its record despawns but stays in ever, so an id used a second time
  // fails the insert even after its first owner has gone.
  std::unordered_set<std::uint32_t> alive, ever;
  std::size_t spawned = 0, despawned = 0, lane_entries = 0;
  std::size_t bytes_at_minute = 0, peak_after = 0, most_real = 0, most_records = 0;
  std::unordered_set<std::uint32_t> last_lanes;
  const int ticks = 10 * 60 * 30;
  for (int t = 1; t <= ticks; ++t) {
    soak.step();
    for (const SimEvent& e : s.events) {
      if (const auto* sp = std::get_if<sim_event::Spawned>(&e)) {
        ASSERT_TRUE(ever.insert(sp->ped.value).second) << "spawned twice: " << sp->ped.value;
        alive.insert(sp->ped.value);
        ++spawned;
      } else if (const auto* de = std::get_if<sim_event::Despawned>(&e)) {
        ASSERT_EQ(alive.erase(de->ped.value), 1u) << "despawned without being present: " << de->ped.value;
        ++despawned;
      }
    }
    s.events.clear();  // the simulation drains the queue after every step
    // Together with the membership check below, this ties the records to the events: one that
    // appears or goes without its event breaks the balance on that tick.
    ASSERT_EQ(alive.size(), s.peds.size()) << "tick " << t;
    ASSERT_LE(s.peds.size(), s.focus.size() * s.capacity);
    std::size_t real = 0;
    for (const Ped& p : s.peds) {
      ASSERT_TRUE(peds_math::finite(p.pos) && peds_math::finite(p.vel)) << "ped " << p.id.value << " at tick " << t;
      ASSERT_TRUE(alive.contains(p.id.value));
      real += p.real;
    }
    ASSERT_LE(real, s.focus.size() * s.spawn_batch);
    most_real = std::max(most_real, real);
    most_records = std::max(most_records, s.peds.size());
    // Lanes are sampled once a second against the previous sample. A lane that comes and goes
    // between two samples is not counted, and the first sample counts whole.
    if (t % 30 == 0) {
      for (const auto& [lane, allowed] : s.populated_lanes)
        if (!last_lanes.contains(lane)) ++lane_entries;
      last_lanes.clear();
      for (const auto& [lane, allowed] : s.populated_lanes) last_lanes.insert(lane);
    }
    // Tick 1800 gives the baseline, after the buffers have had a minute to reach their working
    // size. Later peaks may exceed it by a quarter: 400 KiB would allow 500.
    if (t == 60 * 30) bytes_at_minute = state_bytes(s);
    if (t > 60 * 30) peak_after = std::max(peak_after, state_bytes(s));
  }
  EXPECT_EQ(spawned - despawned, s.peds.size());
  EXPECT_EQ(most_real, s.focus.size() * s.spawn_batch);  // the budget was filled, never passed
  EXPECT_GT(most_records, most_real);
  std::cout << "soak: " << spawned << " spawned, " << despawned << " despawned, at most " << most_records
            << " records and " << most_real << " real; " << lane_entries << " lane entries; state "
            << bytes_at_minute / 1024 << " KiB after a minute, at most " << peak_after / 1024 << " KiB later\n";
  EXPECT_GT(despawned, 1000u);  // lanes left the zones all along
  EXPECT_GT(lane_entries, 1000u);
  EXPECT_GT(bytes_at_minute, 0u);
  EXPECT_LE(peak_after, bytes_at_minute + bytes_at_minute / 4);
  EXPECT_EQ(s.stats.steps, static_cast<std::uint64_t>(ticks));
}

TEST(PedsSoak, GoldenTraceOfTheFirst600Ticks) {
  Soak soak;
  std::vector<SimEvent> events;
  for (int t = 0; t < 600; ++t) {
    soak.step();
    events.insert(events.end(), soak.state.events.begin(), soak.state.events.end());
    soak.state.events.clear();
  }
  const std::uint64_t hash = trace_hash(soak.state, events);
  // Any change to a hashed field, down to one float bit, gives another number. The message prints
  // the hash found, which is the value to put here when behaviour is changed on purpose.
  EXPECT_EQ(hash, 0x038b0c3a50f5f1baULL) << std::hex << "0x" << hash << std::dec << " records " << soak.state.peds.size()
                          << " events " << events.size();
}

// With eight focus points the population passes go through the focus grid.
TEST(PedsSoak, GoldenTraceOfEightFocusPointsOver600Ticks) {
  Soak soak(8);
  std::vector<SimEvent> events;
  for (int t = 0; t < 600; ++t) {
    soak.step();
    // Without this check the run could leave the grid path unnoticed and no longer test it.
    ASSERT_EQ(soak.state.focus_grid.has_value(), true);
    events.insert(events.end(), soak.state.events.begin(), soak.state.events.end());
    soak.state.events.clear();
  }
  const std::uint64_t hash = trace_hash(soak.state, events);
  EXPECT_EQ(hash, 0xc6cae79956844fbbULL) << std::hex << "0x" << hash << std::dec << " records " << soak.state.peds.size()
                          << " events " << events.size();
}

// A crowd in one place: twelve players walking round the junction at (1000, 1000), each aiming
// along a turning ray, five of them standing in the way of walkers, and eight cars weaving
// across the streets and pavements.
struct Crowd {
  explicit Crowd(PedsConfig config) : state(state_on(graph, config)) {}
  std::shared_ptr<const FootwayGraph> graph =
      graph_of(testkit::world::street_grid(testkit::world::generated_city_with_footways()));
  testkit::sim::FakeFrameCollision floor = floor_over(-200, 4200);
  PedsState state;
  std::vector<FocusRecord> others = std::vector<FocusRecord>(11);
  std::vector<NearCar> cars = std::vector<NearCar>(8);
  int tick_count = 0;

  // Place and aim depend on time and index alone. The radius is 6, 9, 12 or 15 m by k % 4, and the
  // velocity is the derivative of the position: at 12 m and 0.3 rad/s the player walks 3.6 m/s.
  static FocusPlayer player_at(float t, int k) {
    const float a = 0.3f * t + static_cast<float>(k);
    const float r = 6.0f + 3.0f * static_cast<float>(k % 4);
    FocusPlayer p;
    p.presence = 1;
    p.position = {1000 + r * std::cos(a), 0, 1000 + r * std::sin(a)};
    p.velocity = {-0.3f * r * std::sin(a), 0, 0.3f * r * std::cos(a)};
    const float b = 1.3f * t + 0.7f * static_cast<float>(k);
    p.aim_origin = {p.position.x, 1.5f, p.position.z};
    // The direction is close to unit length and dips slightly, so a ray from 1.5 m reaches the
    // ground after about 34 m.
    p.aim_direction = {std::cos(b) * 0.999f, -0.0447f, std::sin(b) * 0.999f};
    return p;
  }
  PedStepInput input() {
    const float t = static_cast<float>(tick_count) * tick;
    PedStepInput in = input_at(floor, {1000, 0, 1000});
    in.own.player = player_at(t, 0);
    in.own.position = in.own.player.position;
    for (std::size_t k = 0; k < others.size(); ++k) {
      others[k].player = player_at(t, static_cast<int>(k + 1));
      // Every other player stands in the way of a walker, 1.5 m ahead of it.
      const std::size_t walker = 11 * k + 3;
      // Odd k gives five players, for the records at indices 14, 36, 58, 80 and 102. The index is
      // looked up afresh each tick, so removals can change who is blocked; with too few records
      // the player stays on its circle.
      if (k % 2 == 1 && walker < state.peds.size()) {
        const Ped& w = state.peds[walker];
        others[k].player.position = {w.pos.x + 1.5f * std::sin(w.heading), 0, w.pos.z + 1.5f * std::cos(w.heading)};
        others[k].player.aim_origin = {others[k].player.position.x, 1.5f, others[k].player.position.z};
      }
      // Must follow the move above, or the focus point would stay on the circle while its player
      // stands elsewhere.
      others[k].point.position = others[k].player.position;
      others[k].point.id = static_cast<std::uint32_t>(10 + k);
    }
    in.others = others;
    for (std::size_t k = 0; k < cars.size(); ++k) {
      // Cars run at 12 m/s, 25 m apart, and wrap from 100 m past the junction to 100 m before it.
      // Car 7 is at 75 m at the start and, after 5 s, at -65 m.
      const float along = std::fmod(12.0f * t + 25.0f * static_cast<float>(k), 200.0f) - 100.0f;
      const float across = 12.0f * std::sin(0.7f * t + static_cast<float>(k));
      NearCar& car = cars[k];
      const bool east = k % 2 == 0;
      car.position = east ? Vec3{1000 + along, 0, 1000 + across} : Vec3{1000 + across, 0, 1000 + along};
      // The sideways speed is the derivative of the weave, 12 × 0.7 = 8.4, so velocity agrees with
      // the movement between ticks except at the wrap.
      car.velocity = east ? Vec3{12, 0, 8.4f * std::cos(0.7f * t + static_cast<float>(k))}
                          : Vec3{8.4f * std::cos(0.7f * t + static_cast<float>(k)), 0, 12};
      car.forward = east ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
      car.half_length = 2.2f;
      car.half_width = 0.9f;
      car.player = k < 2 ? 1 : 0;
      car.dynamic = 1;
    }
    in.cars = cars;
    return in;
  }
  void step() {
    ++tick_count;
    peds_step(state, tick, input());
  }
};

// Adds fields to the trace hash in a function of its own, because adding them to trace_hash would
// change the golden numbers.
std::uint64_t crowd_hash(const PedsState& s, const std::vector<SimEvent>& events) {
  Fnv f;
  f.value(trace_hash(s, events));
  for (const Ped& p : s.peds) {
    f.value(p.fear);
    f.value(p.vitals.health);
    f.value(p.pending.kind);
    f.value(p.block_timer);
    f.vec(p.walls.contact_normal);
  }
  return f.h;
}

struct CrowdRun {
  std::uint64_t hash = 0;
  std::size_t hurt = 0, panic = 0, peak = 0;
};

CrowdRun crowd_run(std::uint32_t split_brain_at, bool alt_walker) {
  PedsConfig config;
  config.alt_walker = alt_walker ? 1 : 0;
  Crowd crowd(config);
  // Set before the first step, so the whole run goes one way.
  crowd.state.split_brain_at = split_brain_at;
  std::vector<SimEvent> events;
  CrowdRun run;
  for (int t = 0; t < 900; ++t) {
    crowd.step();
    run.peak = std::max(run.peak, crowd.state.peds.size());
    for (const SimEvent& e : crowd.state.events) {
      run.hurt += std::holds_alternative<sim_event::Hurt>(e);
      run.panic += std::holds_alternative<sim_event::Panic>(e);
    }
    events.insert(events.end(), crowd.state.events.begin(), crowd.state.events.end());
    crowd.state.events.clear();
  }
  run.hash = crowd_hash(crowd.state, events);
  return run;
}

// The brain pass with its sights found in chunks on the frame pool steps a crowd among aiming
// players and weaving cars as the steps alone do, to the bit, over 30 seconds, with either walker.
TEST(PedsSoak, ACrowdStepsWithItsSightsAsWithout) {
  for (const bool alt_walker : {false, true}) {
    SCOPED_TRACE(alt_walker ? "the alternate walker" : "the original walker");
    const CrowdRun alone = crowd_run(std::numeric_limits<std::uint32_t>::max(), alt_walker);
    const CrowdRun sighted = crowd_run(0, alt_walker);
    // The hash already covers the kinds of the events; the two counts after it help to tell where
    // a difference lies.
    EXPECT_EQ(sighted.hash, alone.hash);
    EXPECT_EQ(sighted.hurt, alone.hurt);
    EXPECT_EQ(sighted.panic, alone.panic);
    // The scene reaches what the sights answer for: cars strike, aims and cars frighten.
    EXPECT_GT(alone.hurt, 0u);
    EXPECT_GT(alone.panic, 0u);
    EXPECT_GT(alone.peak, 64u);
  }
}

}  // namespace
}  // namespace brenvik::game
