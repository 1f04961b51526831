// Lifting and lowering of values: from and into linear memory, and from and into flat core values.
#include <algorithm>
#include <cstring>

#include "brenvik/server-mods/wasm/abi.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/abi_detail.hpp"
#include "wasm/abi_strings.hpp"

namespace brenvik::server_mods::wasm {

using abi_detail::align_to;
using core::fail;
using core::Result;

namespace {

std::string_view discriminant_fault(const TypeDef& def) {
  if (std::holds_alternative<OptionType>(def)) return "invalid option discriminant";
  if (std::holds_alternative<ResultType>(def)) return "invalid result discriminant";
  if (std::holds_alternative<EnumType>(def)) return "invalid enum discriminant";
  return "invalid variant discriminant";
}

Result<std::uint32_t> check_char(std::uint64_t cp) {
  // Accepts Unicode scalar values only: up to 0x10ffff and outside the surrogates 0xd800 to
  // 0xdfff.
  if (cp >= 0x110000 || (cp >= 0xd800 && cp <= 0xdfff)) return fail("invalid char code point");
  return static_cast<std::uint32_t>(cp);
}

// Integer primitives as they are kept in a ComponentValue: zero- or sign-extended to 64 bits.
std::uint64_t extend(Prim prim, std::uint64_t raw) {
  // Bits above the type's width are dropped before extending. An s8 of 0xff becomes 64 bits of
  // ones, a u8 of 0x1ff becomes 0xff, and any non-zero bool becomes 1. The 64-bit types pass
  // unchanged.
  switch (prim) {
    case Prim::s8: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(raw)));
    case Prim::s16: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(raw)));
    case Prim::s32: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(raw)));
    case Prim::u8: return raw & 0xff;
    case Prim::u16: return raw & 0xffff;
    case Prim::u32: case Prim::f32: case Prim::char_: return raw & 0xffffffffull;
    case Prim::bool_: return raw != 0 ? 1 : 0;
    default: return raw;
  }
}

// Without a memory the span is empty, so the bounds checks of the callers refuse any access of at
// least one byte.
std::span<std::uint8_t> memory_of(const AbiContext& cx) { return cx.memory ? cx.memory->bytes() : std::span<std::uint8_t>{}; }

// Scalars and flags are 1, 2, 4 or 8 bytes: each size is copied as a constant, so that the copy
// is a move of its own rather than a call of memcpy.
std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint32_t size) {
  const std::uint8_t* from = bytes.data() + at;
  // Starts at zero because a short read fills only the first bytes; on a little-endian host those
  // are the low ones and the rest stay clear. The caller has checked the range, and `size` may not
  // exceed 8.
  std::uint64_t v = 0;
  switch (size) {
    case 1: std::memcpy(&v, from, 1); break;
    case 2: std::memcpy(&v, from, 2); break;
    case 4: std::memcpy(&v, from, 4); break;
    case 8: std::memcpy(&v, from, 8); break;
    // Reached with size 0 for flags without names, which read as 0.
    default: std::memcpy(&v, from, size); break;
  }
  return v;
}

// Writes the low `size` bytes of `v` and ignores the rest, so a sign-extended value needs no
// masking first. The range must have been checked by the caller.
void write_le(std::span<std::uint8_t> bytes, std::uint64_t at, std::uint32_t size, std::uint64_t v) {
  std::uint8_t* to = bytes.data() + at;
  switch (size) {
    case 1: std::memcpy(to, &v, 1); return;
    case 2: std::memcpy(to, &v, 2); return;
    case 4: std::memcpy(to, &v, 4); return;
    case 8: std::memcpy(to, &v, 8); return;
    default: std::memcpy(to, &v, size); return;
  }
}

// A list of bytes travels as its bytes in `text`, copied whole.
bool is_byte(TypeRef element) { return element.is_prim && element.prim == Prim::u8; }

// Alignment and extent are checked first, then the element budget is taken and the fuel charged,
// and only then is anything copied or lifted. Nested lists come back here through `load` with the
// same context, so they draw on the same budget and fuel.
Result<ComponentValue> load_list(const AbiContext& cx, TypeRef element, std::uint32_t ptr, std::uint32_t len) {
  if (!cx.memory) return fail("list without a memory");
  const std::uint32_t size = size_of(cx.types, element);
  const std::uint32_t align = align_of(cx.types, element);
  if (ptr % align != 0) return fail("list pointer not aligned");
  // Both factors are below 2^32, so neither the product nor the sum with the pointer can overflow
  // 64 bits.
  if (std::uint64_t{ptr} + std::uint64_t{len} * size > memory_of(cx).size())
    return fail("list pointer/length out of bounds of memory");
  // Elements of size 0, such as records without fields, take no room and pass the bounds check at
  // any length. The memory's size serves as their limit instead.
  if (size == 0 && len > memory_of(cx).size()) return fail("list of empty elements too long");
  if (cx.element_budget) {
    if (len > *cx.element_budget) return fail("list too long to lift: more than {} elements in one call", max_lifted_elements);
    *cx.element_budget -= len;
  }
  BRENVIK_CHECK(charge_host_work(cx, std::uint64_t{len} * fuel_per_list_element));
  ComponentValue out;
  // Bytes skip the element loop: the block is copied into `text`, and `items` stays empty.
  // store_list reads byte lists from the same place.
  if (is_byte(element)) {
    const auto bytes = memory_of(cx).subspan(ptr, len);
    out.text.assign(bytes.begin(), bytes.end());
    return out;
  }
  out.items.reserve(std::min<std::uint32_t>(len, 1024));  // a longer list grows as its elements lift
  for (std::uint32_t i = 0; i < len; ++i) out.items.push_back(BRENVIK_TRY(load(cx, element, std::uint64_t{ptr} + std::uint64_t{i} * size)));
  return out;
}

// A record's layout, computed once for a whole list of them: each field's offset and size, and the
// plan of a field that is itself a record.
struct FieldPlan {
  TypeRef type;
  // Counted from the start of the record that holds the field, not from the outermost one;
  // store_record adds up the bases as it descends.
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::size_t record = 0;  // index of the nested record's plan, when `nested`
  bool nested = false;
};
struct RecordPlan {
  // In declaration order, so that a field's index here is also its index in the items of a
  // ComponentValue.
  std::vector<FieldPlan> fields;
  bool scalars_and_strings = true;   // no field but scalars, strings and such records
  std::vector<std::size_t> strings;  // the fields that are strings or records holding one
};

bool is_string(TypeRef type) { return type.is_prim && type.prim == Prim::string; }

// Appends the plan of `record` and, depth first, those of the records nested in it, and returns
// the index of its own. For a record of u8, a record of u32 and string, and u16, the outer plan is
// 0 with offsets 0, 4 and 16, and the inner plan is 1 with offsets 0 and 4.
std::size_t plan_into(const Types& types, TypeRef record, std::vector<RecordPlan>& plans) {
  const std::size_t index = plans.size();
  // Holds the place before nested records are planned, so the outermost plan stays at index 0. The
  // contents are gathered in locals and moved in at the end, since the recursion may reallocate
  // `plans` and leave a reference into it dangling.
  plans.emplace_back();
  std::vector<FieldPlan> fields;
  bool scalars_and_strings = true;
  std::vector<std::size_t> strings;
  std::uint64_t offset = 0;
  for (const Field& f : std::get<RecordType>(types.at(record.id)).fields) {
    offset = align_to(offset, align_of(types, f.type));
    FieldPlan field{f.type, static_cast<std::uint32_t>(offset), size_of(types, f.type)};
    // Only records nest. A field that is a tuple, list, handle, flags or case type clears
    // scalars_and_strings and is left to `store`.
    if (!f.type.is_prim && std::holds_alternative<RecordType>(types.at(f.type.id))) {
      field.nested = true;
      field.record = plan_into(types, f.type, plans);
      scalars_and_strings = scalars_and_strings && plans[field.record].scalars_and_strings;
      // The field is not pushed yet, so the current size of `fields` is its index.
      if (!plans[field.record].strings.empty()) strings.push_back(fields.size());
    } else if (!f.type.is_prim) {
      scalars_and_strings = false;
    } else if (is_string(f.type)) {
      strings.push_back(fields.size());
    }
    fields.push_back(field);
    offset += field.size;
  }
  plans[index].fields = std::move(fields);
  plans[index].scalars_and_strings = scalars_and_strings;
  // Stays empty when neither the record nor one nested in it has a string, which lets string_bytes
  // skip the whole branch.
  plans[index].strings = std::move(strings);
  return index;
}

// The bytes of a record's strings, for a plan of scalars and strings; a value of another shape
// counts what it can (storing it fails).
std::uint64_t string_bytes(const std::vector<RecordPlan>& plans, std::size_t index, const ComponentValue& value) {
  std::uint64_t bytes = 0;
  for (std::size_t i : plans[index].strings) {
    // The value may have fewer items than the plan has fields; store_record reports that mismatch
    // later.
    if (i >= value.items.size()) break;
    const FieldPlan& f = plans[index].fields[i];
    bytes += f.nested ? string_bytes(plans, f.record, value.items[i]) : value.items[i].text.size();
  }
  return bytes;
}

std::vector<RecordPlan> plan_record(const Types& types, TypeRef record) {
  std::vector<RecordPlan> plans;
  plan_into(types, record, plans);
  return plans;
}

// Stores a record as `store` does, from its plan. The caller has checked that the record lies in
// memory, which only grows; scalars are written straight in, the rest go through `store`.
Result<void> store_record(const AbiContext& cx, const std::vector<RecordPlan>& plans, std::size_t index,
                          const ComponentValue& value, std::uint64_t ptr) {
  const RecordPlan& plan = plans[index];
  if (value.items.size() != plan.fields.size())
    return fail("host value has {} fields, its type {}", value.items.size(), plan.fields.size());
  // The memory is asked for again only after a field that may have called realloc, which may move it.
  std::span<std::uint8_t> memory = memory_of(cx);
  for (std::size_t i = 0; i < plan.fields.size(); ++i) {
    const FieldPlan& f = plan.fields[i];
    const std::uint64_t at = ptr + f.offset;
    if (f.nested) {
      BRENVIK_CHECK(store_record(cx, plans, f.record, value.items[i], at));
    } else if (f.type.is_prim && f.type.prim != Prim::string) {
      // The bounds of the whole record were checked by the caller, so a scalar is written without
      // a check of its own. No guest code runs here, and the span stays good for the next field.
      write_le(memory, at, f.size, value.items[i].bits);
      continue;
    } else if (f.type.is_prim) {
      const auto [p, n] = BRENVIK_TRY(store_string(cx, value.items[i].text));
      // store_string has called the guest's realloc, so the span is taken again before the pointer
      // and length go in. `at` is an offset into the memory and stays right even if the memory
      // moved.
      memory = memory_of(cx);
      write_le(memory, at, 4, p);
      write_le(memory, at + 4, 4, n);
      continue;
    } else {
      BRENVIK_CHECK(store(cx, f.type, value.items[i], at));
    }
    // Both branches that reach this line, nested record and general store, may have called
    // realloc.
    memory = memory_of(cx);
  }
  return {};
}

// Lowers a list into one fresh block of guest memory and returns its pointer and length. The fuel
// for the elements is charged before the block is allocated. Elements are stored afterwards, and
// their own strings and lists get separate blocks.
Result<std::pair<std::uint32_t, std::uint32_t>> store_list(const AbiContext& cx, TypeRef element,
                                                           const ComponentValue& value) {
  if (!cx.memory) return fail("list without a memory");
  const std::uint32_t size = size_of(cx.types, element);
  const std::uint32_t align = align_of(cx.types, element);
  // A byte list has its length in `text`, any other list in `items`.
  const std::size_t count = is_byte(element) ? value.text.size() : value.items.size();
  const std::uint64_t bytes = std::uint64_t{count} * size;
  // A guest pointer and size have 32 bits, so a larger block cannot be described to realloc.
  if (bytes > 0xffffffffull) return fail("list too long");
  const std::uint64_t element_fuel = std::uint64_t{count} * fuel_per_list_element;
  if (!element.is_prim && std::holds_alternative<RecordType>(cx.types.at(element.id))) {
    const std::vector<RecordPlan> plans = plan_record(cx.types, element);
    // Records of scalars and strings are charged whole, elements and strings at once, before
    // anything is allocated; the strings are then stored uncharged.
    AbiContext records = cx;
    // Plan 0 is the outermost record, and its flag already takes in those of the records nested in
    // it, so one look decides for the whole element type.
    if (plans[0].scalars_and_strings) {
      std::uint64_t string_fuel = 0;
      for (const ComponentValue& item : value.items) string_fuel += string_bytes(plans, 0, item) * fuel_per_string_byte;
      BRENVIK_CHECK(charge_host_work(cx, element_fuel + string_fuel));
      // With no fuel attached charge_host_work does nothing, which keeps store_string from
      // charging the same bytes a second time.
      records.fuel = nullptr;
    } else {
      // Other records keep the fuel in their context: strings and lists inside them are charged as
      // they are stored.
      BRENVIK_CHECK(charge_host_work(cx, element_fuel));
    }
    const std::uint32_t ptr = BRENVIK_TRY(allocate_checked(*cx.memory, align, bytes));
    for (std::size_t i = 0; i < value.items.size(); ++i)
      BRENVIK_CHECK(store_record(records, plans, 0, value.items[i], std::uint64_t{ptr} + i * size));
    return std::pair{ptr, static_cast<std::uint32_t>(value.items.size())};
  }
  BRENVIK_CHECK(charge_host_work(cx, element_fuel));
  const std::uint32_t ptr = BRENVIK_TRY(allocate_checked(*cx.memory, align, bytes));
  if (is_byte(element)) {
    // For an empty list there is nothing to copy, and the source or target pointer may be null.
    if (count != 0) std::memcpy(memory_of(cx).data() + ptr, value.text.data(), count);
    return std::pair{ptr, static_cast<std::uint32_t>(count)};
  }
  for (std::size_t i = 0; i < value.items.size(); ++i)
    BRENVIK_CHECK(store(cx, element, value.items[i], std::uint64_t{ptr} + i * size));
  return std::pair{ptr, static_cast<std::uint32_t>(value.items.size())};
}

// A flat value read as the type a case wants from the joined slot type it arrives in.
Value coerce_from_joined(const Value& have, ValType want) {
  if (have.type == want) return have;
  const std::uint64_t bits = have.bits;
  switch (want) {
    case ValType::i32: return Value::i32(static_cast<std::uint32_t>(bits));
    case ValType::f32: return {ValType::f32, bits & 0xffffffffull};
    case ValType::f64: return {ValType::f64, bits};
    default: return {want, bits};
  }
}

// A case's flat value widened to the joined slot type.
Value coerce_to_joined(const Value& have, ValType want) {
  if (have.type == want) return have;
  std::uint64_t bits = have.bits;
  if (have.type == ValType::i32 || have.type == ValType::f32) bits &= 0xffffffffull;
  return {want, bits};
}

// Reads the next flat value and moves the shared cursor past it. The type must match exactly;
// values from joined slots have been coerced before they come here.
Result<Value> take(std::span<const Value> values, std::size_t& pos, ValType type) {
  if (pos >= values.size()) return fail("too few core values");
  const Value v = values[pos++];
  if (v.type != type) return fail("core value of type {} where {} was expected", val_type_name(v.type), val_type_name(type));
  return v;
}

// An owned handle leaves the guest's table and its rep passes to the host, so the index is no
// longer valid for the guest. A borrowed one stays in the table. The definition must be one of the
// two, which callers establish with is_handle.
Result<ComponentValue> lift_handle(const AbiContext& cx, const TypeDef& def, std::uint32_t index) {
  if (!cx.handles) return fail("handles without a handle table");
  if (auto* own = std::get_if<OwnType>(&def)) return ComponentValue::scalar(BRENVIK_TRY(cx.handles->take(index, own->resource)).rep);
  return ComponentValue::scalar(BRENVIK_TRY(cx.handles->borrow(index, std::get<BorrowType>(def).resource)));
}

Result<std::uint32_t> lower_handle(const AbiContext& cx, const TypeDef& def, const ComponentValue& value) {
  if (!cx.handles) return fail("handles without a handle table");
  auto* own = std::get_if<OwnType>(&def);
  if (!own) return fail("lending a host object to the guest is not supported");
  // The value's bits are the host's rep; the guest gets only the table index.
  return cx.handles->insert(own->resource, value.bits);
}

bool is_handle(const TypeDef& def) { return std::holds_alternative<OwnType>(def) || std::holds_alternative<BorrowType>(def); }

}  // namespace

// Takes the cost of host work from the guest's fuel; a context without fuel is not charged.
Result<void> charge_host_work(const AbiContext& cx, std::uint64_t units) {
  if (!cx.fuel || units == 0) return {};
  const std::int64_t left = cx.fuel->fuel();
  // Every charge of a 32-bit guest fits; the clamp only keeps the subtraction defined.
  constexpr std::uint64_t most = std::uint64_t{1} << 62;
  const auto cost = static_cast<std::int64_t>(std::min(units, most));
  // The balance is written back even when it goes below zero, so the call stays exhausted
  // afterwards. With 100 left, a charge of 100 leaves 0 and passes, while 130 leaves -30 and
  // fails.
  cx.fuel->set_fuel(left - cost);
  if (left - cost < 0) return fail(std::string(fuel_exhausted_text));
  return {};
}

// Puts an object in the table, reusing the most recently freed index before growing it. The limit
// is on live handles, not on the length of the table. It is checked before anything changes, so a
// refused insert leaves the table as it was.
Result<std::uint32_t> HandleTable::insert(std::uint32_t resource, std::uint64_t rep) {
  if (live_ >= max_handles) return fail("more than {} handles", max_handles);
  std::uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  entries_[index] = Entry{resource, rep};
  ++live_;
  return index;
}

// Removes a handle and gives its entry to the caller. Index and resource type are checked first,
// so a failed take leaves the handle in place.
Result<HandleTable::Entry> HandleTable::take(std::uint32_t index, std::uint32_t resource) {
  if (index >= entries_.size() || !entries_[index]) return fail("unknown handle index {}", index);
  if (entries_[index]->resource != resource) return fail("handle index {} is of another resource type", index);
  // Copied before the reset, which destroys the entry. Clearing the slot, listing its index in
  // free_ and lowering live_ belong together: insert trusts that a listed index is empty.
  const Entry e = *entries_[index];
  entries_[index].reset();
  free_.push_back(index);
  --live_;
  return e;
}

// Makes the same checks as `take` but leaves the entry live, so the guest can use the index again.
Result<std::uint64_t> HandleTable::borrow(std::uint32_t index, std::uint32_t resource) const {
  if (index >= entries_.size() || !entries_[index]) return fail("unknown handle index {}", index);
  if (entries_[index]->resource != resource) return fail("handle index {} is of another resource type", index);
  return entries_[index]->rep;
}

// Lifts one value of `type` from guest memory at `ptr`, recursing into payloads, fields and list
// elements. Lifting does not call realloc, so the span taken at the top holds for the whole
// function.
Result<ComponentValue> load(const AbiContext& cx, TypeRef type, std::uint64_t ptr) {
  const std::uint32_t size = size_of(cx.types, type);
  const auto bytes = memory_of(cx);
  // Covers the fixed part of the value; the strings and lists it points to are checked by
  // load_string and load_list.
  if (ptr + size > bytes.size()) return fail("pointer out of bounds");
  if (type.is_prim) {
    switch (type.prim) {
      case Prim::string: {
        const auto p = static_cast<std::uint32_t>(read_le(bytes, ptr, 4));
        const auto n = static_cast<std::uint32_t>(read_le(bytes, ptr + 4, 4));
        return ComponentValue::string(BRENVIK_TRY(load_string(cx, p, n)));
      }
      case Prim::char_: return ComponentValue::scalar(BRENVIK_TRY(check_char(read_le(bytes, ptr, 4))));
      default: return ComponentValue::scalar(extend(type.prim, read_le(bytes, ptr, size)));
    }
  }
  const TypeDef& def = cx.types.at(type.id);
  if (auto* list = std::get_if<ListType>(&def)) {
    const auto p = static_cast<std::uint32_t>(read_le(bytes, ptr, 4));
    const auto n = static_cast<std::uint32_t>(read_le(bytes, ptr + 4, 4));
    return load_list(cx, list->element, p, n);
  }
  if (is_handle(def)) return lift_handle(cx, def, static_cast<std::uint32_t>(read_le(bytes, ptr, 4)));
  if (std::holds_alternative<FlagsType>(def)) {
    // Flags are kept in the 64 bits of a scalar. 64 names take 8 bytes and fit; 65 take three
    // words, 12 bytes.
    if (size > 8) return fail("flags of more than 64 names are not supported");
    return ComponentValue::scalar(read_le(bytes, ptr, size));
  }
  if (is_case_type(def)) {
    const std::size_t count = case_count(def);
    const std::uint64_t disc = read_le(bytes, ptr, discriminant_size(count));
    // Has to come before case_payload, which would answer an index out of range as if the case had
    // no payload.
    if (disc >= count) return fail(std::string(discriminant_fault(def)));
    const auto payload = case_payload(def, disc);
    if (!payload) return ComponentValue::case_of(static_cast<std::uint32_t>(disc));
    // For an option of u32 the discriminant is the byte at ptr and the payload lies at ptr + 4.
    return ComponentValue::case_of(static_cast<std::uint32_t>(disc),
                                   BRENVIK_TRY(load(cx, *payload, ptr + payload_offset(cx.types, def))));
  }
  ComponentValue out;
  const std::size_t fields = field_count(def);
  out.items.reserve(fields);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < fields; ++i) {
    const TypeRef f = field_type(def, i);
    // Steps through the fields by the rule size_of uses, so the last one ends within the range
    // checked above. For u8 and u32 the offsets are 0 and 4.
    offset = align_to(offset, align_of(cx.types, f));
    out.items.push_back(BRENVIK_TRY(load(cx, f, ptr + offset)));
    offset += size_of(cx.types, f);
  }
  return out;
}

// Lowers `value` into guest memory at `ptr`, the counterpart of `load`. Strings and lists are
// placed in blocks of their own first, and their pointer and length are then written at ptr and
// ptr + 4.
Result<void> store(const AbiContext& cx, TypeRef type, const ComponentValue& value, std::uint64_t ptr) {
  const std::uint32_t size = size_of(cx.types, type);
  if (ptr + size > memory_of(cx).size()) return fail("pointer out of bounds");
  if (type.is_prim) {
    if (type.prim == Prim::string) {
      const auto [p, n] = BRENVIK_TRY(store_string(cx, value.text));
      // The memory is asked for again at each write, because store_string may have called realloc
      // and moved it.
      write_le(memory_of(cx), ptr, 4, p);
      write_le(memory_of(cx), ptr + 4, 4, n);
    } else {
      write_le(memory_of(cx), ptr, size, value.bits);
    }
    return {};
  }
  const TypeDef& def = cx.types.at(type.id);
  if (auto* list = std::get_if<ListType>(&def)) {
    const auto [p, n] = BRENVIK_TRY(store_list(cx, list->element, value));
    write_le(memory_of(cx), ptr, 4, p);
    write_le(memory_of(cx), ptr + 4, 4, n);
    return {};
  }
  if (is_handle(def)) {
    const std::uint32_t index = BRENVIK_TRY(lower_handle(cx, def, value));
    write_le(memory_of(cx), ptr, 4, index);
    return {};
  }
  if (std::holds_alternative<FlagsType>(def)) {
    if (size > 8) return fail("flags of more than 64 names are not supported");
    write_le(memory_of(cx), ptr, size, value.bits);
    return {};
  }
  if (is_case_type(def)) {
    const std::size_t count = case_count(def);
    // `bits` holds the case index. It is checked before the discriminant is written, and before
    // case_payload is asked for that index.
    if (value.bits >= count) return fail("host value names no case");
    write_le(memory_of(cx), ptr, discriminant_size(count), value.bits);
    const auto payload = case_payload(def, value.bits);
    if (payload) {
      // A case that has a payload type needs a value for it; for a case without one, a payload in
      // the value is not looked at.
      if (!value.has_payload()) return fail("host value lacks its case's payload");
      BRENVIK_CHECK(store(cx, *payload, value.payload(), ptr + payload_offset(cx.types, def)));
    }
    return {};
  }
  const auto fields = fields_of(def);
  // The counts must agree before the loop, which indexes `items` by field.
  if (value.items.size() != fields.size()) return fail("host value has {} fields, its type {}", value.items.size(), fields.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    offset = align_to(offset, align_of(cx.types, fields[i]));
    BRENVIK_CHECK(store(cx, fields[i], value.items[i], ptr + offset));
    offset += size_of(cx.types, fields[i]);
  }
  return {};
}

// Lifts one value from the flat core values, starting at `pos` and leaving `pos` just past what it
// used, so successive fields and parameters share one cursor. The values taken must line up with
// what flatten gives for the type.
Result<ComponentValue> lift_flat(const AbiContext& cx, TypeRef type, std::span<const Value> values, std::size_t& pos) {
  if (type.is_prim) {
    switch (type.prim) {
      case Prim::string: {
        const Value p = BRENVIK_TRY(take(values, pos, ValType::i32));
        const Value n = BRENVIK_TRY(take(values, pos, ValType::i32));
        return ComponentValue::string(BRENVIK_TRY(load_string(cx, p.as_u32(), n.as_u32())));
      }
      case Prim::s64: case Prim::u64: return ComponentValue::scalar(BRENVIK_TRY(take(values, pos, ValType::i64)).bits);
      case Prim::f32: return ComponentValue::scalar(BRENVIK_TRY(take(values, pos, ValType::f32)).bits);
      case Prim::f64: return ComponentValue::scalar(BRENVIK_TRY(take(values, pos, ValType::f64)).bits);
      case Prim::char_: return ComponentValue::scalar(BRENVIK_TRY(check_char(BRENVIK_TRY(take(values, pos, ValType::i32)).bits)));
      default: return ComponentValue::scalar(extend(type.prim, BRENVIK_TRY(take(values, pos, ValType::i32)).bits));
    }
  }
  const TypeDef& def = cx.types.at(type.id);
  if (auto* list = std::get_if<ListType>(&def)) {
    const Value p = BRENVIK_TRY(take(values, pos, ValType::i32));
    const Value n = BRENVIK_TRY(take(values, pos, ValType::i32));
    return load_list(cx, list->element, p.as_u32(), n.as_u32());
  }
  if (is_handle(def)) return lift_handle(cx, def, BRENVIK_TRY(take(values, pos, ValType::i32)).as_u32());
  if (auto* flags = std::get_if<FlagsType>(&def)) {
    if (flags->names.size() > 32) return fail("flags of more than 32 names are not supported");
    // Flags without names have no flat value, so the cursor stays where it is.
    if (flags->names.empty()) return ComponentValue::scalar(0);
    return ComponentValue::scalar(BRENVIK_TRY(take(values, pos, ValType::i32)).bits);
  }
  if (is_case_type(def)) {
    // A value lifted flat is part of a flat signature, so its flat types fit in place.
    FlatTypes joined, wanted;
    // joined[0] is the discriminant and joined[1] onwards are the payload slots shared by all
    // cases.
    flatten(cx.types, type, joined);
    if (joined.overflow) return fail("more than {} flat values in one value", FlatTypes::capacity);
    const std::size_t count = case_count(def);
    const std::uint32_t disc = BRENVIK_TRY(take(values, pos, ValType::i32)).as_u32();
    if (disc >= count) return fail(std::string(discriminant_fault(def)));
    const std::size_t slots = joined.size() - 1;
    if (pos + slots > values.size()) return fail("too few core values");
    const std::span<const Value> slot_values = values.subspan(pos, slots);
    // Passes all slots, whichever case was chosen. With cases u32 and string there are two slots;
    // a u32 uses one of them, yet the next field begins after both.
    pos += slots;
    const auto payload = case_payload(def, disc);
    if (!payload) return ComponentValue::case_of(disc);
    flatten(cx.types, *payload, wanted);
    Value coerced[FlatTypes::capacity];  // the payload's values, coerced from their slots
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      // Slots are compared with the joined type, not with the payload's own. Those beyond what
      // this payload uses are not looked at.
      if (slot_values[i].type != joined[i + 1]) return fail("core value of the wrong type in a variant payload");
      coerced[i] = coerce_from_joined(slot_values[i], wanted[i]);
    }
    // The coerced values form a list of their own, so the payload is lifted with a fresh cursor;
    // `pos` has already moved past the slots.
    std::size_t inner = 0;
    return ComponentValue::case_of(disc, BRENVIK_TRY(lift_flat(cx, *payload, std::span(coerced, wanted.size()), inner)));
  }
  ComponentValue out;
  const std::size_t fields = field_count(def);
  out.items.reserve(fields);
  for (std::size_t i = 0; i < fields; ++i) out.items.push_back(BRENVIK_TRY(lift_flat(cx, field_type(def, i), values, pos)));
  return out;
}

// Appends the flat core values of `value` to `out`, in the order flatten gives their types. On
// failure `out` may hold part of the value, and blocks already obtained from the guest's realloc
// are not given back here.
Result<void> lower_flat(const AbiContext& cx, TypeRef type, const ComponentValue& value, std::vector<Value>& out) {
  if (type.is_prim) {
    switch (type.prim) {
      case Prim::string: {
        const auto [p, n] = BRENVIK_TRY(store_string(cx, value.text));
        out.push_back(Value::i32(p));
        out.push_back(Value::i32(n));
        return {};
      }
      case Prim::s64: case Prim::u64: out.push_back(Value::i64(value.bits)); return {};
      case Prim::f32: out.push_back({ValType::f32, value.bits & 0xffffffffull}); return {};
      case Prim::f64: out.push_back({ValType::f64, value.bits}); return {};
      // The low 32 bits are kept: an s8 of -1, held as 64 bits of ones, goes out as the i32
      // 0xffffffff.
      default: out.push_back(Value::i32(static_cast<std::uint32_t>(value.bits))); return {};
    }
  }
  const TypeDef& def = cx.types.at(type.id);
  if (auto* list = std::get_if<ListType>(&def)) {
    const auto [p, n] = BRENVIK_TRY(store_list(cx, list->element, value));
    out.push_back(Value::i32(p));
    out.push_back(Value::i32(n));
    return {};
  }
  if (is_handle(def)) {
    out.push_back(Value::i32(BRENVIK_TRY(lower_handle(cx, def, value))));
    return {};
  }
  if (auto* flags = std::get_if<FlagsType>(&def)) {
    if (flags->names.size() > 32) return fail("flags of more than 32 names are not supported");
    // Nothing is pushed for flags without names, as in flatten and lift_flat.
    if (!flags->names.empty()) out.push_back(Value::i32(static_cast<std::uint32_t>(value.bits)));
    return {};
  }
  if (is_case_type(def)) {
    const auto cases = cases_of(cx.types, def);
    if (value.bits >= cases.size()) return fail("host value names no case");
    const std::vector<ValType> joined = flatten(cx.types, type);
    out.push_back(Value::i32(static_cast<std::uint32_t>(value.bits)));
    // Lowered apart from `out`, because its values still have the case's own types and must be
    // widened to the joined slots.
    std::vector<Value> payload;
    if (cases[value.bits]) {
      if (!value.has_payload()) return fail("host value lacks its case's payload");
      BRENVIK_CHECK(lower_flat(cx, *cases[value.bits], value.payload(), payload));
    }
    for (std::size_t i = 1; i < joined.size(); ++i)
      out.push_back(i - 1 < payload.size() ? coerce_to_joined(payload[i - 1], joined[i]) : Value{joined[i], 0});
    return {};
  }
  const auto fields = fields_of(def);
  if (value.items.size() != fields.size()) return fail("host value has {} fields, its type {}", value.items.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) BRENVIK_CHECK(lower_flat(cx, fields[i], value.items[i], out));
  return {};
}

// Turns the core arguments of a guest's call into host values, one per parameter. They come either
// straight from the flat arguments or from a block in guest memory that the first argument points
// to.
Result<std::vector<ComponentValue>> lift_import_args(const AbiContext& cx, const ComponentFuncType& func,
                                                     const FlatSignature& sig, std::span<const Value> core_args) {
  std::vector<ComponentValue> out;
  out.reserve(func.params.size());
  if (!sig.params_in_memory) {
    std::size_t pos = 0;
    for (const Field& p : func.params) out.push_back(BRENVIK_TRY(lift_flat(cx, p.type, core_args, pos)));
    return out;
  }
  if (core_args.empty() || core_args[0].type != ValType::i32) return fail("missing parameter block pointer");
  const std::vector<TypeRef> params = param_types(func);
  const std::uint64_t ptr = core_args[0].as_u32();
  // The alignment and extent of the whole block are checked once, with the layout of a record made
  // of the parameters.
  if (ptr % align_of_fields(cx.types, params) != 0) return fail("pointer not aligned");
  if (ptr + size_of_fields(cx.types, params) > memory_of(cx).size()) return fail("pointer out of bounds");
  std::uint64_t offset = 0;
  for (TypeRef t : params) {
    // Same steps as in size_of_fields, so each parameter stays within the block checked above.
    offset = align_to(offset, align_of(cx.types, t));
    out.push_back(BRENVIK_TRY(load(cx, t, ptr + offset)));
    offset += size_of(cx.types, t);
  }
  return out;
}

// Hands a host function's result back to the guest, either in `core_results` or at the address the
// guest passed. A function type without a result writes nothing.
Result<void> lower_import_result(const AbiContext& cx, const ComponentFuncType& func, const FlatSignature& sig,
                                 const std::optional<ComponentValue>& result, std::span<const Value> core_args,
                                 std::span<Value> core_results) {
  if (!func.result) return {};
  if (!result) return fail("host function returned no value");
  if (!sig.results_in_memory) {
    std::vector<Value> flat;
    BRENVIK_CHECK(lower_flat(cx, *func.result, *result, flat));
    // Compared before the copy, which writes as many values as `flat` holds and would otherwise
    // run past core_results.
    if (flat.size() != core_results.size()) return fail("result does not fit its core signature");
    std::copy(flat.begin(), flat.end(), core_results.begin());
    return {};
  }
  if (core_args.empty()) return fail("missing return pointer");
  // flat_signature pushes the return pointer last, behind the flat parameters or the block
  // pointer. The guest has reserved this room itself, so realloc is called only for strings and
  // lists inside the result.
  const std::uint64_t ptr = core_args.back().as_u32();
  if (ptr % sig.result_align != 0) return fail("pointer not aligned");
  if (ptr + sig.result_size > memory_of(cx).size()) return fail("pointer out of bounds");
  return store(cx, *func.result, *result, ptr);
}

// Lowers host values into the core arguments for calling a guest's export. When the signature
// spills them, they are stored like a record's fields in one block from the guest's realloc.
Result<std::vector<Value>> lower_export_args(const AbiContext& cx, const ComponentFuncType& func,
                                             const FlatSignature& sig, std::span<const ComponentValue> args) {
  if (args.size() != func.params.size()) return fail("{} arguments for {} parameters", args.size(), func.params.size());
  std::vector<Value> out;
  if (!sig.params_in_memory) {
    for (std::size_t i = 0; i < args.size(); ++i) BRENVIK_CHECK(lower_flat(cx, func.params[i].type, args[i], out));
    return out;
  }
  if (!cx.memory) return fail("parameter block without a memory");
  const std::vector<TypeRef> params = param_types(func);
  // The block is allocated before its contents. Storing a string or list argument may call realloc
  // again and move the memory, but `ptr` is an offset and stays right.
  const std::uint32_t ptr =
      BRENVIK_TRY(allocate_checked(*cx.memory, align_of_fields(cx.types, params), size_of_fields(cx.types, params)));
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    offset = align_to(offset, align_of(cx.types, params[i]));
    BRENVIK_CHECK(store(cx, params[i], args[i], std::uint64_t{ptr} + offset));
    offset += size_of(cx.types, params[i]);
  }
  // The single pointer matches the one i32 that flat_signature leaves as the parameter list.
  return std::vector<Value>{Value::i32(ptr)};
}

Result<std::optional<ComponentValue>> lift_export_result(const AbiContext& cx, const ComponentFuncType& func,
                                                         const FlatSignature& sig, std::span<const Value> core_results) {
  // An empty optional means the function type has no result, which is a success and not a failure.
  if (!func.result) return std::optional<ComponentValue>{};
  if (!sig.results_in_memory) {
    std::size_t pos = 0;
    return std::optional<ComponentValue>(BRENVIK_TRY(lift_flat(cx, *func.result, core_results, pos)));
  }
  if (core_results.empty() || core_results[0].type != ValType::i32) return fail("missing result pointer");
  // The guest chose this address, so alignment and extent are checked here, against the size and
  // alignment flat_signature recorded, before `load` reads from it.
  const std::uint64_t ptr = core_results[0].as_u32();
  if (ptr % sig.result_align != 0) return fail("pointer not aligned");
  if (ptr + sig.result_size > memory_of(cx).size()) return fail("pointer out of bounds");
  return std::optional<ComponentValue>(BRENVIK_TRY(load(cx, *func.result, ptr)));
}

}  // namespace brenvik::server_mods::wasm
