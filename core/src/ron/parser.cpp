/*
 * Reads RON text on demand: the caller names what it expects next, and the parser checks the text
 * at pos_ and moves past it, building no tree. read_header comes first, since it checks the
 * encoding and may switch on an extension, and finish comes last. In between, begin_ calls push a
 * frame on frames_, next_field or next_item step through it and pop it at the closing bracket, and
 * the read_ calls take single values. classify decides what kind of token stands at an offset
 * without moving, and the readers rely on it before they lex. Failures come back as errors that
 * carry a line and column.
 */
#include "brenvik/core/ron/parser.hpp"

#include <cmath>

#include "brenvik/core/text.hpp"

namespace brenvik::core::ron {
namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // A letter is first valued as hexadecimal and then refused if the base is too small, so `a`
  // gives 10 in base 16 and -1 in base 10.
  return v < base ? v : -1;
}

// Pattern_White_Space: the blanks that may stand between tokens.
std::size_t blank_length(std::string_view s, std::size_t i) {
  // The caller must make sure that i lies inside the text.
  const char c = s[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  const std::string_view rest = s.substr(i);
  for (std::string_view w : {"\xC2\x85", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (rest.starts_with(w)) return w.size();
  return 0;
}

// Gives an empty view when no identifier starts at i, the end of the text included, so callers can
// compare the result without a test of their own.
std::string_view word_at(std::string_view s, std::size_t i) {
  std::size_t j = i;
  if (j < s.size() && is_ident_start(s[j]))
    while (j < s.size() && is_ident_char(s[j])) ++j;
  return s.substr(i, j - i);
}

// The number of '#' of a raw string starting at i ("r", hashes, quote), or -1.
int raw_string_hashes(std::string_view s, std::size_t i) {
  // An `r` counts only when hashes and a quote follow: `r#"a"#` gives 1, `r"a"` gives 0, and a
  // name such as `radius` gives -1 and stays an identifier.
  if (i >= s.size() || s[i] != 'r') return -1;
  std::size_t j = i + 1;
  while (j < s.size() && s[j] == '#') ++j;
  if (j < s.size() && s[j] == '"') return static_cast<int>(j - i - 1);
  return -1;
}

std::string join_names(std::span<const std::string_view> names) {
  std::string out;
  for (auto n : names) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", n);
  }
  return out;
}

}  // namespace

Parser::Parser(std::string_view text, Options options) : text_(text), options_(options) {}

std::pair<std::size_t, std::size_t> Parser::line_column(Position position) const {
  const std::size_t end = std::min(position.offset, text_.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < end; ++i) {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

Error Parser::error_at(Position position, std::string_view message) const {
  const auto [line, column] = line_column(position);
  return Error(fmt::format("{}:{}: {}", line, column, message));
}

// Names whatever stands at an offset for use after "found" in a message. It must cope with
// malformed input, so it does not depend on the token being valid.
std::string Parser::describe(std::size_t at) const {
  if (at >= text_.size()) return "the end of the text";
  const char c = text_[at];
  if (raw_string_hashes(text_, at) >= 0 || c == '"') return "a string";
  if (c == '\'') return "a char";
  if (is_ident_start(c)) return fmt::format("`{}`", word_at(text_, at));
  if (is_digit(c) || c == '+' || c == '-' || c == '.') {
    std::size_t j = at + 1;
    // Takes in more than a valid number would, so that a bad one such as `12ab` is shown whole. A
    // sign continues it only after an exponent letter: `1e-5` is one piece, while `1-2` shows as
    // `1`.
    while (j < text_.size() && (is_ident_char(text_[j]) || text_[j] == '.' ||
                                ((text_[j] == '+' || text_[j] == '-') &&
                                 (text_[j - 1] == 'e' || text_[j - 1] == 'E'))))
      ++j;
    return fmt::format("`{}`", text_.substr(at, j - at));
  }
  std::size_t next = at;
  const char32_t cp = next_code_point(text_, next);
  // Control characters go through quote instead of being put into the message as they are.
  if (cp < 0x20 || cp == 0x7F) return quote(text_.substr(at, next - at));
  return fmt::format("`{}`", text_.substr(at, next - at));
}

// Describes the text at pos_, so a caller that has already moved on must put pos_ back first, as
// read_unit does.
Error Parser::expected(std::string_view what) {
  return error_at({pos_}, fmt::format("expected {}, found {}", what, describe(pos_)));
}

// Block comments nest, and a line comment may end at the end of the text. The call can fail,
// because a block comment may be left open, hence the check at each use.
Result<void> Parser::skip_blank() {
  while (pos_ < text_.size()) {
    if (const std::size_t n = blank_length(text_, pos_)) {
      pos_ += n;
    } else if (text_.substr(pos_).starts_with("//")) {
      const std::size_t eol = text_.find('\n', pos_);
      pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
    } else if (text_.substr(pos_).starts_with("/*")) {
      const std::size_t start = pos_;
      std::size_t level = 0;
      do {
        // Two characters are needed to close a comment, so a single one left over is already a
        // failure. The error points at the outermost opening, not at the end of the text.
        if (pos_ + 1 >= text_.size()) return std::unexpected(error_at({start}, "unclosed block comment"));
        if (text_[pos_] == '/' && text_[pos_ + 1] == '*') {
          ++level, pos_ += 2;
        } else if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
          --level, pos_ += 2;
        } else {
          ++pos_;
        }
      } while (level > 0);
    } else {
      break;
    }
  }
  return {};
}

// Reads any number of `#![enable(implicit_some)]` attributes and stops at the first thing that is
// neither blank nor `#`. An empty list and a trailing comma are both accepted.
Result<void> Parser::read_header() {
  // The whole text is checked once, here, so that the later steps by code point work on valid
  // UTF-8.
  if (!is_valid_utf8(text_)) return std::unexpected(error_at({0}, "the text is not valid UTF-8"));
  while (true) {
    BRENVIK_CHECK(skip_blank());
    if (!text_.substr(pos_).starts_with("#")) return {};
    ++pos_;
    BRENVIK_CHECK(expect_char('!', "`!`"));
    BRENVIK_CHECK(expect_char('[', "`[`"));
    BRENVIK_CHECK(skip_blank());
    const std::size_t at = pos_;
    const auto attribute = BRENVIK_TRY(read_identifier());
    if (attribute != "enable")
      return std::unexpected(error_at({at}, fmt::format("unknown attribute `{}`, expected `enable`", attribute)));
    BRENVIK_CHECK(expect_char('(', "`(`"));
    bool first = true;
    while (true) {
      BRENVIK_CHECK(skip_blank());
      if (pos_ < text_.size() && text_[pos_] == ')') break;
      if (!first) {
        BRENVIK_CHECK(expect_char(',', "`,` or `)`"));
        BRENVIK_CHECK(skip_blank());
        if (pos_ < text_.size() && text_[pos_] == ')') break;
      }
      first = false;
      const std::size_t name_at = pos_;
      const auto extension = BRENVIK_TRY(read_identifier());
      if (extension != "implicit_some")
        return std::unexpected(error_at({name_at}, fmt::format("unknown extension `{}`", extension)));
      // An attribute can only switch the option on; one set through the constructor stays set.
      options_.implicit_some = true;
    }
    // The list loop stops in front of the `)`, which is stepped over here.
    ++pos_;
    BRENVIK_CHECK(expect_char(']', "`]`"));
  }
}

Result<void> Parser::finish() {
  BRENVIK_CHECK(skip_blank());
  if (pos_ != text_.size()) return std::unexpected(expected("the end of the text"));
  return {};
}

// Blanks go first, so that the position is that of the next token and an error reported there
// points at the value itself.
Result<Position> Parser::position() {
  BRENVIK_CHECK(skip_blank());
  return Position{pos_};
}

// Judges by the first few characters and does not check the whole token: `12ab` is classed as an
// integer, and lex_number then refuses it. Blanks must have been skipped beforehand.
Token Parser::classify(std::size_t at) const {
  if (at >= text_.size()) return Token::end;
  const char c = text_[at];
  switch (c) {
    case '"': return Token::string;
    case '\'': return Token::chr;
    case '(': return Token::open_paren;
    case ')': return Token::close_paren;
    case '[': return Token::open_bracket;
    case ']': return Token::close_bracket;
    case '{': return Token::open_brace;
    case '}': return Token::close_brace;
    case ',': return Token::comma;
    case ':': return Token::colon;
    default: break;
  }
  // This has to come before the identifier test, because `r` can also start a name.
  if (raw_string_hashes(text_, at) >= 0) return Token::string;
  std::size_t i = at;
  if (c == '+' || c == '-') ++i;
  const std::string_view word = word_at(text_, i);
  // These words are numbers with or without a sign, so they must be caught before the identifier
  // test below.
  if (word == "inf" || word == "NaN") return Token::floating;
  // A sign with neither a digit nor a dot after it, as in `+x`, starts no number.
  if (i > at && !(i < text_.size() && (is_digit(text_[i]) || text_[i] == '.'))) return Token::other;
  if (i == at && is_ident_start(c)) return Token::identifier;
  if (i < text_.size() && text_[i] == '.') return Token::floating;
  if (i >= text_.size() || !is_digit(text_[i])) return Token::other;
  if (text_[i] == '0' && i + 1 < text_.size() &&
      (text_[i + 1] == 'x' || text_[i + 1] == 'o' || text_[i + 1] == 'b'))
    return Token::integer;
  while (i < text_.size() && (is_digit(text_[i]) || text_[i] == '_')) ++i;
  // The digits were only stepped over to see what ends them: `1_000.5` and `1e5` are floating,
  // `1_000` is an integer.
  if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return Token::floating;
  return Token::integer;
}

Result<Token> Parser::peek() {
  BRENVIK_CHECK(skip_blank());
  return classify(pos_);
}

// Leaves pos_ in front of the word, so the caller can choose a reader by it. `inf`, `NaN` and raw
// strings give no identifier, since classify sorts them elsewhere.
Result<std::optional<std::string_view>> Parser::peek_identifier() {
  BRENVIK_CHECK(skip_blank());
  if (classify(pos_) != Token::identifier) return std::optional<std::string_view>();
  return std::optional<std::string_view>(word_at(text_, pos_));
}

// Drops the frames opened since the mark. Frames popped since then cannot be brought back, so a
// mark is of use only while the containers open at that time are still open.
void Parser::reset(Mark m) {
  pos_ = m.offset;
  if (frames_.size() > m.frames) frames_.resize(m.frames);
}

// Blanks and comments may stand before the character. On a mismatch pos_ stays in front of the
// offending token, which is what the message describes.
Result<void> Parser::expect_char(char c, std::string_view what) {
  BRENVIK_CHECK(skip_blank());
  if (pos_ >= text_.size() || text_[pos_] != c) return std::unexpected(expected(what));
  ++pos_;
  return {};
}

// Lexes a number at pos_, where no blank may stand. The work is done on a local index, so pos_
// moves only on success. `+1_000` gives magnitude 1000 and text "1000", without plus or
// underscore; `-0x1F` gives negative, magnitude 31 and an empty text.
Result<Parser::Number> Parser::lex_number() {
  Number n;
  n.start = pos_;
  std::size_t i = pos_;
  if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
    n.negative = text_[i] == '-';
    if (n.negative) n.text += '-';
    ++i;
  }
  const std::string_view word = word_at(text_, i);
  if (word == "inf" || word == "NaN") {
    n.floating = true;
    n.text += word;
    pos_ = n.end = i + word.size();
    return n;
  }
  // Steps over digits of the given base from i and returns how many there were, underscores not
  // counted. A count of zero lets the caller refuse forms such as `0x` or `1e`.
  auto digits = [&](int base) -> Result<std::size_t> {
    std::size_t count = 0;
    while (i < text_.size() && (text_[i] == '_' || digit_value(text_[i], base) >= 0)) {
      if (text_[i] == '_') {
        if (count == 0) break;  // underscores stand only between or after digits
        ++i;
        continue;
      }
      const auto d = static_cast<std::uint64_t>(digit_value(text_[i], base));
      // The floating flag is set before fraction or exponent digits are read, which keeps them out
      // of the integer magnitude.
      if (!n.floating) {
        // Tested before multiplying, as the product would wrap unnoticed: 18446744073709551615
        // passes and 18446744073709551616 sets the flag. Scanning goes on after an overflow, so
        // that the literal's end is found and a decimal's text is complete.
        if (n.magnitude > (UINT64_MAX - d) / static_cast<std::uint64_t>(base)) n.overflow = true;
        n.magnitude = n.magnitude * static_cast<std::uint64_t>(base) + d;
      }
      n.text += text_[i];
      ++count, ++i;
    }
    return count;
  };
  int base = 10;
  if (i + 1 < text_.size() && text_[i] == '0' &&
      (text_[i + 1] == 'x' || text_[i + 1] == 'o' || text_[i + 1] == 'b')) {
    base = text_[i + 1] == 'x' ? 16 : text_[i + 1] == 'o' ? 8 : 2;
    i += 2;
    if (BRENVIK_TRY(digits(base)) == 0)
      return std::unexpected(error_at({n.start}, fmt::format("invalid number {}", describe(n.start))));
  } else {
    const std::size_t int_digits = BRENVIK_TRY(digits(10));
    std::size_t frac_digits = 0;
    // A dot before a letter, an underscore or another dot is not taken as a decimal point, and the
    // check at the end then refuses the number. So `1.` and `1.0e5` are accepted, but `1.e5` is
    // not.
    if (i < text_.size() && text_[i] == '.' &&
        !(i + 1 < text_.size() && (is_ident_start(text_[i + 1]) || text_[i + 1] == '.'))) {
      n.floating = true;
      n.text += '.';
      ++i;
      frac_digits = BRENVIK_TRY(digits(10));
    }
    // One side of the dot may be empty, as in `.5` or `5.`, but not both.
    if (int_digits + frac_digits == 0) return std::unexpected(expected("a number"));
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      n.floating = true;
      n.text += 'e';
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) n.text += text_[i++];
      if (BRENVIK_TRY(digits(10)) == 0)
        return std::unexpected(error_at({n.start}, fmt::format("invalid number {}", describe(n.start))));
    }
  }
  // A tail such as the `ab` of `12ab` or the last `.3` of `1.2.3` makes the number invalid;
  // otherwise it would be left behind as the next token.
  if (i < text_.size() && (is_ident_char(text_[i]) || text_[i] == '.'))
    return std::unexpected(error_at({n.start}, fmt::format("invalid number {}", describe(n.start))));
  if (base != 10) n.text.clear();  // only decimal literals go through the float text parser
  pos_ = n.end = i;
  return n;
}

// The range is expected to include zero, since max limits literals without a minus and min those
// with one. The negative limit is built as -(min + 1) + 1 because negating the lowest 64-bit value
// overflows: a min of -128 gives 127 + 1 = 128.
Result<std::int64_t> Parser::read_signed(std::int64_t min, std::int64_t max) {
  BRENVIK_CHECK(skip_blank());
  if (classify(pos_) != Token::integer) return std::unexpected(expected("an integer"));
  const std::size_t at = pos_;
  const Number n = BRENVIK_TRY(lex_number());
  // The largest magnitude allowed on this side of zero.
  const std::uint64_t limit = !n.negative ? static_cast<std::uint64_t>(max)
                              : min < 0   ? static_cast<std::uint64_t>(-(min + 1)) + 1
                                          : 0;
  if (n.overflow || n.magnitude > limit) {
    // Puts the reader back in front of the number after a range error.
    pos_ = at;
    return std::unexpected(error_at({at}, fmt::format("integer {} out of range ({} to {})",
                                                      describe(at), min, max)));
  }
  if (!n.negative) return static_cast<std::int64_t>(n.magnitude);
  // `-0` is handled apart, because magnitude - 1 below would wrap.
  if (n.magnitude == 0) return 0;
  // Subtracting 1 before the negation and again after it reaches the lowest value without
  // overflow: 2^63 becomes -(2^63 - 1) - 1.
  return -static_cast<std::int64_t>(n.magnitude - 1) - 1;
}

Result<std::uint64_t> Parser::read_unsigned(std::uint64_t max) {
  BRENVIK_CHECK(skip_blank());
  if (classify(pos_) != Token::integer) return std::unexpected(expected("an integer"));
  const std::size_t at = pos_;
  // Checked before lexing, because Number keeps no trace of a plus sign.
  if (text_[at] == '+') return std::unexpected(expected("an integer without a sign"));
  const Number n = BRENVIK_TRY(lex_number());
  // Any minus is refused, even in `-0`.
  if (n.negative || n.overflow || n.magnitude > max) {
    pos_ = at;
    return std::unexpected(
        error_at({at}, fmt::format("integer {} out of range (0 to {})", describe(at), max)));
  }
  return n.magnitude;
}

template <class F>
Result<F> Parser::read_float() {
  // Integer literals are accepted too, so a field of this type can be written as `1`.
  BRENVIK_CHECK(skip_blank());
  const Token t = classify(pos_);
  if (t != Token::integer && t != Token::floating) return std::unexpected(expected("a number"));
  const std::size_t at = pos_;
  const Number n = BRENVIK_TRY(lex_number());
  // An empty text marks a hexadecimal, octal or binary literal, which is converted from its
  // magnitude below.
  if (!n.text.empty()) {
    // Decimal text is rounded once, straight to the target type.
    Result<F> v;
    if constexpr (std::is_same_v<F, float>)
      v = parse_f32(n.text);
    else
      v = parse_f64(n.text);
    if (!v) return std::unexpected(error_at({at}, v.error().message()));
    return *v;
  }
  // This limit of 64 bits concerns the prefixed literals only: `0x1F` becomes 31, and a longer one
  // whose magnitude wrapped has no usable value. Large decimals have already been dealt with
  // through their text.
  if (n.overflow) return std::unexpected(error_at({at}, fmt::format("number {} is too large", describe(at))));
  const F v = static_cast<F>(n.magnitude);
  return n.negative ? -v : v;
}

Result<float> Parser::read_f32() { return read_float<float>(); }
Result<double> Parser::read_f64() { return read_float<double>(); }

// Strings and chars share this. It starts with pos_ at the backslash and leaves it after the last
// character of the escape; errors point at the backslash.
Result<char32_t> Parser::lex_escape(char quote_char) {
  const std::size_t at = pos_;  // at the backslash
  ++pos_;
  if (pos_ >= text_.size()) return std::unexpected(error_at({at}, "unterminated escape"));
  const char c = text_[pos_++];
  switch (c) {
    case '"': return U'"';
    case '\'': return U'\'';
    case '\\': return U'\\';
    case '/': return U'/';
    case 'b': return U'\b';
    case 'f': return U'\f';
    case 'n': return U'\n';
    case 'r': return U'\r';
    case 't': return U'\t';
    case '0': return U'\0';
    case 'x': {
      int v = 0;
      for (int k = 0; k < 2; ++k) {
        const int d = pos_ < text_.size() ? digit_value(text_[pos_], 16) : -1;
        if (d < 0) return std::unexpected(error_at({at}, "invalid escape: \\x takes two hexadecimal digits"));
        v = v * 16 + d;
        ++pos_;
      }
      // Two digits could reach ff, but values are held to ASCII: `\x41` gives 4 * 16 + 1 = 65, and
      // `\x80` is refused.
      if (v > 0x7F) return std::unexpected(error_at({at}, "invalid escape: \\x takes a value up to 7f"));
      return static_cast<char32_t>(v);
    }
    case 'u': {
      if (pos_ >= text_.size() || text_[pos_] != '{')
        return std::unexpected(error_at({at}, "invalid escape: expected \\u{...}"));
      ++pos_;
      std::uint32_t v = 0;
      int count = 0;
      // Six digits at most keep v within 32 bits. A seventh is left in place, and the test for `}`
      // then fails on it.
      while (pos_ < text_.size() && digit_value(text_[pos_], 16) >= 0 && count < 6) {
        v = v * 16 + static_cast<std::uint32_t>(digit_value(text_[pos_], 16));
        ++pos_, ++count;
      }
      if (count == 0 || pos_ >= text_.size() || text_[pos_] != '}')
        return std::unexpected(error_at({at}, "invalid escape: expected \\u{...} with 1 to 6 hexadecimal digits"));
      ++pos_;
      // Surrogates and values above 10FFFF have no UTF-8 form, so they are stopped before
      // append_utf8 could receive them.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return std::unexpected(error_at({at}, fmt::format("invalid escape: {:x} is not a Unicode scalar value", v)));
      return static_cast<char32_t>(v);
    }
    default: {
      (void)quote_char;
      // Steps over one whole code point, so that the message does not cut a multi-byte character
      // in half.
      std::size_t end = at + 1;
      (void)next_code_point(text_, end);
      return std::unexpected(error_at({at}, fmt::format("invalid escape `\\{}`", text_.substr(at + 1, end - at - 1))));
    }
  }
}

// Expects pos_ at the opening quote or at the `r` of a raw string, as classify has found it.
Result<std::string> Parser::lex_string() {
  const std::size_t start = pos_;
  std::string out;
  if (const int hashes = raw_string_hashes(text_, pos_); hashes >= 0) {
    // The 2 stands for the `r` and the opening quote. In `r#"a"b"#` the content starts 3 bytes on
    // and ends at `"#`, giving `a"b`; backslashes in it are kept as they are.
    pos_ += static_cast<std::size_t>(hashes) + 2;
    const std::string close = "\"" + std::string(static_cast<std::size_t>(hashes), '#');
    const std::size_t end = text_.find(close, pos_);
    if (end == std::string_view::npos) return std::unexpected(error_at({start}, "unterminated string"));
    out = text_.substr(pos_, end - pos_);
    pos_ = end + close.size();
    return out;
  }
  ++pos_;  // the opening quote
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(error_at({start}, "unterminated string"));
    const char c = text_[pos_];
    if (c == '"') break;
    if (c == '\\') {
      append_utf8(out, BRENVIK_TRY(lex_escape('"')));
    } else {
      // Copies the bytes of one code point unchanged, line ends included, so a string may span
      // lines.
      const std::size_t from = pos_;
      (void)next_code_point(text_, pos_);
      out.append(text_.substr(from, pos_ - from));
    }
  }
  ++pos_;
  return out;
}

Result<std::string> Parser::read_string() {
  BRENVIK_CHECK(skip_blank());
  if (classify(pos_) != Token::string) return std::unexpected(expected("a string"));
  return lex_string();
}

Result<char32_t> Parser::read_char() {
  BRENVIK_CHECK(skip_blank());
  if (classify(pos_) != Token::chr) return std::unexpected(expected("a char"));
  const std::size_t start = pos_;
  ++pos_;
  char32_t cp = 0;
  // An escape may stand for a quote or a line end, neither of which can be written directly
  // between the quotes.
  if (pos_ < text_.size() && text_[pos_] == '\\') {
    cp = BRENVIK_TRY(lex_escape('\''));
  } else if (pos_ < text_.size() && text_[pos_] != '\'' && text_[pos_] != '\n') {
    cp = next_code_point(text_, pos_);
  } else {
    return std::unexpected(error_at({start}, "expected one character between quotes"));
  }
  // Only one code point was read, so `'ab'` fails here, at the `b`.
  if (pos_ >= text_.size() || text_[pos_] != '\'')
    return std::unexpected(error_at({start}, "expected one character between quotes"));
  ++pos_;
  return cp;
}

Result<std::string> Parser::read_identifier() {
  BRENVIK_CHECK(skip_blank());
  // Unlike classify, this accepts `inf` and `NaN` as names, but a raw string is still not mistaken
  // for the name `r`.
  if (pos_ >= text_.size() || !is_ident_start(text_[pos_]) || raw_string_hashes(text_, pos_) >= 0)
    return std::unexpected(expected("an identifier"));
  const std::string_view word = word_at(text_, pos_);
  pos_ += word.size();
  return std::string(word);
}

Result<bool> Parser::read_bool() {
  BRENVIK_CHECK(skip_blank());
  // Anything but an identifier becomes an empty word, so one test below covers every wrong token.
  const std::string_view word = classify(pos_) == Token::identifier ? word_at(text_, pos_) : "";
  if (word != "true" && word != "false") return std::unexpected(expected("`true` or `false`"));
  pos_ += word.size();
  return word == "true";
}

// Returns the index in variants and moves past the name only. Whatever the variant carries in
// brackets is left for the caller to read. An unknown name is not consumed.
Result<std::size_t> Parser::read_variant(std::string_view enum_name,
                                         std::span<const std::string_view> variants) {
  BRENVIK_CHECK(skip_blank());
  if (classify(pos_) != Token::identifier)
    return std::unexpected(expected(fmt::format("a variant of `{}`", enum_name)));
  const std::size_t at = pos_;
  const std::string_view word = word_at(text_, pos_);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == word) {
      pos_ += word.size();
      return i;
    }
  }
  return std::unexpected(error_at({at}, fmt::format("unknown variant `{}` of `{}`, expected one of {}",
                                                    word, enum_name, join_names(variants))));
}

Result<void> Parser::read_unit() {
  BRENVIK_CHECK(skip_blank());
  if (!text_.substr(pos_).starts_with("(")) return std::unexpected(expected("`()`"));
  const std::size_t at = pos_;
  ++pos_;
  BRENVIK_CHECK(skip_blank());
  if (pos_ >= text_.size() || text_[pos_] != ')') {
    // Going back makes the message describe the `(` that was found, not the token after it.
    pos_ = at;
    return std::unexpected(expected("`()`"));
  }
  ++pos_;
  return {};
}

// An implicit option has no bracket in the text, so it does not count towards the nesting limit.
std::size_t Parser::depth() const {
  std::size_t d = 0;
  for (const auto& f : frames_)
    if (f.kind != Frame::implicit_some) ++d;
  return d;
}

// Pushes the frame only after both checks pass, so a failed call leaves frames_ unchanged. `at` is
// where a depth error is reported, which for a record or `Some` is the word before the bracket.
// The new frame is marked as being before its first item.
Result<void> Parser::open(Frame kind, char bracket, std::size_t at) {
  if (pos_ >= text_.size() || text_[pos_] != bracket)
    return std::unexpected(expected(fmt::format("`{}`", bracket)));
  if (depth() + 1 > options_.max_depth)
    return std::unexpected(error_at({at}, fmt::format("nesting deeper than {} levels", options_.max_depth)));
  ++pos_;
  frames_.push_back({kind, true});
  return {};
}

// The name may be left out of the text: for a record `Foo`, both `Foo(x: 1)` and `(x: 1)` are
// accepted, but another name is an error. With an empty expected name, any word will do.
Result<void> Parser::begin_record(std::string_view name) {
  BRENVIK_CHECK(skip_blank());
  const std::size_t at = pos_;
  if (classify(pos_) == Token::identifier) {
    const std::string_view word = word_at(text_, pos_);
    if (!name.empty() && word != name)
      return std::unexpected(error_at({at}, fmt::format("expected record `{}`, found `{}`", name, word)));
    pos_ += word.size();
    BRENVIK_CHECK(skip_blank());
  }
  // open makes the same test, but failing here lets the message name the record.
  if (pos_ >= text_.size() || text_[pos_] != '(')
    return std::unexpected(expected(name.empty() ? std::string("a record") : fmt::format("record `{}`", name)));
  return open(Frame::record, '(', at);
}

// Moves to the next item of the innermost frame. True leaves pos_ at the item, which the caller
// must read or skip before the next call; false means that the bracket was passed and the frame
// popped.
Result<bool> Parser::next_in(char close) {
  Open& top = frames_.back();
  BRENVIK_CHECK(skip_blank());
  // Before every item but the first a comma is required, so `[1 2]` fails. After the comma the
  // bracket may still follow, which makes `[1,]` a list of one.
  if (!top.first) {
    if (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      BRENVIK_CHECK(skip_blank());
    } else if (pos_ >= text_.size() || text_[pos_] != close) {
      return std::unexpected(expected(fmt::format("`,` or `{}`", close)));
    }
  }
  if (pos_ < text_.size() && text_[pos_] == close) {
    ++pos_;
    // `top` refers into frames_ and must not be used after this.
    frames_.pop_back();
    return false;
  }
  top.first = false;
  return true;
}

// Stops after the colon, so the caller must read the value or call skip_value before asking for
// the next field. No field means that the record is finished and its frame is gone.
Result<std::optional<FieldName>> Parser::next_field() {
  if (frames_.empty() || frames_.back().kind != Frame::record)
    return std::unexpected(error_at({pos_}, "next_field outside a record"));
  if (!BRENVIK_TRY(next_in(')'))) return std::optional<FieldName>();
  if (classify(pos_) != Token::identifier) return std::unexpected(expected("a field name or `)`"));
  // The position is taken before pos_ moves, so that the caller can report a problem with the
  // field at its name.
  FieldName field{std::string(word_at(text_, pos_)), {pos_}};
  pos_ += field.name.size();
  BRENVIK_CHECK(expect_char(':', "`:`"));
  return std::optional<FieldName>(std::move(field));
}

Result<void> Parser::begin_tuple() {
  BRENVIK_CHECK(skip_blank());
  return open(Frame::tuple, '(', pos_);
}

Result<void> Parser::begin_list() {
  BRENVIK_CHECK(skip_blank());
  return open(Frame::list, '[', pos_);
}

// For each entry, next_item gives true, and the caller then reads the key, calls read_colon and
// reads the value.
Result<void> Parser::begin_map() {
  BRENVIK_CHECK(skip_blank());
  return open(Frame::map, '{', pos_);
}

// The frame kind decides which bracket ends the container. Records go through next_field and
// options through end_option, so both are refused here.
Result<bool> Parser::next_item() {
  if (frames_.empty()) return std::unexpected(error_at({pos_}, "next_item outside a container"));
  switch (frames_.back().kind) {
    case Frame::tuple: return next_in(')');
    case Frame::list: return next_in(']');
    case Frame::map: return next_in('}');
    default: return std::unexpected(error_at({pos_}, "next_item outside a tuple, list or map"));
  }
}

Result<void> Parser::read_colon() { return expect_char(':', "`:`"); }

// True means that a value follows and that end_option must be called after it. False means `None`,
// which pushes no frame and needs no closing call.
Result<bool> Parser::begin_option() {
  BRENVIK_CHECK(skip_blank());
  const std::size_t at = pos_;
  const std::string_view word = classify(pos_) == Token::identifier ? word_at(text_, pos_) : "";
  if (word == "None") {
    pos_ += word.size();
    return false;
  }
  if (word == "Some") {
    pos_ += word.size();
    BRENVIK_CHECK(skip_blank());
    if (pos_ < text_.size() && text_[pos_] == '(') {
      BRENVIK_CHECK(open(Frame::some, '(', at));
      return true;
    }
    // `Some` without a bracket is put back: with implicit_some it is read as the value itself,
    // otherwise the error below points at it.
    pos_ = at;
  }
  if (!options_.implicit_some) return std::unexpected(expected("`Some(...)` or `None`"));
  // Nothing is consumed, so with implicit_some a plain `5` is read just like `Some(5)`. The frame
  // is there for end_option to match.
  frames_.push_back({Frame::implicit_some, false});
  return true;
}

Result<void> Parser::end_option() {
  if (frames_.empty() || (frames_.back().kind != Frame::some && frames_.back().kind != Frame::implicit_some))
    return std::unexpected(error_at({pos_}, "end_option without begin_option"));
  // Only an explicit `Some(` has a bracket to close, and no comma may stand before it: `Some(5,)`
  // is an error.
  if (frames_.back().kind == Frame::some) BRENVIK_CHECK(expect_char(')', "`)`"));
  frames_.pop_back();
  return {};
}

// Starting from the current depth makes skipped text obey the same nesting limit as text that is
// read.
Result<void> Parser::skip_value() { return skip_value_at(depth()); }

// Skips one value by recursion and pushes no frames: the level is passed down instead, so frames_
// is the same afterwards. Strings and chars are lexed properly, so a bracket inside them does not
// end a group.
Result<void> Parser::skip_value_at(std::size_t level) {
  BRENVIK_CHECK(skip_blank());
  const Token t = classify(pos_);
  switch (t) {
    case Token::string: (void)BRENVIK_TRY(lex_string()); return {};
    case Token::chr: (void)BRENVIK_TRY(read_char()); return {};
    case Token::integer:
    case Token::floating: (void)BRENVIK_TRY(lex_number()); return {};
    case Token::identifier:
      pos_ += word_at(text_, pos_).size();
      BRENVIK_CHECK(skip_blank());
      // A word may stand alone, as in `None` or `true`, or name a group, as in `Foo(...)`; without
      // a `(` the value ends here.
      if (pos_ >= text_.size() || text_[pos_] != '(') return {};
      break;
    case Token::open_paren:
    case Token::open_bracket:
    case Token::open_brace: break;
    default: return std::unexpected(expected("a value"));
  }
  // A bracketed group: items, each a value with an optional `: value`, separated by commas.
  const char open_char = text_[pos_];
  const char close = open_char == '(' ? ')' : open_char == '[' ? ']' : '}';
  // The same limit as in open, which also bounds the recursion.
  if (level + 1 > options_.max_depth)
    return std::unexpected(error_at({pos_}, fmt::format("nesting deeper than {} levels", options_.max_depth)));
  ++pos_;
  bool first = true;
  while (true) {
    BRENVIK_CHECK(skip_blank());
    if (pos_ < text_.size() && text_[pos_] == close) {
      ++pos_;
      return {};
    }
    if (!first) {
      if (pos_ >= text_.size() || text_[pos_] != ',')
        return std::unexpected(expected(fmt::format("`,` or `{}`", close)));
      ++pos_;
      BRENVIK_CHECK(skip_blank());
      if (pos_ < text_.size() && text_[pos_] == close) {
        ++pos_;
        return {};
      }
    }
    first = false;
    BRENVIK_CHECK(skip_value_at(level + 1));
    BRENVIK_CHECK(skip_blank());
    // The colon is accepted in every kind of group, so fields and map entries are skipped by the
    // same loop, a field name being passed over as a value of its own.
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      BRENVIK_CHECK(skip_value_at(level + 1));
    }
  }
}

}  // namespace brenvik::core::ron
