#pragma once
// Small helpers shared by the asset tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brenvik/core/error.hpp"
#include "brenvik/testkit/bytes.hpp"

namespace brenvik::assets::testing {

inline testkit::Bytes bytes_of(std::string_view text) { return testkit::Bytes(text.begin(), text.end()); }

// The error of a failed result, with every cause, or a note that it succeeded.
template <class T>
std::string error_text(const core::Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error().full();
}

}  // namespace brenvik::assets::testing
