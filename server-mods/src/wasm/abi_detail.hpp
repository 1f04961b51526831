#pragma once
// Layout helpers shared by the canonical ABI's files.

#include <optional>
#include <span>
#include <vector>

#include "brenvik/server-mods/wasm/abi.hpp"

namespace brenvik::server_mods::wasm::abi_detail {

inline std::uint64_t align_to(std::uint64_t x, std::uint32_t align) { return (x + align - 1) / align * align; }

}  // namespace brenvik::server_mods::wasm::abi_detail

namespace brenvik::server_mods::wasm {

std::uint32_t discriminant_size(std::size_t cases);
// The payload types of a variant, enum, option or result, one per case.
std::vector<std::optional<TypeRef>> cases_of(const Types& types, const TypeDef& def);
bool is_case_type(const TypeDef& def);
std::uint32_t payload_offset(const Types& types, const std::vector<std::optional<TypeRef>>& cases);
// The same of a case type without listing its cases: the number of cases, one case's payload type,
// and where the payload lies.
std::size_t case_count(const TypeDef& def);
std::optional<TypeRef> case_payload(const TypeDef& def, std::size_t index);
std::uint32_t payload_offset(const Types& types, const TypeDef& def);
// The field types of a record or tuple.
std::vector<TypeRef> fields_of(const TypeDef& def);
// The same one at a time, without a list: how many, and the type of one.
std::size_t field_count(const TypeDef& def);
TypeRef field_type(const TypeDef& def, std::size_t index);
std::uint32_t align_of_fields(const Types& types, std::span<const TypeRef> fields);
std::uint32_t size_of_fields(const Types& types, std::span<const TypeRef> fields);
std::uint32_t flags_size(std::size_t n);
ValType join(ValType a, ValType b);

// The flat types of one value lifted from flat core values, kept in place: a flat signature has at
// most max_flat_params + 1. More set `overflow` and are not kept.
struct FlatTypes {
  static constexpr std::size_t capacity = max_flat_params + 1;
  ValType types[capacity] = {};
  std::size_t count = 0;
  bool overflow = false;

  void push_back(ValType t) {
    if (count < capacity) types[count++] = t;
    else overflow = true;
  }
  void clear() { count = 0, overflow = false; }
  std::size_t size() const { return count; }
  ValType& operator[](std::size_t i) { return types[i]; }
  ValType operator[](std::size_t i) const { return types[i]; }
};
// flatten() into FlatTypes, without allocating.
void flatten(const Types& types, TypeRef type, FlatTypes& out);
std::vector<TypeRef> param_types(const ComponentFuncType& func);

}  // namespace brenvik::server_mods::wasm
