// Decoding of the component binary format: sections in file order, each definition appended to
// its index space, every index checked against the space it names.
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "brenvik/server-mods/wasm/component.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/leb_reader.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using core::fail;
using core::Result;

// The bytes \0asm open core modules and components alike; the four version and layer bytes after
// them tell the two apart.
constexpr std::uint8_t magic[4] = {0x00, 0x61, 0x73, 0x6d};

// One scope of type definitions: the component, or an instance or component type inside it.
struct Scope {
  // The scope's type index space. Entries point into the shared arena, so the same index means
  // different types in different scopes, while an arena id means one type throughout.
  std::vector<TypeRef> types;
  // Filled by the declarations of a component type. The component's own imports and exports go to
  // `c_` instead and leave these two lists of the outermost scope empty.
  std::vector<NamedExtern> imports;
  std::vector<NamedExtern> exports;
};

// BRENVIK_TRY is a statement expression: a return from inside a braced initializer would leak the
// members built before it, so every fallible value is read into a local first.
class Reader {
 public:
  explicit Reader(Component& out) : c_(out) {}

  // Checks the eight-byte preamble, then hands each section body to `section` through a reader cut
  // to the declared size, so a malformed definition cannot run on into the next section. The first
  // failure ends the read and leaves the component partly filled.
  Result<void> read(std::span<const std::uint8_t> bytes) {
    LebReader r(bytes);
    auto head = BRENVIK_TRY(r.bytes(8));
    if (!std::equal(head.begin(), head.begin() + 4, magic)) return fail("not a WebAssembly file (bad magic number)");
    // Tested before the layer, because a core module's 01 00 00 00 would otherwise be reported as
    // unknown layer 0.
    if (head[4] == 0x01 && head[5] == 0 && head[6] == 0 && head[7] == 0)
      return fail("not a component: the file is a core WebAssembly module");
    // The accepted bytes are 0d 00 01 00: a two-byte version, then a two-byte layer, both
    // little-endian.
    if (head[6] != 0x01 || head[7] != 0x00) return fail("not a component: unknown layer {}", head[6]);
    if (head[4] != 0x0d || head[5] != 0x00) return fail("unsupported component binary version {}", head[4]);
    // The component's own scope. It must exist before the first section, since `top()` needs a
    // scope to return, and it stays at the bottom of the stack for the whole read.
    scopes_.emplace_back();
    while (!r.at_end()) {
      const std::uint8_t id = BRENVIK_TRY(r.byte());
      const std::uint32_t size = BRENVIK_TRY(r.u32());
      const std::size_t start = r.offset();
      auto body = BRENVIK_TRY(r.bytes(size));
      // Passing `start` makes the offsets in error messages count from the start of the file
      // rather than of the section.
      LebReader s(body, start);
      BRENVIK_CHECK(section(id, s, start));
      // A section must use up exactly its declared size; leftover bytes mean that its count and
      // its contents disagree.
      if (!s.at_end()) return fail("section {} ends {} bytes early, at offset {}", id, s.remaining(), s.offset());
    }
    return {};
  }

 private:
  // The reference lasts only until `scopes_` grows or shrinks, so it must not be held across a
  // call that may open a nested type declaration.
  Scope& top() { return scopes_.back(); }

  Result<void> section(std::uint8_t id, LebReader& s, std::size_t start) {
    switch (id) {
      case 0:  // custom: names and producers
        // The contents are passed over without being decoded, because `read` refuses a section
        // with bytes left. No definition is recorded.
        BRENVIK_CHECK(s.bytes(s.remaining()));
        return {};
      case 1: return core_module(s, start);
      case 2: return each(s, [&]() -> Result<void> { return core_instance(s); });
      case 3: return each(s, [&]() -> Result<void> { return core_type(s); });
      case 4: return fail("nested components are not supported");
      case 5: return each(s, [&]() -> Result<void> { return instance(s); });
      case 6: return each(s, [&]() -> Result<void> { return alias(s); });
      case 7: return each(s, [&]() -> Result<void> {
          // The type gets its index only after it is decoded, so a definition that names its own
          // index fails the range check and types cannot be recursive.
          const TypeRef t = BRENVIK_TRY(type_def(s));
          top().types.push_back(t);
          // Types need no work when the component is instantiated, but a placeholder keeps
          // `definitions` at one entry for each definition, in file order.
          c_.definitions.push_back(TypeOnly{});
          return Result<void>{};
        });
      case 8: return each(s, [&]() -> Result<void> { return canon(s); });
      case 9: return fail("component start functions are not supported");
      case 10: return each(s, [&]() -> Result<void> { return import(s); });
      case 11: return each(s, [&]() -> Result<void> { return export_(s); });
      case 12: return fail("component values are not supported");
      default: return fail("unknown component section {}", id);
    }
  }

  // Runs `f` once for each item of a counted list. `f` must consume exactly one item from `s`; the
  // first failure stops the list, and a count of zero is a valid empty section.
  template <class F>
  Result<void> each(LebReader& s, F&& f) {
    const std::uint32_t n = BRENVIK_TRY(s.count());
    for (std::uint32_t i = 0; i < n; ++i) BRENVIK_CHECK(f());
    return {};
  }

  Result<void> core_module(LebReader& s, std::size_t start) {
    // Refused while reading, so that no module of such a component is ever compiled.
    if (c_.core_modules >= max_core_modules) return fail("more than {} core modules", max_core_modules);
    // Just the place of the module is kept: a body of 200 bytes that begins at offset 10 becomes
    // {10, 200}. The length has to be taken before the next line consumes the body, after which
    // `remaining()` is 0.
    c_.definitions.push_back(CoreModuleDef{start, s.remaining()});
    BRENVIK_CHECK(s.bytes(s.remaining()));
    ++c_.core_modules;
    return {};
  }

  // Reads an index and checks it against the number of items defined so far, which limits
  // definitions to naming earlier ones. With a limit of 3 the indices 0 to 2 pass; with a limit of
  // 0 none does. The offset is noted first so that the error points at the index itself.
  Result<std::uint32_t> index(LebReader& s, std::uint32_t limit, std::string_view what) {
    const std::size_t at = s.offset();
    const std::uint32_t i = BRENVIK_TRY(s.u32());
    if (i >= limit) return fail("{} index {} out of range ({} defined) at offset {}", what, i, limit, at);
    return i;
  }

  Result<CoreSort> core_sort(LebReader& s) {
    const std::uint8_t b = BRENVIK_TRY(s.byte());
    switch (b) {
      case 0x00: return CoreSort::func;
      case 0x01: return CoreSort::table;
      case 0x02: return CoreSort::memory;
      case 0x03: return CoreSort::global;
      case 0x10: return CoreSort::type;
      case 0x11: return CoreSort::module;
      case 0x12: return CoreSort::instance;
      // The byte is already consumed, so its own offset is one back.
      default: return fail("unknown core sort 0x{:02x} at offset {}", b, s.offset() - 1);
    }
  }

  // Returns a reference because callers use it both ways: as the limit for an index check, and to
  // count a new item when an alias adds one.
  std::uint32_t& core_count(CoreSort sort) {
    switch (sort) {
      case CoreSort::func: return c_.core_funcs;
      case CoreSort::table: return c_.core_tables;
      case CoreSort::memory: return c_.core_memories;
      case CoreSort::global: return c_.core_globals;
      case CoreSort::type: return core_types_;
      case CoreSort::module: return c_.core_modules;
      case CoreSort::instance: return c_.core_instances;
    }
    return core_types_;
  }

  Result<CoreSortIndex> core_sort_index(LebReader& s) {
    const CoreSort sort = BRENVIK_TRY(core_sort(s));
    const std::uint32_t i = BRENVIK_TRY(index(s, core_count(sort), core_sort_name(sort)));
    return CoreSortIndex{sort, i};
  }

  Result<void> core_instance(LebReader& s) {
    const std::uint8_t kind = BRENVIK_TRY(s.byte());
    if (kind == 0x00) {
      CoreInstantiate def;
      // `core_instances` is raised only at the end of this method, so an instantiation can take
      // earlier instances as arguments but never itself.
      def.module = BRENVIK_TRY(index(s, c_.core_modules, "core module"));
      const std::uint32_t n = BRENVIK_TRY(s.count());
      for (std::uint32_t i = 0; i < n; ++i) {
        std::string name = BRENVIK_TRY(s.name());
        // 0x12 is the instance sort, the one kind of argument a core instantiation accepts here.
        if (BRENVIK_TRY(s.byte()) != 0x12) return fail("core instantiation argument is not an instance");
        const std::uint32_t inst = BRENVIK_TRY(index(s, c_.core_instances, "core instance"));
        def.args.emplace_back(std::move(name), inst);
      }
      c_.definitions.push_back(std::move(def));
    } else if (kind == 0x01) {
      CoreInlineInstance def;
      const std::uint32_t n = BRENVIK_TRY(s.count());
      for (std::uint32_t i = 0; i < n; ++i) {
        std::string name = BRENVIK_TRY(s.name());
        const CoreSortIndex item = BRENVIK_TRY(core_sort_index(s));
        // An inline instance can export functions, tables, memories and globals. The index is in
        // range by now; it is the sort that is refused.
        if (item.sort == CoreSort::type || item.sort == CoreSort::module || item.sort == CoreSort::instance)
          return fail("core instance exports a {}", core_sort_name(item.sort));
        def.exports.emplace_back(std::move(name), item);
      }
      c_.definitions.push_back(std::move(def));
    } else {
      return fail("unknown core instance form 0x{:02x}", kind);
    }
    // The count is raised before the test, so the 100,000th instance still passes and the next one
    // fails.
    if (++c_.core_instances > 100'000) return fail("too many core instances");
    return {};
  }

  Result<void> core_type(LebReader& s) {
    const std::uint8_t form = BRENVIK_TRY(s.byte());
    if (form != 0x60) return fail("core type form 0x{:02x} is not supported", form);
    // The two lists are parameters and results, each a count followed by value types of one byte.
    // For 60 02 7f 7f 01 7f the first turn skips two bytes and the second skips one. The signature
    // is not kept; what remains is the type's place in the index space.
    for (int list = 0; list < 2; ++list) {
      const std::uint32_t n = BRENVIK_TRY(s.count());
      BRENVIK_CHECK(s.bytes(n));
    }
    ++core_types_;
    c_.definitions.push_back(TypeOnly{});
    return {};
  }

  // valtype: a primitive (one byte of the negative range), or an index into the type space.
  Result<TypeRef> val_type(LebReader& s) {
    // Looked at without being consumed, because when it is not a primitive it is the first byte of
    // the index that `index` reads.
    const std::uint8_t b = BRENVIK_TRY(s.peek());
    // A single byte with bit 6 set is a negative number in signed LEB128, which marks a primitive.
    // Type index 64 therefore has to be written as c0 00: its first byte lies above 0x7f, and the
    // two bytes read as 64.
    if (b >= 0x40 && b <= 0x7f) {
      BRENVIK_CHECK(s.byte());
      return primitive(b);
    }
    const std::uint32_t i = BRENVIK_TRY(index(s, static_cast<std::uint32_t>(top().types.size()), "type"));
    const TypeRef t = top().types[i];
    // `is_prim` is tested before `id` is used, because a primitive has no arena entry.
    if (!t.is_prim && !c_.types.is_value_type(t.id)) return fail("type {} is not a value type", i);
    // A resource has a check of its own, so that values can refer to one only through an own or
    // borrow handle.
    if (!t.is_prim && std::holds_alternative<ResourceType>(c_.types.at(t.id)))
      return fail("type {} is a resource, not a value type", i);
    return t;
  }

  // Codes run down from 0x7f for bool to 0x73 for string. `val_type` passes the wider range from
  // 0x40, so a compound form written in place, such as 0x70 for a list, fails here: compound types
  // must be defined first and named by index.
  Result<TypeRef> primitive(std::uint8_t b) {
    switch (b) {
      case 0x7f: return TypeRef::of(Prim::bool_);
      case 0x7e: return TypeRef::of(Prim::s8);
      case 0x7d: return TypeRef::of(Prim::u8);
      case 0x7c: return TypeRef::of(Prim::s16);
      case 0x7b: return TypeRef::of(Prim::u16);
      case 0x7a: return TypeRef::of(Prim::s32);
      case 0x79: return TypeRef::of(Prim::u32);
      case 0x78: return TypeRef::of(Prim::s64);
      case 0x77: return TypeRef::of(Prim::u64);
      case 0x76: return TypeRef::of(Prim::f32);
      case 0x75: return TypeRef::of(Prim::f64);
      case 0x74: return TypeRef::of(Prim::char_);
      case 0x73: return TypeRef::of(Prim::string);
      default: return fail("value type 0x{:02x} is not supported", b);
    }
  }

  // A zero flag stands alone and means no type; a flag of one is followed by the type.
  Result<std::optional<TypeRef>> optional_val_type(LebReader& s) {
    const std::uint8_t flag = BRENVIK_TRY(s.byte());
    if (flag == 0x00) return std::optional<TypeRef>{};
    if (flag != 0x01) return fail("bad optional type flag 0x{:02x}", flag);
    return std::optional<TypeRef>(BRENVIK_TRY(val_type(s)));
  }

  // An empty list is returned as it is and left to the caller: an enum refuses it, flags accept
  // it.
  Result<std::vector<std::string>> labels(LebReader& s) {
    std::vector<std::string> out;
    const std::uint32_t n = BRENVIK_TRY(s.count());
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(BRENVIK_TRY(s.name()));
    return out;
  }

  Result<std::uint32_t> resource_index(LebReader& s) {
    const std::uint32_t i = BRENVIK_TRY(index(s, static_cast<std::uint32_t>(top().types.size()), "type"));
    const TypeRef t = top().types[i];
    if (t.is_prim || !std::holds_alternative<ResourceType>(c_.types.at(t.id)))
      return fail("handle type {} does not name a resource", i);
    // Gives the arena id, not the index just read: the index has a meaning only within the current
    // scope, while handles outlive it.
    return t.id;
  }

  // One `type` production; returns its arena entry (or a primitive).
  Result<TypeRef> type_def(LebReader& s) {
    const std::uint8_t b = BRENVIK_TRY(s.byte());
    switch (b) {
      case 0x72: {
        RecordType t;
        const std::uint32_t n = BRENVIK_TRY(s.count());
        if (n == 0) return fail("record with no fields");
        for (std::uint32_t i = 0; i < n; ++i) {
          std::string name = BRENVIK_TRY(s.name());
          const TypeRef type = BRENVIK_TRY(val_type(s));
          t.fields.push_back({std::move(name), type});
        }
        // The fields were resolved before the record enters the arena, so an entry refers to types
        // that already exist.
        return c_.types.add_value(std::move(t));
      }
      case 0x71: {
        VariantType t;
        const std::uint32_t n = BRENVIK_TRY(s.count());
        if (n == 0) return fail("variant with no cases");
        for (std::uint32_t i = 0; i < n; ++i) {
          std::string name = BRENVIK_TRY(s.name());
          auto payload = BRENVIK_TRY(optional_val_type(s));
          // This byte follows the payload of each case and must be read even though zero is its
          // sole accepted value, or the next case would start one byte off.
          if (BRENVIK_TRY(s.byte()) != 0x00) return fail("variant case refinements are not supported");
          t.cases.push_back({std::move(name), payload});
        }
        return c_.types.add_value(std::move(t));
      }
      case 0x70: return c_.types.add_value(ListType{BRENVIK_TRY(val_type(s))});
      case 0x6f: {
        TupleType t;
        const std::uint32_t n = BRENVIK_TRY(s.count());
        for (std::uint32_t i = 0; i < n; ++i) t.elements.push_back(BRENVIK_TRY(val_type(s)));
        return c_.types.add_value(std::move(t));
      }
      case 0x6e: return c_.types.add_value(FlagsType{BRENVIK_TRY(labels(s))});
      case 0x6d: {
        auto names = BRENVIK_TRY(labels(s));
        if (names.empty()) return fail("enum with no cases");
        return c_.types.add_value(EnumType{std::move(names)});
      }
      case 0x6b: return c_.types.add_value(OptionType{BRENVIK_TRY(val_type(s))});
      case 0x6a: {
        ResultType t;
        // The success type comes first and either may be absent: 6a 01 73 00 is a result with a
        // string on success and no error payload, 6a 00 00 one with neither.
        t.ok = BRENVIK_TRY(optional_val_type(s));
        t.err = BRENVIK_TRY(optional_val_type(s));
        return c_.types.add_value(std::move(t));
      }
      case 0x69: return c_.types.add_value(OwnType{BRENVIK_TRY(resource_index(s))});
      case 0x68: return c_.types.add_value(BorrowType{BRENVIK_TRY(resource_index(s))});
      case 0x40: return func_type(s);
      case 0x43: return fail("async functions are not supported");
      case 0x41: return component_or_instance_type(s, true);
      case 0x42: return component_or_instance_type(s, false);
      case 0x3f:
      case 0x3e: return fail("resources defined by the component are not supported");
      case 0x66: return fail("stream types are not supported");
      case 0x65: return fail("future types are not supported");
      default:
        // A definition may simply name a primitive. It then takes a place in the type space but
        // adds nothing to the arena.
        if (b >= 0x73 && b <= 0x7f) return primitive(b);
        return fail("unknown type form 0x{:02x} at offset {}", b, s.offset() - 1);
    }
  }

  Result<TypeRef> func_type(LebReader& s) {
    ComponentFuncType t;
    const std::uint32_t n = BRENVIK_TRY(s.count());
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string name = BRENVIK_TRY(s.name());
      const TypeRef type = BRENVIK_TRY(val_type(s));
      t.params.push_back({std::move(name), type});
    }
    const std::uint8_t results = BRENVIK_TRY(s.byte());
    // Form 0x00 is followed by one unnamed result type. Form 0x01 is followed by a list that must
    // be empty, so a function without a result ends in 01 00 and `t.result` stays unset.
    if (results == 0x00) {
      t.result = BRENVIK_TRY(val_type(s));
    } else if (results == 0x01) {
      if (BRENVIK_TRY(s.count()) != 0) return fail("named function results are not supported");
    } else {
      return fail("bad function result list 0x{:02x}", results);
    }
    return TypeRef::at(c_.types.add(std::move(t)));
  }

  // A version suffix is consumed, to keep the reader in step, and then dropped, so lookups and
  // error messages use the plain name.
  Result<std::string> extern_name(LebReader& s) {
    const std::uint8_t form = BRENVIK_TRY(s.byte());
    std::string name = BRENVIK_TRY(s.name());
    if (form == 0x01) BRENVIK_CHECK(s.name());  // version suffix
    else if (form != 0x00) return fail("unknown name form 0x{:02x}", form);
    return name;
  }

  // externdesc; a type bound also enters the scope's type space, as the binary format says.
  Result<ExternDesc> extern_desc(LebReader& s) {
    const std::uint8_t kind = BRENVIK_TRY(s.byte());
    // Resolves against the innermost scope, so an import or export inside an instance type sees
    // that type's own index space, not the component's.
    const auto type_at = [&](std::string_view what) -> Result<TypeRef> {
      const std::uint32_t i = BRENVIK_TRY(index(s, static_cast<std::uint32_t>(top().types.size()), what));
      return top().types[i];
    };
    switch (kind) {
      case 0x00: return fail("core module imports and exports are not supported");
      case 0x01: {
        const TypeRef t = BRENVIK_TRY(type_at("type"));
        if (t.is_prim || !std::holds_alternative<ComponentFuncType>(c_.types.at(t.id)))
          return fail("function import or export of a type that is no function type");
        return ExternDesc{ExternSort::func, t};
      }
      case 0x02: return fail("value imports and exports are not supported");
      case 0x03: {
        const std::uint8_t bound = BRENVIK_TRY(s.byte());
        TypeRef t;
        if (bound == 0x00) {
          // An equality bound reuses the arena entry, so the new index is another name for the
          // same type.
          t = BRENVIK_TRY(type_at("type"));
          if (!t.is_prim && !c_.types.is_value_type(t.id)) return fail("type bound of a type that is no value type");
        } else if (bound == 0x01) {
          // A resource bound makes a new arena entry each time, so two imported resources stay
          // distinct types even under equal names.
          t = TypeRef::at(c_.types.new_resource());
        } else {
          return fail("unknown type bound 0x{:02x}", bound);
        }
        // The push happens here for all callers, so none may add the type again: `import` skips
        // `add_item` for types, and `export_` takes this entry back off.
        top().types.push_back(t);
        return ExternDesc{ExternSort::type, t};
      }
      case 0x04: return fail("component imports and exports are not supported");
      case 0x05: {
        const TypeRef t = BRENVIK_TRY(type_at("type"));
        // Later alias lookups read this arena entry with `std::get<InstanceTypeDef>`, which throws
        // on any other kind, so the kind has to be settled here.
        if (t.is_prim || !std::holds_alternative<InstanceTypeDef>(c_.types.at(t.id)))
          return fail("instance import or export of a type that is no instance type");
        return ExternDesc{ExternSort::instance, t};
      }
      default: return fail("unknown extern kind 0x{:02x}", kind);
    }
  }

  Result<TypeRef> component_or_instance_type(LebReader& s, bool component) {
    // With the component's own scope at the bottom, eight nested declarations fit and the ninth is
    // refused. This bounds the recursion between `type_def` and this method on hostile or broken
    // input.
    if (scopes_.size() > 8) return fail("type declarations nested too deeply");
    // The new scope starts with no types at all. A declaration that needs one from outside must
    // first bring it in with an outer alias.
    scopes_.emplace_back();
    const std::uint32_t n = BRENVIK_TRY(s.count());
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t decl = BRENVIK_TRY(s.byte());
      switch (decl) {
        case 0x00: return fail("core types inside instance types are not supported");
        case 0x01: {
          // Read first: a nested type declaration grows the scope stack, which moves `top()`.
          const TypeRef t = BRENVIK_TRY(type_def(s));
          top().types.push_back(t);
          break;
        }
        case 0x02: BRENVIK_CHECK(outer_type_alias(s)); break;
        case 0x03: {
          if (!component) return fail("instance types have no imports");
          std::string name = BRENVIK_TRY(extern_name(s));
          const ExternDesc desc = BRENVIK_TRY(extern_desc(s));
          top().imports.push_back({std::move(name), desc});
          break;
        }
        case 0x04: {
          std::string name = BRENVIK_TRY(extern_name(s));
          const ExternDesc desc = BRENVIK_TRY(extern_desc(s));
          top().exports.push_back({std::move(name), desc});
          break;
        }
        default: return fail("unknown type declaration 0x{:02x}", decl);
      }
    }
    // The scope's type indices end here, but its import and export descriptions stay valid because
    // they hold arena references rather than indices.
    Scope scope = std::move(scopes_.back());
    scopes_.pop_back();
    if (component) return TypeRef::at(c_.types.add(ComponentTypeDef{std::move(scope.imports), std::move(scope.exports)}));
    return TypeRef::at(c_.types.add(InstanceTypeDef{std::move(scope.exports)}));
  }

  // Inside a type declaration only outer aliases of types are meaningful.
  Result<void> outer_type_alias(LebReader& s) {
    // The sort comes before the target in the encoding. Type sort 0x03 with outer target 0x02 is
    // the pair that passes.
    const std::uint8_t sort = BRENVIK_TRY(s.byte());
    const std::uint8_t target = BRENVIK_TRY(s.byte());
    if (sort == 0x00) return fail("core aliases inside type declarations are not supported");
    if (sort != 0x03 || target != 0x02) return fail("only outer type aliases are allowed inside type declarations");
    return outer_alias_into_top(s);
  }

  Result<void> outer_alias_into_top(LebReader& s) {
    const std::uint32_t count = BRENVIK_TRY(s.u32());
    if (count >= scopes_.size()) return fail("outer alias reaches past the outermost component");
    // A count of 0 is the current scope. With three scopes open, 1 gives `scopes_[1]`, 2 gives the
    // component at `scopes_[0]`, and 3 was refused above. In the component itself just one scope
    // is open, so 0 is the sole valid count.
    const Scope& outer = scopes_[scopes_.size() - 1 - count];
    const std::uint32_t i = BRENVIK_TRY(index(s, static_cast<std::uint32_t>(outer.types.size()), "outer type"));
    const TypeRef t = outer.types[i];
    // The alias shares the arena entry, so both indices name one and the same type.
    top().types.push_back(t);
    return {};
  }

  Result<ExternSort> sort_of(LebReader& s, bool& is_core, CoreSort& core) {
    const std::uint8_t b = BRENVIK_TRY(s.byte());
    is_core = false;
    switch (b) {
      // For a core sort the returned `ExternSort::module` is a filler and the answer is in `core`.
      // Callers must look at `is_core` before they use the returned sort.
      case 0x00: is_core = true; core = BRENVIK_TRY(core_sort(s)); return ExternSort::module;
      case 0x01: return ExternSort::func;
      case 0x02: return ExternSort::value;
      case 0x03: return ExternSort::type;
      case 0x04: return ExternSort::component;
      case 0x05: return ExternSort::instance;
      default: return fail("unknown sort 0x{:02x}", b);
    }
  }

  Result<void> alias(LebReader& s) {
    bool is_core = false;
    CoreSort core = CoreSort::func;
    const ExternSort sort = BRENVIK_TRY(sort_of(s, is_core, core));
    const std::uint8_t target = BRENVIK_TRY(s.byte());
    if (target == 0x01) {  // core export
      if (!is_core) return fail("core export alias of a component sort");
      if (core == CoreSort::type || core == CoreSort::module || core == CoreSort::instance)
        return fail("core export alias of a {}", core_sort_name(core));
      const std::uint32_t inst = BRENVIK_TRY(index(s, c_.core_instances, "core instance"));
      std::string name = BRENVIK_TRY(s.name());
      c_.definitions.push_back(AliasCoreExport{core, inst, std::move(name)});
      // Core items are counted but their types are not recorded, so no signature is checked here.
      ++core_count(core);
      return {};
    }
    if (target == 0x00) {  // component instance export
      if (is_core) return fail("instance export alias of a core sort");
      const std::uint32_t inst = BRENVIK_TRY(index(s, c_.instances, "instance"));
      std::string name = BRENVIK_TRY(s.name());
      const NamedExtern* item = instance_export(instance_types_[inst], name);
      if (!item) return fail("instance {} has no export `{}`", inst, name);
      // The alias states its sort and the export has one too. They must agree, since the sort
      // decides which index space grows.
      if (item->desc.sort != sort)
        return fail("export `{}` of instance {} is a {}, not a {}", name, inst, extern_sort_name(item->desc.sort),
                    extern_sort_name(sort));
      // `item` points into the type arena. It stays valid through this call because `add_item`
      // grows the index spaces and not the arena.
      BRENVIK_CHECK(add_item(item->desc));
      c_.definitions.push_back(AliasInstanceExport{sort, inst, std::move(name)});
      return {};
    }
    if (target == 0x02) {  // outer
      // At component level this gives an existing type a second index.
      if (is_core || sort != ExternSort::type) return fail("outer aliases of anything but types are not supported");
      BRENVIK_CHECK(outer_alias_into_top(s));
      c_.definitions.push_back(TypeOnly{});
      return {};
    }
    return fail("unknown alias target 0x{:02x}", target);
  }

  // The export of that name of an instance type (the last, as a scan would find), through an index
  // built once per type: aliases cost by their own bytes, not by the type's export count.
  const NamedExtern* instance_export(std::uint32_t type, std::string_view name) {
    const auto& exports = std::get<InstanceTypeDef>(c_.types.at(type)).exports;
    auto [index, fresh] = export_index_.try_emplace(type);
    // Filled on the first lookup only. A later position overwrites an earlier one, so a name at
    // positions 0 and 2 resolves to 2.
    if (fresh)
      for (std::size_t i = 0; i < exports.size(); ++i) index->second.insert_or_assign(exports[i].name, i);
    // The map compares with `std::less<>`, so the view is looked up without building a string.
    const auto it = index->second.find(name);
    return it == index->second.end() ? nullptr : &exports[it->second];
  }

  // Adds an item of the given description to its index space.
  Result<void> add_item(const ExternDesc& desc) {
    // Each list must grow together with its counter: indices are checked against `c_.funcs` and
    // `c_.instances` and then used on `func_types_` and `instance_types_` without another check.
    switch (desc.sort) {
      case ExternSort::func: func_types_.push_back(desc.type.id); ++c_.funcs; return {};
      case ExternSort::instance: instance_types_.push_back(desc.type.id); ++c_.instances; return {};
      case ExternSort::type: top().types.push_back(desc.type); return {};
      default: return fail("{} items are not supported", extern_sort_name(desc.sort));
    }
  }

  Result<CanonOptions> canon_options(LebReader& s) {
    CanonOptions o;
    const std::uint32_t n = BRENVIK_TRY(s.count());
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t opt = BRENVIK_TRY(s.byte());
      switch (opt) {
        case 0x00: o.encoding = StringEncoding::utf8; break;
        case 0x01: o.encoding = StringEncoding::utf16; break;
        case 0x02: o.encoding = StringEncoding::latin1_utf16; break;
        // Options name core items defined so far, so the alias that brings in a memory or a
        // realloc function must come earlier in the file. Options that are absent keep their
        // defaults.
        case 0x03: o.memory = BRENVIK_TRY(index(s, c_.core_memories, "core memory")); break;
        case 0x04: o.realloc = BRENVIK_TRY(index(s, c_.core_funcs, "core func")); break;
        case 0x05: o.post_return = BRENVIK_TRY(index(s, c_.core_funcs, "core func")); break;
        case 0x06:
        case 0x07: return fail("async functions are not supported");
        default: return fail("unknown canonical option 0x{:02x}", opt);
      }
    }
    return o;
  }

  Result<void> canon(LebReader& s) {
    const std::uint8_t kind = BRENVIK_TRY(s.byte());
    switch (kind) {
      case 0x00: {
        if (BRENVIK_TRY(s.byte()) != 0x00) return fail("canon lift of something that is no function");
        // A lift turns a core function into a component function, so it takes a core index and
        // adds to the component function space. The type index follows the options in the
        // encoding, hence the order of the reads.
        CanonLift def;
        def.core_func = BRENVIK_TRY(index(s, c_.core_funcs, "core func"));
        def.options = BRENVIK_TRY(canon_options(s));
        const std::uint32_t t = BRENVIK_TRY(index(s, static_cast<std::uint32_t>(top().types.size()), "type"));
        const TypeRef ref = top().types[t];
        if (ref.is_prim || !std::holds_alternative<ComponentFuncType>(c_.types.at(ref.id)))
          return fail("canon lift with type {}, which is no function type", t);
        def.type = ref.id;
        func_types_.push_back(ref.id);
        ++c_.funcs;
        c_.definitions.push_back(std::move(def));
        return {};
      }
      case 0x01: {
        if (BRENVIK_TRY(s.byte()) != 0x00) return fail("canon lower of something that is no function");
        // The reverse of a lift: it takes a component function and adds to the core function
        // space.
        CanonLower def;
        def.func = BRENVIK_TRY(index(s, c_.funcs, "func"));
        def.options = BRENVIK_TRY(canon_options(s));
        // Counted after the options are read, so a lowered function cannot name itself as its own
        // realloc.
        ++c_.core_funcs;
        c_.definitions.push_back(std::move(def));
        return {};
      }
      case 0x03: {
        ResourceDrop def{BRENVIK_TRY(resource_index(s))};
        // Dropping a resource is a function the core module calls, so it takes a core function
        // index just as a lowered function does.
        ++c_.core_funcs;
        c_.definitions.push_back(def);
        return {};
      }
      case 0x02:
      case 0x04: return fail("resources defined by the component are not supported");
      default: return fail("canonical built-in 0x{:02x} is not supported", kind);
    }
  }

  Result<void> import(LebReader& s) {
    std::string name = BRENVIK_TRY(extern_name(s));
    const ExternDesc desc = BRENVIK_TRY(extern_desc(s));
    // `extern_desc` has already put an imported type into the type space; adding it again would
    // shift the index of each later type.
    if (desc.sort != ExternSort::type) BRENVIK_CHECK(add_item(desc));
    Import def{std::move(name), desc};
    c_.imports.push_back(def);
    c_.definitions.push_back(std::move(def));
    return {};
  }

  // The index is checked here against the space of its sort, and `desc_of` relies on that when it
  // uses the index directly.
  Result<SortIndex> sort_index(LebReader& s) {
    SortIndex out;
    out.sort = BRENVIK_TRY(sort_of(s, out.is_core, out.core));
    if (out.is_core) {
      out.index = BRENVIK_TRY(index(s, core_count(out.core), core_sort_name(out.core)));
      return out;
    }
    switch (out.sort) {
      case ExternSort::func: out.index = BRENVIK_TRY(index(s, c_.funcs, "func")); break;
      case ExternSort::instance: out.index = BRENVIK_TRY(index(s, c_.instances, "instance")); break;
      case ExternSort::type:
        out.index = BRENVIK_TRY(index(s, static_cast<std::uint32_t>(top().types.size()), "type"));
        break;
      default: return fail("{} items are not supported", extern_sort_name(out.sort));
    }
    return out;
  }

  Result<ExternDesc> desc_of(const SortIndex& item) {
    if (item.is_core) return fail("component items cannot be core {}s", core_sort_name(item.core));
    switch (item.sort) {
      case ExternSort::func: return ExternDesc{ExternSort::func, TypeRef::at(func_types_[item.index])};
      case ExternSort::instance: return ExternDesc{ExternSort::instance, TypeRef::at(instance_types_[item.index])};
      // What remains is a type, since `sort_index` lets through just functions, instances and
      // types among the component sorts.
      default: return ExternDesc{ExternSort::type, top().types[item.index]};
    }
  }

  Result<void> instance(LebReader& s) {
    const std::uint8_t kind = BRENVIK_TRY(s.byte());
    if (kind == 0x00) return fail("nested components are not supported");
    if (kind != 0x01) return fail("unknown instance form 0x{:02x}", kind);
    InlineInstance def;
    InstanceTypeDef type;
    const std::uint32_t n = BRENVIK_TRY(s.count());
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string name = BRENVIK_TRY(extern_name(s));
      const SortIndex item = BRENVIK_TRY(sort_index(s));
      const ExternDesc desc = BRENVIK_TRY(desc_of(item));
      // `name` is copied here and moved on the next line, so these two lines cannot change places.
      type.exports.push_back({name, desc});
      def.exports.emplace_back(std::move(name), item);
    }
    // An instance type is made up from the exports' own descriptions, so aliases and exports treat
    // an inline instance like an imported one. It goes into the arena without taking an index in
    // the type space.
    instance_types_.push_back(c_.types.add(std::move(type)));
    ++c_.instances;
    c_.definitions.push_back(std::move(def));
    return {};
  }

  Result<void> export_(LebReader& s) {
    std::string name = BRENVIK_TRY(extern_name(s));
    const SortIndex item = BRENVIK_TRY(sort_index(s));
    ExternDesc desc = BRENVIK_TRY(desc_of(item));
    const std::uint8_t ascribed = BRENVIK_TRY(s.byte());
    if (ascribed == 0x01) {
      // The ascribed type is read for its place in the type space; the item's own type is what runs.
      const ExternDesc given = BRENVIK_TRY(extern_desc(s));
      if (given.sort != desc.sort) return fail("export `{}` ascribes a {} to a {}", name, extern_sort_name(given.sort), extern_sort_name(desc.sort));
      // Takes back the entry `extern_desc` pushed, as `add_item` pushes the item's own type below.
      // From five types the count goes to six, back to five and to six again: an export adds one
      // index, not two.
      if (given.sort == ExternSort::type) top().types.pop_back();
    } else if (ascribed != 0x00) {
      return fail("bad export type flag 0x{:02x}", ascribed);
    }
    // An export is also a new definition. With one function defined, exporting function 0 creates
    // function 1, and later indices count on that.
    BRENVIK_CHECK(add_item(desc));
    Export def{std::move(name), item};
    c_.exports.push_back(def);
    // Kept in step with `exports`: the same position describes the same export.
    c_.export_types.push_back(desc);
    c_.definitions.push_back(std::move(def));
    return {};
  }

  Component& c_;
  // The first entry is the component itself and the last is the declaration being read. A failed
  // declaration leaves its scope behind, which does no harm because the whole read fails with it.
  std::vector<Scope> scopes_;
  std::vector<std::uint32_t> func_types_;      // by func index: arena id of its type
  std::vector<std::uint32_t> instance_types_;  // by instance index: arena id of its type
  // By instance type's arena id: its export positions by name.
  std::unordered_map<std::uint32_t, std::map<std::string, std::size_t, std::less<>>> export_index_;
  // Kept here and not in the component, since core types serve no purpose after their indices have
  // been checked.
  std::uint32_t core_types_ = 0;
};

}  // namespace

std::string_view core_sort_name(CoreSort sort) {
  switch (sort) {
    case CoreSort::func: return "core func";
    case CoreSort::table: return "core table";
    case CoreSort::memory: return "core memory";
    case CoreSort::global: return "core global";
    case CoreSort::type: return "core type";
    case CoreSort::module: return "core module";
    case CoreSort::instance: return "core instance";
  }
  // Reached only by a value outside the enum, as all its listed cases return above.
  return "?";
}

std::string_view extern_sort_name(ExternSort sort) {
  switch (sort) {
    case ExternSort::module: return "module";
    case ExternSort::func: return "function";
    case ExternSort::value: return "value";
    case ExternSort::type: return "type";
    case ExternSort::component: return "component";
    case ExternSort::instance: return "instance";
  }
  return "?";
}

Result<Component> read_component(std::span<const std::uint8_t> bytes) {
  Component c;
  // The copy is made first and the reader works on it, so the module offsets it records refer to
  // `c.bytes` and do not depend on the caller's buffer.
  c.bytes.assign(bytes.begin(), bytes.end());
  Reader reader(c);
  // On failure the partly filled component is discarded here and the caller receives the error
  // alone.
  BRENVIK_CHECK(reader.read(c.bytes));
  return c;
}

}  // namespace brenvik::server_mods::wasm
