#pragma once
#ifdef __cplusplus
extern "C" {
#endif
// Sums a 4096-element array `passes` times.
unsigned kernel_sum(unsigned passes);
// The same, built without vectorisation.
unsigned kernel_sum_scalar(unsigned passes);
#ifdef __cplusplus
}
#endif
