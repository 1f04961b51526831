#pragma once
// The vehicle build stamp `stamp.ron`: the fingerprint of the vehicles folder a build was made
// from and what the build produced, with its fixed text form.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/ron/parser.hpp"

namespace brenvik::mods {

namespace ron = core::ron;
using core::Result;

struct Stamp {
  std::uint64_t fingerprint = 0;
  // Per built car, in build order: its vehicle folder name and whether it replaces an original.
  std::vector<std::pair<std::string, bool>> vehicles;
  // The folder names of the cars built for left-hand drive.
  std::vector<std::string> left_hand_drive;
  bool operator==(const Stamp&) const = default;
};

// `fingerprint` and `vehicles` must be given, `left_hand_drive` may be left out (empty), and any
// other key is skipped with its value.
Result<void> read(ron::Parser& p, Stamp& out);
// A stamp text in any layout of the notation.
Result<Stamp> parse_stamp(std::string_view text);
// The stamp's text: the pretty form with CR LF line ends, four spaces a level, no record name,
// one list element a line, and nothing after the closing parenthesis.
Result<std::string> write_stamp(const Stamp& stamp);

}  // namespace brenvik::mods
