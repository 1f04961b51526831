// The benchmark's compute built natively once more without vectorisation, as the guest's code is:
// the mod is compiled to WebAssembly without SIMD, so this is the like-for-like native figure.
#define kernel_sum kernel_sum_scalar
#include "kernel.c"
