// Coding a snapshot of 200 entities, as the server does for every client 30 times a second:
// 200 states (a quarter of them players with a status, a quarter cars with controls), 20 new
// descriptions, a few removals and one path. Reports nanoseconds per entity.
#include <benchmark/benchmark.h>

#include <cmath>

#include "brenvik/net/protocol/snapshot.hpp"

namespace {

using namespace brenvik::net::protocol;

// Seconds per entity, shown with an SI prefix ("77n" is 77 ns).
benchmark::Counter per_entity() {
  return benchmark::Counter(200, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Snapshot city_snapshot() {
  Snapshot s;
  s.tick = 123456;
  s.sequence = 98765;
  for (std::uint32_t i = 0; i < 200; ++i) {
    EntityState e;
    e.id = 1000 + i * 3;
    const float angle = static_cast<float>(i) * 0.37f;
    e.pose = encode_pose(
        {1200.0f + 40.0f * std::cos(angle), 5.0f + static_cast<float>(i % 7), -800.0f + 40.0f * std::sin(angle)},
        {0.0f, std::sin(angle / 2), 0.0f, std::cos(angle / 2)});
    e.velocity = encode_velocity({3.0f * std::cos(angle), 0.0f, 3.0f * std::sin(angle)});
    e.state = static_cast<std::uint8_t>(i % 6);
    if (i % 4 == 0) e.status = PlayerStatus{.flags = 0x40, .weapon = 3, .shots = static_cast<std::uint8_t>(i),
                                            .status_byte_2 = 0, .status_triple = Short3{1, 2, 3},
                                            .status_ref = std::nullopt, .status_extra = std::nullopt};
    if (i % 4 == 1) {
      PackedCarControlState controls{};
      controls[0] = static_cast<std::uint8_t>(i);
      controls[18] = 2;
      e.controls = controls;
    }
    s.states.push_back(e);
  }
  for (std::uint32_t i = 0; i < 20; ++i) {
    SnapshotEntity d;
    d.id = 1000 + i * 3;
    d.kind = i % 2 ? EntityClass::Person : EntityClass::Car;
    d.model = i % 2 ? "cast/ped_worker.bnt" : "taxi";
    d.value = i;
    if (i == 0) d.player = 1u;
    s.entities.push_back(d);
  }
  s.removed = {17, 42, 99};
  s.paths.push_back(EntityPath{1003, {{0, 0, 0}, {100, 0, 200}, {300, 0, 500}}});
  return s;
}

void BM_EncodeSnapshot(benchmark::State& state) {
  const Snapshot s = city_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto packet = encode_snapshot(s);
    bytes = packet.size();
    benchmark::DoNotOptimize(packet.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["s_per_entity"] = per_entity();
}
BENCHMARK(BM_EncodeSnapshot);

void BM_DecodeSnapshot(benchmark::State& state) {
  const auto packet = encode_snapshot(city_snapshot());
  for (auto _ : state) {
    auto s = decode_snapshot(packet);
    if (!s) state.SkipWithError("the snapshot does not decode");
    benchmark::DoNotOptimize(s->states.data());
  }
  state.counters["s_per_entity"] = per_entity();
}
BENCHMARK(BM_DecodeSnapshot);

}  // namespace

BENCHMARK_MAIN();
