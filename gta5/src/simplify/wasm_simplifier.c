/* The instances of the WebAssembly simplifier and their calls, with the traps of a call caught on
 * the calling thread. The module's C (meshopt_simplifier.c, generated) and wasm-rt are built with
 * explicit memory checks and this file's trap handler. */
#include "simplify/wasm_simplifier.h"

#include <pthread.h>
#include <setjmp.h>
#include <stdlib.h>

#include "meshopt_simplifier.h"

struct brenvik_wasm_simplifier {
  Z_meshopt_simplifier_instance_t instance;
};

static pthread_once_t module_once = PTHREAD_ONCE_INIT;
static _Thread_local jmp_buf* trap_target;

/* wasm-rt's trap handler (WASM_RT_TRAP_HANDLER): back to the call of this thread that ran into it.
 * Module code runs only inside such calls. */
WASM_RT_NO_RETURN void brenvik_gta5_wasm_on_trap(wasm_rt_trap_t code) {
  if (!trap_target) abort();
  longjmp(*trap_target, (int)code);
}

static void init_module(void) {
  wasm_rt_init();
  Z_meshopt_simplifier_init_module();
}

brenvik_wasm_simplifier* brenvik_wasm_simplifier_new(void) {
  pthread_once(&module_once, init_module);
  brenvik_wasm_simplifier* simplifier = calloc(1, sizeof *simplifier);
  if (!simplifier) return NULL;
  Z_meshopt_simplifier_instantiate(&simplifier->instance);
  Z_meshopt_simplifierZ___wasm_call_ctors(&simplifier->instance);
  return simplifier;
}

void brenvik_wasm_simplifier_delete(brenvik_wasm_simplifier* simplifier) {
  if (!simplifier) return;
  Z_meshopt_simplifier_free(&simplifier->instance);
  free(simplifier);
}

uint32_t brenvik_wasm_simplifier_reserve(brenvik_wasm_simplifier* simplifier, uint64_t bytes) {
  /* The module's break moves by a 32-bit sum: anything that would carry past 4 GiB is refused here. */
  const uint64_t at = Z_meshopt_simplifierZ_sbrk(&simplifier->instance, 0);
  if (bytes == 0 || at + bytes + 3 > UINT32_MAX) return 0;
  const uint32_t got = Z_meshopt_simplifierZ_sbrk(&simplifier->instance, (uint32_t)bytes);
  return got == UINT32_MAX ? 0 : got;
}

uint8_t* brenvik_wasm_simplifier_memory(brenvik_wasm_simplifier* simplifier, uint64_t* size) {
  *size = simplifier->instance.w2c_memory.size;
  return simplifier->instance.w2c_memory.data;
}

int brenvik_wasm_simplify_with_update(brenvik_wasm_simplifier* simplifier, const brenvik_wasm_simplify_args* args,
                                      uint32_t* result) {
  jmp_buf here;
  jmp_buf* volatile outer = trap_target;
  const int code = setjmp(here);
  if (code == 0) {
    trap_target = &here;
    *result = Z_meshopt_simplifierZ_meshopt_simplifyWithUpdate(
        &simplifier->instance, args->indices, args->index_count, args->positions, args->vertex_count,
        args->positions_stride, args->attributes, args->attributes_stride, args->weights, args->attribute_count,
        args->vertex_lock, args->target_index_count, args->target_error, args->options, args->result_error);
  }
  trap_target = outer;
  return code;
}
