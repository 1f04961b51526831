/*
 * Checks the text helpers: UTF-8 decoding, trimming, ASCII case, three ways of escaping, and the
 * formatting and parsing of numbers. The tests are tables of inputs and exact results, since
 * callers show these strings and error messages as they are. The escaping functions differ in
 * small ways, so their tables share several inputs and can be read side by side. Number parsing
 * returns a value or an error whose message is compared in full.
 */
#include "brenvik/core/text.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace brenvik::core {
namespace {

// The three UTF-8 bytes of U+FFFD, the replacement character. It is a std::string so the tables
// can join it to literals with +.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Text, LossyDecodingReplacesEachMaximalSubpart) {
  // A subpart is as many bytes as could still begin a valid sequence. E2 82 could go on to a third
  // byte, so the pair gives one replacement; after E0 the byte 80 is not allowed, so E0 80 AF
  // gives three. A valid byte after a broken part is kept, as the x shows.
  struct Case { std::string in, out; bool valid; } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xF0\x9F\x9A\x97", "\xF0\x9F\x9A\x97", true},
      {"a\x80" "b", "a" + fffd + "b", false},                    // lone continuation byte
      {"a\xE2\x82", "a" + fffd, false},                          // truncated three-byte form: one subpart
      {"\xF0\x9F\x9A", fffd, false},                             // truncated four-byte form
      {"\xC0\xAF", fffd + fffd, false},                          // overlong: C0 never starts a sequence
      {"\xE0\x80\xAF", fffd + fffd + fffd, false},               // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd, false},               // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false},    // above U+10FFFF
      {"\xE2\x82" "x\xE2\x82\xAC", fffd + "x\xE2\x82\xAC", false},
      {"\xFF", fffd, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << quote(c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  // Only the ends are cut; the spaces inside a text stay. A text of nothing but white space
  // becomes empty.
  EXPECT_EQ(trim("  \t\nname\r\n"), "name");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\xA8"), "a b");   // NBSP, ideographic space, LS
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");            // zero-width space is not White_Space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lowercase("PACK_EE.PAK \xC3\x89"), "pack_ee.pak \xC3\x89");
  EXPECT_EQ(ascii_uppercase("cars/grid/cargrid.txt"), "CARS/GRID/CARGRID.TXT");
  EXPECT_TRUE(equals_ignoring_ascii_case("Taxi01", "TAXI01"));
  // The two strings are the letter é in lower and upper case, which differ in their second byte.
  // Only A to Z and a to z are matched.
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));  // no Unicode folding
  EXPECT_FALSE(equals_ignoring_ascii_case("taxi", "taxi01"));
}

TEST(Text, QuotedFormEscapes) {
  struct Case { std::string in, out; } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"caf\xC3\xA9 it's", "\"caf\xC3\xA9 it's\""},
      {"no\xC2\xA0" "break", "\"no\\u{a0}break\""},                 // a separator other than the space
      {"e\xCC\x81", "\"e\\u{301}\""},                              // a combining mark
      {"\xE2\x80\x8B\xC2\xAD", "\"\\u{200b}\\u{ad}\""},        // format characters
      {"\xC2\x85", "\"\\u{85}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST(Text, ControlCharactersEscapedForTerminalAndLog) {
  struct Case { std::string in, out; } cases[] = {
      {"plain \"quoted\" \\ text", "plain \"quoted\" \\ text"},  // only controls change
      {"\x1b[2J", "\\u{1b}[2J"},                                   // clears the screen
      {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},               // sets the title
      {"line\r\nforged", "line\\u{d}\\u{a}forged"},
      {"tab\tdel\x7f", "tab\\u{9}del\\u{7f}"},
      {"c1 \xC2\x9B" "2J", "c1 \\u{9b}2J"},                           // the one-byte CSI
      {"caf\xC3\xA9 \xE2\x80\x8B", "caf\xC3\xA9 \xE2\x80\x8B"},       // other characters stay
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {std::string("nul\0", 4), "nul\\u{0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << quote(c.in);
}

TEST(Text, ArgumentQuotingEscapesControlCharactersOnly) {
  struct Case { std::string in, out; } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0", 4), "\"nul\\u{0}\""},
      {"\x01\x1b\x1f\x7f", "\"\\u{1}\\u{1b}\\u{1f}\\u{7f}\""},
      {"\xC2\x80\xC2\x85\xC2\x9F", "\"\\u{80}\\u{85}\\u{9f}\""},  // C1 controls
      {"no\xC2\xA0" "break", "\"no\xC2\xA0" "break\""},              // the no-break space as it is
      {"e\xCC\x81", "\"e\xCC\x81\""},                              // a combining mark as it is
      {"\xC2\xA1 caf\xC3\xA9 it's", "\"\xC2\xA1 caf\xC3\xA9 it's\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << c.out;
}

TEST(Text, FloatForms) {
  // The debug form switches to an exponent for very large and very small values, display writes
  // out the digits and drops a zero fraction, and decimal_point is display with .0 added to whole
  // numbers. The sign of negative zero survives in all three.
  struct Case { double value; const char *debug, *display, *point; } cases[] = {
      {1.0, "1.0", "1", "1.0"},
      {0.1, "0.1", "0.1", "0.1"},
      {1e20, "1e20", "100000000000000000000", "100000000000000000000.0"},
      {1e-7, "1e-7", "0.0000001", "0.0000001"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {1.5e300, "1.5e300", nullptr, nullptr},
      {0.0, "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0", "-0.0"},
      {123456.75, "123456.75", "123456.75", "123456.75"},
      {std::nan(""), "NaN", "NaN", "NaN"},
      {INFINITY, "inf", "inf", "inf"},
      {-INFINITY, "-inf", "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value, FloatForm::debug), c.debug);
    // A null pointer marks a form that is not checked; for 1.5e300 it would be some 300 digits
    // long.
    if (c.display) { EXPECT_EQ(format_float(c.value, FloatForm::display), c.display); }
    if (c.point) { EXPECT_EQ(format_float(c.value, FloatForm::decimal_point), c.point); }
  }
  // Floats print their own shortest digits, not those of the widened double.
  EXPECT_EQ(format_float(0.1f), "0.1");
  EXPECT_EQ(format_float(1e-45f), "1e-45");
  // Together with the next line this brackets the switch to an exponent: 16777216 is still written
  // out, 1e16 is not.
  EXPECT_EQ(format_float(16777216.0f), "16777216.0");
  EXPECT_EQ(format_float(1e16f), "1e16");
}

TEST(Text, IntegerParseMessages) {
  // Digits are taken from left to right and the first problem decides the message. With a limit of
  // 255, 256x overflows at the 6 before the x is reached, while 25x6 meets the x first. A minus
  // sign counts as an invalid digit for an unsigned type.
  struct Case { const char* in; const char* error; } cases[] = {
      {"", "cannot parse integer from empty string"},
      {"12a", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"-", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},   // unsigned
      {"256", "number too large to fit in target type"},
      {"99999999999999999999999", "number too large to fit in target type"},
      {"256x", "number too large to fit in target type"},  // the overflow comes first
      {"25x6", "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = parse_int<std::uint8_t>(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.error) << c.in;
  }
  // For signed types the sign decides between too small and too large, and here too the overflow
  // is reported before a later bad character.
  EXPECT_EQ(parse_int<std::int8_t>("-129").error().message(), "number too small to fit in target type");
  EXPECT_EQ(parse_int<std::int64_t>("-99999999999999999999").error().message(),
            "number too small to fit in target type");
  EXPECT_EQ(parse_int<std::int8_t>("-129x").error().message(), "number too small to fit in target type");
  EXPECT_EQ(parse_int<std::uint64_t>("99999999999999999999x").error().message(),
            "number too large to fit in target type");
  // The lowest value has no positive counterpart in its type, since 128 does not fit in int8_t, so
  // reading the digits first and negating afterwards would refuse it.
  EXPECT_EQ(*parse_int<std::int8_t>("-128"), -128);
  EXPECT_EQ(*parse_int<std::int8_t>("127"), 127);
  EXPECT_EQ(*parse_int<std::uint8_t>("+255"), 255);
  EXPECT_EQ(*parse_int<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*parse_int<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*parse_int<std::uint32_t>("007"), 7u);
}

TEST(Text, FloatParse) {
  EXPECT_EQ(parse_f32("").error().message(), "cannot parse float from empty string");
  // The whole text must be a number: spaces, hex, a second sign, an exponent without digits and a
  // cut-off inf are all refused.
  for (const char* bad : {"abc", "1.2.3", ".", "e5", "1e", "1e+", " 1", "1 ", "0x10", "--1", "in"})
    EXPECT_EQ(parse_f64(bad).error().message(), "invalid float literal") << bad;
  // A point needs digits on one side only. Values beyond the range of a double become infinity
  // with the right sign and are not errors.
  struct Case { const char* in; double value; } cases[] = {
      {"1", 1.0}, {"+1.5", 1.5}, {"-2.", -2.0}, {".25", 0.25}, {"1e3", 1000.0}, {"1E-2", 0.01},
      {"inf", INFINITY}, {"-Infinity", -INFINITY}, {"1e400", INFINITY}, {"-1e400", -INFINITY},
  };
  for (auto c : cases) EXPECT_EQ(*parse_f64(c.in), c.value) << c.in;
  EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
  // Results are rounded to the nearest float. 1e-45 lies closest to the smallest denormal, about
  // 1.4e-45; 1e-50 is under half of that and becomes zero; 3.4028236e38 is more than halfway past
  // the largest float and becomes infinity.
  EXPECT_EQ(*parse_f32("1e-45"), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(*parse_f32("1e-50"), 0.0f);
  EXPECT_EQ(*parse_f32("3.4028236e38"), INFINITY);
}

}  // namespace
}  // namespace brenvik::core
