/*
 * Converts between text and values: checks and repairs UTF-8, walks and builds code points, trims
 * and escapes text, and formats and parses numbers. The UTF-8 functions fall into two layers:
 * sequence_length judges raw bytes, while next_code_point decodes without checking, so outside
 * bytes should pass is_valid_utf8 or decode_utf8_lossy first. Both quoting functions share one
 * escaping loop and differ in which characters they hand to it as special. Number parsers check
 * the grammar or the digits themselves and return a failed Result with a fixed message instead of
 * throwing.
 */
#include "brenvik/core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <unicode/uchar.h>

namespace brenvik::core {
namespace {

// Length of a well-formed sequence starting at `i`, or the length of its maximal invalid
// subpart negated (at least 1).
int sequence_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int need;
  // These bounds apply to the second byte only. Narrowing them for certain lead bytes rejects bad
  // sequences at the earliest byte, and the loop widens them again for the bytes after it.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    // A second byte below 0xA0 would encode a value under 0x800, which has a shorter form.
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    // A second byte above 0x9F would encode a surrogate, U+D800 to U+DFFF. ED A0 80 therefore
    // fails at its second byte and returns -1, not -3.
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    // A second byte below 0x90 would be an overlong form of a value under 0x10000.
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    // A second byte above 0x8F would pass U+10FFFF, the last code point.
    need = 3, hi = 0x8F;
  } else {
    // Stray continuation bytes, the overlong leads 0xC0 and 0xC1, and 0xF5 upwards cannot start a
    // sequence.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // The k bytes before this one were good, so they form the invalid part. E2 82 at the end of
    // the text returns -2.
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return -k;
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }


// The shortest round-trip digits of a finite, non-zero magnitude, and the position of the
// decimal point relative to them (value = 0.DIGITS x 10^point).
template <class F>
void shortest_digits(F magnitude, std::string& digits, int& point) {
  // The shortest scientific form of a double needs fewer than 30 characters, so the conversion
  // cannot run out of room.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e = sci.find('e');
  digits.clear();
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // Scientific form has one digit before the point, and here the point stands before all digits,
  // hence the one more. 1500 prints as 1.5e+03, giving digits "15" and point 4.
  point = exponent + 1;
}

// Writes the sign first and then works on the magnitude alone. NaN leaves before that, so its sign
// is never shown.
template <class F>
std::string format_float_impl(F value, FloatForm form) {
  if (std::isnan(value)) return "NaN";
  std::string out = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return out + "inf";
  const F magnitude = std::fabs(value);
  // Zero has no leading non-zero digit, which shortest_digits relies on. Negative zero keeps its
  // sign: "-0" or "-0.0".
  if (magnitude == 0) return out + (form == FloatForm::display ? "0" : "0.0");

  std::string digits;
  int point = 0;
  shortest_digits(magnitude, digits, point);
  const int n = static_cast<int>(digits.size());

  // Only the debug form switches to an exponent; the others write out every zero. 1.5e-5 has
  // digits "15" and point -4, and gives "1.5e-5".
  if (form == FloatForm::debug && (magnitude < F(1e-4) || magnitude >= F(1e16))) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(point - 1);
  }
  if (point <= 0) {
    // For 0.05 the digits are "5" and point is -1, so one zero goes between the point and the
    // digit.
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<std::size_t>(point - n), '0');
    // The suffix keeps a whole number recognisable as a float in the forms other than display.
    if (form != FloatForm::display) out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Checks the float grammar; returns false for anything but a complete literal.
bool is_float_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  auto rest = s.substr(i);
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity") ||
      equals_ignoring_ascii_case(rest, "nan"))
    return true;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++frac_digits;
  }
  // Digits may be missing on one side of the point but not on both: "1." and ".5" pass, "." does
  // not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// The grammar is checked before from_chars runs, because from_chars would accept a valid prefix
// and ignore what follows it.
template <class F>
Result<F> parse_float_impl(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  if (!is_float_literal(text)) return fail("invalid float literal");
  const bool negative = text[0] == '-';
  // from_chars refuses a leading plus, so the sign is taken off here and applied at the end. That
  // also makes "-0" come out as negative zero.
  std::string_view body = (text[0] == '+' || text[0] == '-') ? text.substr(1) : text;
  if (equals_ignoring_ascii_case(body, "nan")) return negative ? -std::numeric_limits<F>::quiet_NaN()
                                                         : std::numeric_limits<F>::quiet_NaN();
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity"))
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  F value{};
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars leaves the value untouched when it is out of range, so a second conversion has to
  // supply it. The copy gives strtof and strtod the terminating NUL they need.
  if (ec == std::errc::result_out_of_range) {
    // Overflow becomes infinity and underflow the nearest subnormal or zero, as strtod rounds.
    std::string copy(body);
    errno = 0;
    if constexpr (std::is_same_v<F, float>)
      value = std::strtof(copy.c_str(), nullptr);
    else
      value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

// Reads decimal digits left to right into a magnitude of at most `limit`; the first fault decides
// the error, so "256x" overflows a u8 before its bad character is reached.
Result<std::uint64_t> parse_magnitude(std::string_view digits, std::uint64_t limit, bool negative) {
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return fail("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + d > limit without computing it, so nothing wraps. With limit 255 and
    // value 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6 gives 24 and fails.
    // The first test keeps limit - d from wrapping when the limit is below the digit.
    if (d > limit || value > (limit - d) / 10)
      return fail(negative ? "number too small to fit in target type" : "number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// Puts one U+FFFD in place of each maximal invalid part, then resumes right after it, so a good
// character behind a broken one survives.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

// Decodes the character at `pos` and moves `pos` past it. `pos` must be inside the text and at the
// start of a character; the lead byte alone decides the length. C3 A9 gives (0x03 << 6) | 0x29 =
// 0xE9. The loop stops at the end of the text if a sequence is cut short.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++pos;
  for (; extra > 0 && pos < s.size(); --extra, ++pos)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
  return cp;
}

// Expects a valid scalar value, as it only picks a length by size. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_upper(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    // Moves on only after the character proved to be white space, so the first kept character
    // stays whole.
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    if (!is_unicode_white_space(next_code_point(text, at))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_debug_escaped(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  // The plain space belongs to the space separators below and would otherwise be escaped with
  // them.
  if (cp == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      // Combining marks are escaped because they would otherwise join onto the character before
      // them, even an opening quote.
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

namespace {

bool is_terminal_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

}  // namespace

std::string escape_controls(std::string_view text) {
  // Plain printable ASCII is returned as it is. Bytes from 0x80 fail this test whether char is
  // signed or not, and take the decoding path.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return std::string(text);
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(valid, pos);
    if (is_terminal_control(cp))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else
      out.append(valid, start, pos - start);
  }
  return out;
}

namespace {

// The text in double quotes with the backslash escapes of the debug form; the characters that
// `escaped` names besides those become \u{..}, and NUL is \0 where `nul_as_zero` says so.
template <class Escaped>
std::string quoted(std::string_view text, bool nul_as_zero, Escaped escaped) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp == 0 && nul_as_zero)
          out += "\\0";
        else if (escaped(cp))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          append_utf8(out, cp);
    }
  }
  return out + "\"";
}

}  // namespace

std::string quote(std::string_view text) { return quoted(text, true, is_debug_escaped); }

// Only control characters are escaped: an argument's other characters are shown as they are.
std::string quote_argument(std::string_view text) { return quoted(text, false, is_terminal_control); }

std::string format_float(double value, FloatForm form) { return format_float_impl(value, form); }
std::string format_float(float value, FloatForm form) { return format_float_impl(value, form); }

// Needs min at or below zero and max at or above zero: a negative text is checked against min
// only, any other against max only.
Result<std::int64_t> parse_i64_checked(std::string_view text, std::int64_t min, std::int64_t max) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  // Adding one before negating keeps the smallest int64 from overflowing. A min of -128 gives
  // -(-127) + 1 = 128.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  const auto magnitude = BRENVIK_TRY(parse_magnitude(text, limit, negative));
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // A magnitude of 2^63 does not fit int64, so the limit case returns min instead of negating.
  return magnitude == limit ? min : -static_cast<std::int64_t>(magnitude);
}

// A minus sign is not stripped, so even "-0" fails as an invalid digit.
Result<std::uint64_t> parse_u64_checked(std::string_view text, std::uint64_t max) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  if (text[0] == '+') text.remove_prefix(1);
  return parse_magnitude(text, max, false);
}

Result<double> parse_f64(std::string_view text) { return parse_float_impl<double>(text); }
Result<float> parse_f32(std::string_view text) { return parse_float_impl<float>(text); }

}  // namespace brenvik::core
