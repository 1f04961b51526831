#pragma once
// Typed reading on top of the streaming parser: read(parser, value) for the plain types,
// optional and three-state values, lists, string-keyed maps and tuples, a declarative reader
// of records (a table of fields), and parse<T>() for a whole text.
//
// A record type gets its reader by declaring, in its own namespace,
//   Result<void> read(ron::Parser& p, Foo& foo) {
//     return ron::read_record(p, "Foo", {ron::required("id", foo.id), ron::field("tags", foo.tags)});
//   }
// and enum types in the same way with Parser::read_variant.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "brenvik/core/ron/parser.hpp"

namespace brenvik::core::ron {

// A key that keeps three states apart: not given (left out), none (written `None`) and a value.
template <class T>
class ThreeState {
 public:
  ThreeState() = default;
  static ThreeState none() {
    ThreeState s;
    s.state_.emplace();
    return s;
  }
  static ThreeState of(T value) {
    ThreeState s;
    s.state_.emplace(std::move(value));
    return s;
  }
  bool given() const { return state_.has_value(); }
  bool is_none() const { return state_.has_value() && !state_->has_value(); }
  bool has_value() const { return state_.has_value() && state_->has_value(); }
  const T& operator*() const { return **state_; }
  T& operator*() { return **state_; }
  const T* operator->() const { return &**state_; }
  T* operator->() { return &**state_; }
  // The value, or none both when not given and when written `None`.
  std::optional<T> value() const { return given() ? *state_ : std::nullopt; }
  bool operator==(const ThreeState&) const = default;

 private:
  std::optional<std::optional<T>> state_;
};

// Scalars.
inline Result<void> read(Parser& p, bool& out) {
  out = BRENVIK_TRY(p.read_bool());
  return {};
}
inline Result<void> read(Parser& p, std::string& out) {
  out = BRENVIK_TRY(p.read_string());
  return {};
}
inline Result<void> read(Parser& p, char32_t& out) {
  out = BRENVIK_TRY(p.read_char());
  return {};
}
inline Result<void> read(Parser& p, float& out) {
  out = BRENVIK_TRY(p.read_f32());
  return {};
}
inline Result<void> read(Parser& p, double& out) {
  out = BRENVIK_TRY(p.read_f64());
  return {};
}
template <std::integral I>
  requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char32_t> && !std::is_same_v<I, char>)
Result<void> read(Parser& p, I& out) {
  out = BRENVIK_TRY(p.read_int<I>());
  return {};
}

// `Some(v)` or `None`; with implicit optional values also a bare v.
template <class T>
Result<void> read(Parser& p, std::optional<T>& out) {
  if (!BRENVIK_TRY(p.begin_option())) {
    out.reset();
    return {};
  }
  T value{};
  BRENVIK_CHECK(read(p, value));
  BRENVIK_CHECK(p.end_option());
  out = std::move(value);
  return {};
}

// `None` gives the state none; any other form a value.
template <class T>
Result<void> read(Parser& p, ThreeState<T>& out) {
  std::optional<T> value;
  BRENVIK_CHECK(read(p, value));
  out = value ? ThreeState<T>::of(std::move(*value)) : ThreeState<T>::none();
  return {};
}

// `[a, b, ...]`.
template <class T>
Result<void> read(Parser& p, std::vector<T>& out) {
  out.clear();
  BRENVIK_CHECK(p.begin_list());
  while (BRENVIK_TRY(p.next_item())) {
    T item{};
    BRENVIK_CHECK(read(p, item));
    out.push_back(std::move(item));
  }
  return {};
}

// `{"key": value, ...}`: ordered by key, a key written twice keeping its last value.
template <class T>
Result<void> read(Parser& p, std::map<std::string, T>& out) {
  out.clear();
  BRENVIK_CHECK(p.begin_map());
  while (BRENVIK_TRY(p.next_item())) {
    std::string key = BRENVIK_TRY(p.read_string());
    BRENVIK_CHECK(p.read_colon());
    T value{};
    BRENVIK_CHECK(read(p, value));
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return {};
}

// Reads a tuple of exactly `count` elements, calling element(i) for each.
Result<void> read_tuple(Parser& p, std::size_t count,
                        const std::function<Result<void>(std::size_t)>& element);

template <class A, class B>
Result<void> read(Parser& p, std::pair<A, B>& out) {
  return read_tuple(p, 2, [&](std::size_t i) { return i == 0 ? read(p, out.first) : read(p, out.second); });
}

template <class T, std::size_t N>
Result<void> read(Parser& p, std::array<T, N>& out) {
  return read_tuple(p, N, [&](std::size_t i) { return read(p, out[i]); });
}

template <class... Ts>
Result<void> read(Parser& p, std::tuple<Ts...>& out) {
  return read_tuple(p, sizeof...(Ts), [&](std::size_t i) {
    Result<void> result;
    std::size_t k = 0;
    std::apply([&](auto&... element) { ((k++ == i ? (void)(result = read(p, element)) : (void)0), ...); }, out);
    return result;
  });
}

// One declared field of a record.
struct Field {
  std::string_view name;
  bool required = false;
  std::function<Result<void>(Parser&)> read;
};

// A field that must be given.
template <class T>
Field required(std::string_view name, T& target) {
  return {name, true, [&target](Parser& p) { return read(p, target); }};
}
// A field that may be left out: the target keeps the value it has (its default). For
// std::optional and ThreeState targets, leaving the field out is none and not given.
template <class T>
Field field(std::string_view name, T& target) {
  return {name, false, [&target](Parser& p) { return read(p, target); }};
}

enum class UnknownFields : std::uint8_t { refuse, skip };

// Reads `Name(field: value, ...)` or `(field: value, ...)` with fields in any order. An unknown
// field is an error that lists the declared fields (or is skipped with its value), a field given
// twice is an error, and at the closing parenthesis the first required field missing, in
// declared order, is an error. Messages name the field and the record.
Result<void> read_record(Parser& p, std::string_view record, std::span<const Field> fields,
                         UnknownFields unknown = UnknownFields::refuse);
inline Result<void> read_record(Parser& p, std::string_view record, std::initializer_list<Field> fields,
                                UnknownFields unknown = UnknownFields::refuse) {
  return read_record(p, record, std::span<const Field>(fields.begin(), fields.size()), unknown);
}

// A whole text holding one value: the header, the value, then only white space and comments.
template <class T>
Result<T> parse(std::string_view text, Options options = {}) {
  Parser p(text, options);
  BRENVIK_CHECK(p.read_header());
  T value{};
  BRENVIK_CHECK(read(p, value));
  BRENVIK_CHECK(p.finish());
  return value;
}

// The same with a reading function, for values read with arguments.
Result<void> parse_with(std::string_view text, Options options, const std::function<Result<void>(Parser&)>& body);

}  // namespace brenvik::core::ron
