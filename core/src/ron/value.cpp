/*
 * Reads RON text of unknown shape into a Value tree, compares such trees and writes them back.
 * read_any picks a branch from the next token; lists, maps, groups and options call read again for
 * their parts, so nesting in the text becomes recursion here. Where one token is not enough, the
 * code marks the parser, looks ahead and resets before reading for real. write mirrors this with a
 * visitor that calls write for nested values and leaves separators to the Writer.
 */
#include "brenvik/core/ron/value.hpp"

namespace brenvik::core::ron {
namespace {

// Tries int64, then uint64, then double, rewinding after each failure: 5 becomes int64,
// 9223372036854775808 becomes uint64, and 18446744073709551616 ends up as a double. Only the error
// of the last attempt is returned.
Result<Value> read_integer(Parser& p) {
  const auto m = p.mark();
  if (auto v = p.read_signed(INT64_MIN, INT64_MAX)) return Value{*v};
  p.reset(m);
  if (auto v = p.read_unsigned(UINT64_MAX)) return Value{*v};
  p.reset(m);
  return Value{BRENVIK_TRY(p.read_f64())};
}

// After an optional name: `()`, a record `(x: ...)` or a tuple `(a, ...)`.
Result<Value> read_group(Parser& p, std::string name) {
  const auto start = p.mark();
  BRENVIK_CHECK(p.begin_tuple());
  bool record = false;
  // An identifier followed by a colon marks a record: `(x: 1)` is one, `(x, 1)` is a tuple. Only
  // the first item is examined.
  if (BRENVIK_TRY(p.peek()) == Token::identifier) {
    (void)BRENVIK_TRY(p.read_identifier());
    record = BRENVIK_TRY(p.peek()) == Token::colon;
  } else if (BRENVIK_TRY(p.peek()) == Token::close_paren && name.empty()) {
    (void)BRENVIK_TRY(p.next_item());
    // A named `A()` does not come here; it becomes a tuple with a name and no items.
    return Value{Unit{}};
  }
  // The lookahead consumed the opening parenthesis and perhaps an identifier, and begin_record or
  // begin_tuple has to see them again.
  p.reset(start);
  if (record) {
    RecordValue r{std::move(name), {}};
    // The name was read before the group, so none is passed here.
    BRENVIK_CHECK(p.begin_record({}));
    while (auto field = BRENVIK_TRY(p.next_field())) {
      Value value;
      BRENVIK_CHECK(read(p, value));
      r.fields.emplace_back(std::move(field->name), std::move(value));
    }
    return Value{std::move(r)};
  }
  TupleValue t{std::move(name), {}};
  BRENVIK_CHECK(p.begin_tuple());
  while (BRENVIK_TRY(p.next_item())) {
    Value item;
    BRENVIK_CHECK(read(p, item));
    t.items.push_back(std::move(item));
  }
  return Value{std::move(t)};
}

Result<Value> read_any(Parser& p) {
  switch (BRENVIK_TRY(p.peek())) {
    case Token::string: return Value{BRENVIK_TRY(p.read_string())};
    case Token::chr: return Value{BRENVIK_TRY(p.read_char())};
    case Token::integer: return read_integer(p);
    case Token::floating: return Value{BRENVIK_TRY(p.read_f64())};
    case Token::open_paren: return read_group(p, {});
    case Token::open_bracket: {
      ListValue list;
      BRENVIK_CHECK(p.begin_list());
      while (BRENVIK_TRY(p.next_item())) {
        Value item;
        BRENVIK_CHECK(read(p, item));
        list.push_back(std::move(item));
      }
      return Value{std::move(list)};
    }
    case Token::open_brace: {
      MapValue map;
      BRENVIK_CHECK(p.begin_map());
      while (BRENVIK_TRY(p.next_item())) {
        Value key, value;
        BRENVIK_CHECK(read(p, key));
        BRENVIK_CHECK(p.read_colon());
        BRENVIK_CHECK(read(p, value));
        // Entries stay in text order, and repeated keys are kept.
        map.entries.emplace_back(std::move(key), std::move(value));
      }
      return Value{std::move(map)};
    }
    case Token::identifier: break;
    default: return std::unexpected(p.expected("a value"));
  }
  const std::string_view word = *BRENVIK_TRY(p.peek_identifier());
  if (word == "true" || word == "false") return Value{BRENVIK_TRY(p.read_bool())};
  if (word == "None" || word == "Some") {
    const auto m = p.mark();
    (void)BRENVIK_TRY(p.read_identifier());
    // `Some` counts as an option only with a parenthesis after it; alone it falls through and
    // becomes a WordValue.
    const bool some_paren = word == "Some" && BRENVIK_TRY(p.peek()) == Token::open_paren;
    p.reset(m);
    if (word == "None" || some_paren) {
      // Read explicitly: a bare value stands for itself here, never for Some.
      if (word == "None") {
        (void)BRENVIK_TRY(p.read_identifier());
        return Value{OptionValue{}};
      }
      BRENVIK_CHECK(p.begin_option());
      auto inner = std::make_shared<Value>();
      BRENVIK_CHECK(read(p, *inner));
      BRENVIK_CHECK(p.end_option());
      return Value{OptionValue{std::move(inner)}};
    }
  }
  std::string name = BRENVIK_TRY(p.read_identifier());
  if (BRENVIK_TRY(p.peek()) == Token::open_paren) return read_group(p, std::move(name));
  return Value{WordValue{std::move(name)}};
}

}  // namespace

// Compares the contained values, not the shared pointers, so two separately read options with
// equal contents are equal.
bool operator==(const OptionValue& a, const OptionValue& b) {
  if (!a.value || !b.value) return !a.value && !b.value;
  return *a.value == *b.value;
}
// Order counts: `{1: 2, 3: 4}` differs from `{3: 4, 1: 2}`.
bool operator==(const MapValue& a, const MapValue& b) { return a.entries == b.entries; }
bool operator==(const TupleValue& a, const TupleValue& b) { return a.name == b.name && a.items == b.items; }
bool operator==(const RecordValue& a, const RecordValue& b) { return a.name == b.name && a.fields == b.fields; }
bool operator==(const WordValue& a, const WordValue& b) { return a.name == b.name; }
// The stored alternatives must be the same too, so an int64 1 and a double 1.0 are unequal.
bool operator==(const Value& a, const Value& b) { return a.v == b.v; }

Result<void> read(Parser& p, Value& out) {
  // A failed read returns before the assignment and leaves out as it was.
  out = BRENVIK_TRY(read_any(p));
  return {};
}

void write(Writer& w, const Value& value) {
  struct Visit {
    Writer& w;
    void operator()(const Unit&) const { w.unit(); }
    void operator()(bool v) const { w.boolean(v); }
    void operator()(std::int64_t v) const { w.integer(v); }
    void operator()(std::uint64_t v) const { w.unsigned_integer(v); }
    void operator()(double v) const { w.number(v); }
    void operator()(char32_t v) const { w.character(v); }
    void operator()(const std::string& v) const { w.string(v); }
    void operator()(const OptionValue& v) const {
      if (!v.value) return w.none();
      w.begin_some();
      write(w, *v.value);
      w.end_some();
    }
    void operator()(const ListValue& v) const {
      w.begin_list();
      for (const auto& item : v) write(w, item);
      w.end_list();
    }
    void operator()(const MapValue& v) const {
      w.begin_map();
      // Key and value go out as two plain writes; the Writer tells them apart by counting.
      for (const auto& [key, item] : v.entries) write(w, key), write(w, item);
      w.end_map();
    }
    void operator()(const TupleValue& v) const {
      w.begin_tuple(v.name);
      for (const auto& item : v.items) write(w, item);
      w.end_tuple();
    }
    void operator()(const RecordValue& v) const {
      w.begin_record(v.name);
      for (const auto& [name, item] : v.fields) w.field(name), write(w, item);
      w.end_record();
    }
    void operator()(const WordValue& v) const { w.identifier(v.name); }
  };
  std::visit(Visit{w}, value.v);
}

}  // namespace brenvik::core::ron
