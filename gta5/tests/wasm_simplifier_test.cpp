// The WebAssembly simplifier's instances: their memory bound, and a fault of the module (here an
// address outside its memory) ending only the call that met it, on every thread at once.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "simplify/wasm_simplifier.h"

namespace brenvik::gta5 {
namespace {

struct Instance {
  Instance() : simplifier(brenvik_wasm_simplifier_new()) {}
  ~Instance() { brenvik_wasm_simplifier_delete(simplifier); }
  std::uint8_t* at(std::uint32_t address) const {
    std::uint64_t size = 0;
    return brenvik_wasm_simplifier_memory(simplifier, &size) + address;
  }
  brenvik_wasm_simplifier* simplifier;
};

// A flat side x side grid of shared vertices, simplified toward a quarter of its triangles with
// positions and no attributes; the kept index count, or -1 when the call trapped.
long simplify_grid(Instance& instance, int side, std::uint32_t indices_at_override = 0) {
  std::vector<float> positions;
  for (int z = 0; z <= side; ++z)
    for (int x = 0; x <= side; ++x) positions.insert(positions.end(), {float(x), 0.0f, float(z)});
  std::vector<std::uint32_t> indices;
  const auto v = [&](int x, int z) { return static_cast<std::uint32_t>(z * (side + 1) + x); };
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x)
      indices.insert(indices.end(), {v(x, z), v(x, z + 1), v(x + 1, z), v(x + 1, z), v(x, z + 1), v(x + 1, z + 1)});
  const std::uint32_t p = brenvik_wasm_simplifier_reserve(instance.simplifier, positions.size() * 4);
  const std::uint32_t i = brenvik_wasm_simplifier_reserve(instance.simplifier, indices.size() * 4);
  EXPECT_NE(p, 0u);
  EXPECT_NE(i, 0u);
  std::memcpy(instance.at(p), positions.data(), positions.size() * 4);
  std::memcpy(instance.at(i), indices.data(), indices.size() * 4);
  const brenvik_wasm_simplify_args args = {
      .indices = indices_at_override ? indices_at_override : i,
      .index_count = static_cast<std::uint32_t>(indices.size()),
      .positions = p,
      .vertex_count = static_cast<std::uint32_t>(positions.size() / 3),
      .positions_stride = 12,
      .attributes = 0,
      .attributes_stride = 0,
      .weights = 0,
      .attribute_count = 0,
      .vertex_lock = 0,
      .target_index_count = static_cast<std::uint32_t>(indices.size() / 4 / 3 * 3),
      .target_error = 1.0f,
      .options = 0,
      .result_error = 0,
  };
  std::uint32_t kept = 0;
  if (brenvik_wasm_simplify_with_update(instance.simplifier, &args, &kept) != 0) return -1;
  return kept;
}

TEST(WasmSimplifier, SimplifiesInItsOwnMemory) {
  Instance instance;
  ASSERT_NE(instance.simplifier, nullptr);
  const long kept = simplify_grid(instance, 16);  // 512 triangles, toward 128
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, 128 * 3);
  EXPECT_EQ(kept % 3, 0);
}

TEST(WasmSimplifier, ReservesNoMoreThanItsMemoryCanHold) {
  Instance instance;
  EXPECT_EQ(brenvik_wasm_simplifier_reserve(instance.simplifier, std::uint64_t{5} << 30), 0u);
  EXPECT_EQ(brenvik_wasm_simplifier_reserve(instance.simplifier, 0xFFFFFFFFu), 0u);
  // The refusals moved nothing: memory is still to be had.
  const std::uint32_t at = brenvik_wasm_simplifier_reserve(instance.simplifier, 1 << 20);
  EXPECT_NE(at, 0u);
  std::uint64_t size = 0;
  brenvik_wasm_simplifier_memory(instance.simplifier, &size);
  EXPECT_GE(size, at + (1u << 20));
}

TEST(WasmSimplifier, AFaultOfTheModuleEndsOnlyItsCallOnEveryThread) {
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0), trapped(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        Instance faulty;
        // Indices far past the end of the module's memory.
        trapped[t] += simplify_grid(faulty, 8, 0xFFFFFF00u) == -1;
        Instance sound;
        good[t] += simplify_grid(sound, 8) > 0;
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(trapped[t], 20) << t;
    EXPECT_EQ(good[t], 20) << t;
  }
}

}  // namespace
}  // namespace brenvik::gta5
