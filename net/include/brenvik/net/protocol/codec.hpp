#pragma once
// The column coder, driven by each type's wire description (describe.hpp). ColumnsOut<T> keeps
// one growable buffer per column of T and records values into them; write() emits the columns in
// wire order. ColumnsIn<T> reads the columns of `count` values from a packet, checking every
// column before anything is taken out, and take() then builds the values one by one.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/protocol/columns.hpp"
#include "brenvik/net/protocol/describe.hpp"

namespace brenvik::net::protocol {

template <class T>
concept WireInteger = std::same_as<T, std::uint16_t> || std::same_as<T, std::int16_t> ||
                      std::same_as<T, std::uint32_t> || std::same_as<T, std::int32_t> ||
                      std::same_as<T, std::uint64_t>;
template <class T>
concept WireRecordType = requires { WireRecord<T>::fields; };
template <class T>
concept WireEnumType = std::is_enum_v<T> && requires { WireEnum<T>::variants; };

template <class T>
struct ColumnsOut;
template <class T>
struct ColumnsIn;

namespace detail {
template <class M>
struct MemberType;
template <class C, class F>
struct MemberType<F C::*> {
  using type = F;
};
template <class T, std::size_t I>
using field_t = typename MemberType<std::remove_cvref_t<decltype(std::get<I>(WireRecord<T>::fields))>>::type;

template <class T, class Seq>
struct RecordColumns;
template <class T, std::size_t... I>
struct RecordColumns<T, std::index_sequence<I...>> {
  using out = std::tuple<ColumnsOut<field_t<T, I>>...>;
  using in = std::tuple<ColumnsIn<field_t<T, I>>...>;
};
template <class T>
using field_indices = std::make_index_sequence<std::tuple_size_v<decltype(WireRecord<T>::fields)>>;

// Room for n more values, growing geometrically: nested lists reserve once per list, and an
// exact reserve each time would copy the column again for every list.
template <class V>
void reserve_more(V& values, std::size_t n) {
  if (values.size() + n > values.capacity()) values.reserve(std::max(values.size() + n, 2 * values.capacity()));
}

// Takes the next value of `columns` into `item`: records fill it in place, other values are
// assigned.
template <class C, class T>
void take_to(C& columns, T& item) {
  if constexpr (requires { columns.take_into(item); })
    columns.take_into(item);
  else
    item = columns.take();
}

// Appends n values (a short array or list) one by one: cheaper than a range insert for a few.
template <class V, class T>
void put_each(V& values, const T* v, std::size_t n) {
  reserve_more(values, n);
  for (std::size_t i = 0; i < n; ++i) values.push_back(v[i]);
}

inline core::Result<std::size_t> checked_product(std::size_t count, std::size_t n) {
  if (n != 0 && count > SIZE_MAX / n) return core::fail("an array count overflows");
  return count * n;
}
}  // namespace detail

// ---- leaves ----

template <>
struct ColumnsOut<std::uint8_t> {
  std::vector<std::uint8_t> values;
  void reserve(std::size_t n) { detail::reserve_more(values, n); }
  void put(std::uint8_t v) { values.push_back(v); }
  void put_n(const std::uint8_t* v, std::size_t n) { detail::put_each(values, v, n); }
  void write(Bytes& out) const { write_byte_column(out, values); }
};
template <>
struct ColumnsIn<std::uint8_t> {
  ByteColumn column;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) { return read_byte_column(in, count, column); }
  std::uint8_t take() { return column[next++]; }
  void take_n(std::uint8_t* out, std::size_t n) {
    std::copy_n(column.data() + next, n, out);
    next += n;
  }
};

template <WireInteger U>
struct ColumnsOut<U> {
  std::vector<U> values;
  void reserve(std::size_t n) { detail::reserve_more(values, n); }
  void put(U v) { values.push_back(v); }
  void put_n(const U* v, std::size_t n) { detail::put_each(values, v, n); }
  void write(Bytes& out) const { write_int_column<U>(out, values); }
};
template <WireInteger U>
struct ColumnsIn<U> {
  std::vector<U> values;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) { return read_int_column<U>(in, count, values); }
  U take() { return values[next++]; }
  void take_n(U* out, std::size_t n) {
    std::copy_n(values.data() + next, n, out);
    next += n;
  }
};

template <>
struct ColumnsOut<float> {
  std::vector<float> values;
  void reserve(std::size_t n) { detail::reserve_more(values, n); }
  void put(float v) { values.push_back(v); }
  void put_n(const float* v, std::size_t n) { detail::put_each(values, v, n); }
  void write(Bytes& out) const { write_float_column(out, values); }
};
template <>
struct ColumnsIn<float> {
  std::vector<float> values;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) { return read_float_column(in, count, values); }
  float take() { return values[next++]; }
  void take_n(float* out, std::size_t n) {
    std::copy_n(values.data() + next, n, out);
    next += n;
  }
};

template <>
struct ColumnsOut<bool> {
  std::vector<std::uint8_t> bits;
  void reserve(std::size_t n) { detail::reserve_more(bits, n); }
  void put(bool v) { bits.push_back(v ? 1 : 0); }
  void write(Bytes& out) const { write_bit_column(out, bits); }
};
template <>
struct ColumnsIn<bool> {
  std::vector<std::uint8_t> bits;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) { return read_bit_column(in, count, bits); }
  bool take() { return bits[next++] != 0; }
};

// ---- strings and lists ----

template <>
struct ColumnsOut<std::string> {
  std::vector<std::uint64_t> lengths;
  Bytes text;
  void reserve(std::size_t n) { detail::reserve_more(lengths, n); }
  void put(const std::string& s) {
    lengths.push_back(s.size());
    text.insert(text.end(), s.begin(), s.end());
  }
  void write(Bytes& out) const {
    write_length_column(out, lengths);
    out.insert(out.end(), text.begin(), text.end());
  }
};
template <>
struct ColumnsIn<std::string> {
  std::vector<std::uint64_t> lengths;
  std::span<const std::uint8_t> text;
  std::size_t next = 0, at = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    const std::uint64_t total = BRENVIK_TRY(read_length_column(in, count, lengths));
    text = BRENVIK_TRY(read_text_column(in, lengths, total));
    return {};
  }
  std::string take() {
    const auto n = static_cast<std::size_t>(lengths[next++]);
    std::string s(reinterpret_cast<const char*>(text.data()) + at, n);
    at += n;
    return s;
  }
};

template <class T>
struct ColumnsOut<std::vector<T>> {
  std::vector<std::uint64_t> lengths;
  ColumnsOut<T> items;
  void reserve(std::size_t n) { detail::reserve_more(lengths, n); }
  void put(const std::vector<T>& v) {
    lengths.push_back(v.size());
    if constexpr (requires { items.put_n(v.data(), v.size()); }) {
      items.put_n(v.data(), v.size());
    } else {
      items.reserve(v.size());
      for (const T& item : v) items.put(item);
    }
  }
  void write(Bytes& out) const {
    write_length_column(out, lengths);
    items.write(out);
  }
};
template <class T>
struct ColumnsIn<std::vector<T>> {
  std::vector<std::uint64_t> lengths;
  ColumnsIn<T> items;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    const std::uint64_t total = BRENVIK_TRY(read_length_column(in, count, lengths));
    if (total > WireListCap<T>::value)
      return core::fail("lists of {} elements, more than the {} allowed", total, WireListCap<T>::value);
    return items.read(in, static_cast<std::size_t>(total));
  }
  std::vector<T> take() {
    const auto n = static_cast<std::size_t>(lengths[next++]);
    std::vector<T> v(n);
    if constexpr (requires { items.take_n(v.data(), n); }) {
      items.take_n(v.data(), n);
    } else {
      for (T& item : v) detail::take_to(items, item);
    }
    return v;
  }
};

template <class T, std::size_t N>
struct ColumnsOut<std::array<T, N>> {
  ColumnsOut<T> items;
  void reserve(std::size_t n) { items.reserve(n * N); }
  void put(const std::array<T, N>& a) {
    if constexpr (requires { items.put_n(a.data(), N); }) {
      items.put_n(a.data(), N);
    } else {
      for (const T& item : a) items.put(item);
    }
  }
  void write(Bytes& out) const { items.write(out); }
};
template <class T, std::size_t N>
struct ColumnsIn<std::array<T, N>> {
  ColumnsIn<T> items;
  Result<void> read(PacketReader& in, std::size_t count) {
    return items.read(in, BRENVIK_TRY(detail::checked_product(count, N)));
  }
  std::array<T, N> take() {
    std::array<T, N> a;
    if constexpr (requires { items.take_n(a.data(), N); }) {
      items.take_n(a.data(), N);
    } else {
      for (T& item : a) detail::take_to(items, item);
    }
    return a;
  }
};

template <class T>
struct ColumnsOut<std::optional<T>> {
  std::vector<std::uint8_t> present;
  ColumnsOut<T> inner;
  void reserve(std::size_t n) { detail::reserve_more(present, n); }
  void put(const std::optional<T>& v) {
    present.push_back(v ? 1 : 0);
    if (v) inner.put(*v);
  }
  void write(Bytes& out) const {
    write_bit_column(out, present);
    inner.write(out);
  }
};
template <class T>
struct ColumnsIn<std::optional<T>> {
  std::vector<std::uint8_t> present;
  ColumnsIn<T> inner;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    BRENVIK_CHECK(read_bit_column(in, count, present));
    return inner.read(in, static_cast<std::size_t>(std::count(present.begin(), present.end(), 1)));
  }
  std::optional<T> take() {
    if (!present[next++]) return std::nullopt;
    return inner.take();
  }
};

// ---- enums ----

template <WireEnumType E>
struct ColumnsOut<E> {
  static constexpr std::size_t variants = WireEnum<E>::variants;
  std::vector<std::uint8_t> tags;
  void reserve(std::size_t n) { detail::reserve_more(tags, n); }
  void put(E v) { tags.push_back(static_cast<std::uint8_t>(v)); }
  void write(Bytes& out) const { write_variant_column(out, tags, variants); }
};
template <WireEnumType E>
struct ColumnsIn<E> {
  std::vector<std::uint8_t> tags;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    return read_variant_column(in, count, WireEnum<E>::variants, tags);
  }
  E take() { return static_cast<E>(tags[next++]); }
};

template <class... Ts>
struct ColumnsOut<std::variant<Ts...>> {
  static_assert(sizeof...(Ts) <= 256);
  std::vector<std::uint8_t> tags;
  std::tuple<ColumnsOut<Ts>...> alternatives;
  void reserve(std::size_t n) { detail::reserve_more(tags, n); }
  void put(const std::variant<Ts...>& v) {
    tags.push_back(static_cast<std::uint8_t>(v.index()));
    put_alternative(v, std::index_sequence_for<Ts...>{});
  }
  void write(Bytes& out) const {
    write_variant_column(out, tags, sizeof...(Ts));
    std::apply([&](const auto&... alt) { (alt.write(out), ...); }, alternatives);
  }

 private:
  template <std::size_t... I>
  void put_alternative(const std::variant<Ts...>& v, std::index_sequence<I...>) {
    ((v.index() == I ? std::get<I>(alternatives).put(*std::get_if<I>(&v)) : void()), ...);
  }
};
template <class... Ts>
struct ColumnsIn<std::variant<Ts...>> {
  using Value = std::variant<Ts...>;
  std::vector<std::uint8_t> tags;
  std::tuple<ColumnsIn<Ts>...> alternatives;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    BRENVIK_CHECK(read_variant_column(in, count, sizeof...(Ts), tags));
    std::array<std::size_t, sizeof...(Ts)> counts{};
    for (const std::uint8_t tag : tags) ++counts[tag];
    return read_alternatives(in, counts, std::index_sequence_for<Ts...>{});
  }
  Value take() { return take_alternative(tags[next++], std::index_sequence_for<Ts...>{}); }

 private:
  template <std::size_t... I>
  Result<void> read_alternatives(PacketReader& in, const std::array<std::size_t, sizeof...(Ts)>& counts,
                                 std::index_sequence<I...>) {
    Result<void> result;
    (void)((result = std::get<I>(alternatives).read(in, counts[I])) && ...);
    return result;
  }
  template <std::size_t... I>
  Value take_alternative(std::size_t tag, std::index_sequence<I...>) {
    using Take = Value (*)(ColumnsIn&);
    static constexpr Take table[] = {[](ColumnsIn& self) -> Value {
      return Value(std::in_place_index<I>, std::get<I>(self.alternatives).take());
    }...};
    return table[tag](*this);
  }
};

// ---- records ----

template <WireRecordType R>
struct ColumnsOut<R> {
  typename detail::RecordColumns<R, detail::field_indices<R>>::out fields;
  void reserve(std::size_t n) {
    std::apply([&](auto&... f) { (f.reserve(n), ...); }, fields);
  }
  void put(const R& r) { put_fields(r, detail::field_indices<R>{}); }
  void write(Bytes& out) const {
    std::apply([&](const auto&... f) { (f.write(out), ...); }, fields);
  }

 private:
  template <std::size_t... I>
  void put_fields(const R& r, std::index_sequence<I...>) {
    (std::get<I>(fields).put(r.*std::get<I>(WireRecord<R>::fields)), ...);
  }
};
template <WireRecordType R>
struct ColumnsIn<R> {
  typename detail::RecordColumns<R, detail::field_indices<R>>::in fields;
  Result<void> read(PacketReader& in, std::size_t count) { return read_fields(in, count, detail::field_indices<R>{}); }
  R take() {
    R r{};
    take_into(r);
    return r;
  }
  // Fills the fields of a value-initialised record in place.
  void take_into(R& r) { take_fields(r, detail::field_indices<R>{}); }

 private:
  template <std::size_t... I>
  Result<void> read_fields(PacketReader& in, std::size_t count, std::index_sequence<I...>) {
    Result<void> result;
    if constexpr (sizeof...(I) > 0) (void)((result = std::get<I>(fields).read(in, count)) && ...);
    return result;
  }
  template <std::size_t... I>
  void take_fields(R& r, std::index_sequence<I...>) {
    (detail::take_to(std::get<I>(fields), r.*std::get<I>(WireRecord<R>::fields)), ...);
  }
};

// ---- whole packets ----

// Records one value into the columns and writes them, appending to `out`. Cannot fail.
template <class T>
void encode_into(const T& value, Bytes& out) {
  ColumnsOut<T> columns;
  columns.reserve(1);
  columns.put(value);
  columns.write(out);
}
template <class T>
Bytes encode(const T& value) {
  Bytes out;
  encode_into(value, out);
  return out;
}

// Decodes a packet that holds exactly one value; nothing is built unless every column is whole.
template <class T>
Result<T> decode(std::span<const std::uint8_t> packet) {
  ColumnsIn<T> columns;
  PacketReader in(packet);
  BRENVIK_CHECK(columns.read(in, 1));
  if (!in.at_end()) return core::fail("{} bytes left over after the last column", in.remaining());
  return columns.take();
}

}  // namespace brenvik::net::protocol
