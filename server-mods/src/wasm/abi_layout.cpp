// Sizes, alignments and flattening of component types, as the canonical ABI defines them.
#include <type_traits>

#include "brenvik/server-mods/wasm/abi.hpp"
#include "wasm/abi_detail.hpp"

namespace brenvik::server_mods::wasm {

using namespace abi_detail;

// Case indices start at 0, so 256 cases (0 to 255) still fit one byte and the 257th needs two.
std::uint32_t discriminant_size(std::size_t cases) { return cases <= 256 ? 1 : cases <= 65536 ? 2 : 4; }

std::vector<std::optional<TypeRef>> cases_of(const Types& types, const TypeDef& def) {
  std::vector<std::optional<TypeRef>> out;
  if (auto* v = std::get_if<VariantType>(&def)) {
    for (const Case& c : v->cases) out.push_back(c.type);
  } else if (auto* e = std::get_if<EnumType>(&def)) {
    // An enum's cases carry nothing: resizing fills the list with empty optionals, one per name.
    out.resize(e->names.size());
  } else if (auto* o = std::get_if<OptionType>(&def)) {
    out = {std::nullopt, o->element};
  } else if (auto* r = std::get_if<ResultType>(&def)) {
    out = {r->ok, r->err};
  }
  (void)types;
  return out;
}

namespace {

// Calls `fn` with each case's payload type (absent for a case without one), without building a
// list: sizes and flattening run once per value lowered, so they may not allocate.
template <class Fn>
void each_case(const TypeDef& def, Fn&& fn) {
  if (auto* v = std::get_if<VariantType>(&def)) {
    for (const Case& c : v->cases) fn(c.type);
  } else if (auto* e = std::get_if<EnumType>(&def)) {
    for (std::size_t i = 0; i < e->names.size(); ++i) fn(std::optional<TypeRef>{});
  } else if (auto* o = std::get_if<OptionType>(&def)) {
    fn(std::optional<TypeRef>{});
    fn(std::optional<TypeRef>{o->element});
  } else if (auto* r = std::get_if<ResultType>(&def)) {
    fn(r->ok);
    fn(r->err);
  }
}

// Calls `fn` with each field type of a record or tuple.
template <class Fn>
void each_field(const TypeDef& def, Fn&& fn) {
  if (auto* r = std::get_if<RecordType>(&def))
    for (const Field& f : r->fields) fn(f.type);
  if (auto* t = std::get_if<TupleType>(&def))
    for (TypeRef e : t->elements) fn(e);
}

std::uint32_t max_case_align(const Types& types, const TypeDef& def) {
  // Starts at 1 because the result ends up as a divisor in align_to, also for an enum or a variant
  // with no payload at all.
  std::uint32_t a = 1;
  each_case(def, [&](const std::optional<TypeRef>& c) {
    if (c) a = std::max(a, align_of(types, *c));
  });
  return a;
}

template <class Out>
void flatten_into(const Types& types, TypeRef type, Out& out);

}  // namespace

std::size_t case_count(const TypeDef& def) {
  std::size_t n = 0;
  each_case(def, [&](const std::optional<TypeRef>&) { ++n; });
  return n;
}

// Walks every case and keeps the one at `index`. An index past the end gives the same empty result
// as a case without a payload, so callers compare it with case_count first.
std::optional<TypeRef> case_payload(const TypeDef& def, std::size_t index) {
  std::optional<TypeRef> out;
  std::size_t i = 0;
  each_case(def, [&](const std::optional<TypeRef>& c) {
    if (i++ == index) out = c;
  });
  return out;
}

std::uint32_t payload_offset(const Types& types, const TypeDef& def) {
  // The payload lies at one offset for all cases, set by the strictest of them. With cases u8 and
  // u64 the discriminant takes 1 byte, the largest alignment is 8, and both payloads start at 8.
  return static_cast<std::uint32_t>(align_to(discriminant_size(case_count(def)), max_case_align(types, def)));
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

std::size_t field_count(const TypeDef& def) {
  if (auto* r = std::get_if<RecordType>(&def)) return r->fields.size();
  if (auto* t = std::get_if<TupleType>(&def)) return t->elements.size();
  return 0;
}

// An index past the end throws from at(), and a definition that is neither record nor tuple throws
// from std::get, so callers stay below field_count.
TypeRef field_type(const TypeDef& def, std::size_t index) {
  if (auto* r = std::get_if<RecordType>(&def)) return r->fields.at(index).type;
  return std::get<TupleType>(def).elements.at(index);
}

std::uint32_t align_of_fields(const Types& types, std::span<const TypeRef> fields) {
  std::uint32_t a = 1;
  for (TypeRef f : fields) a = std::max(a, align_of(types, f));
  return a;
}

std::uint32_t size_of_fields(const Types& types, std::span<const TypeRef> fields) {
  std::uint64_t s = 0;
  // Each field is moved up to its own alignment, then the end is rounded to the largest one. For
  // u8, u32, u16 the fields lie at 0, 4 and 8, the sum is 10 and the size 12.
  for (TypeRef f : fields) s = align_to(s, align_of(types, f)) + size_of(types, f);
  return static_cast<std::uint32_t>(align_to(s, align_of_fields(types, fields)));
}

std::uint32_t flags_size(std::size_t n) {
  if (n == 0) return 0;
  if (n <= 8) return 1;
  if (n <= 16) return 2;
  // Above 16 names the flags are whole 32-bit words: 17 names give 4 bytes, 33 names give (33 +
  // 31) / 32 = 2 words, so 8 bytes.
  return 4 * static_cast<std::uint32_t>((n + 31) / 32);
}

// The size includes trailing padding, so elements of a list placed at multiples of it are each
// aligned. Strings and lists count 8 bytes, a 32-bit pointer and length, and handles 4 for their
// table index; what a pointer leads to is not counted.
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
    std::uint64_t cs = 0;
    each_case(def, [&](const std::optional<TypeRef>& c) {
      if (c) cs = std::max<std::uint64_t>(cs, size_of(types, *c));
    });
    const std::uint32_t disc = discriminant_size(case_count(def));
    const std::uint32_t payload_align = max_case_align(types, def);
    const std::uint32_t align = std::max(disc, payload_align);
    // Discriminant, padding, the largest payload, then padding to the overall alignment. An option
    // of u64 is 1 rounded to 8, plus 8, so 16 bytes; an option of u8 is 2 bytes.
    return static_cast<std::uint32_t>(align_to(align_to(disc, payload_align) + cs, align));
  }
  std::uint64_t s = 0;
  std::uint32_t a = 1;
  // Size and alignment come out of one walk over the fields. A record without fields leaves s at 0
  // and a at 1, so its size is 0.
  each_field(def, [&](TypeRef f) {
    const std::uint32_t fa = align_of(types, f);
    s = align_to(s, fa) + size_of(types, f);
    a = std::max(a, fa);
  });
  return static_cast<std::uint32_t>(align_to(s, a));
}

std::uint32_t align_of(const Types& types, TypeRef type) {
  // A string is 8 bytes but made of two 32-bit words, so it aligns to 4; every other primitive
  // aligns to its own size.
  if (type.is_prim) return type.prim == Prim::string ? 4 : size_of(types, type);
  const TypeDef& def = types.at(type.id);
  if (std::holds_alternative<ListType>(def) || std::holds_alternative<OwnType>(def) ||
      std::holds_alternative<BorrowType>(def))
    return 4;
  // Flags longer than one word are an array of words, hence the cap of 4. The floor of 1 is for
  // flags without names, whose size is 0 and would make align_to divide by zero.
  if (auto* f = std::get_if<FlagsType>(&def)) return std::max<std::uint32_t>(1, std::min<std::uint32_t>(4, flags_size(f->names.size())));
  if (is_case_type(def)) return std::max(discriminant_size(case_count(def)), max_case_align(types, def));
  std::uint32_t a = 1;
  each_field(def, [&](TypeRef f) { a = std::max(a, align_of(types, f)); });
  return a;
}

// Finds a core type whose bits can hold either argument. i32 and f32 share a 32-bit slot; any
// other unequal pair, such as f32 with f64, becomes i64. coerce_to_joined and coerce_from_joined
// move values into and out of such slots.
ValType join(ValType a, ValType b) {
  if (a == b) return a;
  if ((a == ValType::i32 && b == ValType::f32) || (a == ValType::f32 && b == ValType::i32)) return ValType::i32;
  return ValType::i64;
}

namespace {

// Appends the flat core types of `type` to `out`: one vector for the whole signature, or the
// in-place FlatTypes of one value.
template <class Out>
void flatten_into(const Types& types, TypeRef type, Out& out) {
  if (type.is_prim) {
    switch (type.prim) {
      case Prim::s64: case Prim::u64: out.push_back(ValType::i64); return;
      case Prim::f32: out.push_back(ValType::f32); return;
      case Prim::f64: out.push_back(ValType::f64); return;
      case Prim::string: out.push_back(ValType::i32), out.push_back(ValType::i32); return;
      // Booleans, chars and all integers up to 32 bits take a whole i32 each.
      default: out.push_back(ValType::i32); return;
    }
  }
  const TypeDef& def = types.at(type.id);
  if (std::holds_alternative<ListType>(def)) {
    out.push_back(ValType::i32), out.push_back(ValType::i32);
    return;
  }
  if (std::holds_alternative<OwnType>(def) || std::holds_alternative<BorrowType>(def)) {
    out.push_back(ValType::i32);
    return;
  }
  if (auto* f = std::get_if<FlagsType>(&def)) {
    // One i32 for each started group of 32 names: 40 names push two, no names push nothing.
    for (std::size_t i = 0; i < (f->names.size() + 31) / 32; ++i) out.push_back(ValType::i32);
    return;
  }
  if (is_case_type(def)) {
    // The discriminant, then each slot joined over the cases' payloads.
    out.push_back(ValType::i32);
    // `out` may already hold the types of earlier parameters, so the payload slots are counted
    // from here, just after the discriminant.
    const std::size_t base = out.size();
    Out flat;
    each_case(def, [&](const std::optional<TypeRef>& c) {
      if (!c) return;
      flat.clear();
      flatten_into(types, *c, flat);
      // A payload that overflowed has lost its extra types, so its size alone would not show it;
      // the mark has to be carried outwards.
      if constexpr (std::is_same_v<Out, FlatTypes>) out.overflow = out.overflow || flat.overflow;
      for (std::size_t i = 0; i < flat.size(); ++i) {
        // With cases f32 and a tuple of f64 and u32, the first case pushes f32, the second turns
        // that slot into i64 and pushes i32. Together with the discriminant the type flattens to
        // i32, i64, i32.
        if (i < out.size() - base) out[base + i] = join(out[base + i], flat[i]);
        else out.push_back(flat[i]);
      }
    });
    return;
  }
  each_field(def, [&](TypeRef f) { flatten_into(types, f, out); });
}

}  // namespace

std::vector<ValType> flatten(const Types& types, TypeRef type) {
  std::vector<ValType> out;
  flatten_into(types, type, out);
  return out;
}

void flatten(const Types& types, TypeRef type, FlatTypes& out) {
  // Lets a caller reuse one FlatTypes for several types, and clears an earlier overflow too.
  out.clear();
  flatten_into(types, type, out);
}

std::vector<TypeRef> param_types(const ComponentFuncType& func) {
  std::vector<TypeRef> out;
  for (const Field& p : func.params) out.push_back(p.type);
  return out;
}

// Works out the core signature and which sides of it pass through memory. The lifting and lowering
// functions follow its two in_memory flags, so both must be given the signature built for the same
// direction.
FlatSignature flat_signature(const Types& types, const ComponentFuncType& func, Direction direction) {
  FlatSignature sig;
  for (const Field& p : func.params) flatten_into(types, p.type, sig.params);
  if (sig.params.size() > max_flat_params) {
    // Too many flat parameters are replaced by one pointer to a block in which they lie like the
    // fields of a record.
    sig.params = {ValType::i32};
    sig.params_in_memory = true;
  }
  if (func.result) flatten_into(types, *func.result, sig.results);
  // The results are non-empty only if func.result is set, so the dereferences below hold.
  if (sig.results.size() > max_flat_results) {
    sig.results_in_memory = true;
    sig.result_size = size_of(types, *func.result);
    sig.result_align = align_of(types, *func.result);
    if (direction == Direction::lower_import) {
      // An import gets the place for its result from the guest as one more parameter, pushed last.
      // If the parameters were spilled as well, the core signature is (block pointer, return
      // pointer). lower_import_result relies on this order when it reads the last argument.
      sig.params.push_back(ValType::i32);
      sig.results.clear();
    } else {
      // An export instead returns one pointer to where it left the result.
      sig.results = {ValType::i32};
    }
  }
  return sig;
}

}  // namespace brenvik::server_mods::wasm
