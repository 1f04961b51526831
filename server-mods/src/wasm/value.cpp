// Core values and types: bit-pattern conversions and the texts of error messages.
#include <bit>

#include <fmt/format.h>

#include "brenvik/server-mods/wasm/engine.hpp"

namespace brenvik::server_mods::wasm {

// Carries floats through the 64-bit pattern a Value holds and names types for messages. Conversion
// is by bit pattern, not by number, so NaN payloads and negative zero survive a round trip; an f32
// sits in the low 32 bits with zeroes above, and reading it back drops the upper half.
Value Value::f32(float v) { return {ValType::f32, std::bit_cast<std::uint32_t>(v)}; }
Value Value::f64(double v) { return {ValType::f64, std::bit_cast<std::uint64_t>(v)}; }
float Value::as_f32() const { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); }
double Value::as_f64() const { return std::bit_cast<double>(bits); }

std::string_view val_type_name(ValType type) {
  switch (type) {
    case ValType::i32: return "i32";
    case ValType::i64: return "i64";
    case ValType::f32: return "f32";
    case ValType::f64: return "f64";
    case ValType::v128: return "v128";
    case ValType::funcref: return "funcref";
    case ValType::externref: return "externref";
  }
  return "?";
}

std::string_view extern_kind_name(ExternKind kind) {
  switch (kind) {
    case ExternKind::func: return "func";
    case ExternKind::table: return "table";
    case ExternKind::memory: return "memory";
    case ExternKind::global: return "global";
    case ExternKind::tag: return "tag";
  }
  return "?";
}

std::string describe(const FuncType& type) {
  auto list = [](const std::vector<ValType>& types) {
    std::string out;
    for (ValType t : types) {
      // An empty string marks the first item, which works because no type name is empty. Two
      // parameters i32 and i64 with no result give "(i32, i64) -> ()".
      if (!out.empty()) out += ", ";
      out += val_type_name(t);
    }
    return out;
  };
  return fmt::format("({}) -> ({})", list(type.params), list(type.results));
}

}  // namespace brenvik::server_mods::wasm
