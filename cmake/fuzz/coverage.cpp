// Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc: every instrumented block
// calls __sanitizer_cov_trace_pc, which bumps a counter picked by a hash of its return address.
// libFuzzer reads the counters as if the compiler had made them. Built without instrumentation,
// and linked into every program of the instrumented build (through each instrumented library),
// so that programs without libFuzzer (make-sample-disc, which fuzz entry points run) link too:
// there the counters are kept but nobody reads them.
#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t counter_count = 1 << 16;
std::uint8_t counters[counter_count];
}  // namespace

// libFuzzer's; absent from programs without it.
extern "C" __attribute__((weak)) void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 15)) & (counter_count - 1)]++;
}

__attribute__((constructor)) static void register_counters() {
  if (__sanitizer_cov_8bit_counters_init) __sanitizer_cov_8bit_counters_init(counters, counters + counter_count);
}
