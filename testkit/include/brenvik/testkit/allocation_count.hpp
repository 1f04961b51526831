#pragma once
// The allocation counts of the benchmarks that print their own figures. A program that calls
// these gets the counting global operator new of their source file in place of the standard one;
// counting is off until started, so the rest of the program only pays one atomic load per
// allocation.

#include <cstddef>

namespace brenvik::testkit {

// Counts every call of the global operator new from now on, starting from zero.
void start_counting_allocations();

// Stops counting and gives the number of calls since the start.
std::size_t stop_counting_allocations();

}  // namespace brenvik::testkit
