// The compute-bound work of the runtime benchmark, built both into the benchmark mod and natively.
#include "kernel.h"

static unsigned values[4096];

unsigned kernel_sum(unsigned passes) {
  for (unsigned i = 0; i < 4096; ++i) values[i] = i * 2654435761u;
  unsigned sum = 0;
  for (unsigned p = 0; p < passes; ++p)
    for (unsigned i = 0; i < 4096; ++i) sum += values[i] ^ p;
  return sum;
}
