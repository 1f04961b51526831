// The host's instances and the structural type check of a component's imports.
#include "brenvik/server-mods/wasm/linker.hpp"

#include <fmt/format.h>

namespace brenvik::server_mods::wasm {

using core::Error;
using core::fail;
using core::Result;

namespace {

// Bounds the recursion of `match`, and with it the stack a deeply nested type can use: depth 64 is
// still compared, 65 is refused.
constexpr int max_depth = 64;

// Each reference is described from its own table; the ids of guest and host mean nothing in the
// other's.
std::unexpected<Error> mismatch(const Types& guest, TypeRef found, const Types& host, TypeRef expected) {
  return fail("expected `{}`, found `{}`", describe(host, expected), describe(guest, found));
}

// An absent type counts as an empty tuple here, which is what lets `match` treat the two alike for
// the ok side of a result.
bool is_empty_tuple(const Types& types, std::optional<TypeRef> t) {
  if (!t) return true;
  if (t->is_prim) return false;
  auto* tuple = std::get_if<TupleType>(&types.at(t->id));
  return tuple && tuple->elements.empty();
}

// Declared ahead because `match` and `match_optional` call each other.
Result<void> match(const Types& g, TypeRef found, const Types& h, TypeRef expected, const ResourceMap* r, int depth);

// Two absent payloads match. The depth is passed on unchanged, since the callers in `match` have
// already added one for this level.
Result<void> match_optional(const Types& g, std::optional<TypeRef> found, const Types& h,
                            std::optional<TypeRef> expected, const ResourceMap* r, int depth) {
  if (found.has_value() != expected.has_value()) return fail("a payload is present on one side only");
  if (found) return match(g, *found, h, *expected, r, depth);
  return {};
}

// Resources are compared by identity, not by structure: the guest's id must have been bound to
// exactly this host id. With 7 bound to 3, a guest handle to 7 matches a host handle to 3 and no
// other. Without a map, no handle matches.
bool same_resource(const ResourceMap* r, std::uint32_t guest, std::uint32_t host) {
  if (!r) return false;
  auto it = r->find(guest);
  return it != r->end() && it->second == host;
}

// Walks both types in step and stops at the first difference. The two sides live in separate
// tables, so equal ids prove nothing and the definitions themselves are compared.
Result<void> match(const Types& g, TypeRef found, const Types& h, TypeRef expected, const ResourceMap* r, int depth) {
  if (depth > max_depth) return fail("types nested too deeply");
  if (found.is_prim || expected.is_prim) {
    if (found.is_prim && expected.is_prim && found.prim == expected.prim) return {};
    return mismatch(g, found, h, expected);
  }
  const TypeDef& f = g.at(found.id);
  const TypeDef& e = h.at(expected.id);
  // Both sides hold the same alternative from here on, so each `std::get` on `f` below cannot
  // throw once `std::get_if` on `e` has succeeded.
  if (f.index() != e.index()) return mismatch(g, found, h, expected);
  // Replaces an error from deeper down with one about the types at this level, so the message that
  // comes out names the outermost pair: the whole record, not the field that differs. The
  // parameter `r` hides the resource map inside the lambda.
  auto fail_inside = [&](Result<void> r) -> Result<void> {
    if (!r) return mismatch(g, found, h, expected);
    return {};
  };
  if (auto* er = std::get_if<RecordType>(&e)) {
    const auto& fr = std::get<RecordType>(f);
    if (fr.fields.size() != er->fields.size()) return mismatch(g, found, h, expected);
    // Fields are paired by position, so the same fields in another order do not match.
    for (std::size_t i = 0; i < er->fields.size(); ++i) {
      if (fr.fields[i].name != er->fields[i].name) return mismatch(g, found, h, expected);
      BRENVIK_CHECK(fail_inside(match(g, fr.fields[i].type, h, er->fields[i].type, r, depth + 1)));
    }
    return {};
  }
  if (auto* ev = std::get_if<VariantType>(&e)) {
    const auto& fv = std::get<VariantType>(f);
    if (fv.cases.size() != ev->cases.size()) return mismatch(g, found, h, expected);
    for (std::size_t i = 0; i < ev->cases.size(); ++i) {
      if (fv.cases[i].name != ev->cases[i].name) return mismatch(g, found, h, expected);
      BRENVIK_CHECK(fail_inside(match_optional(g, fv.cases[i].type, h, ev->cases[i].type, r, depth + 1)));
    }
    return {};
  }
  if (auto* ee = std::get_if<EnumType>(&e)) {
    if (std::get<EnumType>(f).names != ee->names) return mismatch(g, found, h, expected);
    return {};
  }
  if (auto* ef = std::get_if<FlagsType>(&e)) {
    if (std::get<FlagsType>(f).names != ef->names) return mismatch(g, found, h, expected);
    return {};
  }
  if (auto* el = std::get_if<ListType>(&e)) return fail_inside(match(g, std::get<ListType>(f).element, h, el->element, r, depth + 1));
  if (auto* eo = std::get_if<OptionType>(&e))
    return fail_inside(match(g, std::get<OptionType>(f).element, h, eo->element, r, depth + 1));
  if (auto* et = std::get_if<TupleType>(&e)) {
    const auto& ft = std::get<TupleType>(f);
    if (ft.elements.size() != et->elements.size()) return mismatch(g, found, h, expected);
    for (std::size_t i = 0; i < et->elements.size(); ++i)
      BRENVIK_CHECK(fail_inside(match(g, ft.elements[i], h, et->elements[i], r, depth + 1)));
    return {};
  }
  if (auto* eres = std::get_if<ResultType>(&e)) {
    const auto& fres = std::get<ResultType>(f);
    // A host result without an ok type also accepts a guest whose ok type is an empty tuple. This
    // holds in that direction only: a host that declares an empty tuple needs the guest to declare
    // one too. The err side has no such allowance.
    if (!eres->ok) {
      if (!is_empty_tuple(g, fres.ok)) return mismatch(g, found, h, expected);
    } else {
      BRENVIK_CHECK(fail_inside(match_optional(g, fres.ok, h, eres->ok, r, depth + 1)));
    }
    return fail_inside(match_optional(g, fres.err, h, eres->err, r, depth + 1));
  }
  // An own handle never matches a borrow of the same resource, as the alternatives were already
  // found equal above.
  if (auto* eo = std::get_if<OwnType>(&e)) {
    if (!same_resource(r, std::get<OwnType>(f).resource, eo->resource)) return mismatch(g, found, h, expected);
    return {};
  }
  if (auto* eb = std::get_if<BorrowType>(&e)) {
    if (!same_resource(r, std::get<BorrowType>(f).resource, eb->resource)) return mismatch(g, found, h, expected);
    return {};
  }
  // Reached by equal alternatives that have no case above, such as two bare resource types; these
  // are never equal by structure.
  return mismatch(g, found, h, expected);
}

std::unexpected<Error> not_found(std::string_view sort, std::string_view name) {
  return fail("component imports {} `{}`, but a matching implementation was not found in the linker", sort, name);
}

// The import of an instance is refused, with what differs as the cause.
std::unexpected<Error> refused(std::string_view instance, Error cause) {
  // The wording is that of an instance which is absent altogether; the cause is what tells the two
  // apart.
  cause.context(not_found("instance", instance).error().message());
  return std::unexpected<Error>(std::move(cause));
}

}  // namespace

// Names must be equal; version compatibility applies to instance names alone. The pointer refers
// into `resources`, so it should not be kept across later definitions.
const HostResource* HostInstance::find_resource(std::string_view resource) const {
  for (const HostResource& r : resources)
    if (r.name == resource) return &r;
  return nullptr;
}

const HostFunction* HostInstance::find(std::string_view function) const {
  for (const HostFunction& f : functions)
    if (f.name == function) return &f;
  return nullptr;
}

// Must come before the resources and functions of this instance, which are added only to entries
// already in `instances_`.
void Linker::define_instance(std::string name) { instances_.push_back({std::move(name), {}, {}}); }

// The returned id is what host signatures must use in their own and borrow types: `check_imports`
// binds the guest's resource to this same id, and `same_resource` compares the two.
std::uint32_t Linker::define_resource(std::string_view instance, std::string name,
                                      std::function<void(std::uint64_t)> destroy) {
  const std::uint32_t type = types_.new_resource();
  for (HostInstance& i : instances_)
    if (i.name == instance) i.resources.push_back({std::move(name), type, std::move(destroy)});
  return type;
}

// The type's references are looked up in the linker's `types_` when imports are checked, so they
// must have been made in that table.
void Linker::define_function(std::string_view instance, std::string name, ComponentFuncType type, HostBody body) {
  for (HostInstance& i : instances_)
    if (i.name == instance) i.functions.push_back({std::move(name), std::move(type), std::move(body)});
}

// Interface names with versions that semantic versioning calls compatible: the same major
// version, and below 1.0 the same minor version too ("wasi:cli/exit@0.2.0" is served by 0.2.12).
bool compatible(std::string_view wanted, std::string_view offered) {
  const auto at_w = wanted.rfind('@'), at_o = offered.rfind('@');
  if (at_w == std::string_view::npos || at_o == std::string_view::npos) return false;
  if (wanted.substr(0, at_w) != offered.substr(0, at_o)) return false;
  // Splits at every dot and keeps empty parts, so "0.2" gives two parts and fails the count of
  // three below.
  auto parts = [](std::string_view v) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
      const std::size_t dot = v.find('.', start);
      out.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) return out;
      start = dot + 1;
    }
  };
  const std::string_view vw = wanted.substr(at_w + 1), vo = offered.substr(at_o + 1);
  // Pre-release and build versions match only exactly.
  if (vw.find_first_of("-+") != std::string_view::npos || vo.find_first_of("-+") != std::string_view::npos) return false;
  const auto pw = parts(vw), po = parts(vo);
  if (pw.size() != 3 || po.size() != 3 || pw[0] != po[0]) return false;
  // The patch number is not compared, nor is the minor from 1.0 on: a wanted 1.4.0 is served by
  // 1.2.0, while 0.2.1 is not served by 0.3.0.
  return pw[0] != "0" || pw[1] == po[1];
}

// Two passes, so that an exact name wins over a compatible one defined earlier. Among compatible
// instances the first defined is taken, not the highest version.
const HostInstance* Linker::find(std::string_view instance) const {
  for (const HostInstance& i : instances_)
    if (i.name == instance) return &i;
  for (const HostInstance& i : instances_)
    if (compatible(instance, i.name)) return &i;
  return nullptr;
}

Result<void> match_type(const Types& guest, TypeRef found, const Types& host, TypeRef expected,
                        const ResourceMap* resources) {
  return match(guest, found, host, expected, resources, 0);
}

// Compares parameters by position and type; their names play no part. Each error is given the side
// it came from, parameters or results.
Result<void> match_func(const Types& guest, const ComponentFuncType& found, const Types& host,
                        const ComponentFuncType& expected, const ResourceMap* resources) {
  auto side = [](Result<void> r, std::string_view which) -> Result<void> {
    if (!r) r.error().context(fmt::format("type mismatch with {}", which));
    return r;
  };
  if (found.params.size() != expected.params.size())
    return side(fail("expected {} parameters, found {}", expected.params.size(), found.params.size()), "parameters");
  for (std::size_t i = 0; i < expected.params.size(); ++i)
    BRENVIK_CHECK(side(match_type(guest, found.params[i].type, host, expected.params[i].type, resources), "parameters"));
  if (found.result.has_value() != expected.result.has_value())
    return side(fail("expected {} results, found {}", expected.result ? 1 : 0, found.result ? 1 : 0), "results");
  // Both sides have a result here, as the check above returned when only one did.
  if (expected.result)
    BRENVIK_CHECK(side(match_type(guest, *found.result, host, *expected.result, resources), "results"));
  return {};
}

// Returns which host resource each guest resource id stands for, or the error of the first import
// that cannot be served.
Result<ResourceMap> Linker::check_imports(const Component& component) const {
  const Types& g = component.types;
  // Shared by all the imports, so a resource bound by one instance is recognised in the signatures
  // of later ones. Bindings are made in the order of the exports, so a resource must be listed
  // before the functions that use it.
  ResourceMap resources;
  for (const Import& import : component.imports) {
    switch (import.desc.sort) {
      case ExternSort::instance: {
        const HostInstance* offered = find(import.name);
        if (!offered) return not_found("instance", import.name);
        for (const NamedExtern& item : std::get<InstanceTypeDef>(g.at(import.desc.type.id)).exports) {
          if (item.desc.sort == ExternSort::type) {
            // A resource stands for the host's resource of that name; an eq-bound type is an alias.
            const bool fresh = !item.desc.type.is_prim && std::holds_alternative<ResourceType>(g.at(item.desc.type.id)) &&
                               !resources.contains(item.desc.type.id);
            // An id that is already bound keeps its first host resource. Type exports that are not
            // resources pass without a lookup; their structure is compared where a function uses
            // them.
            if (fresh) {
              const HostResource* r = offered->find_resource(item.name);
              if (!r) return refused(import.name, Error(fmt::format("instance export `{}` was not found", item.name)));
              resources[item.desc.type.id] = r->type;
            }
            continue;
          }
          // Exports of any sort but functions and types yield null and are refused as not found.
          const HostFunction* f = item.desc.sort == ExternSort::func ? offered->find(item.name) : nullptr;
          if (!f) return refused(import.name, Error(fmt::format("instance export `{}` was not found", item.name)));
          auto r = match_func(g, std::get<ComponentFuncType>(g.at(item.desc.type.id)), types_, f->type, &resources);
          if (!r) {
            Error e = std::move(r).error();
            e.context(fmt::format("instance export `{}` has the wrong type", item.name));
            return refused(import.name, std::move(e));
          }
        }
        break;
      }
      case ExternSort::type:
        // A resource imported outside an instance has no host instance to be looked up in, so it
        // is refused; other type imports need nothing from the host.
        if (!import.desc.type.is_prim && std::holds_alternative<ResourceType>(g.at(import.desc.type.id)))
          return not_found("type", import.name);
        break;
      default: return not_found(extern_sort_name(import.desc.sort), import.name);
    }
  }
  return resources;
}

}  // namespace brenvik::server_mods::wasm
