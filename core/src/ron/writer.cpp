/*
 * Builds RON text piece by piece in out_, with stack_ holding the kind and item count of each open
 * container. Calls that write a value go through before_value, which places the separators, while
 * opening and closing calls push and pop the stack. Errors do not stop the calls: they set
 * misuse_, too_deep_ or refused_, and finish turns these into a failure. A caller therefore has to
 * check only the result of finish.
 */
#include "brenvik/core/ron/writer.hpp"

#include "brenvik/core/text.hpp"

namespace brenvik::core::ron {
namespace {

void append_escaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\'': out += "\\'"; return;
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (is_debug_escaped(cp))
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
  else
    append_utf8(out, cp);
}

}  // namespace

std::string quote_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) append_escaped(out, next_code_point(text, pos));
  return out + "\"";
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  append_escaped(out, c);
  return out + "'";
}

std::string format_number(double value) { return format_float(value, FloatForm::debug); }
// A separate overload, because widening to double first would turn 0.1f into 0.10000000149011612.
std::string format_number(float value) { return format_float(value, FloatForm::debug); }

Writer::Writer(Layout layout) : layout_(std::move(layout)) {}

void Writer::line(std::size_t level) {
  out_ += layout_.newline;
  for (std::size_t i = 0; i < level; ++i) out_ += layout_.indent;
}

// Must run before a value adds any text: it checks out_ for an earlier top-level value and puts
// the comma, colon or line break in front.
void Writer::before_value() {
  if (stack_.empty()) {
    if (!out_.empty()) misuse_ = true;  // a second top-level value
    return;
  }
  Open& top = stack_.back();
  switch (top.kind) {
    case Kind::record:
      if (!pending_field_) misuse_ = true;
      pending_field_ = false;
      return;
    case Kind::map:
      // An odd count means a key is waiting for its value. Over two entries the count goes 0, 1,
      // 2, 3, 4, and only the values, arriving at 1 and 3, write a colon.
      if (top.count % 2 == 1) {
        out_ += ": ";
        ++top.count;
        return;
      }
      [[fallthrough]];
    case Kind::list:
    case Kind::tuple:
      if (multiline(top.kind)) {
        if (top.count > 0) out_ += ",";
        line(stack_.size());
      } else if (top.count > 0) {
        out_ += ", ";
      }
      ++top.count;
      return;
    case Kind::some:
      // A second value inside one Some is misuse; a Some with none is caught in end_some.
      if (top.count++ > 0) misuse_ = true;
      return;
  }
}

void Writer::open(Kind kind, std::string_view bracket) {
  out_ += bracket;
  stack_.push_back({kind, 0});
  // The depth includes the container just opened: with max_depth 2, the third nested one sets the
  // flag.
  if (stack_.size() > layout_.max_depth) too_deep_ = true;
}

void Writer::close(Kind kind, std::string_view bracket) {
  if (stack_.empty() || stack_.back().kind != kind || pending_field_ ||
      (kind == Kind::map && stack_.back().count % 2 == 1)) {
    // The container stays on the stack, so a mismatched call closes nothing.
    misuse_ = true;
    return;
  }
  if (multiline(kind) && stack_.back().count > 0) {
    out_ += ",";
    // The closing bracket is indented one level less than the items, to line up with the line that
    // opened the container.
    line(stack_.size() - 1);
  }
  out_ += bracket;
  stack_.pop_back();
}

void Writer::begin_record(std::string_view name) {
  before_value();
  // The layout can drop record names, but begin_tuple writes a tuple's name in any layout.
  if (layout_.record_names) out_ += name;
  open(Kind::record, "(");
}

void Writer::field(std::string_view name) {
  if (stack_.empty() || stack_.back().kind != Kind::record || pending_field_) {
    misuse_ = true;
    return;
  }
  Open& top = stack_.back();
  if (layout_.pretty) {
    if (top.count > 0) out_ += ",";
    line(stack_.size());
  } else if (top.count > 0) {
    out_ += ", ";
  }
  ++top.count;
  out_ += name;
  out_ += ": ";
  // One flag serves all nesting levels, since before_value clears it before the field's value can
  // open a container of its own.
  pending_field_ = true;
}

void Writer::end_record() { close(Kind::record, ")"); }
void Writer::begin_tuple(std::string_view name) {
  before_value();
  out_ += name;
  open(Kind::tuple, "(");
}
void Writer::end_tuple() { close(Kind::tuple, ")"); }
void Writer::begin_list() { before_value(), open(Kind::list, "["); }
void Writer::end_list() { close(Kind::list, "]"); }
void Writer::begin_map() { before_value(), open(Kind::map, "{"); }
void Writer::end_map() { close(Kind::map, "}"); }
void Writer::begin_some() { before_value(), open(Kind::some, "Some("); }
void Writer::end_some() {
  // close does not look at the count of a Some, so an empty one has to be caught here.
  if (!stack_.empty() && stack_.back().kind == Kind::some && stack_.back().count == 0) misuse_ = true;
  close(Kind::some, ")");
}
void Writer::none() { before_value(), out_ += "None"; }

void Writer::unit() { before_value(), out_ += "()"; }
void Writer::boolean(bool v) { before_value(), out_ += v ? "true" : "false"; }
void Writer::integer(std::int64_t v) { before_value(), out_ += fmt::format("{}", v); }
void Writer::unsigned_integer(std::uint64_t v) { before_value(), out_ += fmt::format("{}", v); }
void Writer::number(double v) { before_value(), out_ += format_number(v); }
void Writer::number(float v) { before_value(), out_ += format_number(v); }
void Writer::string(std::string_view v) {
  before_value();
  if (!is_valid_utf8(v)) {
    // Neither written as it is (the reader refuses it) nor quietly changed.
    if (!refused_) refused_ = Error(fmt::format("a string that is not UTF-8: {}", quote(decode_utf8_lossy(v))));
    return;
  }
  out_ += quote_string(v);
}
void Writer::character(char32_t v) {
  before_value();
  if (!is_unicode_scalar(v)) {
    if (!refused_) refused_ = Error(fmt::format("character {:#x} is not a Unicode scalar value", static_cast<std::uint32_t>(v)));
    return;
  }
  out_ += quote_char(v);
}
void Writer::identifier(std::string_view v) { before_value(), out_ += v; }

Result<std::string> Writer::finish() {
  // Only one cause is reported: a refused string or character first, then excess depth, then
  // misuse.
  if (refused_) return std::unexpected(*refused_);
  if (too_deep_) return fail("nesting deeper than {} levels", layout_.max_depth);
  if (misuse_ || !stack_.empty() || pending_field_) return fail("the written value is not complete and well formed");
  return out_ + layout_.final_end;
}

}  // namespace brenvik::core::ron
