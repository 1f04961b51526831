/*
 * Checks version parsing, precedence and requirement matching against tables of text and expected
 * results. Two small helpers turn text into values and report a failed parse with its message, so
 * the tests can be written over strings alone. Refusals call the parse functions directly, because
 * there the error itself is the result. A requirement is held as a list of comparators, and the
 * final table shows which versions such a list accepts.
 */
#include "brenvik/core/semver.hpp"

#include <gtest/gtest.h>

namespace brenvik::core::semver {
namespace {

// Parses text that is expected to be valid. A googletest ASSERT needs a function returning void,
// so this uses EXPECT and hands back a default Version on failure, letting the test go on. The
// error is read only when the parse failed, as a success has none.
Version v(std::string_view text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : Version{};
}

VersionReq req(std::string_view text) {
  auto r = VersionReq::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : VersionReq{};
}

TEST(Semver, ParsesAndDisplaysVersions) {
  const Version full = v("1.0.0-beta.2+build7");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.pre, "beta.2");
  EXPECT_EQ(full.build, "build7");
  EXPECT_EQ(full.to_string(), "1.0.0-beta.2+build7");
  EXPECT_EQ(fmt::format("{}", v("0.60.0")), "0.60.0");
  // UINT64_MAX still fits in a version number; the value one higher is refused as too large in the
  // next test.
  const Version max = v("18446744073709551615.0.18446744073709551615");
  EXPECT_EQ(max.major, UINT64_MAX);
  // Build identifiers may have leading zeros, while a numeric pre-release identifier such as 01 is
  // refused. In the line below, only the first hyphen starts the pre-release; the later one
  // belongs to the identifier alpha-1.
  EXPECT_EQ(v("1.2.3+007.x-y").build, "007.x-y");
  EXPECT_EQ(v("1.2.3-0.alpha-1").pre, "0.alpha-1");
}

TEST(Semver, RefusesMalformedVersions) {
  // The whole message is compared, so the table also fixes which problem is named. For 1.2.3-a..b
  // it is the empty identifier between the dots.
  struct Case { std::string_view text, message; } cases[] = {
      {"1.0", "invalid version \"1.0\": expected major.minor.patch"},
      {"1", "invalid version \"1\": expected major.minor.patch"},
      {"", "invalid version \"\": expected a major number, found the end"},
      {"01.2.3", "invalid version \"01.2.3\": major number has a leading zero"},
      {"1.2.3-01", "invalid version \"1.2.3-01\": pre-release identifier \"01\" has a leading zero"},
      {"1.2.3-", "invalid version \"1.2.3-\": empty pre-release identifier"},
      {"1.2.3-a..b", "invalid version \"1.2.3-a..b\": empty pre-release identifier"},
      {"1.2.3+", "invalid version \"1.2.3+\": empty build metadata identifier"},
      {"1.2.3 ", "invalid version \"1.2.3 \": unexpected \" \" after the version"},
      {"1.2.x", "invalid version \"1.2.x\": expected a patch number, found \"x\""},
      {"18446744073709551616.0.0", "invalid version \"18446744073709551616.0.0\": major number is too large"},
      {"1.2.3-a_b", "invalid version \"1.2.3-a_b\": unexpected character \"_\" in pre-release"},
  };
  for (const auto& c : cases) {
    auto r = Version::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(Semver, PrecedenceFollowsTheStandard) {
  // Listed from lowest to highest. A shorter identifier list comes before a longer one with the
  // same start, numbers come before words, and numbers compare by value: beta.2 is below beta.11,
  // which a text comparison would turn round. A release is above its own pre-releases.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  // Compares neighbours only and stops one short of the end, because the body reads element i + 1.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(v(ordered[i]), v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(v(ordered[i + 1]), v(ordered[i]));
  }
  // Build metadata plays no part in precedence but does count for equality, so two versions can be
  // unequal while neither comes first.
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
}

TEST(Semver, RequirementsParseToComparatorsAndDisplay) {
  // Display is a normal form, not the input: a bare version gains a caret, x and X become a star,
  // spacing is evened out and build metadata is dropped. Comparators keep their order, so <=2
  // stays in front of >1. A lone star yields no comparators at all.
  struct Case { std::string_view text, shown; std::size_t count; } cases[] = {
      {"1.2.3", "^1.2.3", 1},   {"^1.2", "^1.2", 1},     {">=0.2, <0.5", ">=0.2, <0.5", 2},
      {"= 1.2.3", "=1.2.3", 1}, {"~1", "~1", 1},         {"1.*", "1.*", 1},
      {"1.2.x", "1.2.*", 1},    {"2.X", "2.*", 1},       {"*", "*", 0},
      {" x ", "*", 0},          {">1.0.0-rc.1", ">1.0.0-rc.1", 1},
      {"<=2,>1", "<=2, >1", 2}, {"^1.0.0-beta+meta", "^1.0.0-beta", 1},
  };
  for (const auto& c : cases) {
    const VersionReq r = req(c.text);
    EXPECT_EQ(r.comparators.size(), c.count) << c.text;
    EXPECT_EQ(r.to_string(), c.shown) << c.text;
    EXPECT_EQ(fmt::format("{}", r), c.shown);
  }
  EXPECT_EQ(VersionReq::any().to_string(), "*");
  // A star stands alone or ends a version: it is refused before a number, as in *.1 and 1.*.3, and
  // next to another comparator.
  for (auto bad : {"", ">=", "1.2,", "a.b", "*.1", "1.*.3", "=>1", "1.2.3.4", "01.2", ">= 1, *"}) {
    EXPECT_FALSE(VersionReq::parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(VersionReq::parse("1.2,").error().message(), "invalid version requirement \"1.2,\": empty comparator");
}

TEST(Semver, RequirementMatching) {
  // Parts left out widen the range a comparator speaks of: >1.2 refuses 1.2.9 and starts at 1.3.0,
  // while <=1.2 accepts 1.2.9. A caret holds the leftmost nonzero part, so ^0.2.3 ends before
  // 0.3.0 and ^0.0.3 takes 0.0.3 alone. The star has no comparators and accepts 1.0.0-beta as
  // well.
  struct Case { std::string_view req, version; bool ok; } cases[] = {
      {"*", "3.1.4", true},           {"*", "1.0.0-beta", true},
      {"^1.2.3", "1.2.3", true},      {"^1.2.3", "1.9.0", true},     {"^1.2.3", "2.0.0", false},
      {"^1.2.3", "1.2.2", false},     {"^0.2.3", "0.2.9", true},     {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},      {"^0.0.3", "0.0.4", false},    {"^0.0", "0.0.9", true},
      {"^0.0", "0.1.0", false},       {"^0", "0.9.9", true},         {"^0", "1.0.0", false},
      {"^1.2", "1.1.0", false},       {"2", "1.4.0", false},         {"2", "2.7.1", true},
      {"~1.2.3", "1.2.9", true},      {"~1.2.3", "1.3.0", false},    {"~1.2", "1.2.0", true},
      {"~1", "1.9.0", true},          {"~1", "2.0.0", false},
      {"=1.2.3", "1.2.3+build", true}, {"=1.2", "1.2.7", true},      {"=1.2", "1.3.0", false},
      {">1.2", "1.2.9", false},       {">1.2", "1.3.0", true},       {">1", "2.0.0", true},
      {">1.2.3", "1.2.4", true},      {"<1.2", "1.1.9", true},       {"<1.2", "1.2.0", false},
      {"<=1.2", "1.2.9", true},       {"<=1.2", "1.3.0", false},     {"<=1.2.3", "1.2.3", true},
      {">=0.2, <0.5", "0.2.0", true}, {">=0.2, <0.5", "0.4.9", true}, {">=0.2, <0.5", "0.5.0", false},
      {">=0.2, <0.5", "0.1.9", false}, {"1.*", "1.7.0", true},       {"1.2.*", "1.3.0", false},
      // A pre-release version is met only when a comparator names its major.minor.patch with a
      // pre-release part.
      {"^1.0.0", "1.0.0-beta", false}, {"^1.0.0-beta", "1.0.0-beta", true},
      {"^1.0.0-alpha", "1.0.0-beta", true}, {"^1.0.0-beta", "1.0.1-beta", false},
      {">=0.9", "1.0.0-rc.1", false}, {">=1.0.0-rc.1, <2", "1.0.0-rc.2", true},
      {"^1.0.0-beta", "1.0.0", true}, {"^1.0.0-beta", "1.0.0-alpha", false},
  };
  for (const auto& c : cases) EXPECT_EQ(req(c.req).matches(v(c.version)), c.ok) << c.req << " vs " << c.version;
}

}  // namespace
}  // namespace brenvik::core::semver
