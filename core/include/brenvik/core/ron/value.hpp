#pragma once
// A value of the struct notation as a tree, for readers that decide by the value's form and for
// values of no fixed type.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/core/ron/parser.hpp"
#include "brenvik/core/ron/writer.hpp"

namespace brenvik::core::ron {

struct Value;

struct Unit {
  bool operator==(const Unit&) const = default;
};
// `Some(v)` when value is set, `None` when it is null.
struct OptionValue {
  std::shared_ptr<const Value> value;
};
using ListValue = std::vector<Value>;
// Entries in the order written.
struct MapValue {
  std::vector<std::pair<Value, Value>> entries;
};
// `(a, b)` or `Name(a, b)`.
struct TupleValue {
  std::string name;
  std::vector<Value> items;
};
// `(x: 1)` or `Name(x: 1)`; fields in the order written.
struct RecordValue {
  std::string name;
  std::vector<std::pair<std::string, Value>> fields;
};
// A bare word: a unit variant or a unit record.
struct WordValue {
  std::string name;
};

struct Value {
  // Integers are std::int64_t when they fit, else std::uint64_t; larger ones become double.
  std::variant<Unit, bool, std::int64_t, std::uint64_t, double, char32_t, std::string, OptionValue,
               ListValue, MapValue, TupleValue, RecordValue, WordValue>
      v;

  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
  template <class T>
  const T& as() const { return std::get<T>(v); }
};

bool operator==(const Value& a, const Value& b);
bool operator==(const OptionValue& a, const OptionValue& b);
bool operator==(const MapValue& a, const MapValue& b);
bool operator==(const TupleValue& a, const TupleValue& b);
bool operator==(const RecordValue& a, const RecordValue& b);
bool operator==(const WordValue& a, const WordValue& b);

Result<void> read(Parser& p, Value& out);
void write(Writer& w, const Value& value);

}  // namespace brenvik::core::ron
