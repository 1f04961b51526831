/*
 * Drives the RON writer through sequences of begin, field, value and end calls and compares the
 * text with exact expected strings. A Writer collects output as the calls arrive and gives its
 * result once, from finish, which returns either the text or an error; the calls in between return
 * nothing the tests look at. Layout decides line breaks, indentation and whether record names are
 * shown. Strings, characters and numbers are also passed through the reader, so the two sides are
 * held to the same syntax.
 */
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/ron/versions.hpp"
#include "brenvik/core/ron/write.hpp"
#include "brenvik/core/ron/writer.hpp"

namespace brenvik::core::ron {
namespace {

// Sample value for the layout tests. The vehicles are a vector of pairs, not a map, so they come
// out in the order given, and each pair is written as a tuple. The fingerprint may use the full
// unsigned 64-bit range.
struct Stamp {
  std::uint64_t fingerprint = 0;
  std::vector<std::pair<std::string, bool>> vehicles;
  std::vector<std::string> left_hand_drive;
};

// Writes a stamp by explicit calls, which also makes it the reference for the typed writes tested
// below. The result of finish is dereferenced without a check, so the names must be valid UTF-8; a
// bad name would leave no text to return.
std::string write_stamp(const Stamp& s) {
  Writer w(Layout::pretty_lines("\r\n"));
  w.begin_record("Stamp");
  w.field("fingerprint");
  w.unsigned_integer(s.fingerprint);
  w.field("vehicles");
  w.begin_list();
  for (const auto& [name, built] : s.vehicles) {
    w.begin_tuple();
    w.string(name);
    w.boolean(built);
    w.end_tuple();
  }
  w.end_list();
  w.field("left_hand_drive");
  w.begin_list();
  for (const auto& name : s.left_hand_drive) w.string(name);
  w.end_list();
  w.end_record();
  return *w.finish();
}

// The expected text fixes several layout rules: the record name is left out, a filled list puts
// each element on its own line with a trailing comma, an empty list stays as [] on the field's
// line, and a tuple is kept on one line. No line break follows the closing parenthesis.
TEST(RonWriter, StampLayoutWithCrLf) {
  EXPECT_EQ(write_stamp({17, {{"cvan", true}}, {}}),
            "(\r\n"
            "    fingerprint: 17,\r\n"
            "    vehicles: [\r\n"
            "        (\"cvan\", true),\r\n"
            "    ],\r\n"
            "    left_hand_drive: [],\r\n"
            ")");
  // The largest 64-bit value must appear digit for digit; a detour through a signed integer or a
  // double would change it.
  EXPECT_EQ(write_stamp({18446744073709551615u, {}, {}}),
            "(\r\n    fingerprint: 18446744073709551615,\r\n    vehicles: [],\r\n    left_hand_drive: [],\r\n)");
  EXPECT_EQ(write_stamp({0, {{"a", false}, {"b", true}}, {"a"}}),
            "(\r\n    fingerprint: 0,\r\n    vehicles: [\r\n        (\"a\", false),\r\n        (\"b\", true),\r\n"
            "    ],\r\n    left_hand_drive: [\r\n        \"a\",\r\n    ],\r\n)");
}

// Here write_field picks the form from the C++ type. Comparing with write_stamp rather than with a
// literal keeps the typed and the explicit route tied to one layout.
TEST(RonWriter, TypedWritesGiveTheSameLayout) {
  const Stamp s{17, {{"cvan", true}}, {}};
  Writer w(Layout::pretty_lines("\r\n"));
  w.begin_record("Stamp");
  write_field(w, "fingerprint", s.fingerprint);
  write_field(w, "vehicles", s.vehicles);
  write_field(w, "left_hand_drive", s.left_hand_drive);
  w.end_record();
  EXPECT_EQ(*w.finish(), write_stamp(s));

  // A Writer made without a layout writes everything on one line, with no trailing comma.
  Writer c;
  c.begin_record("R");
  write_field(c, "o", std::optional<std::int8_t>(-3));
  write_field(c, "n", std::optional<std::string>());
  // The map is built with b first but written with a first, because std::map iterates in key
  // order. The fixed-size array becomes a tuple in parentheses, not a list.
  write_field(c, "m", std::map<std::string, std::array<float, 2>>{{"b", {1.5f, 2.0f}}, {"a", {0.0f, -1.0f}}});
  write_field(c, "t", std::tuple<bool, char32_t, double>(true, U'x', 0.25));
  write_field(c, "v", *semver::Version::parse("1.0.0-rc.1"));
  // Versions and requirements are written as quoted strings in their display form, so the bare 1.2
  // comes out as ^1.2.
  write_field(c, "r", *semver::VersionReq::parse("1.2, <2"));
  c.end_record();
  EXPECT_EQ(*c.finish(),
            "(o: Some(-3), n: None, m: {\"a\": (0.0, -1.0), \"b\": (1.5, 2.0)}, t: (true, 'x', 0.25), "
            "v: \"1.0.0-rc.1\", r: \"^1.2, <2\")");
}

TEST(RonWriter, ManifestLayoutWithNestedRecords) {
  // The second argument is what follows the finished value. It differs from the line break here so
  // that the expected text shows which one is used where: \r\n inside, a single \n at the very
  // end.
  Writer w(Layout::pretty_lines("\r\n", "\n"));
  w.begin_record("Manifest");
  // The comma operator evaluates from left to right, so the field name is always written before
  // its value. Swapping the two would break the call order the writer needs inside a record.
  w.field("id"), w.string("hd");
  w.field("description"), w.begin_some(), w.string("Imported from D:\\packs\\hd"), w.end_some();
  w.field("missing"), w.none();
  w.field("authors"), w.begin_list(), w.end_list();
  w.field("dependencies"), w.begin_list();
  w.begin_record("Dependency"), w.field("id"), w.string("base"), w.field("version"), w.string("^1.2"), w.end_record();
  w.end_list();
  w.end_record();
  EXPECT_EQ(*w.finish(),
            "(\r\n"
            "    id: \"hd\",\r\n"
            "    description: Some(\"Imported from D:\\\\packs\\\\hd\"),\r\n"
            "    missing: None,\r\n"
            "    authors: [],\r\n"
            "    dependencies: [\r\n"
            "        (\r\n"
            "            id: \"base\",\r\n"
            "            version: \"^1.2\",\r\n"
            "        ),\r\n"
            "    ],\r\n"
            ")\n");
}

TEST(RonWriter, CompactFormAndRecordNames) {
  Layout layout = Layout::compact();
  // With this flag the names given to begin_record and begin_tuple appear in front of the
  // parenthesis, even for an empty record, which becomes Empty(). Compact output leaves them out
  // by default, as the earlier test with record R shows.
  layout.record_names = true;
  Writer w(layout);
  w.begin_record("Point");
  w.field("x"), w.number(1.0);
  w.field("tags"), w.begin_list(), w.string("a"), w.string("b"), w.end_list();
  // Map entries have no field call: keys and values are written in turn, so the first, third and
  // fifth values are keys. Four values here give two entries.
  w.field("map"), w.begin_map(), w.string("k"), w.integer(-3), w.string("l"), w.character(U'\''), w.end_map();
  w.field("unit"), w.unit();
  w.field("kind"), w.identifier("Rear");
  w.field("pair"), w.begin_tuple("Pair"), w.integer(1), w.number(0.5f), w.end_tuple();
  w.field("empty"), w.begin_record("Empty"), w.end_record();
  w.end_record();
  EXPECT_EQ(*w.finish(),
            "Point(x: 1.0, tags: [\"a\", \"b\"], map: {\"k\": -3, \"l\": '\\''}, unit: (), kind: Rear, "
            "pair: Pair(1, 0.5), empty: Empty())");
}

TEST(RonWriter, StringEscapes) {
  // The case with the NUL passes its length explicitly, since a view made from the bare literal
  // would stop before the NUL and hold three bytes instead of four. Note that the single quote is
  // escaped inside a string too.
  struct Case { std::string_view in, out; } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c'd", R"("a\"b\\c\'d")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9 \xC3\xA5", "\"caf\xC3\xA9 \xC3\xA5\""},          // letters outside ASCII stay
      {"e\xCC\x81", R"("e\u{301}")"},                                  // a combining mark
      {"\xC2\xA0|\xE2\x80\xA8|\xC2\xAD", R"("\u{a0}|\u{2028}|\u{ad}")"},  // no-break space, separator, format
      {"\xEE\x80\x80", R"("\u{e000}")"},                               // private use
      {"\xF0\x9F\x9A\x97 ok", "\"\xF0\x9F\x9A\x97 ok\""},
  };
  for (const auto& c : cases) {
    // Checks the exact escapes first, then that the reader turns them back into the original
    // bytes, so an escape form the reader does not know would fail here.
    EXPECT_EQ(quote_string(c.in), c.out) << c.out;
    auto back = parse<std::string>(quote_string(c.in));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.in);
  }
  EXPECT_EQ(quote_char(U'a'), "'a'");
  EXPECT_EQ(quote_char(U'\n'), R"('\n')");
}

TEST(RonWriter, RefusesStringsThatAreNotUtf8AndCharactersThatAreNotScalars) {
  // The message shows the bad string with U+FFFD in place of its broken parts: the encoded
  // surrogate ED A0 80 gives three, the cut sequence after caf gives one. The literal with \x80 is
  // split before b because b would otherwise be read as another hex digit.
  const struct {
    const char* name;
    std::function<void(Writer&)> write;
    std::string message;
  } cases[] = {
      {"a lone continuation byte", [](Writer& w) { w.string("a\x80" "b"); },
       "a string that is not UTF-8: \"a\xEF\xBF\xBD" "b\""},
      {"a byte that never starts UTF-8", [](Writer& w) { w.string("\xFF"); },
       "a string that is not UTF-8: \"\xEF\xBF\xBD\""},
      {"an encoded surrogate", [](Writer& w) { w.string("\xED\xA0\x80"); },
       "a string that is not UTF-8: \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"a cut sequence", [](Writer& w) { w.string("caf\xC3"); }, "a string that is not UTF-8: \"caf\xEF\xBF\xBD\""},
      {"past U+10FFFF", [](Writer& w) { w.character(0x1FFFFF); }, "character 0x1fffff is not a Unicode scalar value"},
      {"just past U+10FFFF", [](Writer& w) { w.character(0x110000); }, "character 0x110000 is not a Unicode scalar value"},
      {"a surrogate", [](Writer& w) { w.character(0xD800); }, "character 0xd800 is not a Unicode scalar value"},
      {"inside a list", [](Writer& w) { w.begin_list(), w.string("ok"), w.character(0xDFFF), w.end_list(); },
       "character 0xdfff is not a Unicode scalar value"},
  };
  for (const auto& c : cases) {
    // Each case needs its own Writer, as a failed write is reported by finish even when further
    // calls follow it; the list case closes its list after the bad character and still ends in the
    // error.
    Writer w;
    c.write(w);
    auto text = w.finish();
    ASSERT_FALSE(text) << c.name << ": " << *text;
    EXPECT_EQ(text.error().message(), c.message) << c.name;
  }
  // The last scalar values on either side of the surrogates are written, and read back.
  for (char32_t c : {char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0x10FFFF}}) {
    Writer w;
    w.character(c);
    auto text = w.finish();
    ASSERT_TRUE(text) << text.error().message();
    auto back = parse<char32_t>(*text);
    ASSERT_TRUE(back) << *text << ": " << back.error().message();
    EXPECT_EQ(*back, c);
  }
}

TEST(RonWriter, NumbersReadBackExactly) {
  struct Case { double value; std::string_view text; } cases[] = {
      {1.0, "1.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e20, "1e20"}, {1e-7, "1e-7"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text);
    EXPECT_EQ(*parse<double>(format_number(c.value)), c.value);
  }
  // NaN is kept out of the table because it compares unequal to itself, so the read-back check
  // could not pass.
  EXPECT_EQ(format_number(std::numeric_limits<double>::quiet_NaN()), "NaN");
  // The float overload must print the shortest digits that identify the float. Widened to double,
  // 0.1f would need 0.10000000149011612.
  EXPECT_EQ(format_number(0.1f), "0.1");
  const float tiny = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(format_number(tiny), "1e-45");
  EXPECT_EQ(*parse<float>(format_number(tiny)), tiny);
}

TEST(RonWriter, RefusesNestingDeeperThan128AndUnfinishedValues) {
  // Opens the given number of lists inside one another and closes them all, so depth is the only
  // thing that can make finish fail. The limit is inclusive: 128 passes and 129 does not.
  auto deep = [](std::size_t levels) {
    Writer w(Layout::pretty_lines());
    for (std::size_t i = 0; i < levels; ++i) w.begin_list();
    for (std::size_t i = 0; i < levels; ++i) w.end_list();
    return w.finish();
  };
  EXPECT_TRUE(deep(128).has_value());
  ASSERT_FALSE(deep(129).has_value());
  EXPECT_EQ(deep(129).error().message(), "nesting deeper than 128 levels");

  // Three call sequences that leave no single complete value: a list never closed, a record value
  // with no field name before it, and two values at the top level. The mistakes are reported by
  // finish.
  Writer open_list;
  open_list.begin_list();
  EXPECT_FALSE(open_list.finish().has_value());
  Writer value_without_field;
  value_without_field.begin_record("R");
  value_without_field.integer(1);
  value_without_field.end_record();
  EXPECT_FALSE(value_without_field.finish().has_value());
  Writer two_values;
  two_values.integer(1);
  two_values.integer(2);
  EXPECT_FALSE(two_values.finish().has_value());
}

}  // namespace
}  // namespace brenvik::core::ron
