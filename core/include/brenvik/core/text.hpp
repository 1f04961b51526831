#pragma once
// Text: UTF-8 checks and lossy decoding, Unicode trimming, the quoted and float text forms that
// messages print, and number parsing with fixed error texts.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "brenvik/core/error.hpp"

namespace brenvik::core {

bool is_valid_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Decodes UTF-8, putting one U+FFFD in place of each maximal invalid subpart.
std::string decode_utf8_lossy(std::string_view bytes);
inline std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// ASCII case: names in the disc's archives and tables compare without case, other bytes as they are.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

bool is_unicode_white_space(char32_t cp);
// Trimming of Unicode White_Space (the text must be valid UTF-8).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Characters that quoted texts write as \u{..}: control and format characters, separators other
// than the space, surrogates, private-use and unassigned code points, and combining marks.
bool is_debug_escaped(char32_t cp);

// "..." with \" \\ \n \r \t \0, and \u{..} (lower-case hex) for the characters above.
std::string quote(std::string_view text);
// The command line's quoted form of an argument: "..." with \" \\ \t \r \n, and \u{..} for every
// other control character (U+0000-U+001F, U+007F-U+009F); every other character as it is, so
// that combining marks and the no-break space of a name stay readable.
std::string quote_argument(std::string_view text);

// Outside text (from mods, files, peers) made safe for a terminal and a log: bytes that are not
// UTF-8 become U+FFFD and the characters a terminal acts on (C0, DEL and C1, line ends
// included) are written \u{..} (lower-case hex); everything else is left as it is.
std::string escape_controls(std::string_view text);

// Float text, from the shortest digits that read back to the same value.
enum class FloatForm {
  debug,          // "1.0", "0.1", "1e20", "1e-7": exponent below 1e-4 and from 1e16 on
  display,        // "1", "0.1", "100000000000000000000", "0.0000001": never an exponent
  decimal_point,  // as display, with ".0" added to integral values: "1.0", "100000000000000000000.0"
};
std::string format_float(double value, FloatForm form = FloatForm::debug);
std::string format_float(float value, FloatForm form = FloatForm::debug);

// Integer parsing: an optional sign ('-' only for signed types), then decimal digits.
// Errors: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
Result<std::int64_t> parse_i64_checked(std::string_view text, std::int64_t min, std::int64_t max);
Result<std::uint64_t> parse_u64_checked(std::string_view text, std::uint64_t max);

template <class I>
Result<I> parse_int(std::string_view text) {
  static_assert(std::is_integral_v<I>);
  if constexpr (std::is_signed_v<I>) {
    auto v = parse_i64_checked(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max());
    if (!v) return std::unexpected(v.error());
    return static_cast<I>(*v);
  } else {
    auto v = parse_u64_checked(text, std::numeric_limits<I>::max());
    if (!v) return std::unexpected(v.error());
    return static_cast<I>(*v);
  }
}

// Float parsing: optional sign, digits with an optional point and exponent, or inf, infinity,
// nan in any case. Errors: "cannot parse float from empty string", "invalid float literal".
Result<double> parse_f64(std::string_view text);
Result<float> parse_f32(std::string_view text);

}  // namespace brenvik::core
