// The benchmark's compute built natively once more without vectorisation, as the guest's code is:
// the mod is compiled to WebAssembly without SIMD, so this is the like-for-like native figure.
#define kernel_sum kernel_sum_scalar
#define kernel_int_loop kernel_int_loop_scalar
#define kernel_float_step kernel_float_step_scalar
#define kernel_crc kernel_crc_scalar
#define kernel_sort kernel_sort_scalar
#include "kernel.c"
