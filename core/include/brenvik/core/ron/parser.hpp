#pragma once
// Streaming reader of the struct notation (RON): records with optional names, tuples, lists,
// maps, enum variants, Some/None, strings, chars, integers and floats, with white space and
// comments between tokens. Errors carry the 1-based line and column where reading stopped,
// as "line:column: message".

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::core::ron {

struct Options {
  // Optional values may be written bare as well as `Some(..)`; a file can also switch this on
  // with the header `#![enable(implicit_some)]`.
  bool implicit_some = false;
  // The deepest nesting of records, tuples, lists, maps and `Some(..)` that is read.
  std::size_t max_depth = 128;
};

// A byte offset into the text; line and column are worked out when an error needs them.
struct Position {
  std::size_t offset = 0;
};

// What the next token is, for readers that decide by the form of the value.
enum class Token : std::uint8_t {
  end,
  string,      // "..." or a raw string r"..." / r#"..."#
  chr,         // 'c'
  integer,     // 12, -3, 0x1F, 0o17, 0b101, 1_000
  floating,    // 1.5, 2e3, inf, NaN (with an optional sign)
  identifier,  // a bare word: true, false, None, Some, a variant or a record name
  open_paren,
  close_paren,
  open_bracket,
  close_bracket,
  open_brace,
  close_brace,
  comma,
  colon,
  other,
};

// A field name as read, with its position for later messages.
struct FieldName {
  std::string name;
  Position position;
};

class Parser {
 public:
  explicit Parser(std::string_view text, Options options = {});

  // Checks the text is UTF-8 and reads the `#![enable(...)]` lines at its head. Call first.
  Result<void> read_header();
  // Succeeds when nothing but white space and comments is left.
  Result<void> finish();

  const Options& options() const { return options_; }
  std::string_view text() const { return text_; }

  // The position of the next token (white space and comments skipped).
  Result<Position> position();
  Result<Token> peek();
  // The next token's text when it is an identifier, without reading it.
  Result<std::optional<std::string_view>> peek_identifier();

  // An error at a position, in the form "line:column: message".
  Error error_at(Position position, std::string_view message) const;
  std::pair<std::size_t, std::size_t> line_column(Position position) const;

  // Saving and restoring the reading position, for readers that try one form and then another.
  struct Mark {
    std::size_t offset;
    std::size_t frames;
  };
  Mark mark() const { return {pos_, frames_.size()}; }
  void reset(Mark m);

  // Scalars.
  Result<bool> read_bool();
  Result<std::string> read_string();
  Result<char32_t> read_char();
  Result<std::string> read_identifier();
  Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max);
  Result<std::uint64_t> read_unsigned(std::uint64_t max);  // no sign allowed
  template <std::integral I>
  Result<I> read_int() {
    if constexpr (std::is_signed_v<I>) {
      auto v = read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max());
      if (!v) return std::unexpected(std::move(v).error());
      return static_cast<I>(*v);
    } else {
      auto v = read_unsigned(std::numeric_limits<I>::max());
      if (!v) return std::unexpected(std::move(v).error());
      return static_cast<I>(*v);
    }
  }
  // Floats take every number form: integers, fractions, exponents, inf and NaN.
  Result<float> read_f32();
  Result<double> read_f64();
  // A unit variant written as its bare name; the error names the enum and its variants.
  Result<std::size_t> read_variant(std::string_view enum_name,
                                   std::span<const std::string_view> variants);
  Result<std::size_t> read_variant(std::string_view enum_name,
                                   std::initializer_list<std::string_view> variants) {
    return read_variant(enum_name, std::span<const std::string_view>(variants.begin(), variants.size()));
  }
  // `()`.
  Result<void> read_unit();

  // Containers. Each begin_* opens one nesting level; the matching next_* call reads the
  // separating commas (a trailing one is allowed) and the closing bracket.
  //
  // A record: an optional name in front, which must be `name` when it is given (an empty
  // `name` takes any), then `(`.
  Result<void> begin_record(std::string_view name);
  // The next field name and its colon, or none when the closing `)` was read.
  Result<std::optional<FieldName>> next_field();
  Result<void> begin_tuple();  // `(`
  Result<void> begin_list();   // `[`
  Result<void> begin_map();    // `{`
  // True when another element (of a tuple or list) or map key follows; false when the closing
  // bracket was read.
  Result<bool> next_item();
  Result<void> read_colon();  // between a map key and its value

  // An optional value: false after `None`; true when a value follows, after `Some(` or, with
  // implicit optional values, bare. Call end_option() after reading that value.
  Result<bool> begin_option();
  Result<void> end_option();

  // Reads past one value of any form, within the nesting limit.
  Result<void> skip_value();

  // An error at the next token: "expected {what}, found {the token}".
  Error expected(std::string_view what);

 private:
  enum class Frame : std::uint8_t { record, tuple, list, map, some, implicit_some };
  struct Open {
    Frame kind;
    bool first = true;
  };
  struct Number {
    bool negative = false;
    bool floating = false;   // a fraction, an exponent, inf or NaN
    bool overflow = false;   // the integer does not fit in 64 bits
    std::uint64_t magnitude = 0;
    std::string text;        // the literal without underscores, for float conversion
    std::size_t start = 0, end = 0;
  };

  Result<void> skip_blank();
  Result<void> open(Frame kind, char bracket, std::size_t at);
  Result<Number> lex_number();
  template <class F>
  Result<F> read_float();
  Result<std::string> lex_string();
  Result<char32_t> lex_escape(char quote);
  Result<void> skip_value_at(std::size_t depth);
  Token classify(std::size_t at) const;
  std::string describe(std::size_t at) const;
  Result<void> expect_char(char c, std::string_view what);
  Result<bool> next_in(char close);
  std::size_t depth() const;

  std::string_view text_;
  Options options_;
  std::size_t pos_ = 0;
  std::vector<Open> frames_;
};

}  // namespace brenvik::core::ron
