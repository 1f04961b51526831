/*
 * Pins down how single RON tokens are read and how mistakes in them are reported. Most tests run a
 * table of texts through one of two helpers: parsed returns the value of a text that must be
 * accepted, and error_of returns the message of a text that must be refused. Messages are mostly
 * compared whole, so their wording and their line:column prefix are part of what is fixed here.
 * Lists and optionals appear only where a token needs surroundings, such as a position further
 * into the text or the extension header.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/ron/value.hpp"

namespace brenvik::core::ron {
namespace {

// Returns a default T after a failed parse. The failure is recorded by a non-fatal check, so a
// table loop goes on to its remaining cases.
template <class T>
T parsed(std::string_view text, Options options = {}) {
  auto r = parse<T>(text, options);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().full());
  return r ? *r : T{};
}

// An accepted text yields an empty string, so the comparison in the caller fails as well and shows
// which message was expected.
template <class T>
std::string error_of(std::string_view text, Options options = {}) {
  auto r = parse<T>(text, options);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? "" : r.error().message();
}

TEST(RonLexical, Strings) {
  // The control character case gives its length, 6, because a view built from the bare literal
  // would stop at the embedded NUL after three characters. A raw string ends only at a quote
  // followed by as many hashes as opened it, so `"#` is ordinary content inside r##.
  struct Case { std::string_view text, value; } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\'d\/e")", "a\"b\\c'd/e"},
      {R"("\n\r\t\0\b\f")", std::string_view("\n\r\t\0\b\f", 6)},
      {R"("\x41\u{e9}\u{1F697}")", "A\xC3\xA9\xF0\x9F\x9A\x97"},
      {"\"caf\xC3\xA9 \xE2\x82\xAC\"", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\"two\nlines\"", "two\nlines"},
      {R"(r"raw \n stays")", R"(raw \n stays)"},
      {R"(r#"has "quotes" inside"#)", R"(has "quotes" inside)"},
      {R"(r##"a "# inside"##)", R"(a "# inside)"},
      {R"("")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed<std::string>(c.text), c.value) << c.text;
}

TEST(RonLexical, Chars) {
  // A char is one code point, not one byte: the two bytes C3 A9 give the single value U+00E9. A
  // double quote needs no escape here.
  struct Case { std::string_view text; char32_t value; } cases[] = {
      {"'a'", U'a'}, {R"('\'')", U'\''}, {R"('\n')", U'\n'}, {R"('\u{1F697}')", U'\U0001F697'},
      {"'\xC3\xA9'", U'\u00E9'}, {R"('"')", U'"'},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed<char32_t>(c.text), c.value) << c.text;
}

TEST(RonLexical, IntegersInEveryForm) {
  // A leading zero does not mean octal, so 007 is 7; octal needs 0o, as in 0o17 for 15. The lowest
  // value matters because its magnitude, 9223372036854775808, does not fit in a positive int64.
  struct Case { std::string_view text; std::int64_t value; } cases[] = {
      {"0", 0}, {"42", 42}, {"-17", -17}, {"+5", 5}, {"1_000_000", 1000000},
      {"0x1F", 31}, {"0xff_ff", 65535}, {"-0x10", -16}, {"0o17", 15}, {"0b1011", 11},
      {"0b1111_0000", 240}, {"007", 7},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed<std::int64_t>(c.text), c.value) << c.text;
}

TEST(RonLexical, IntegerBoundsOfEachType) {
  EXPECT_EQ(parsed<std::uint8_t>("255"), 255);
  // The message repeats the number as written and gives the limits of the target type, so the same
  // text can pass for one type and fail for another.
  EXPECT_EQ(error_of<std::uint8_t>("256"), "1:1: integer `256` out of range (0 to 255)");
  EXPECT_EQ(error_of<std::uint8_t>("-1"), "1:1: integer `-1` out of range (0 to 255)");
  EXPECT_EQ(parsed<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(error_of<std::uint32_t>("4294967296"), "1:1: integer `4294967296` out of range (0 to 4294967295)");
  EXPECT_EQ(parsed<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  // Sixteen F digits are exactly 2^64 - 1, the highest value that fits; the decimal one above it
  // is refused on the next line.
  EXPECT_EQ(parsed<std::uint64_t>("0xFFFF_FFFF_FFFF_FFFF"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(error_of<std::uint64_t>("18446744073709551616").find("out of range"), std::string::npos);
  EXPECT_EQ(parsed<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parsed<std::int32_t>("2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_NE(error_of<std::int32_t>("2147483648").find("out of range"), std::string::npos);
  EXPECT_NE(error_of<std::int32_t>("-2147483649").find("out of range"), std::string::npos);
  EXPECT_NE(error_of<std::int64_t>("-9223372036854775809").find("out of range"), std::string::npos);
  EXPECT_EQ(parsed<std::uint16_t>("65535"), 65535);
  EXPECT_NE(error_of<std::uint16_t>("70000").find("out of range"), std::string::npos);
}

TEST(RonLexical, IntegerRefusals) {
  EXPECT_EQ(error_of<std::int32_t>("1.5"), "1:1: expected an integer, found `1.5`");
  // Unsigned types refuse a plus sign outright, though a signed type reads +5. A minus sign is
  // reported as out of range instead, as with -1 above.
  EXPECT_EQ(error_of<std::uint32_t>("+3"), "1:1: expected an integer without a sign, found `+3`");
  EXPECT_EQ(error_of<std::int32_t>("\"1\""), "1:1: expected an integer, found a string");
  EXPECT_EQ(error_of<std::int32_t>("12abc"), "1:1: invalid number `12abc`");
  EXPECT_EQ(error_of<std::int32_t>("0x"), "1:1: invalid number `0x`");
  EXPECT_EQ(error_of<std::int32_t>("0b102"), "1:1: invalid number `0b102`");
  // The value would be the whole number 1000, but an exponent makes the token a float, and floats
  // are not converted to integers.
  EXPECT_EQ(error_of<std::int32_t>("1e3"), "1:1: expected an integer, found `1e3`");
}

TEST(RonLexical, Floats) {
  struct Case { std::string_view text; double value; } cases[] = {
      {"1.5", 1.5}, {"-0.25", -0.25}, {"2e3", 2000}, {"1.5E-2", 0.015}, {"+4.", 4},
      {".5", 0.5}, {"1_000.000_1", 1000.0001}, {"12", 12}, {"-3", -3}, {"0x10", 16},
      {"1e300", 1e300},
  };
  // Compared exactly, without a tolerance, so the reader has to round to the same double as the
  // compiler does.
  for (const auto& c : cases) EXPECT_EQ(parsed<double>(c.text), c.value) << c.text;
  EXPECT_EQ(parsed<double>("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parsed<double>("-inf"), -std::numeric_limits<double>::infinity());
  // NaN is unequal to itself, so these two cases cannot go through the table.
  EXPECT_TRUE(std::isnan(parsed<double>("NaN")));
  EXPECT_TRUE(std::isnan(parsed<float>("-NaN")));
  EXPECT_EQ(parsed<float>("+inf"), std::numeric_limits<float>::infinity());
}

TEST(RonLexical, FloatBoundsOfF32) {
  // The smallest subnormal float is about 1.4e-45. The written 1e-45 is more than half of it and
  // rounds up to it instead of down to zero.
  EXPECT_EQ(parsed<float>("1e-45"), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(parsed<float>("3.4028235e38"), std::numeric_limits<float>::max());
  // Too large a decimal becomes infinity and is no error, unlike an integer beyond its type.
  EXPECT_EQ(parsed<float>("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parsed<float>("16777217"), 16777216.0f);  // rounded once, to nearest even
  EXPECT_EQ(parsed<float>("0.1"), 0.1f);
  // Of the words for infinity only the short `inf` is taken.
  EXPECT_EQ(error_of<float>("infinity"), "1:1: expected a number, found `infinity`");
  EXPECT_EQ(error_of<float>("1.5.2"), "1:1: invalid number `1.5.2`");
  EXPECT_EQ(error_of<float>("1e"), "1:1: invalid number `1e`");
}

TEST(RonLexical, BooleansAndUnit) {
  EXPECT_TRUE(parsed<bool>("true"));
  EXPECT_FALSE(parsed<bool>(" false "));
  EXPECT_EQ(error_of<bool>("True"), "1:1: expected `true` or `false`, found `True`");
}

TEST(RonLexical, CommentsAndWhiteSpace) {
  EXPECT_EQ(parsed<std::vector<int>>("// head\n[1, /* two */ 2, /* nested /* deeper */ still */ 3] // tail"),
            (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(parsed<std::vector<int>>("\r\n\t[ 1 ,\r\n 2 , ]\r\n"), (std::vector<int>{1, 2}));
  EXPECT_EQ(parsed<int>("7 // no line end at the end"), 7);
  // Block comments nest, so the single close ends the inner one. The error points at column 3,
  // where the outer comment opens, not at the end of the text.
  EXPECT_EQ(error_of<int>("7 /* open /* nested */"), "1:3: unclosed block comment");
}

TEST(RonLexical, ErrorsCarryLineAndColumn) {
  struct Case { std::string_view text, message; } int_cases[] = {
      {"[1,\n 2,\n x]", "3:2: expected an integer, found `x`"},
      {"[1,\r\n\t2 3]", "2:4: expected `,` or `]`, found `3`"},
      {"[1, 2", "1:6: expected `,` or `]`, found the end of the text"},
      {"[1] 2", "1:5: expected the end of the text, found `2`"},
      {"[1,, 2]", "1:4: expected an integer, found `,`"},
  };
  for (const auto& c : int_cases) EXPECT_EQ(error_of<std::vector<int>>(c.text), c.message) << c.text;
  Case string_cases[] = {
      {"[\"\xC3\xA9\xC3\xA9\", 5]", "1:8: expected a string, found `5`"},  // columns count characters
      {"\n\n  [\"open", "3:4: unterminated string"},
      {"[\"a\\qb\"]", "1:4: invalid escape `\\q`"},
      {"[\"\\u{D800}\"]", "1:3: invalid escape: d800 is not a Unicode scalar value"},
  };
  for (const auto& c : string_cases) EXPECT_EQ(error_of<std::vector<std::string>>(c.text), c.message) << c.text;
}

TEST(RonLexical, EveryLexicalErrorAtItsPosition) {
  struct Case { std::string_view text, message; };
  const Case strings[] = {
      {"\n  \"ab\\", "2:6: unterminated escape"},
      {"\n \"\\x4\"", "2:3: invalid escape: \\x takes two hexadecimal digits"},
      {"\"a\\x80\"", "1:3: invalid escape: \\x takes a value up to 7f"},
      {"\"\\u0041\"", "1:2: invalid escape: expected \\u{...}"},
      {"\"\\u{}\"", "1:2: invalid escape: expected \\u{...} with 1 to 6 hexadecimal digits"},
      {"\"\\u{110000}\"", "1:2: invalid escape: 110000 is not a Unicode scalar value"},
      {"\n r#\"open\"", "2:2: unterminated string"},
      {"\"a\" \"b\"", "1:5: expected the end of the text, found a string"},
  };
  for (const auto& c : strings) EXPECT_EQ(error_of<std::string>(c.text), c.message) << c.text;
  const Case chars[] = {
      {"'ab'", "1:1: expected one character between quotes"},
      {"  ''", "1:3: expected one character between quotes"},
      {"\"a\"", "1:1: expected a char, found a string"},
  };
  for (const auto& c : chars) EXPECT_EQ(error_of<char32_t>(c.text), c.message) << c.text;
  // Seventeen hexadecimal digits need 68 bits. Such a number is refused even for a float, where a
  // decimal of that size would be rounded.
  EXPECT_EQ(error_of<float>("\n0xFFFF_FFFF_FFFF_FFFF_F"), "2:1: number `0xFFFF_FFFF_FFFF_FFFF_F` is too large");
  // The header is read before the value, so its mistakes are reported although the value after it
  // is well formed.
  EXPECT_EQ(error_of<std::optional<int>>("#![enable(5)] 1"), "1:11: expected an identifier, found `5`");
  EXPECT_EQ(error_of<std::optional<int>>("#![enable implicit_some] 1"), "1:11: expected `(`, found `implicit_some`");
  EXPECT_EQ(error_of<std::optional<int>>("#[enable(implicit_some)] 1"), "1:2: expected `!`, found `[`");
}

TEST(RonLexical, TheTextMustBeUtf8) {
  // The bad byte is the second one, yet the position is the start of the text.
  EXPECT_EQ(error_of<std::string>("\"\xFF\""), "1:1: the text is not valid UTF-8");
}

TEST(RonLexical, ExtensionHeader) {
  auto r = parse<std::optional<int>>("#![enable(implicit_some)]\n5");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 5);
  // White space between the header's tokens, a trailing comma, a comment between two headers and
  // enabling the same extension twice are all accepted.
  EXPECT_EQ(parsed<std::optional<int>>("#! [ enable ( implicit_some , ) ]\n// note\n#![enable(implicit_some)] 6"), 6);
  EXPECT_EQ(error_of<std::optional<int>>("#![enable(unwrap_everything)] 5"), "1:11: unknown extension `unwrap_everything`");
  EXPECT_EQ(error_of<std::optional<int>>("#![disable(implicit_some)] 5"), "1:4: unknown attribute `disable`, expected `enable`");
  EXPECT_EQ(error_of<std::optional<int>>("5"), "1:1: expected `Some(...)` or `None`, found `5`");
}

}  // namespace
}  // namespace brenvik::core::ron
