/* The host's runtime entry points for compiled core modules (C and C++). */
#ifndef BRENVIK_SERVER_MODS_WASM_AOT_RUNTIME_H
#define BRENVIK_SERVER_MODS_WASM_AOT_RUNTIME_H

#include <stdint.h>

#include "wasm-rt.h"

/* The runtime's own C files (this file and wasm-rt, which gets it as a forced include) are built
 * with explicit memory checks only: wasm-rt's signal-handler mode would catch faults of the
 * host's own code and jump back into old host frames, with one jump buffer for every thread.
 * (C++ files read only its types, which are the same in both modes.) */
#if !defined(__cplusplus) && WASM_RT_MEMCHECK_SIGNAL_HANDLER
#error "the runtime of compiled mod code is built with explicit memory checks only"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The one shape of every entry into compiled code: an export call (args and results as bit
 * patterns) or an instantiation (extra is the import link). */
typedef void (*brenvik_wasm_thunk)(void* instance, void* extra, const uint64_t* args, uint64_t* results);

/* Runs the thunk with this thread's trap target set to here; returns 0, or the trap code
 * (wasm_rt_trap_t, or one of the host's codes below) when the guest trapped. The thread's guest
 * frame count is the same afterwards. */
int brenvik_wasm_call(brenvik_wasm_thunk thunk, void* instance, void* extra, const uint64_t* args,
                      uint64_t* results);

/* wasm-rt's trap handler (built into wasm-rt as WASM_RT_TRAP_HANDLER). */
WASM_RT_NO_RETURN void brenvik_wasm_on_trap(wasm_rt_trap_t code);

/* Guest frames on this thread's stack now. */
uint32_t brenvik_wasm_current_depth(void);

/* Trap codes of the host's own: a host function failed, or the thread's stack has no room. */
enum { brenvik_wasm_trap_host = 100, brenvik_wasm_trap_stack = 101 };

#ifdef __cplusplus
}
#endif

#endif
