#pragma once
// Running a piece of a test in a child process whose address space is limited: the way to show
// that a bad input is refused without first allocating what it declares.

#include <cstddef>
#include <functional>

namespace brenvik::testkit {

// Whether `body` returns true in a forked child that may map at most `spare` bytes beyond what
// this process maps now. An allocation past the limit fails in the child (any exception ends it),
// so the answer is false.
bool holds_within_address_space(std::size_t spare, const std::function<bool()>& body);

}  // namespace brenvik::testkit
