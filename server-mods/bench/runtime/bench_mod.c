// The runtime benchmark's mod: an empty export, an export that calls a host import with a string
// argument and a list result, and a compute-bound export. Freestanding C.
#include "kernel.h"

typedef unsigned int u32;

__attribute__((import_module("brenvik:bench/host@0.1.0"), import_name("lookup"))) extern void h_lookup(const char*, u32, u32*);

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
