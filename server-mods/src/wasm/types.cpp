// Texts of component types for error messages.
#include <fmt/format.h>

#include "brenvik/server-mods/wasm/types.hpp"

namespace brenvik::server_mods::wasm {
namespace {

// Builds the readable text of a component type by walking the type table from a reference. The
// recursive write appends to one shared string, and two limits keep it short: a size at which it
// stops adding, and a depth at which it writes dots instead of going deeper. The describe for a
// reference starts that walk and cuts the result. The describe for a function joins such texts for
// its parameters and result, and write calls it in turn when it meets a function type.
constexpr std::size_t max_text = 300;
// The outermost type is at depth 0, so seven nested lists are spelled out (depths 0 to 6) and a
// compound type inside the seventh becomes "...".
constexpr int max_depth = 6;

// Merges the lambdas below into one callable with an overload per alternative. std::visit then
// fails to compile if an alternative of the type variant has no overload.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

// Size is tested on entry, so the text can run past max_text by the piece in progress; describe
// does the exact cut. Primitives come before the depth test because they cannot recurse, so a u8
// at depth 7 is still named.
void write(const Types& types, TypeRef ref, std::string& out, int depth) {
  if (out.size() > max_text) return;
  if (ref.is_prim) {
    out += prim_name(ref.prim);
    return;
  }
  if (depth > max_depth) {
    out += "...";
    return;
  }
  // Joins the items with commas and leaves early once the text is over the limit, so a record with
  // thousands of fields costs little more than the part that is shown.
  auto list = [&](const auto& items, auto&& each) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ", ";
      first = false;
      each(item);
      if (out.size() > max_text) return;
    }
  };
  std::visit(overloaded{
                 [&](const RecordType& t) {
                   out += "record { ";
                   list(t.fields, [&](const Field& f) {
                     out += f.name + ": ";
                     write(types, f.type, out, depth + 1);
                   });
                   out += " }";
                 },
                 [&](const VariantType& t) {
                   out += "variant { ";
                   list(t.cases, [&](const Case& c) {
                     out += c.name;
                     if (c.type) {
                       out += "(";
                       write(types, *c.type, out, depth + 1);
                       out += ")";
                     }
                   });
                   out += " }";
                 },
                 [&](const ListType& t) {
                   out += "list<";
                   write(types, t.element, out, depth + 1);
                   out += ">";
                 },
                 [&](const TupleType& t) {
                   out += "tuple<";
                   list(t.elements, [&](TypeRef e) { write(types, e, out, depth + 1); });
                   out += ">";
                 },
                 [&](const FlagsType& t) {
                   out += "flags { ";
                   list(t.names, [&](const std::string& n) { out += n; });
                   out += " }";
                 },
                 [&](const EnumType& t) {
                   out += "enum { ";
                   list(t.names, [&](const std::string& n) { out += n; });
                   out += " }";
                 },
                 [&](const OptionType& t) {
                   out += "option<";
                   write(types, t.element, out, depth + 1);
                   out += ">";
                 },
                 [&](const ResultType& t) {
                   out += "result<";
                   // A missing side is written as an underscore: a result with no ok type and a
                   // string error reads "result<_, string>".
                   if (t.ok) write(types, *t.ok, out, depth + 1);
                   else out += "_";
                   out += ", ";
                   if (t.err) write(types, *t.err, out, depth + 1);
                   else out += "_";
                   out += ">";
                 },
                 [&](const OwnType&) { out += "own<resource>"; },
                 [&](const BorrowType&) { out += "borrow<resource>"; },
                 [&](const ResourceType&) { out += "resource"; },
                 [&](const ComponentFuncType& t) { out += describe(types, t); },
                 [&](const InstanceTypeDef&) { out += "instance"; },
                 [&](const ComponentTypeDef&) { out += "component"; },
             },
             types.at(ref.id));
}

}  // namespace

std::string_view prim_name(Prim prim) {
  switch (prim) {
    case Prim::bool_: return "bool";
    case Prim::s8: return "s8";
    case Prim::u8: return "u8";
    case Prim::s16: return "s16";
    case Prim::u16: return "u16";
    case Prim::s32: return "s32";
    case Prim::u32: return "u32";
    case Prim::s64: return "s64";
    case Prim::u64: return "u64";
    case Prim::f32: return "f32";
    case Prim::f64: return "f64";
    case Prim::char_: return "char";
    case Prim::string: return "string";
  }
  // Reached for a value outside the enumerators. With no default label, compilers can warn when a
  // new primitive lacks a case.
  return "?";
}

std::string describe(const Types& types, TypeRef ref) {
  std::string out;
  write(types, ref, out, 0);
  // The cut text is 300 characters plus the dots, so at most 303.
  if (out.size() > max_text) {
    out.resize(max_text);
    out += "...";
  }
  return out;
}

std::string describe(const Types& types, const ComponentFuncType& func) {
  std::string out = "func(";
  for (std::size_t i = 0; i < func.params.size(); ++i) {
    if (i) out += ", ";
    // Each parameter type goes through the describe above and is cut on its own, not as part of
    // the whole signature.
    out += func.params[i].name + ": " + describe(types, func.params[i].type);
  }
  out += ")";
  if (func.result) out += " -> " + describe(types, *func.result);
  return out;
}

}  // namespace brenvik::server_mods::wasm
