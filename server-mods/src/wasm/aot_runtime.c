/* The host's part of the runtime that compiled core modules run on. The modules are shared objects
 * loaded into this process; they reach these symbols and wabt's wasm-rt runtime (built beside this
 * file with explicit memory checks) through the executable's dynamic symbol table (see
 * aot_runtime.list). Trap recovery is per thread: each thread has its own trap target and its own
 * count of guest frames, shared by every module it runs, so a trap in one thread never lands in
 * the frames of another and deep recursion is counted across calls from one module into another. */
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>

#include "wasm-rt.h"

#include "wasm/aot_runtime.h"

__thread uint32_t brenvik_wasm_depth;
static __thread jmp_buf* trap_target;

/* wasm-rt's trap handler (WASM_RT_TRAP_HANDLER): back to the innermost brenvik_wasm_call of this
 * thread. Guest code only runs inside one, so a trap without a target is a fault of the host. */
WASM_RT_NO_RETURN void brenvik_wasm_on_trap(wasm_rt_trap_t code) {
  if (!trap_target) abort();
  longjmp(*trap_target, (int)code);
}

int brenvik_wasm_call(brenvik_wasm_thunk thunk, void* instance, void* extra, const uint64_t* args,
                      uint64_t* results) {
  jmp_buf here;
  jmp_buf* volatile outer = trap_target;
  volatile uint32_t depth = brenvik_wasm_depth;
  int code = setjmp(here);
  if (code == 0) {
    trap_target = &here;
    thunk(instance, extra, args, results);
  }
  trap_target = outer;
  brenvik_wasm_depth = depth;
  return code;
}

uint32_t brenvik_wasm_current_depth(void) { return brenvik_wasm_depth; }

/* Every symbol that compiled modules may need of wasm-rt, referenced here so that the linker keeps
 * them in any program that calls into compiled code. */
void* const brenvik_wasm_rt_symbols[] = {
    (void*)&wasm_rt_trap,
    (void*)&wasm_rt_is_initialized,
    (void*)&wasm_rt_register_func_type,
    (void*)&wasm_rt_register_tag,
    (void*)&wasm_rt_load_exception,
    (void*)&wasm_rt_throw,
    (void*)&wasm_rt_get_unwind_target,
    (void*)&wasm_rt_set_unwind_target,
    (void*)&wasm_rt_exception_tag,
    (void*)&wasm_rt_exception_size,
    (void*)&wasm_rt_exception,
    (void*)&wasm_rt_allocate_memory,
    (void*)&wasm_rt_grow_memory,
    (void*)&wasm_rt_free_memory,
    (void*)&wasm_rt_allocate_funcref_table,
    (void*)&wasm_rt_free_funcref_table,
    (void*)&wasm_rt_allocate_externref_table,
    (void*)&wasm_rt_free_externref_table,
    (void*)&wasm_rt_grow_funcref_table,
    (void*)&wasm_rt_grow_externref_table,
    (void*)&wasm_rt_strerror,
};
