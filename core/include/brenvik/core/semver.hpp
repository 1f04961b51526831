#pragma once
// Semantic versions (SemVer 2.0.0) and version requirements: comma-separated comparators with
// the operators = > >= < <= ~ ^, a bare version meaning ^, partial versions and wildcards.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/error.hpp"

namespace brenvik::core::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers joined by dots; empty when none
  std::string build;  // build metadata; empty when none

  // Exactly major.minor.patch[-pre][+build]: no blanks, no leading zeros, numbers within u64.
  static Result<Version> parse(std::string_view text);

  bool is_prerelease() const { return !pre.empty(); }
  // "1.2.3", "1.0.0-beta.2+build7".
  std::string to_string() const;

  // Precedence as the standard defines it; build metadata only breaks ties, so that equality
  // means the same text.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Precedence alone: build metadata is not looked at.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

enum class Op : std::uint8_t { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };

// One comparator; minor and patch may be left out (a partial version or a wildcard), and a
// pre-release part only stands after a patch number.
struct Comparator {
  Op op = Op::caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::string pre;

  // Whether the version lies in the comparator's range (pre-release parts compared by precedence;
  // the rule for pre-release versions is the requirement's).
  bool matches(const Version& v) const;
  // "^1.2.3", ">=0.2", "<0.5", "1.*", "~1.2.0-rc.1".
  std::string to_string() const;
  bool operator==(const Comparator&) const = default;
};

struct VersionReq {
  std::vector<Comparator> comparators;  // empty: every version meets it

  // "*" (also "x" or "X") alone is the requirement that every version meets.
  static Result<VersionReq> parse(std::string_view text);
  static VersionReq any() { return {}; }

  // Every comparator accepts the version, and a pre-release version is only met when some
  // comparator names the same major.minor.patch with a pre-release part of its own.
  bool matches(const Version& v) const;
  // The comparators joined by ", "; "*" when there are none.
  std::string to_string() const;
  bool operator==(const VersionReq&) const = default;
};

}  // namespace brenvik::core::semver

template <>
struct fmt::formatter<brenvik::core::semver::Version> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const brenvik::core::semver::Version& v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<brenvik::core::semver::VersionReq> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const brenvik::core::semver::VersionReq& r, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(r.to_string(), ctx);
  }
};
