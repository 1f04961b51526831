#pragma once
// Component-model types of one component (or of the host), kept in an arena: a type refers to
// the types it is made of by their arena ids, always to earlier entries, so the graph has no
// cycles. Type names are not part of a type: records, variants and enums are compared by their
// field and case names.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brenvik::server_mods::wasm {

enum class Prim : std::uint8_t { bool_, s8, u8, s16, u16, s32, u32, s64, u64, f32, f64, char_, string };

std::string_view prim_name(Prim prim);

// A value type: a primitive, or an arena entry.
struct TypeRef {
  bool is_prim = true;
  Prim prim = Prim::bool_;
  std::uint32_t id = 0;

  static TypeRef of(Prim p) { return {true, p, 0}; }
  static TypeRef at(std::uint32_t id) { return {false, Prim::bool_, id}; }
  bool operator==(const TypeRef&) const = default;
};

struct Field {
  std::string name;
  TypeRef type;
};
struct Case {
  std::string name;
  std::optional<TypeRef> type;
};

struct RecordType { std::vector<Field> fields; };
struct VariantType { std::vector<Case> cases; };
struct ListType { TypeRef element; };
struct TupleType { std::vector<TypeRef> elements; };
struct FlagsType { std::vector<std::string> names; };
struct EnumType { std::vector<std::string> names; };
struct OptionType { TypeRef element; };
struct ResultType { std::optional<TypeRef> ok, err; };
struct OwnType { std::uint32_t resource; };     // arena id of a ResourceType
struct BorrowType { std::uint32_t resource; };
struct ResourceType { std::uint32_t serial; };  // each definition or import is a new resource

struct ComponentFuncType {
  std::vector<Field> params;
  std::optional<TypeRef> result;
  bool async = false;
};

// What an import or an export is, as its declaration states it.
enum class ExternSort : std::uint8_t { module, func, value, type, component, instance };
std::string_view extern_sort_name(ExternSort sort);

struct ExternDesc {
  ExternSort sort = ExternSort::func;
  // func: arena id of a ComponentFuncType; instance: of an InstanceTypeDef; type: the type itself
  // (an eq bound) or a fresh ResourceType (a sub resource bound); module, component: unused.
  TypeRef type;
};

struct NamedExtern {
  std::string name;
  ExternDesc desc;
};

struct InstanceTypeDef { std::vector<NamedExtern> exports; };
struct ComponentTypeDef {
  std::vector<NamedExtern> imports;
  std::vector<NamedExtern> exports;
};

using TypeDef = std::variant<RecordType, VariantType, ListType, TupleType, FlagsType, EnumType, OptionType,
                             ResultType, OwnType, BorrowType, ResourceType, ComponentFuncType, InstanceTypeDef,
                             ComponentTypeDef>;

class Types {
 public:
  std::uint32_t add(TypeDef def) {
    defs_.push_back(std::move(def));
    return static_cast<std::uint32_t>(defs_.size() - 1);
  }
  TypeRef add_value(TypeDef def) { return TypeRef::at(add(std::move(def))); }
  const TypeDef& at(std::uint32_t id) const { return defs_.at(id); }
  std::size_t size() const { return defs_.size(); }
  std::uint32_t new_resource() { return add(ResourceType{next_resource_++}); }

  // A value type's definition, or nothing for primitives.
  const TypeDef* def(TypeRef ref) const { return ref.is_prim ? nullptr : &defs_.at(ref.id); }
  // Whether an arena entry is a value type (not a function, instance or component type).
  bool is_value_type(std::uint32_t id) const { return defs_.at(id).index() <= 10; }

 private:
  std::vector<TypeDef> defs_;
  std::uint32_t next_resource_ = 0;
};

// The type in WIT-like text, cut short past a few hundred characters.
std::string describe(const Types& types, TypeRef ref);
std::string describe(const Types& types, const ComponentFuncType& func);

}  // namespace brenvik::server_mods::wasm
