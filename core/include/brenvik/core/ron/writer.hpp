#pragma once
// Writer of the struct notation, in a compact form (everything on one line) or a pretty form
// (records, lists and maps one member a line; tuples on one line), with the line end,
// indentation, record names and final line end chosen by the layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::core::ron {

struct Layout {
  bool pretty = false;
  std::string newline = "\n";
  std::string indent = "    ";
  bool record_names = false;  // write a record's name in front of its parenthesis
  std::string final_end;      // appended after the last closing bracket
  std::size_t max_depth = 128;

  static Layout compact() { return {}; }
  static Layout pretty_lines(std::string newline = "\n", std::string final_end = "") {
    Layout l;
    l.pretty = true;
    l.newline = std::move(newline);
    l.final_end = std::move(final_end);
    return l;
  }
};

// "..." with \" \\ \' \t \r \n \0, and \u{hex} for other control characters, characters that are
// not printable and combining marks; every other character as it is. `text` must be UTF-8 (see
// is_valid_utf8): Writer::string refuses other bytes.
std::string quote_string(std::string_view text);
// '.' with the same escapes. `c` must be a Unicode scalar value (see is_unicode_scalar):
// Writer::character refuses others.
std::string quote_char(char32_t c);
// Whether `c` is a character the notation can hold: at most U+10FFFF and not a surrogate.
constexpr bool is_unicode_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
// Shortest round-trip digits, with ".0" on integral values and an exponent for very small and very
// large magnitudes; inf, -inf and NaN as the reader takes them.
std::string format_number(double value);
std::string format_number(float value);

class Writer {
 public:
  explicit Writer(Layout layout = {});

  void begin_record(std::string_view name);
  void field(std::string_view name);  // the next value written is this field's
  void end_record();
  void begin_tuple(std::string_view name = {});  // a named tuple is a variant with values
  void end_tuple();
  void begin_list();
  void end_list();
  void begin_map();  // then key, value, key, value, ...
  void end_map();
  void begin_some();
  void end_some();
  void none();

  void unit();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void number(float v);
  void string(std::string_view v);
  void character(char32_t v);
  void identifier(std::string_view v);  // a unit variant

  // The text, or an error when a string was not UTF-8, a character was not a Unicode scalar
  // value, nesting went deeper than the layout allows or the containers were not closed.
  Result<std::string> finish();

 private:
  enum class Kind : std::uint8_t { record, tuple, list, map, some };
  struct Open {
    Kind kind;
    std::size_t count = 0;
  };
  void before_value();
  void open(Kind kind, std::string_view bracket);
  void close(Kind kind, std::string_view bracket);
  void line(std::size_t level);
  bool multiline(Kind kind) const { return layout_.pretty && kind != Kind::tuple && kind != Kind::some; }

  Layout layout_;
  std::string out_;
  std::vector<Open> stack_;
  bool pending_field_ = false;
  bool too_deep_ = false;
  bool misuse_ = false;
  std::optional<Error> refused_;  // the first string or character that cannot be written
};

}  // namespace brenvik::core::ron
