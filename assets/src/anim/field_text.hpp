#pragma once
// Text fields of the character and clip formats: the bytes up to the first NUL (the whole field
// when it holds none), decoded as UTF-8 with U+FFFD in place of each invalid sequence.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "brenvik/core/text.hpp"

namespace brenvik::assets {

inline std::string field_text(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return core::decode_utf8_lossy(field.first(static_cast<std::size_t>(end - field.begin())));
}

}  // namespace brenvik::assets
