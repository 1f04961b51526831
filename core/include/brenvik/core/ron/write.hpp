/*
 * Turns C++ values into calls on a Writer, picking the overload by type. Containers open a
 * bracket, call write for each element and close it, so nesting follows the type's own. The
 * unqualified calls find overloads declared further down, or beside a record type, through their
 * arguments' namespaces.
 */
#pragma once
// Typed writing on top of the streaming writer: write(writer, value) for the plain types,
// optional values, lists, string-keyed maps and tuples. Record types write their fields with
// Writer::field and these overloads.

#include <array>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "brenvik/core/ron/writer.hpp"

namespace brenvik::core::ron {

inline void write(Writer& w, bool v) { w.boolean(v); }
inline void write(Writer& w, float v) { w.number(v); }
inline void write(Writer& w, double v) { w.number(v); }
inline void write(Writer& w, char32_t v) { w.character(v); }
inline void write(Writer& w, std::string_view v) { w.string(v); }
inline void write(Writer& w, const std::string& v) { w.string(v); }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats one to std::string_view.
inline void write(Writer& w, const char* v) { w.string(v); }
template <std::integral I>
  requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char32_t> && !std::is_same_v<I, char>)
void write(Writer& w, I v) {
  if constexpr (std::is_signed_v<I>)
    w.integer(v);
  else
    w.unsigned_integer(v);
}

template <class T>
void write(Writer& w, const std::optional<T>& v) {
  if (!v) return w.none();
  w.begin_some();
  write(w, *v);
  w.end_some();
}

template <class T>
void write(Writer& w, const std::vector<T>& v) {
  w.begin_list();
  for (const auto& item : v) write(w, item);
  w.end_list();
}

template <class T>
void write(Writer& w, const std::map<std::string, T>& v) {
  w.begin_map();
  // std::map iterates in key order, so equal maps give the same sequence of calls.
  for (const auto& [key, item] : v) {
    w.string(key);
    write(w, item);
  }
  w.end_map();
}

template <class A, class B>
void write(Writer& w, const std::pair<A, B>& v) {
  w.begin_tuple();
  write(w, v.first);
  write(w, v.second);
  w.end_tuple();
}

// A tuple, not a list as for std::vector: the matching read goes through read_tuple, which wants
// exactly N elements.
template <class T, std::size_t N>
void write(Writer& w, const std::array<T, N>& v) {
  w.begin_tuple();
  for (const auto& item : v) write(w, item);
  w.end_tuple();
}

template <class... Ts>
void write(Writer& w, const std::tuple<Ts...>& v) {
  w.begin_tuple();
  // The comma fold runs left to right, keeping the elements in declared order.
  std::apply([&](const auto&... item) { (write(w, item), ...); }, v);
  w.end_tuple();
}

// Writes `name: value` inside a record.
template <class T>
void write_field(Writer& w, std::string_view name, const T& value) {
  w.field(name);
  write(w, value);
}

}  // namespace brenvik::core::ron
