#pragma once
// How a protocol type declares its wire form, in one place per type:
//
//   BRENVIK_WIRE_RECORD(NetPose, &NetPose::position, &NetPose::index, &NetPose::components);
//
// lists a record's fields in wire order; an enum without fields declares its variant count with
// BRENVIK_WIRE_ENUM(EntityClass, 8). An enum with fields is a std::variant of records, numbered
// in the order of its alternatives. Leaves are std::uint8_t, the 16/32/64-bit integers, float and
// bool; std::string, std::vector (list), std::array and std::optional compose them.

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace brenvik::net::protocol {

template <class T>
struct WireRecord;  // specialised per record: static constexpr auto fields = std::tuple{&T::a, ...};

template <class T>
struct WireEnum;  // specialised per enum without fields: static constexpr std::size_t variants = N;

// The most elements that the lists of one column may hold together in one packet; a packet whose
// lengths add up to more is refused before anything is allocated for the elements. The packed
// columns could otherwise turn a small packet into millions of objects.
template <class Element>
struct WireListCap {
  static constexpr std::uint64_t value = 16384;
};
template <>
struct WireListCap<std::uint8_t> {  // byte lists: one byte per element, bounded by the packet already
  static constexpr std::uint64_t value = std::uint64_t{1} << 24;
};

}  // namespace brenvik::net::protocol

#define BRENVIK_WIRE_RECORD(Type, ...)                            \
  template <>                                                     \
  struct WireRecord<Type> {                                       \
    static constexpr auto fields = std::tuple{__VA_ARGS__};       \
  }

#define BRENVIK_WIRE_ENUM(Type, count)                            \
  template <>                                                     \
  struct WireEnum<Type> {                                         \
    static constexpr std::size_t variants = count;                \
  }

#define BRENVIK_WIRE_LIST_CAP(Element, cap)                       \
  template <>                                                     \
  struct WireListCap<Element> {                                   \
    static constexpr std::uint64_t value = cap;                   \
  }
