#pragma once
#ifdef __cplusplus
extern "C" {
#endif
// The compute kernels of the runtime benchmark, each `passes` times over its data:
// sums a 4096-element array (the first kernel of the benchmark);
unsigned kernel_sum(unsigned passes);
// a loop of integer array updates, each element from its neighbour;
unsigned kernel_int_loop(unsigned passes);
// a step of 1024 three-float positions and velocities;
unsigned kernel_float_step(unsigned passes);
// the CRC-32 of 4096 bytes through a 256-entry table;
unsigned kernel_crc(unsigned passes);
// an insertion sort of 512 pseudo-random values.
unsigned kernel_sort(unsigned passes);
// The same, built without vectorisation.
unsigned kernel_sum_scalar(unsigned passes);
unsigned kernel_int_loop_scalar(unsigned passes);
unsigned kernel_float_step_scalar(unsigned passes);
unsigned kernel_crc_scalar(unsigned passes);
unsigned kernel_sort_scalar(unsigned passes);
#ifdef __cplusplus
}
#endif
