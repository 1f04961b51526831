// Sizes, alignments and flattening of component types, as the canonical ABI defines them.
#include "brenvik/server-mods/wasm/abi.hpp"
#include "wasm/abi_detail.hpp"

namespace brenvik::server_mods::wasm {

using namespace abi_detail;

std::uint32_t discriminant_size(std::size_t cases) { return cases <= 256 ? 1 : cases <= 65536 ? 2 : 4; }

std::vector<std::optional<TypeRef>> cases_of(const Types& types, const TypeDef& def) {
  std::vector<std::optional<TypeRef>> out;
  if (auto* v = std::get_if<VariantType>(&def)) {
    for (const Case& c : v->cases) out.push_back(c.type);
  } else if (auto* e = std::get_if<EnumType>(&def)) {
    out.resize(e->names.size());
  } else if (auto* o = std::get_if<OptionType>(&def)) {
    out = {std::nullopt, o->element};
  } else if (auto* r = std::get_if<ResultType>(&def)) {
    out = {r->ok, r->err};
  }
  (void)types;
  return out;
}

bool is_case_type(const TypeDef& def) {
  return std::holds_alternative<VariantType>(def) || std::holds_alternative<EnumType>(def) ||
         std::holds_alternative<OptionType>(def) || std::holds_alternative<ResultType>(def);
}

std::uint32_t max_case_align(const Types& types, const std::vector<std::optional<TypeRef>>& cases) {
  std::uint32_t a = 1;
  for (const auto& c : cases)
    if (c) a = std::max(a, align_of(types, *c));
  return a;
}

std::uint32_t payload_offset(const Types& types, const std::vector<std::optional<TypeRef>>& cases) {
  return align_to(discriminant_size(cases.size()), max_case_align(types, cases));
}

std::vector<TypeRef> fields_of(const TypeDef& def) {
  std::vector<TypeRef> out;
  if (auto* r = std::get_if<RecordType>(&def))
    for (const Field& f : r->fields) out.push_back(f.type);
  if (auto* t = std::get_if<TupleType>(&def)) out = t->elements;
  return out;
}

std::uint32_t align_of_fields(const Types& types, std::span<const TypeRef> fields) {
  std::uint32_t a = 1;
  for (TypeRef f : fields) a = std::max(a, align_of(types, f));
  return a;
}

std::uint32_t size_of_fields(const Types& types, std::span<const TypeRef> fields) {
  std::uint64_t s = 0;
  for (TypeRef f : fields) s = align_to(s, align_of(types, f)) + size_of(types, f);
  return static_cast<std::uint32_t>(align_to(s, align_of_fields(types, fields)));
}

std::uint32_t flags_size(std::size_t n) {
  if (n == 0) return 0;
  if (n <= 8) return 1;
  if (n <= 16) return 2;
  return 4 * static_cast<std::uint32_t>((n + 31) / 32);
}

std::uint32_t size_of(const Types& types, TypeRef type) {
  if (type.is_prim) {
    switch (type.prim) {
      case Prim::bool_: case Prim::s8: case Prim::u8: return 1;
      case Prim::s16: case Prim::u16: return 2;
      case Prim::s32: case Prim::u32: case Prim::f32: case Prim::char_: return 4;
      case Prim::s64: case Prim::u64: case Prim::f64: case Prim::string: return 8;
    }
  }
  const TypeDef& def = types.at(type.id);
  if (std::holds_alternative<ListType>(def)) return 8;
  if (std::holds_alternative<OwnType>(def) || std::holds_alternative<BorrowType>(def)) return 4;
  if (auto* f = std::get_if<FlagsType>(&def)) return flags_size(f->names.size());
  if (is_case_type(def)) {
    const auto cases = cases_of(types, def);
    std::uint64_t cs = 0;
    for (const auto& c : cases)
      if (c) cs = std::max<std::uint64_t>(cs, size_of(types, *c));
    const std::uint32_t align = std::max(discriminant_size(cases.size()), max_case_align(types, cases));
    return static_cast<std::uint32_t>(align_to(payload_offset(types, cases) + cs, align));
  }
  const auto fields = fields_of(def);
  return size_of_fields(types, fields);
}

std::uint32_t align_of(const Types& types, TypeRef type) {
  if (type.is_prim) return type.prim == Prim::string ? 4 : size_of(types, type);
  const TypeDef& def = types.at(type.id);
  if (std::holds_alternative<ListType>(def) || std::holds_alternative<OwnType>(def) ||
      std::holds_alternative<BorrowType>(def))
    return 4;
  if (auto* f = std::get_if<FlagsType>(&def)) return std::max<std::uint32_t>(1, std::min<std::uint32_t>(4, flags_size(f->names.size())));
  if (is_case_type(def)) {
    const auto cases = cases_of(types, def);
    return std::max(discriminant_size(cases.size()), max_case_align(types, cases));
  }
  const auto fields = fields_of(def);
  return align_of_fields(types, fields);
}

ValType join(ValType a, ValType b) {
  if (a == b) return a;
  if ((a == ValType::i32 && b == ValType::f32) || (a == ValType::f32 && b == ValType::i32)) return ValType::i32;
  return ValType::i64;
}

std::vector<ValType> flatten(const Types& types, TypeRef type) {
  if (type.is_prim) {
    switch (type.prim) {
      case Prim::s64: case Prim::u64: return {ValType::i64};
      case Prim::f32: return {ValType::f32};
      case Prim::f64: return {ValType::f64};
      case Prim::string: return {ValType::i32, ValType::i32};
      default: return {ValType::i32};
    }
  }
  const TypeDef& def = types.at(type.id);
  if (std::holds_alternative<ListType>(def)) return {ValType::i32, ValType::i32};
  if (std::holds_alternative<OwnType>(def) || std::holds_alternative<BorrowType>(def)) return {ValType::i32};
  if (auto* f = std::get_if<FlagsType>(&def)) return std::vector<ValType>((f->names.size() + 31) / 32, ValType::i32);
  if (is_case_type(def)) {
    std::vector<ValType> payload;
    for (const auto& c : cases_of(types, def)) {
      if (!c) continue;
      const auto flat = flatten(types, *c);
      for (std::size_t i = 0; i < flat.size(); ++i) {
        if (i < payload.size()) payload[i] = join(payload[i], flat[i]);
        else payload.push_back(flat[i]);
      }
    }
    payload.insert(payload.begin(), ValType::i32);
    return payload;
  }
  std::vector<ValType> out;
  for (TypeRef f : fields_of(def)) {
    const auto flat = flatten(types, f);
    out.insert(out.end(), flat.begin(), flat.end());
  }
  return out;
}

std::vector<TypeRef> param_types(const ComponentFuncType& func) {
  std::vector<TypeRef> out;
  for (const Field& p : func.params) out.push_back(p.type);
  return out;
}

FlatSignature flat_signature(const Types& types, const ComponentFuncType& func, Direction direction) {
  FlatSignature sig;
  for (const Field& p : func.params) {
    const auto flat = flatten(types, p.type);
    sig.params.insert(sig.params.end(), flat.begin(), flat.end());
  }
  if (sig.params.size() > max_flat_params) {
    sig.params = {ValType::i32};
    sig.params_in_memory = true;
  }
  if (func.result) sig.results = flatten(types, *func.result);
  if (sig.results.size() > max_flat_results) {
    sig.results_in_memory = true;
    if (direction == Direction::lower_import) {
      sig.params.push_back(ValType::i32);
      sig.results.clear();
    } else {
      sig.results = {ValType::i32};
    }
  }
  return sig;
}

}  // namespace brenvik::server_mods::wasm
