#pragma once
// The whole-packet coders of codec.hpp without their bodies, and the two macros by which a
// protocol type is coded in one place: its header says BRENVIK_WIRE_CODED(Type) (the coders of
// Type are instantiated elsewhere), and the type's source file, which includes codec.hpp, says
// BRENVIK_WIRE_INSTANTIATE(Type). Users of the type then call encode/decode without compiling the
// column coder of the type again.

#include <cstdint>
#include <span>

#include "brenvik/core/error.hpp"
#include "brenvik/net/protocol/columns.hpp"

namespace brenvik::net::protocol {

template <class T>
void encode_into(const T& value, Bytes& out);
template <class T>
Bytes encode(const T& value);
template <class T>
Result<T> decode(std::span<const std::uint8_t> packet);

}  // namespace brenvik::net::protocol

#define BRENVIK_WIRE_CODED(...)                                                   \
  extern template void encode_into<__VA_ARGS__>(const __VA_ARGS__&, Bytes&);      \
  extern template Bytes encode<__VA_ARGS__>(const __VA_ARGS__&);                  \
  extern template Result<__VA_ARGS__> decode<__VA_ARGS__>(std::span<const std::uint8_t>)

#define BRENVIK_WIRE_INSTANTIATE(...)                                             \
  template void encode_into<__VA_ARGS__>(const __VA_ARGS__&, Bytes&);             \
  template Bytes encode<__VA_ARGS__>(const __VA_ARGS__&);                         \
  template Result<__VA_ARGS__> decode<__VA_ARGS__>(std::span<const std::uint8_t>)
