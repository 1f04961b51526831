#pragma once
// The timing of the benchmarks that print their own figures: the best of a few rounds, which is
// the least disturbed by other work on the machine.

#include <chrono>

namespace brenvik::testkit {

// Best of `rounds` timings of `body`, in seconds.
template <class F>
double best_seconds(int rounds, F&& body) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace brenvik::testkit
