// The final error's layout and the form in which outside texts are printed.
#include "brenvik/mods/bin/mods/error_report.hpp"

#include <gtest/gtest.h>

#include "brenvik/mods/bin/mods/shown.hpp"

namespace brenvik::mods::tool {
namespace {

// Takes the messages from the outermost to the root cause, the order in which the report prints
// them. The error starts from the last one and the others are wrapped around it backwards: {"a",
// "b"} becomes b with the context a. There must be at least one message.
core::Error chain(std::vector<std::string> messages) {
  core::Error error(messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error.context(*it);
  return error;
}

TEST(ErrorReport, CausesFollowInTheirLayout) {
  struct Case {
    std::vector<std::string> chain;
    std::string text;
  };
  // A single cause has no number; two or more are numbered from 0, right-aligned, so 10 starts one
  // column before 9. Further lines of a cause line up under its text.
  const Case cases[] = {
      {{"no disc configured (BRENVIK_ISO or iso_path)"}, "Error: no disc configured (BRENVIK_ISO or iso_path)\n"},
      {{"parsing x", "1:2: bad"}, "Error: parsing x\n\nCaused by:\n    1:2: bad\n"},
      {{"parsing x", "two\nlines"}, "Error: parsing x\n\nCaused by:\n    two\n    lines\n"},
      {{"a", "b", "c\nd"}, "Error: a\n\nCaused by:\n    0: b\n    1: c\n       d\n"},
      {{"top", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
       "Error: top\n\nCaused by:\n    0: 1\n    1: 2\n    2: 3\n    3: 4\n    4: 5\n    5: 6\n    6: 7\n    7: 8\n"
       "    8: 9\n    9: 10\n   10: 11\n"},
      {{"bad \x1b[2J name\r"}, "Error: bad \\u{1b}[2J name\\u{d}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_report(chain(c.chain)), c.text) << c.chain.front();
}

TEST(Shown, ControlCharactersAndBrokenBytesNeverPassRaw) {
  EXPECT_EQ(shown("plain text, \xC3\xA9t\xC3\xA9"), "plain text, \xC3\xA9t\xC3\xA9");
  // The literal is split after \x7f and \x9B because the d and e that follow would otherwise be
  // read as more hex digits. The bytes C2 9B are one control character, U+009B, and are shown as
  // such.
  EXPECT_EQ(shown("a\tb\nc\x7f" "d\xC2\x9B" "e"), "a\\u{9}b\\u{a}c\\u{7f}d\\u{9b}e");
  EXPECT_EQ(shown("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(shown_path(std::filesystem::path("/mods/\x01x")), "/mods/\\u{1}x");
}

}  // namespace
}  // namespace brenvik::mods::tool
