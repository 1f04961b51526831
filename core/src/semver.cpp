/*
 * Parses semantic versions and version requirements, orders versions and decides whether a version
 * meets a requirement. The parsers share a position that read_number and read_identifiers advance
 * past what they accept, and the caller then checks what follows. A requirement is a
 * comma-separated list of comparators; VersionReq::matches asks them in turn and then applies an
 * extra rule to pre-releases. Ordering rests on compare_triple for the numbers and compare_pre for
 * the pre-release part, with build metadata counted only by operator<=>.
 */
#include "brenvik/core/semver.hpp"

#include "brenvik/core/text.hpp"

namespace brenvik::core::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number without leading zeros that fits in 64 bits, read from text[pos...].
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, std::string_view what) {
  const std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a further digit 5
    // gives exactly UINT64_MAX and passes, while a 6 fails.
    if (value > (UINT64_MAX - digit) / 10) return fail("{} number is too large", what);
    value = value * 10 + digit;
    ++pos;
  }
  if (pos == start) {
    if (pos == text.size()) return fail("expected a {} number, found the end", what);
    return fail("expected a {} number, found {}", what, quote(text.substr(pos, 1)));
  }
  // A lone 0 is valid; 01 is not.
  if (text[start] == '0' && pos - start > 1) return fail("{} number has a leading zero", what);
  return value;
}

// Dot-separated identifiers up to `stop` or the end; numeric pre-release identifiers may not
// have leading zeros.
Result<std::string> read_identifiers(std::string_view text, std::size_t& pos, std::string_view what,
                                     char stop) {
  const std::size_t start = pos;
  if (pos == text.size() || text[pos] == stop) return fail("empty {} identifier", what);
  while (pos < text.size() && text[pos] != stop) {
    const std::size_t part = pos;
    // Stays true only if the whole part is digits: `01` is refused in a pre-release, `01a` is not.
    bool numeric = true;
    while (pos < text.size() && is_identifier_char(text[pos])) numeric &= is_digit(text[pos++]);
    if (pos == part) {
      if (pos == text.size() || text[pos] == '.' || text[pos] == stop)
        return fail("empty {} identifier", what);
      return fail("unexpected character {} in {}", quote(text.substr(pos, 1)), what);
    }
    if (what == "pre-release" && numeric && text[part] == '0' && pos - part > 1)
      return fail("pre-release identifier {} has a leading zero", quote(text.substr(part, pos - part)));
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      // A trailing dot, as in `alpha.`, would otherwise end the loop and be accepted.
      if (pos == text.size() || text[pos] == stop) return fail("empty {} identifier", what);
    } else if (pos < text.size() && text[pos] != stop) {
      return fail("unexpected character {} in {}", quote(text.substr(pos, 1)), what);
    }
  }
  return std::string(text.substr(start, pos - start));
}

// Pre-release parts: numeric identifiers compare as numbers and below alphanumeric ones; a
// shorter list that is a prefix of a longer one comes first.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // a release follows its pre-releases
  while (true) {
    const auto da = a.find('.'), db = b.find('.');
    const auto ia = a.substr(0, da), ib = b.substr(0, db);
    const bool na = ia.find_first_not_of("0123456789") == std::string_view::npos;
    const bool nb = ib.find_first_not_of("0123456789") == std::string_view::npos;
    // Numeric parts carry no leading zeros after parsing, so the longer one is the larger and no
    // conversion that might overflow is needed: `2` sorts below `10` by length, though not by
    // text.
    std::strong_ordering order = std::strong_ordering::equal;
    if (na && nb)
      order = ia.size() != ib.size() ? ia.size() <=> ib.size() : ia.compare(ib) <=> 0;
    else if (na != nb)
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      order = ia.compare(ib) <=> 0;
    if (order != 0) return order;
    // The parts so far were equal. The list that ends first is lower, so `alpha` comes before
    // `alpha.1`.
    if (da == std::string_view::npos || db == std::string_view::npos)
      return (da == std::string_view::npos) == (db == std::string_view::npos)
                 ? std::strong_ordering::equal
                 : (da == std::string_view::npos ? std::strong_ordering::less
                                                 : std::strong_ordering::greater);
    // Both dots were found if control gets here, so neither position is npos.
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

// Looks at the three numbers only; a pre-release part does not count.
std::strong_ordering compare_triple(const Version& v, std::uint64_t major, std::uint64_t minor,
                                    std::uint64_t patch) {
  if (v.major != major) return v.major <=> major;
  if (v.minor != minor) return v.minor <=> minor;
  return v.patch <=> patch;
}

bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

void skip_blanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// Reads one comparator, such as `>=1.2.3` or `1.*`. Minor and patch stay empty when they are left
// out or are wildcards, and Comparator::matches branches on that.
Result<Comparator> parse_comparator(std::string_view text) {
  Comparator c;
  std::size_t pos = 0;
  bool explicit_op = true;
  // The two-character operators come first; testing `>` before `>=` would leave the `=` to
  // read_number, which refuses it.
  if (text.starts_with(">=")) c.op = Op::greater_eq, pos = 2;
  else if (text.starts_with("<=")) c.op = Op::less_eq, pos = 2;
  else if (text.starts_with(">")) c.op = Op::greater, pos = 1;
  else if (text.starts_with("<")) c.op = Op::less, pos = 1;
  else if (text.starts_with("=")) c.op = Op::exact, pos = 1;
  else if (text.starts_with("~")) c.op = Op::tilde, pos = 1;
  else if (text.starts_with("^")) c.op = Op::caret, pos = 1;
  else explicit_op = false;
  skip_blanks(text, pos);

  if (pos < text.size() && is_wildcard(text[pos]))
    return fail("a wildcard major version stands only alone");
  c.major = BRENVIK_TRY(read_number(text, pos, "major"));
  bool wildcard = false;
  // For `1.2.*` the minor becomes 2 and the patch stays empty; `1.*.3` fails because a number
  // follows the wildcard. Patch is therefore never set here without minor, which
  // VersionReq::matches relies on when it dereferences minor.
  for (auto* part : {&c.minor, &c.patch}) {
    if (pos >= text.size() || text[pos] != '.') break;
    ++pos;
    if (pos < text.size() && is_wildcard(text[pos])) {
      wildcard = true;
      ++pos;
      continue;
    }
    if (wildcard) return fail("a number cannot follow a wildcard");
    *part = BRENVIK_TRY(read_number(text, pos, part == &c.minor ? "minor" : "patch"));
  }
  // Pre-release and build text need all three numbers. In `1.2-alpha` the rest stays unread, and
  // the check for leftover text refuses it.
  if (c.patch && pos < text.size() && text[pos] == '-') {
    ++pos;
    c.pre = BRENVIK_TRY(read_identifiers(text, pos, "pre-release", '+'));
  }
  if (c.patch && pos < text.size() && text[pos] == '+') {
    ++pos;
    (void)BRENVIK_TRY(read_identifiers(text, pos, "build metadata", '\0'));  // not compared
  }
  if (pos != text.size()) return fail("unexpected {} in comparator", quote(text.substr(pos)));
  // An explicit operator wins: `~1.*` stays a tilde comparator with no minor.
  if (wildcard && !explicit_op) c.op = Op::wildcard;
  return c;
}

}  // namespace

// Blanks are not trimmed, so a space at either end is an error.
Result<Version> Version::parse(std::string_view text) {
  // The inner function lets each failure return early and still pass through the code below, which
  // adds the full text to the message.
  auto parsed = [&]() -> Result<Version> {
    Version v;
    std::size_t pos = 0;
    v.major = BRENVIK_TRY(read_number(text, pos, "major"));
    if (pos == text.size() || text[pos] != '.') return fail("expected major.minor.patch");
    ++pos;
    v.minor = BRENVIK_TRY(read_number(text, pos, "minor"));
    if (pos == text.size() || text[pos] != '.') return fail("expected major.minor.patch");
    ++pos;
    v.patch = BRENVIK_TRY(read_number(text, pos, "patch"));
    if (pos < text.size() && text[pos] == '-') {
      ++pos;
      v.pre = BRENVIK_TRY(read_identifiers(text, pos, "pre-release", '+'));
    }
    if (pos < text.size() && text[pos] == '+') {
      ++pos;
      // With the zero character as stop, the build part runs to the end of ordinary text.
      v.build = BRENVIK_TRY(read_identifiers(text, pos, "build metadata", '\0'));
    }
    if (pos != text.size()) return fail("unexpected {} after the version", quote(text.substr(pos)));
    return v;
  }();
  if (!parsed) return fail("invalid version {}: {}", quote(text), parsed.error().message());
  return parsed;
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

// Ignores build metadata, so 1.0.0+a and 1.0.0+b rank the same here; operator<=> goes on to
// separate them.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto order = compare_triple(a, b.major, b.minor, b.patch); order != 0) return order;
  return compare_pre(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto order = compare_precedence(a, b); order != 0) return order;
  // Build text compares character by character, so `+10` comes before `+9`.
  return a.build.compare(b.build) <=> 0;
}

bool Comparator::matches(const Version& v) const {
  // Missing parts count as 0 in the bound. vs_bound is used only where patch is known to be set;
  // the cases below deal with a missing minor or patch first.
  const std::uint64_t m = minor.value_or(0), p = patch.value_or(0);
  const Version bound{major, m, p, pre, {}};
  const auto vs_bound = compare_precedence(v, bound);
  switch (op) {
    case Op::exact:
      if (!minor) return v.major == major;
      if (!patch) return v.major == major && v.minor == m;
      return vs_bound == 0;
    case Op::greater:
      // An incomplete version stands for its whole range: `>1` starts at 2.0.0 and leaves out
      // 1.9.0, and `>1.2` leaves out 1.2.9.
      if (!minor) return v.major > major;
      if (!patch) return v.major > major || (v.major == major && v.minor > m);
      return vs_bound > 0;
    case Op::greater_eq:
      if (!patch) return compare_triple(v, major, m, 0) >= 0;
      return vs_bound >= 0;
    case Op::less:
      if (!minor) return v.major < major;
      if (!patch) return v.major < major || (v.major == major && v.minor < m);
      return vs_bound < 0;
    case Op::less_eq:
      if (!minor) return v.major <= major;
      // `<=1.2` likewise takes in 1.2.9.
      if (!patch) return v.major < major || (v.major == major && v.minor <= m);
      return vs_bound <= 0;
    case Op::tilde:
      if (!minor) return v.major == major;
      if (!patch) return v.major == major && v.minor == m;
      // `~1.2.3` takes in 1.2.9 but neither 1.2.2 nor 1.3.0.
      return v.major == major && v.minor == m && vs_bound >= 0;
    // With a full version, the leftmost nonzero number must not change: `^1.2.3` admits 1.9.0,
    // `^0.2.3` admits 0.2.9 but not 0.3.0, and `^0.0.3` admits no patch other than 3.
    case Op::caret:
      if (!minor) return v.major == major;
      if (!patch) return major > 0 ? v.major == major && v.minor >= m : v.major == 0 && v.minor == m;
      if (major > 0) return v.major == major && vs_bound >= 0;
      if (m > 0) return v.major == 0 && v.minor == m && vs_bound >= 0;
      return v.major == 0 && v.minor == 0 && v.patch == p && vs_bound >= 0;
    case Op::wildcard:
      if (!minor) return v.major == major;
      return v.major == major && v.minor == m;
  }
  return false;
}

std::string Comparator::to_string() const {
  // Indexed by the numeric value of op, so the order must follow the enumerators of Op. A wildcard
  // has no symbol and shows up as `.*` instead.
  static constexpr std::string_view symbols[] = {"=", ">", ">=", "<", "<=", "~", "^", ""};
  std::string out = fmt::format("{}{}", symbols[static_cast<int>(op)], major);
  if (minor) out += fmt::format(".{}", *minor);
  if (patch) out += fmt::format(".{}", *patch);
  if (op == Op::wildcard && !patch) out += ".*";
  if (!pre.empty()) out += "-" + pre;
  return out;
}

Result<VersionReq> VersionReq::parse(std::string_view text) {
  const std::string_view whole = trim(text);
  // Takes a lone `*`, `x` or `X`. parse_comparator refuses such a major version, so it cannot be
  // combined with other comparators.
  if (whole.size() == 1 && is_wildcard(whole[0])) return any();
  VersionReq req;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = trim(text.substr(start, comma == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : comma - start));
    // Covers empty text as well as a leading, doubled or trailing comma.
    if (piece.empty()) return fail("invalid version requirement {}: empty comparator", quote(text));
    auto comparator = parse_comparator(piece);
    if (!comparator)
      return fail("invalid version requirement {}: {}", quote(text), comparator.error().message());
    req.comparators.push_back(std::move(*comparator));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return req;
}

bool VersionReq::matches(const Version& v) const {
  if (comparators.empty()) return true;  // the wildcard requirement
  for (const auto& c : comparators)
    if (!c.matches(v)) return false;
  // A pre-release that satisfies the comparators is still refused unless one of them names a
  // pre-release of the same three numbers. `>=1.2.3-alpha` lets in 1.2.3-beta but not 1.3.0-beta.
  if (!v.is_prerelease()) return true;
  for (const auto& c : comparators)
    if (c.patch && !c.pre.empty() && c.major == v.major && *c.minor == v.minor && *c.patch == v.patch)
      return true;
  return false;
}

std::string VersionReq::to_string() const {
  if (comparators.empty()) return "*";
  std::string out;
  for (const auto& c : comparators) {
    // Uses the comma that VersionReq::parse splits on; the blank after it is trimmed there.
    if (!out.empty()) out += ", ";
    out += c.to_string();
  }
  return out;
}

}  // namespace brenvik::core::semver
