/* meshoptimizer's simplifier in its own WebAssembly build, turned into C by wasm2c at build time:
 * each instance has a memory of its own, which the simplifier cannot reach out of, and is used
 * on one thread at a time. A trap (a fault of the module) ends the call that met it, not the
 * program. */
#ifndef BRENVIK_GTA5_SIMPLIFY_WASM_SIMPLIFIER_H
#define BRENVIK_GTA5_SIMPLIFY_WASM_SIMPLIFIER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct brenvik_wasm_simplifier brenvik_wasm_simplifier;

/* A fresh instance, or NULL when there is no memory for it. */
brenvik_wasm_simplifier* brenvik_wasm_simplifier_new(void);
void brenvik_wasm_simplifier_delete(brenvik_wasm_simplifier* simplifier);

/* Sets `bytes` of the module's memory aside and gives their address in it (4-byte aligned), or 0
 * when the memory cannot grow that far. */
uint32_t brenvik_wasm_simplifier_reserve(brenvik_wasm_simplifier* simplifier, uint64_t bytes);

/* The module's memory as it is now (it moves when it grows) and its size in bytes. */
uint8_t* brenvik_wasm_simplifier_memory(brenvik_wasm_simplifier* simplifier, uint64_t* size);

/* meshopt_simplifyWithUpdate's arguments; every address is one in the module's memory, 0 for
 * none. */
typedef struct brenvik_wasm_simplify_args {
  uint32_t indices, index_count;
  uint32_t positions, vertex_count, positions_stride;
  uint32_t attributes, attributes_stride, weights, attribute_count;
  uint32_t vertex_lock;
  uint32_t target_index_count;
  float target_error;
  uint32_t options;
  uint32_t result_error;
} brenvik_wasm_simplify_args;

/* Runs meshopt_simplifyWithUpdate; 0 with the kept index count in `result`, or the trap's code. */
int brenvik_wasm_simplify_with_update(brenvik_wasm_simplifier* simplifier, const brenvik_wasm_simplify_args* args,
                                      uint32_t* result);

#ifdef __cplusplus
}
#endif

#endif
