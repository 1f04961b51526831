#pragma once
// The column coder, driven by each type's wire description (describe.hpp). ColumnsOut<T> keeps
// one growable buffer per column of T and records values into them; write() emits the columns in
// wire order, into room reserved for at most bound() bytes. ColumnsIn<T> reads the columns of
// `count` values from a packet, checking every column before anything is taken out, and take()
// then builds the values one by one.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// At most the bytes of a length column: the byte column, and 64-bit escapes for long ones.
inline std::size_t length_bound(const ColumnValues<std::uint64_t>& lengths) {
  std::size_t escapes = 0;
  for (const std::uint64_t length : lengths.view()) escapes += length >= 255;
  return 2 + lengths.size + (escapes == 0 ? 0 : 10 + 8 * escapes);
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

// Records the n values get(i), and takes the next n values into at(i), values as they are just
// built (value-initialised: options empty, lists empty). Records, arrays, scalars and
// options do it column by column: each column is reserved once and filled in a loop of its own,
// with its buffer and cursor in registers (a record's plain fields share one loop, see the record
// columns). Other values go one at a time. Either way every column
// gets its values in the same order, so the bytes are the same. The scalar columns take `get` and
// `at` by value: a local copy of the projection stays in registers, where a byte store cannot be
// taken to change it.
template <class C, class Get>
void put_each(C& columns, std::size_t n, const Get& get) {
  if constexpr (requires { columns.put_each(n, get); })
    columns.put_each(n, get);
  else
    for (std::size_t i = 0; i < n; ++i) columns.put(get(i));
}
template <class C, class At>
void take_each(C& columns, std::size_t n, const At& at) {
  if constexpr (requires { columns.take_each(n, at); })
    columns.take_each(n, at);
  else
    for (std::size_t i = 0; i < n; ++i) take_to(columns, at(i));
}

// Reads one column of `count` values; a failure is kept in `failed` (a success leaves it alone,
// which costs a test instead of an assignment), and the answer says whether to go on. A column of
// no values has no bytes, nor have the columns inside it (their counts all follow from this one),
// so it is not looked at: the fields of a record that is absent throughout cost a test each.
// Nothing is taken from it either, so what it held for the last packet is never seen.
template <class C>
bool read_column(C& columns, PacketReader& in, std::size_t count, Result<void>& failed) {
  if (count == 0) return true;
  Result<void> read = columns.read(in, count);
  if (read) [[likely]]
    return true;
  failed = std::move(read);
  return false;
}

// Columns whose values are recorded and taken as plain rows at a cursor: leaves, arrays of leaves
// and records of such fields only.
template <class C>
concept PlainRows = requires(C& columns, std::size_t n) { columns.take_rows(n); };
template <class C>
concept PlainRowsOut = requires(C& columns, std::size_t n) { columns.put_rows(n); };

// Stores a value as row i of a plain column.
template <class T>
void put_row(T* to, std::size_t i, const T& v) {
  to[i] = v;
}
template <class T, std::size_t N>
void put_row(T* to, std::size_t i, const std::array<T, N>& v) {
  std::memcpy(to + N * i, v.data(), N * sizeof(T));
}
template <class R, class... To>
void put_row(const std::tuple<To...>& to, std::size_t i, const R& v) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (put_row(std::get<I>(to), i, v.*std::get<I>(WireRecord<R>::fields)), ...);
  }(std::index_sequence_for<To...>{});
}

// The rows of a leaf column: the bytes of its values from the first row on.
template <class T>
struct LeafRows {
  const std::uint8_t* at;
};

// Copies row i of a plain column into its value.
template <class T>
void take_row(LeafRows<T> from, std::size_t i, T& to) {
  std::memcpy(&to, from.at + sizeof(T) * i, sizeof(T));
}
template <class T, std::size_t N>
void take_row(LeafRows<T> from, std::size_t i, std::array<T, N>& to) {
  std::memcpy(to.data(), from.at + N * sizeof(T) * i, N * sizeof(T));
}
// A record of plain fields only: its rows are the cursors of its fields.
template <class R, class... From>
void take_row(const std::tuple<From...>& from, std::size_t i, R& to) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (take_row(std::get<I>(from), i, to.*std::get<I>(WireRecord<R>::fields)), ...);
  }(std::index_sequence_for<From...>{});
}

inline core::Result<std::size_t> checked_product(std::size_t count, std::size_t n) {
  if (n != 0 && count > SIZE_MAX / n) return core::fail("an array count overflows");
  return count * n;
}
}  // namespace detail

// ---- leaves ----

// What every leaf column does alike: it gathers its values for writing, and after reading hands
// them out from a cursor one at a time, n at a time or as fixed-size arrays.
template <class T>
struct LeafColumnOut {
  ColumnValues<T> values;
  void clear() { values.clear(); }
  void reserve(std::size_t n) { values.reserve(n); }
  void put(T v) { values.push(v); }
  void put_n(const T* v, std::size_t n) { values.append(v, n); }
  template <class Get>
  void put_each(std::size_t n, Get get) {
    T* const to = values.extend(n);
    for (std::size_t i = 0; i < n; ++i) to[i] = get(i);
  }
  // Room for the values of n rows of `width` values each, which the caller stores itself.
  T* put_rows(std::size_t n, std::size_t width = 1) { return values.extend(n * width); }
  // The n arrays of N values get(i), the room for all of them taken at once and each array copied
  // at its constant size.
  template <std::size_t N, class Get>
  void put_arrays(std::size_t n, Get get) {
    T* const to = values.extend(n * N);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(to + N * i, get(i).data(), N * sizeof(T));
  }
};
// The cursor goes over the bytes of the values, which may lie in the packet itself (an integer
// column stored at its full width), unaligned for T: each value is copied out of them.
template <class T>
struct LeafColumnCursor {
  const std::uint8_t* next = nullptr;
  T take() {
    T v;
    std::memcpy(&v, next, sizeof(T));
    next += sizeof(T);
    return v;
  }
  // The values of the next n rows of `width` values each, which the caller copies out itself.
  detail::LeafRows<T> take_rows(std::size_t n, std::size_t width = 1) {
    const std::uint8_t* const from = next;
    next += n * width * sizeof(T);
    return {from};
  }
  // An empty list has no room (its data() may be null) and its column may not have been read (the
  // cursor null or left from an earlier packet): memcpy must not be given either.
  void take_n(T* out, std::size_t n) {
    if (n == 0) return;
    std::memcpy(out, next, n * sizeof(T));
    next += n * sizeof(T);
  }
  // The n arrays of N values at(i), each a copy of a constant size that the compiler does in
  // registers; the cursor stays in a register too, out of reach of the stores.
  template <std::size_t N, class At>
  void take_arrays(std::size_t n, At at) {
    const std::uint8_t* const from = next;
    next += n * N * sizeof(T);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(at(i).data(), from + N * sizeof(T) * i, N * sizeof(T));
  }
  template <class At>
  void take_each(std::size_t n, At at) {
    const std::uint8_t* const from = next;
    next += n * sizeof(T);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&at(i), from + sizeof(T) * i, sizeof(T));
  }
};

template <>
struct ColumnsOut<std::uint8_t> : LeafColumnOut<std::uint8_t> {
  void write(Bytes& out) const { write_byte_column(out, values.view()); }
  std::size_t bound() const { return 2 + values.size; }
};
template <>
struct ColumnsIn<std::uint8_t> : LeafColumnCursor<std::uint8_t> {
  ByteColumn column;
  Result<void> read(PacketReader& in, std::size_t count) {
    BRENVIK_CHECK(read_byte_column(in, count, column));
    next = column.data();
    return {};
  }
};

template <WireInteger U>
struct ColumnsOut<U> : LeafColumnOut<U> {
  void write(Bytes& out) const { write_int_column<U>(out, this->values.view()); }
  std::size_t bound() const { return 3 + sizeof(U) * (this->values.size + 1); }
};
template <WireInteger U>
struct ColumnsIn<U> : LeafColumnCursor<U> {
  std::vector<U> values;  // the values when the packet does not hold them as they are
  Result<void> read(PacketReader& in, std::size_t count) {
    this->next = BRENVIK_TRY(read_int_column_bytes<U>(in, count, values));
    return {};
  }
};

template <>
struct ColumnsOut<float> : LeafColumnOut<float> {
  void write(Bytes& out) const { write_float_column(out, values.view()); }
  std::size_t bound() const { return 4 * values.size; }
};
template <>
struct ColumnsIn<float> : LeafColumnCursor<float> {
  std::vector<float> values;
  Result<void> read(PacketReader& in, std::size_t count) {
    BRENVIK_CHECK(read_float_column(in, count, values));
    next = reinterpret_cast<const std::uint8_t*>(values.data());
    return {};
  }
};

template <>
struct ColumnsOut<bool> {
  ColumnValues<std::uint8_t> bits;
  void clear() { bits.clear(); }
  void reserve(std::size_t n) { bits.reserve(n); }
  void put(bool v) { bits.push(v ? 1 : 0); }
  template <class Get>
  void put_each(std::size_t n, Get get) {
    std::uint8_t* const to = bits.extend(n);
    for (std::size_t i = 0; i < n; ++i) to[i] = get(i) ? 1 : 0;
  }
  void write(Bytes& out) const { write_bit_column(out, bits.view()); }
  std::size_t bound() const { return 1 + bits.size / 8; }
};
template <>
struct ColumnsIn<bool> {
  BitColumn bits;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    next = 0;
    return read_bit_column(in, count, bits);
  }
  bool take() { return bits[next++]; }
  template <class At>
  void take_each(std::size_t n, At at) {
    const std::size_t first = next;
    next += n;
    for (std::size_t i = 0; i < n; ++i) at(i) = bits[first + i];
  }
};

// ---- strings and lists ----

template <>
struct ColumnsOut<std::string> {
  ColumnValues<std::uint64_t> lengths;
  ColumnValues<std::uint8_t> text;
  void clear() {
    lengths.clear();
    text.clear();
  }
  void reserve(std::size_t n) { lengths.reserve(n); }
  void put(const std::string& s) {
    lengths.push(s.size());
    text.append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  void write(Bytes& out) const {
    write_length_column(out, lengths.view());
    out.insert(out.end(), text.view().begin(), text.view().end());
  }
  std::size_t bound() const { return detail::length_bound(lengths) + text.size; }
};
template <>
struct ColumnsIn<std::string> {
  std::vector<std::uint64_t> lengths;
  std::span<const std::uint8_t> text;
  std::size_t next = 0, at = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    next = at = 0;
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
  ColumnValues<std::uint64_t> lengths;
  ColumnsOut<T> items;
  void clear() {
    lengths.clear();
    items.clear();
  }
  void reserve(std::size_t n) { lengths.reserve(n); }
  void put(const std::vector<T>& v) {
    lengths.push(v.size());
    if constexpr (requires { items.put_n(v.data(), v.size()); }) {
      items.put_n(v.data(), v.size());
    } else {
      items.reserve(v.size());
      detail::put_each(items, v.size(), [from = v.data()](std::size_t i) -> const T& { return from[i]; });
    }
  }
  void write(Bytes& out) const {
    write_length_column(out, lengths.view());
    items.write(out);
  }
  std::size_t bound() const { return detail::length_bound(lengths) + items.bound(); }
};
template <class T>
struct ColumnsIn<std::vector<T>> {
  std::vector<std::uint64_t> lengths;
  ColumnsIn<T> items;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    next = 0;
    const std::uint64_t total = BRENVIK_TRY(read_length_column(in, count, lengths));
    if (total > WireListCap<T>::value)
      return core::fail("lists of {} elements, more than the {} allowed", total, WireListCap<T>::value);
    if (total == 0) return {};  // empty lists: the elements' columns have no bytes (see read_column)
    return items.read(in, static_cast<std::size_t>(total));
  }
  std::vector<T> take() {
    const auto n = static_cast<std::size_t>(lengths[next++]);
    std::vector<T> v = blank_list(n);
    if constexpr (requires { items.take_n(v.data(), n); }) {
      items.take_n(v.data(), n);
    } else {
      detail::take_each(items, n, [to = v.data()](std::size_t i) -> T& { return to[i]; });
    }
    return v;
  }

 private:
  // n value-initialised elements. Records that are plain bytes start as copies of one blank
  // record, whole registers at a time, rather than with each member set on its own.
  static std::vector<T> blank_list(std::size_t n) {
    if constexpr (std::is_trivially_copyable_v<T> && std::is_class_v<T>) {
      static constexpr T blank{};
      return std::vector<T>(n, blank);
    } else {
      return std::vector<T>(n);
    }
  }
};

template <class T, std::size_t N>
struct ColumnsOut<std::array<T, N>> {
  ColumnsOut<T> items;
  void clear() { items.clear(); }
  void reserve(std::size_t n) { items.reserve(n * N); }
  void put(const std::array<T, N>& a) {
    if constexpr (requires { items.put_n(a.data(), N); }) {
      items.put_n(a.data(), N);
    } else {
      detail::put_each(items, N, [from = a.data()](std::size_t i) -> const T& { return from[i]; });
    }
  }
  // Arrays of leaves: room for n arrays as rows of N values of the one column.
  T* put_rows(std::size_t n)
    requires requires { items.put_rows(n, N); }
  {
    return items.put_rows(n, N);
  }
  // The n arrays get(i), each as N items of the one column.
  template <class Get>
  void put_each(std::size_t n, const Get& get) {
    if constexpr (requires { items.template put_arrays<N>(n, get); }) {
      items.template put_arrays<N>(n, get);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        detail::put_each(items, N, [from = get(i).data()](std::size_t j) -> const T& { return from[j]; });
    }
  }
  void write(Bytes& out) const { items.write(out); }
  std::size_t bound() const { return items.bound(); }
};
template <class T, std::size_t N>
struct ColumnsIn<std::array<T, N>> {
  ColumnsIn<T> items;
  Result<void> read(PacketReader& in, std::size_t count) {
    return items.read(in, BRENVIK_TRY(detail::checked_product(count, N)));
  }
  // Arrays of leaves: the next n arrays as rows of N values of the one column.
  auto take_rows(std::size_t n)
    requires requires { items.take_rows(n, N); }
  {
    return items.take_rows(n, N);
  }
  std::array<T, N> take() {
    std::array<T, N> a;
    if constexpr (requires { items.take_n(a.data(), N); }) {
      items.take_n(a.data(), N);
    } else {
      detail::take_each(items, N, [to = a.data()](std::size_t i) -> T& { return to[i]; });
    }
    return a;
  }
  template <class At>
  void take_each(std::size_t n, const At& at) {
    if constexpr (requires { items.template take_arrays<N>(n, at); }) {
      items.template take_arrays<N>(n, at);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        detail::take_each(items, N, [to = at(i).data()](std::size_t j) -> T& { return to[j]; });
    }
  }
};

template <class T>
struct ColumnsOut<std::optional<T>> {
  ColumnValues<std::uint8_t> present;
  ColumnsOut<T> inner;
  std::vector<std::size_t> picked;  // the places of the present values, kept between calls
  void clear() {
    present.clear();
    inner.clear();
  }
  void reserve(std::size_t n) { present.reserve(n); }
  void put(const std::optional<T>& v) {
    present.push(v ? 1 : 0);
    if (v) inner.put(*v);
  }
  // The presence bits of the n options get(i), then the present values, column by column.
  template <class Get>
  void put_each(std::size_t n, const Get& get) {
    std::uint8_t* const bits = present.extend(n);
    if (picked.size() < n) picked.resize(n);
    std::size_t* const where = picked.data();
    std::size_t found = 0;
    const Get each = get;  // a local copy, which the byte stores cannot be taken to change
    for (std::size_t i = 0; i < n; ++i) {
      const bool there = each(i).has_value();
      bits[i] = there ? 1 : 0;
      where[found] = i;  // kept only when the value is there
      found += there;
    }
    detail::put_each(inner, found, [get, where](std::size_t j) -> const T& { return *get(where[j]); });
  }
  void write(Bytes& out) const {
    write_bit_column(out, present.view());
    inner.write(out);
  }
  std::size_t bound() const { return 1 + present.size / 8 + inner.bound(); }
};
template <class T>
struct ColumnsIn<std::optional<T>> {
  BitColumn present;
  ColumnsIn<T> inner;
  std::size_t next = 0;
  std::vector<std::size_t> picked;  // the places of the present values, kept between calls
  Result<void> read(PacketReader& in, std::size_t count) {
    next = 0;
    BRENVIK_CHECK(read_bit_column(in, count, present));
    const std::size_t there = present.count();
    if (there == 0) return {};  // none there: the values' columns have no bytes (see read_column)
    return inner.read(in, there);
  }
  std::optional<T> take() {
    if (!present[next++]) return std::nullopt;
    return inner.take();
  }
  // Builds a present value in place rather than moving it in.
  void take_into(std::optional<T>& v) {
    if (!present[next++]) {
      v.reset();
      return;
    }
    detail::take_to(inner, v.emplace());
  }
  // The n options at(i), fresh (empty) ones: their presence bits first, then the present values,
  // column by column, in the order in which the encoder recorded them. Only the set bits are
  // visited; the absent options stay empty as they came.
  template <class At>
  void take_each(std::size_t n, const At& at) {
    if (picked.size() < n) picked.resize(n);
    std::size_t* const where = picked.data();
    std::size_t found = 0;
    const std::size_t first = next;
    next += n;
    const At each = at;  // a local copy, which the stores below cannot be taken to change
    for (std::size_t i = 0; i < n; i += 64) {  // the presence bits of 64 values at a time
      std::uint64_t bits = present.word(first + i);
      if (n - i < 64) bits &= (std::uint64_t{1} << (n - i)) - 1;  // none of the values after the n
      for (; bits != 0; bits &= bits - 1) {  // the lowest set bit, then the next one up
        const std::size_t k = i + static_cast<std::size_t>(std::countr_zero(bits));
        each(k).emplace();
        where[found++] = k;
      }
    }
    detail::take_each(inner, found, [at, where](std::size_t j) -> T& { return *at(where[j]); });
  }
};

// ---- enums ----

template <WireEnumType E>
struct ColumnsOut<E> {
  static constexpr std::size_t variants = WireEnum<E>::variants;
  ColumnValues<std::uint8_t> tags;
  void clear() { tags.clear(); }
  void reserve(std::size_t n) { tags.reserve(n); }
  void put(E v) { tags.push(static_cast<std::uint8_t>(v)); }
  void write(Bytes& out) const { write_variant_column(out, tags.view(), variants); }
  std::size_t bound() const { return 1 + tags.size; }
};
template <WireEnumType E>
struct ColumnsIn<E> {
  std::vector<std::uint8_t> tags;
  std::size_t next = 0;
  Result<void> read(PacketReader& in, std::size_t count) {
    next = 0;
    return read_variant_column(in, count, WireEnum<E>::variants, tags);
  }
  E take() { return static_cast<E>(tags[next++]); }
};

template <class... Ts>
struct ColumnsOut<std::variant<Ts...>> {
  static_assert(sizeof...(Ts) <= 256);
  ColumnValues<std::uint8_t> tags;
  std::tuple<ColumnsOut<Ts>...> alternatives;
  void clear() {
    tags.clear();
    std::apply([](auto&... alt) { (alt.clear(), ...); }, alternatives);
  }
  void reserve(std::size_t n) { tags.reserve(n); }
  void put(const std::variant<Ts...>& v) {
    tags.push(static_cast<std::uint8_t>(v.index()));
    put_alternative(v, std::index_sequence_for<Ts...>{});
  }
  void write(Bytes& out) const {
    write_variant_column(out, tags.view(), sizeof...(Ts));
    std::apply([&](const auto&... alt) { (alt.write(out), ...); }, alternatives);
  }
  std::size_t bound() const {
    return 1 + tags.size + std::apply([](const auto&... alt) { return (std::size_t{0} + ... + alt.bound()); }, alternatives);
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
    next = 0;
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
    (void)(detail::read_column(std::get<I>(alternatives), in, counts[I], result) && ...);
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
  // Whether field I is recorded as plain rows, and whether every field is.
  template <std::size_t I>
  static constexpr bool kPlain = detail::PlainRowsOut<ColumnsOut<detail::field_t<R, I>>>;
  template <std::size_t... I>
  static constexpr bool all_plain(std::index_sequence<I...>) {
    return sizeof...(I) > 0 && (kPlain<I> && ...);
  }
  void clear() {
    std::apply([](auto&... f) { (f.clear(), ...); }, fields);
  }
  void reserve(std::size_t n) {
    std::apply([&](auto&... f) { (f.reserve(n), ...); }, fields);
  }
  void put(const R& r) { put_fields(r, detail::field_indices<R>{}); }
  // The n records get(i): the plain fields in one pass over the records, each into room of its
  // own, then the other fields one column after the other.
  template <class Get>
  void put_each(std::size_t n, const Get& get) {
    put_plain_fields_each(n, get, detail::field_indices<R>{});
    put_other_fields_each(n, get, detail::field_indices<R>{});
  }
  // A record of plain fields only is plain itself: room for the next n rows of each field.
  auto put_rows(std::size_t n)
    requires(all_plain(detail::field_indices<R>{}))
  {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple{std::get<I>(fields).put_rows(n)...};
    }(detail::field_indices<R>{});
  }
  void write(Bytes& out) const {
    std::apply([&](const auto&... f) { (f.write(out), ...); }, fields);
  }
  std::size_t bound() const {
    return std::apply([](const auto&... f) { return (std::size_t{0} + ... + f.bound()); }, fields);
  }

 private:
  template <std::size_t... I>
  void put_fields(const R& r, std::index_sequence<I...>) {
    (std::get<I>(fields).put(r.*std::get<I>(WireRecord<R>::fields)), ...);
  }
  template <class Get, std::size_t... I>
  void put_plain_fields_each(std::size_t n, const Get& get, std::index_sequence<I...>) {
    if constexpr ((kPlain<I> || ...)) {
      const auto to = std::tuple{plain_rows<I>(n)...};  // the room of each, in registers
      const Get each = get;
      for (std::size_t i = 0; i < n; ++i) {
        const R& r = each(i);
        (put_plain_row<I>(std::get<I>(to), i, r), ...);
      }
    }
  }
  template <std::size_t I>
  auto plain_rows(std::size_t n) {
    if constexpr (kPlain<I>)
      return std::get<I>(fields).put_rows(n);
    else
      return nullptr;  // a field recorded column by column
  }
  template <std::size_t I, class To>
  static void put_plain_row([[maybe_unused]] To to, [[maybe_unused]] std::size_t i, [[maybe_unused]] const R& r) {
    if constexpr (kPlain<I>) detail::put_row(to, i, r.*std::get<I>(WireRecord<R>::fields));
  }
  template <class Get, std::size_t... I>
  void put_other_fields_each(std::size_t n, const Get& get, std::index_sequence<I...>) {
    (put_other_field_each<I>(n, get), ...);
  }
  template <std::size_t I, class Get>
  void put_other_field_each([[maybe_unused]] std::size_t n, [[maybe_unused]] const Get& get) {
    if constexpr (!kPlain<I>)
      detail::put_each(std::get<I>(fields), n,
                       [get](std::size_t i) -> const auto& { return get(i).*std::get<I>(WireRecord<R>::fields); });
  }
};
template <WireRecordType R>
struct ColumnsIn<R> {
  typename detail::RecordColumns<R, detail::field_indices<R>>::in fields;
  // Whether field I is taken as plain rows, and whether every field is.
  template <std::size_t I>
  static constexpr bool kPlain = detail::PlainRows<ColumnsIn<detail::field_t<R, I>>>;
  template <std::size_t... I>
  static constexpr bool all_plain(std::index_sequence<I...>) {
    return sizeof...(I) > 0 && (kPlain<I> && ...);
  }
  Result<void> read(PacketReader& in, std::size_t count) { return read_fields(in, count, detail::field_indices<R>{}); }
  R take() {
    R r{};
    take_into(r);
    return r;
  }
  // Fills the fields of a value-initialised record in place.
  void take_into(R& r) { take_fields(r, detail::field_indices<R>{}); }
  // Fills the fields of the n records at(i): the plain fields (scalars, arrays of them and records
  // of plain fields only) in one pass over the records, each from a cursor of its own, so that a
  // record is visited once for all of them; the other fields one column after the other.
  template <class At>
  void take_each(std::size_t n, const At& at) {
    take_plain_fields_each(n, at, detail::field_indices<R>{});
    take_other_fields_each(n, at, detail::field_indices<R>{});
  }
  // A record of plain fields only is plain itself: the cursors of its fields for the next n rows.
  auto take_rows(std::size_t n)
    requires(all_plain(detail::field_indices<R>{}))
  {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple{std::get<I>(fields).take_rows(n)...};
    }(detail::field_indices<R>{});
  }

 private:
  template <std::size_t... I>
  Result<void> read_fields(PacketReader& in, std::size_t count, std::index_sequence<I...>) {
    Result<void> result;
    if constexpr (sizeof...(I) > 0) (void)(detail::read_column(std::get<I>(fields), in, count, result) && ...);
    return result;
  }
  template <std::size_t... I>
  void take_fields(R& r, std::index_sequence<I...>) {
    (detail::take_to(std::get<I>(fields), r.*std::get<I>(WireRecord<R>::fields)), ...);
  }

  template <class At, std::size_t... I>
  void take_plain_fields_each(std::size_t n, const At& at, std::index_sequence<I...>) {
    if constexpr ((kPlain<I> || ...)) {
      const auto from = std::tuple{plain_rows<I>(n)...};  // the cursors, in registers
      const At each = at;
      for (std::size_t i = 0; i < n; ++i) {
        R& r = each(i);
        (take_plain_row<I>(std::get<I>(from), i, r), ...);
      }
    }
  }
  template <std::size_t I>
  auto plain_rows(std::size_t n) {
    if constexpr (kPlain<I>)
      return std::get<I>(fields).take_rows(n);
    else
      return nullptr;  // a field taken column by column
  }
  template <std::size_t I, class From>
  static void take_plain_row([[maybe_unused]] From from, [[maybe_unused]] std::size_t i, [[maybe_unused]] R& r) {
    if constexpr (kPlain<I>) detail::take_row(from, i, r.*std::get<I>(WireRecord<R>::fields));
  }
  template <class At, std::size_t... I>
  void take_other_fields_each(std::size_t n, const At& at, std::index_sequence<I...>) {
    (take_other_field_each<I>(n, at), ...);
  }
  template <std::size_t I, class At>
  void take_other_field_each([[maybe_unused]] std::size_t n, [[maybe_unused]] const At& at) {
    if constexpr (!kPlain<I>)
      detail::take_each(std::get<I>(fields), n,
                        [at](std::size_t i) -> auto& { return at(i).*std::get<I>(WireRecord<R>::fields); });
  }
};

// ---- whole packets ----

// Records one value into the columns and writes them, appending to `out`. Cannot fail. Like the
// decoder, each thread keeps its columns from one packet to the next and only empties them, so
// that recording a packet allocates nothing once the buffers have grown to its size.
template <class T>
void encode_into(const T& value, Bytes& out) {
  thread_local ColumnsOut<T> columns;
  columns.clear();
  columns.reserve(1);
  columns.put(value);
  out.reserve(out.size() + columns.bound());
  columns.write(out);
}
template <class T>
Bytes encode(const T& value) {
  Bytes out;
  encode_into(value, out);
  return out;
}

// Decodes a packet that holds exactly one value; nothing is built unless every column is whole.
// Each thread keeps its columns from one packet to the next, so that their buffers are not
// allocated and freed again for every packet; every read starts its columns afresh.
template <class T>
Result<T> decode(std::span<const std::uint8_t> packet) {
  thread_local ColumnsIn<T> columns;
  PacketReader in(packet);
  BRENVIK_CHECK(columns.read(in, 1));
  if (!in.at_end()) return core::fail("{} bytes left over after the last column", in.remaining());
  return columns.take();
}

}  // namespace brenvik::net::protocol
