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

static unsigned ints[4096];

unsigned kernel_int_loop(unsigned passes) {
  for (unsigned i = 0; i < 4096; ++i) ints[i] = i;
  unsigned acc = 0;
  for (unsigned p = 0; p < passes; ++p) {
    for (unsigned i = 1; i < 4096; ++i) ints[i] = (ints[i - 1] >> 3) + ints[i] * 5u + p;
    acc ^= ints[4095];
  }
  return acc;
}

static float position[3072], velocity[3072];

unsigned kernel_float_step(unsigned passes) {
  for (unsigned i = 0; i < 3072; ++i) {
    position[i] = (float)i * 0.5f;
    velocity[i] = 1.0f / (float)(i + 1);
  }
  for (unsigned p = 0; p < passes; ++p)
    for (unsigned i = 0; i < 3072; ++i) {
      velocity[i] = velocity[i] * 0.99f - position[i] * 0.01f;
      position[i] += velocity[i] * 0.033f;
    }
  float total = 0;
  for (unsigned i = 0; i < 3072; ++i) total += position[i];
  return (unsigned)(int)(total * 16.0f);
}

static unsigned crc_table[256];
static unsigned char crc_data[4096];

unsigned kernel_crc(unsigned passes) {
  for (unsigned n = 0; n < 256; ++n) {
    unsigned c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  for (unsigned i = 0; i < 4096; ++i) crc_data[i] = (unsigned char)(i * 7 + (i >> 5));
  unsigned crc = 0xffffffffu;
  for (unsigned p = 0; p < passes; ++p)
    for (unsigned i = 0; i < 4096; ++i) crc = crc_table[(crc ^ crc_data[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

static unsigned sort_data[512];

unsigned kernel_sort(unsigned passes) {
  unsigned acc = 0, seed = 12345;
  for (unsigned p = 0; p < passes; ++p) {
    for (unsigned i = 0; i < 512; ++i) sort_data[i] = seed = seed * 1103515245u + 12345u;
    for (unsigned i = 1; i < 512; ++i) {
      const unsigned v = sort_data[i];
      unsigned j = i;
      for (; j > 0 && sort_data[j - 1] > v; --j) sort_data[j] = sort_data[j - 1];
      sort_data[j] = v;
    }
    acc += sort_data[p & 511];
  }
  return acc;
}
