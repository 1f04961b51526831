/*
 * Exercises reading RON records into C++ structs, along with the variants, tuples, maps and
 * optionals inside them. Each struct has a read overload that hands read_record a name and a list
 * of fields bound to its members; parse reaches these overloads and fills the struct in place. The
 * structs differ in what they allow to be left out, skipped or set to None, and the tests check
 * both the values and the exact messages. Later parts cover the nesting limit, a value chosen by
 * its token, the generic Value tree with its writer, and version strings.
 */
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/ron/value.hpp"

namespace brenvik::core::ron {
namespace {

// Records shaped like the mod files that stand on this reader.
struct Blast {
  float radius = 0;
  std::uint8_t peak = 0;
  float time = 0;
  bool operator==(const Blast&) const = default;
};
// The record name is used twice, to check a name written in front and to word the messages. Fields
// marked required must appear in the text, so the zeros above never survive a successful read.
Result<void> read(Parser& p, Blast& b) {
  return read_record(p, "BlastDef", {required("radius", b.radius), required("peak", b.peak), required("time", b.time)});
}

struct Spread {
  float radius = 0, time = 0;
  bool operator==(const Spread&) const = default;
};
Result<void> read(Parser& p, Spread& s) {
  return read_record(p, "SpreadDef", {required("radius", s.radius), required("time", s.time)});
}

// The first two members tell a missing key from one set to None; the other two are plain
// optionals, for which both leave nullopt.
struct Detonate {
  ThreeState<Blast> blast;
  ThreeState<Spread> fire;
  std::optional<std::vector<std::string>> effects;
  std::optional<std::string> sound;
  bool operator==(const Detonate&) const = default;
};
Result<void> read(Parser& p, Detonate& d) {
  return read_record(p, "DetonateDef", {field("blast", d.blast), field("fire", d.fire),
                                        field("effects", d.effects), field("sound", d.sound)});
}

// These initial values are the defaults: the fields are not required, so a key left out keeps what
// the member already holds.
struct Riders {
  std::uint64_t count = 24;
  std::pair<float, float> speed{15.0f, 23.0f};
  std::string model = "bicycle";
  float gear = 2.6f;
};
Result<void> read(Parser& p, Riders& r) {
  return read_record(p, "RiderConfig", {field("count", r.count), field("speed", r.speed),
                                        field("model", r.model), field("gear", r.gear)});
}

// The one record here that skips unknown fields instead of refusing them, so a text may hold keys
// this struct does not know.
struct Settings {
  std::optional<std::string> mods_dir;
  std::vector<std::string> mods;
  std::optional<std::string> cache_dir;
};
Result<void> read(Parser& p, Settings& s) {
  return read_record(p, "ModSettings",
                     {field("mods_dir", s.mods_dir), field("mods", s.mods), field("cache_dir", s.cache_dir)},
                     UnknownFields::skip);
}

enum class Drive { front, rear, all };
Result<void> read(Parser& p, Drive& d) {
  // read_variant gives the position of the matched name in the list, which is cast straight to the
  // enum. The names must therefore stay in the order of the enumerators: `Rear` is at 1, the value
  // of Drive::rear.
  d = static_cast<Drive>(BRENVIK_TRY(p.read_variant("Drive", {"Front", "Rear", "All"})));
  return {};
}

struct Vehicle {
  std::optional<float> mass;
  std::optional<Drive> drive;
  std::vector<std::array<float, 3>> paints;
  std::map<std::string, std::int64_t> table;
};
Result<void> read(Parser& p, Vehicle& v) {
  return read_record(p, "VehicleDef", {field("mass", v.mass), field("drive", v.drive),
                                       field("paints", v.paints), field("table", v.table)});
}
// Lets a bare value stand for Some(value), as the header `#![enable(implicit_some)]` does from
// within the text.
const Options implicit{.implicit_some = true};

template <class T>
std::string error_of(std::string_view text, Options options = {}) {
  auto r = parse<T>(text, options);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? "" : r.error().message();
}

TEST(RonRecord, NameInFrontIsOptionalButChecked) {
  // The three forms give the same record: no name, a name, and a name set apart by a space with
  // the fields reordered and a trailing comma.
  for (auto text : {"(radius: 4.0, peak: 120, time: 0.5)", "BlastDef(radius: 4.0, peak: 120, time: 0.5)",
                    "BlastDef (time: 0.5, peak: 120, radius: 4.0,)"}) {
    auto b = parse<Blast>(text);
    ASSERT_TRUE(b) << text << ": " << b.error().message();
    EXPECT_EQ(*b, (Blast{4.0f, 120, 0.5f}));
  }
  EXPECT_EQ(error_of<Spread>("Blast(radius: 3.0, time: 2.0)"), "1:1: expected record `SpreadDef`, found `Blast`");
  EXPECT_EQ(error_of<Spread>("[radius: 3.0]"), "1:1: expected record `SpreadDef`, found `[`");
}

TEST(RonRecord, UnknownRepeatedAndMissingFields) {
  // A missing field is reported at the closing parenthesis, since only there is it known to be
  // missing: 1:2 for `()`, and 2:1 when the parenthesis is on the next line. A duplicate is
  // reported at its second appearance, column 35 here. Field names are case-sensitive.
  struct Case { std::string_view text, message; } cases[] = {
      {"(Radius: 3.0, time: 2.0)", "1:2: unknown field `Radius` of `SpreadDef`, expected one of `radius`, `time`"},
      {"SpreadDef(radius: 3.0, time: 2.0, radius: 4.0)", "1:35: duplicate field `radius` of `SpreadDef`"},
      {"()", "1:2: missing field `radius` of `SpreadDef`"},
      {"(radius: 1.0,\n)", "2:1: missing field `time` of `SpreadDef`"},
      {"(radius: \"3\", time: 2.0)", "1:10: expected a number, found a string"},
      {"(radius 3.0)", "1:9: expected `:`, found `3.0`"},
      {"(radius: 3.0, 5: 2.0)", "1:15: expected a field name or `)`, found `5`"},
      {"(radius: 3.0 time: 2.0)", "1:14: expected `,` or `)`, found `time`"},
      {"(radius: 3.0, time: 2.0) x", "1:26: expected the end of the text, found `x`"},
      {"(radius: 3.0, time: 2.0)(radius: 3.0, time: 2.0)", "1:25: expected the end of the text, found `(`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Spread>(c.text), c.message) << c.text;
  // Required fields are tried in declared order: only the first missing one is named.
  EXPECT_EQ(error_of<Blast>("BlastDef(radius: 4.0, time: 0.5)"), "1:32: missing field `peak` of `BlastDef`");
  // Both peak and time are missing here, and only peak is named.
  EXPECT_EQ(error_of<Blast>("(radius: 4.0)"), "1:13: missing field `peak` of `BlastDef`");
  EXPECT_EQ(error_of<Blast>("(radius: 4.0, peak: 256, time: 1.0)"), "1:21: integer `256` out of range (0 to 255)");
  EXPECT_EQ(error_of<Blast>("(radius: 4.0, peak: -1, time: 1.0)"), "1:21: integer `-1` out of range (0 to 255)");
  EXPECT_TRUE(parse<Spread>("(radius: 3.0, time: 2.0) // done\n/* and done */").has_value());
}

TEST(RonRecord, ThreeStateKeys) {
  const Detonate absent = *parse<Detonate>("()", implicit);
  const Detonate none = *parse<Detonate>("(blast: None)", implicit);
  // given() tells whether the key was written at all, and is_none() whether it was written as
  // None. A key set to None is thus given but has no value, and the two records compare unequal.
  EXPECT_FALSE(absent.blast.given());
  EXPECT_TRUE(none.blast.given());
  EXPECT_TRUE(none.blast.is_none());
  EXPECT_FALSE(none.blast.has_value());
  EXPECT_NE(absent, none);

  const Blast expected{4.0f, 120, 0.5f};
  for (auto text : {"(blast: Some(BlastDef(radius: 4.0, peak: 120, time: 0.5)))",
                    "(blast: (radius: 4.0, peak: 120, time: 0.5))",
                    "(blast: BlastDef(radius: 4.0, peak: 120, time: 0.5))"}) {
    auto d = parse<Detonate>(text, implicit);
    ASSERT_TRUE(d) << text << ": " << d.error().message();
    ASSERT_TRUE(d->blast.has_value()) << text;
    EXPECT_EQ(*d->blast, expected);
  }
  // Optional keys: None and leaving out are the same, an empty list is a value.
  EXPECT_EQ(*parse<Detonate>("(effects: None, sound: None)", implicit), absent);
  const Detonate empty_list = *parse<Detonate>("(effects: [])", implicit);
  ASSERT_TRUE(empty_list.effects.has_value());
  EXPECT_TRUE(empty_list.effects->empty());
  EXPECT_EQ(parse<Detonate>("(sound: \"BOOM\")", implicit)->sound, "BOOM");
  // Leaving out Some does not loosen the name check: the word is read as a record name and has to
  // match.
  EXPECT_EQ(error_of<Detonate>("(fire: Blast(radius: 3.0, time: 2.0))", implicit),
            "1:8: expected record `SpreadDef`, found `Blast`");
}

TEST(RonRecord, OptionalValuesBareOnlyWithImplicitSome) {
  // With default options a bare string is refused even though the field itself may be left out.
  EXPECT_EQ(error_of<Settings>("(mods_dir: \"m\")"), "1:12: expected `Some(...)` or `None`, found a string");
  auto explicit_form = parse<Settings>("(mods_dir: Some(\"m\"), cache_dir: None)");
  ASSERT_TRUE(explicit_form) << explicit_form.error().message();
  EXPECT_EQ(explicit_form->mods_dir, "m");
  EXPECT_EQ(explicit_form->cache_dir, std::nullopt);
  auto header = parse<Settings>("#![enable(implicit_some)]\n(mods_dir: \"m\")");
  ASSERT_TRUE(header) << header.error().message();
  EXPECT_EQ(header->mods_dir, "m");

  auto v = parse<Vehicle>("VehicleDef(mass: 1350.0, drive: Rear)", implicit);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->mass, 1350.0f);
  EXPECT_EQ(v->drive, Drive::rear);
  EXPECT_EQ(parse<Vehicle>("(mass: Some(1350.0))", implicit)->mass, 1350.0f);
  EXPECT_EQ(parse<Vehicle>("(mass: None)", implicit)->mass, std::nullopt);
  // A float field takes a number written as an integer, also through the implicit Some.
  EXPECT_EQ(parse<Vehicle>("(mass: 1500)", implicit)->mass, 1500.0f);
}

TEST(RonRecord, VariantsTuplesAndMaps) {
  EXPECT_EQ(error_of<Vehicle>("(drive: rear)", implicit),
            "1:9: unknown variant `rear` of `Drive`, expected one of `Front`, `Rear`, `All`");
  EXPECT_EQ(error_of<Vehicle>("(drive: \"Rear\")", implicit), "1:9: expected a variant of `Drive`, found a string");
  // Both tuple errors point at the opening parenthesis of the tuple. One that is too short is
  // counted to its end, hence `found 2`, while one that is too long is reported only as `more`.
  EXPECT_EQ(error_of<Vehicle>("(paints: [(1.0, 0.5, 0.25), (1.0, 0.5)])", implicit),
            "1:29: expected a tuple of 3 elements, found 2");
  EXPECT_EQ(error_of<Vehicle>("(paints: [(1.0, 0.5, 0.25, 1.0)])", implicit),
            "1:11: expected a tuple of 3 elements, found more");
  auto v = parse<Vehicle>("(paints: [(1, 0.5, 2e-1),], table: {\"b\": 1, \"a\": 2, \"a\": 3,})", implicit);
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->paints.size(), 1u);
  EXPECT_EQ(v->paints[0], (std::array<float, 3>{1.0f, 0.5f, 0.2f}));
  // Ordered by key, the last of a repeated key winning.
  EXPECT_EQ(v->table, (std::map<std::string, std::int64_t>{{"a", 3}, {"b", 1}}));
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->table) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

TEST(RonRecord, DefaultsAndPairsWrittenAsIntegers) {
  // An empty record succeeds because none of the four fields is required, and the members keep
  // their initial values.
  auto empty = parse<Riders>("()");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 24u);
  EXPECT_EQ(empty->model, "bicycle");
  auto r = parse<Riders>("RiderConfig(count: 12, speed: (10, 18), model: \"bmx\", gear: 2)");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->count, 12u);
  EXPECT_EQ(r->speed, (std::pair<float, float>{10.0f, 18.0f}));
  EXPECT_EQ(r->model, "bmx");
  EXPECT_EQ(r->gear, 2.0f);
  EXPECT_EQ(error_of<Riders>("(colour: 1)"),
            "1:2: unknown field `colour` of `RiderConfig`, expected one of `count`, `speed`, `model`, `gear`");
  EXPECT_EQ(error_of<Riders>("(count: 1, count: 2)"), "1:12: duplicate field `count` of `RiderConfig`");
}

TEST(RonRecord, UnknownFieldsSkippedWithAnyValue) {
  // Skipping has to follow nesting, strings, chars and names to find where an unknown value ends;
  // a comma or bracket inside one must not end it early. The repeated "cars" shows that a list
  // keeps its duplicates and order.
  auto s = parse<Settings>(R"(ModSettings(
    iso_path: Some("disc.iso"),
    extra: [(a: 1, b: {"k": [1, 2.5, 'c', r#"raw"#]}), Variant(1, "x"), None, ()],
    mods: ["cars", "weapons", "cars"],
    later: Name(x: -0x10, y: inf),
))");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->mods, (std::vector<std::string>{"cars", "weapons", "cars"}));
  EXPECT_FALSE(s->mods_dir);
  // Skipping applies to unknown names only, so a known field given twice is still an error. A
  // skipped value must also be well formed: the list closed by a parenthesis is refused at column
  // 13.
  EXPECT_EQ(error_of<Settings>("(mods: [], mods: [])"), "1:12: duplicate field `mods` of `ModSettings`");
  EXPECT_EQ(error_of<Settings>("(junk: [1, 2)"), "1:13: expected `,` or `]`, found `)`");
  EXPECT_EQ(error_of<Settings>("(junk: ) "), "1:8: expected a value, found `)`");
}

// Builds a list nested to the given depth: nested(2) is `[[0]]`. The n-th bracket stands at column
// n, which lets the tests below work out where the limit is hit.
std::string nested(std::size_t depth, std::string_view inner = "0") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(RonRecord, NestingLimitOf128) {
  EXPECT_TRUE(parse<Value>(nested(128)).has_value());
  EXPECT_EQ(error_of<Value>(nested(129)), "1:129: nesting deeper than 128 levels");
  // While skipping too: the record is the first level.
  EXPECT_TRUE(parse<Settings>("(junk: " + nested(127) + ")").has_value());
  // The prefix `(junk: ` takes 7 columns and the record one level, so the 128th bracket opens
  // level 129 at column 7 + 128 = 135.
  EXPECT_EQ(error_of<Settings>("(junk: " + nested(128) + ")"), "1:135: nesting deeper than 128 levels");
  // Some(..) counts as a level; a bare value under implicit optional values does not.
  EXPECT_EQ(error_of<std::optional<Value>>("Some(" + nested(128) + ")"), "1:133: nesting deeper than 128 levels");
  EXPECT_TRUE(parse<std::optional<Value>>(nested(128), implicit).has_value());
  Options shallow;
  // Only containers count as levels, not the number inside them: `[[1]]` uses two and fits,
  // `[[[1]]]` needs three.
  shallow.max_depth = 2;
  EXPECT_TRUE(parse<std::vector<std::vector<int>>>("[[1]]", shallow).has_value());
  EXPECT_FALSE(parse<std::vector<std::vector<std::vector<int>>>>("[[[1]]]", shallow).has_value());
}

// An untagged value read by its form: integer, then float, then text.
struct Cell {
  std::variant<std::int64_t, double, std::string> v;
  bool operator==(const Cell&) const = default;
};
// Peeks at the next token to pick the alternative and leaves the reading to the matching call. The
// position is taken first, so that the error for other tokens points at the start of the value.
Result<void> read(Parser& p, Cell& cell) {
  const Position at = BRENVIK_TRY(p.position());
  switch (BRENVIK_TRY(p.peek())) {
    case Token::integer: {
      // An integer too large for int64 is not an error here. The failed read is undone by going
      // back to the mark, and the same token is then read as a float: 9223372036854775808 is one
      // above the highest int64 and becomes a double. Without the reset the float read would not
      // start at the number.
      const auto m = p.mark();
      if (auto i = p.read_signed(INT64_MIN, INT64_MAX)) {
        cell.v = *i;
        return {};
      }
      p.reset(m);
      [[fallthrough]];
    }
    case Token::floating: cell.v = BRENVIK_TRY(p.read_f64()); return {};
    case Token::string: cell.v = BRENVIK_TRY(p.read_string()); return {};
    default: return std::unexpected(p.error_at(at, "data did not match any variant of untagged enum Cell"));
  }
}

TEST(RonRecord, UntaggedValueByItsForm) {
  auto cells = parse<std::map<std::string, Cell>>(
      R"({"hp": 120, "k": 0.25, "t": "R", "f": 2.0, "big": 9223372036854775808, "h": 0x10})");
  ASSERT_TRUE(cells) << cells.error().message();
  EXPECT_EQ(cells->at("hp"), Cell{std::int64_t{120}});
  EXPECT_EQ(cells->at("k"), Cell{0.25});
  EXPECT_EQ(cells->at("t"), Cell{std::string("R")});
  // The form decides, not the value: 2.0 stays a double although it is whole. Comparing variants
  // also compares which alternative is held, so an integer 2 would not be equal.
  EXPECT_EQ(cells->at("f"), Cell{2.0});
  EXPECT_EQ(cells->at("big"), Cell{9223372036854775808.0});
  EXPECT_EQ(cells->at("h"), Cell{std::int64_t{16}});
  for (auto text : {"{\"a\": true}", "{\"a\": 'c'}", "{\"a\": ()}", "{\"a\": Some(1)}", "{\"a\": [1]}"})
    EXPECT_EQ((error_of<std::map<std::string, Cell>>(text)), "1:7: data did not match any variant of untagged enum Cell")
        << text;
}

TEST(RonRecord, ValueTree) {
  // The text holds one field for each kind of value, and the checks below go by index, so fields
  // keep the order they were written in.
  auto v = parse<Value>(R"(Name(x: 1, y: [Some(2), None, inf], z: {"k": 'c'}, t: (1, "a"), u: (), w: Variant,
                            big: 18446744073709551615, huge: 18446744073709551616, neg: -5, s: Pair(1, 2)))");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(v->is<RecordValue>());
  const auto& r = v->as<RecordValue>();
  EXPECT_EQ(r.name, "Name");
  ASSERT_EQ(r.fields.size(), 10u);
  EXPECT_EQ(r.fields[0].second, Value{std::int64_t{1}});
  const auto& y = r.fields[1].second.as<ListValue>();
  ASSERT_EQ(y.size(), 3u);
  EXPECT_EQ(*y[0].as<OptionValue>().value, Value{std::int64_t{2}});
  // None is an option without a value, unlike `Variant`, a bare word that is kept by its name.
  EXPECT_FALSE(y[1].as<OptionValue>().value);
  EXPECT_TRUE(y[2].is<double>());
  EXPECT_EQ(r.fields[2].second.as<MapValue>().entries[0].second, Value{char32_t{'c'}});
  EXPECT_EQ(r.fields[3].second.as<TupleValue>().items.size(), 2u);
  EXPECT_TRUE(r.fields[4].second.is<Unit>());
  EXPECT_EQ(r.fields[5].second.as<WordValue>().name, "Variant");
  // Integers take the narrowest fit in the order int64, uint64, double: 2^64 - 1 still fits in a
  // uint64, while 2^64 is one too many and becomes a double.
  EXPECT_EQ(r.fields[6].second, Value{std::uint64_t{18446744073709551615u}});
  EXPECT_EQ(r.fields[7].second, Value{18446744073709551616.0});
  EXPECT_EQ(r.fields[8].second, Value{std::int64_t{-5}});
  EXPECT_EQ(r.fields[9].second.as<TupleValue>().name, "Pair");

  // Written and read again, the tree is the same.
  for (const Layout& layout : {Layout::compact(), Layout::pretty_lines("\r\n", "\n")}) {
    // Copied because the loop variable is const and record_names has to be switched on for both
    // layouts. The tree under test carries the names `Name` and `Pair`.
    Layout named = layout;
    named.record_names = true;
    Writer w(named);
    write(w, *v);
    auto text = w.finish();
    ASSERT_TRUE(text) << text.error().message();
    auto again = parse<Value>(*text);
    ASSERT_TRUE(again) << *text << ": " << again.error().message();
    EXPECT_EQ(*again, *v) << *text;
  }
}

}  // namespace
}  // namespace brenvik::core::ron

#include "brenvik/core/ron/versions.hpp"

namespace brenvik::core::ron {
namespace {

struct Dependency {
  std::string id;
  semver::VersionReq version;
};
// Only id is required. A dependency without a version keeps the default requirement, which has no
// comparators.
Result<void> read(Parser& p, Dependency& d) {
  return read_record(p, "Dependency", {required("id", d.id), field("version", d.version)});
}

struct ModVersion {
  semver::Version version;
  std::vector<Dependency> dependencies;
};
Result<void> read(Parser& p, ModVersion& m) {
  return read_record(p, "Manifest", {required("version", m.version), field("dependencies", m.dependencies)});
}

TEST(RonRecord, VersionsAreStringsCheckedByTheVersionParser) {
  // The first dependency leaves out both the record name and the version, the second writes both.
  // The requirement ">=0.2, <0.5" splits at the comma into two comparators.
  auto m = parse<ModVersion>(R"((version: "1.0.0-beta.2+build7", dependencies: [(id: "a"), Dependency(id: "b", version: ">=0.2, <0.5")]))");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->version.to_string(), "1.0.0-beta.2+build7");
  ASSERT_EQ(m->dependencies.size(), 2u);
  EXPECT_TRUE(m->dependencies[0].version.comparators.empty());  // met by every version
  EXPECT_EQ(m->dependencies[1].version.comparators.size(), 2u);
  // A version that is a well-formed string but not a valid version is reported at the string
  // itself, column 11, with the version parser's reason included. An unquoted number is refused
  // earlier, for not being a string.
  EXPECT_EQ(error_of<ModVersion>("(version: \"1.0\")"), "1:11: invalid version \"1.0\": expected major.minor.patch");
  EXPECT_EQ(error_of<ModVersion>("(version: 1)"), "1:11: expected a string, found `1`");
  EXPECT_EQ(error_of<ModVersion>("(version: \"1.0.0\", dependencies: [(version: \"*\")])"),
            "1:48: missing field `id` of `Dependency`");
}

}  // namespace
}  // namespace brenvik::core::ron
