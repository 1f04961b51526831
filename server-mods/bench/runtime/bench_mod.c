// The runtime benchmark's mod: an empty export, an export that calls a host import with a string
// argument and a list result, the compute kernels, and an endless loop. Freestanding C.
#include "kernel.h"

typedef unsigned int u32;

__attribute__((import_module("brenvik:bench/host@0.1.0"), import_name("lookup"))) extern void h_lookup(const char*, u32, u32*);
__attribute__((import_module("brenvik:bench/host@0.1.0"), import_name("take"))) extern u32 h_take(const char*, u32);

static unsigned char heap[1 << 16] __attribute__((aligned(16)));
static u32 heap_top;

__attribute__((export_name("cabi_realloc"))) void* cabi_realloc(void* old, u32 old_size, u32 align, u32 size) {
  (void)old;
  (void)old_size;
  heap_top = (heap_top + align - 1) & ~(align - 1);
  if (heap_top + size > sizeof heap) heap_top = 0;  // results are read at once: the heap wraps around
  void* p = heap + heap_top;
  heap_top += size;
  return p;
}

__attribute__((export_name("empty"))) void empty(void) {}

__attribute__((export_name("call-host"))) u32 call_host(u32 times) {
  static u32 area[2];
  u32 total = 0;
  for (u32 i = 0; i < times; ++i) {
    h_lookup("key", 3, area);
    total += area[1];
  }
  return total;
}

__attribute__((export_name("sum"))) u32 sum(u32 passes) { return kernel_sum(passes); }
__attribute__((export_name("int-loop"))) u32 int_loop(u32 passes) { return kernel_int_loop(passes); }
__attribute__((export_name("float-step"))) u32 float_step(u32 passes) { return kernel_float_step(passes); }
__attribute__((export_name("crc"))) u32 crc(u32 passes) { return kernel_crc(passes); }
__attribute__((export_name("sort"))) u32 sort(u32 passes) { return kernel_sort(passes); }

// Hands the host a text of `bytes` bytes of fresh memory (zero bytes: ASCII), to time the lift.
static char* grown;
static u32 grown_bytes;
__attribute__((export_name("lift"))) u32 lift(u32 bytes) {
  if (bytes > grown_bytes) {
    const int old = __builtin_wasm_memory_grow(0, (bytes - grown_bytes + 65535) / 65536);
    if (old < 0) return 0;
    if (!grown) grown = (char*)((u32)old * 65536);
    grown_bytes = (u32)__builtin_wasm_memory_size(0) * 65536 - (u32)grown;
  }
  return h_take(grown, bytes);
}

// Runs until the fuel is spent.
__attribute__((export_name("spin"))) void spin(void) {
  volatile u32 n = 0;
  for (;;) ++n;
}
