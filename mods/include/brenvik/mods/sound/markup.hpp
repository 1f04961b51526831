#pragma once
// The sound channel files of the disc (`soundfiles/channel<n>.xml`): a simple tag markup in
// Latin-1, read forgivingly into a tree that keeps element names, their own text and their
// children. Attributes, character references and anything not understood are dropped.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

struct SoundElement {
  std::string name;  // as written, case kept
  // Every run of text directly inside the element, trimmed, the non-empty runs joined by one space.
  std::string text;
  std::vector<SoundElement> children;

  bool operator==(const SoundElement&) const = default;
};

// Channel files nest a few levels; a deeper file is refused rather than walked recursively.
inline constexpr std::size_t kMaxMarkupDepth = 1000;

// The top element: the one element of the file, or, when there are several at the top, an
// element with an empty name holding them all. Errors: "unterminated tag" (a '<' with no '>'
// after it), "no root element" and "elements nested more than 1000 deep".
core::Result<SoundElement> parse_sound_markup(std::span<const std::uint8_t> bytes);

// Whether two element names are the same, ignoring the case of ASCII letters only.
bool same_markup_name(std::string_view a, std::string_view b);

}  // namespace brenvik::mods
