/*
 * Bridges a WebAssembly module and the C that wasm2c makes of it. It first parses the binary,
 * records the shape of the imports and exports under their real names, and writes the module back
 * with short positional names, so that C symbols follow from an index alone. From that shape it
 * then generates C glue: import functions that reach their target through a link object, a thunk
 * for each exported function, and one entry table describing the module. Both halves depend on the
 * same numbering, so the shape passed to the glue must keep the import and export order found by
 * the renaming.
 */
#include "wasm/aot_module.hpp"

#include <fmt/format.h>
#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/cast.h>
#include <wabt/ir.h>
#include <wabt/stream.h>

#include "wasm/features.hpp"

namespace brenvik::server_mods::wasm::aot {
namespace {

using core::fail;
using core::Result;

// Maps wabt's types to the project's own. Types outside the six listed, v128 for example, give an
// error, so a shape never holds a type that the C generation has no name for.
Result<ValType> value_type(wabt::Type type) {
  switch (type) {
    case wabt::Type::I32: return ValType::i32;
    case wabt::Type::I64: return ValType::i64;
    case wabt::Type::F32: return ValType::f32;
    case wabt::Type::F64: return ValType::f64;
    case wabt::Type::FuncRef: return ValType::funcref;
    case wabt::Type::ExternRef: return ValType::externref;
    default: return fail("value type {} is not supported", type.GetName());
  }
}

// Parameter and result order is kept, because the generated C numbers arguments and result fields
// by position.
Result<FuncType> func_type(const wabt::FuncSignature& sig) {
  FuncType out;
  for (wabt::Type t : sig.param_types) out.params.push_back(BRENVIK_TRY(value_type(t)));
  for (wabt::Type t : sig.result_types) out.results.push_back(BRENVIK_TRY(value_type(t)));
  return out;
}

// An absent maximum becomes nullopt rather than 0, since a declared maximum of 0 is a valid and
// different limit.
Limits limits(const wabt::Limits& l) { return {l.initial, l.has_max ? std::optional<std::uint64_t>(l.max) : std::nullopt}; }

// These letters are part of the contract between the renamed import fields and the C symbols of
// the glue; both sides call this function so that they cannot drift apart. The 'x' fallback
// reaches no output, because both callers reject other kinds.
char kind_letter(ExternKind kind) {
  switch (kind) {
    case ExternKind::func: return 'f';
    case ExternKind::table: return 't';
    case ExternKind::memory: return 'm';
    case ExternKind::global: return 'g';
    default: return 'x';
  }
}

// Must equal the symbol wasm2c derives from module "i" and the field name given in
// translate_names. The index counts all imports together, not per kind: a memory followed by a
// function gives Z_iZ_m0 and Z_iZ_f1.
std::string import_symbol(const ExternShape& import, std::size_t index) {
  return fmt::format("Z_iZ_{}{}", kind_letter(import.kind), index);
}

// C types of the generated code, and the letters of its multi-value result structs.
std::string_view c_type(ValType type) {
  // The default covers externref, the one value left after the listed cases.
  switch (type) {
    case ValType::i32: return "u32";
    case ValType::i64: return "u64";
    case ValType::f32: return "f32";
    case ValType::f64: return "f64";
    case ValType::funcref: return "wasm_rt_funcref_t";
    default: return "wasm_rt_externref_t";
  }
}

char multi_letter(ValType type) {
  // References would fall into 'd' here, so a signature has to pass check_boundary before its
  // results are named.
  switch (type) {
    case ValType::i32: return 'i';
    case ValType::i64: return 'j';
    case ValType::f32: return 'f';
    default: return 'd';
  }
}

// Gives the C return type of a signature. No result is void, one is the plain type, and several
// use the struct that wasm2c names after their letters: (i32, f64) becomes struct wasm_multi_id.
std::string result_type(const FuncType& type) {
  if (type.results.empty()) return "void";
  if (type.results.size() == 1) return std::string(c_type(type.results[0]));
  std::string name = "struct wasm_multi_";
  for (ValType t : type.results) name += multi_letter(t);
  return name;
}

// Function arguments and results travel as 64-bit words between modules and host, and a reference
// has no encoding in that form. It is applied to function signatures alone; globals and tables of
// references are handed over by address and pass.
Result<void> check_boundary(const FuncType& type) {
  for (const auto* list : {&type.params, &type.results})
    for (ValType t : *list)
      if (t != ValType::i32 && t != ValType::i64 && t != ValType::f32 && t != ValType::f64)
        return fail("a {} crosses the module boundary; compiled modules pass numbers only", val_type_name(t));
  return {};
}

// `dst = bits of src` and `dst = value of bits`, for one value of the type.
std::string to_bits(ValType type, std::string_view dst, std::string_view src) {
  // Floats are copied bit by bit, because a plain assignment to an integer would convert the
  // value: 1.0f has to become 0x3F800000, not 1.
  switch (type) {
    // The detour through a 32-bit temporary zeroes the upper half of the 64-bit word and puts the
    // bits in the low half whatever the byte order. Its braces let several of these statements
    // stand in one function without the names clashing.
    case ValType::f32: return fmt::format("{{ uint32_t b_; memcpy(&b_, &{1}, 4); {0} = b_; }}", dst, src);
    case ValType::f64: return fmt::format("memcpy(&{0}, &{1}, 8);", dst, src);
    default: return fmt::format("{} = {};", dst, src);
  }
}

std::string from_bits(ValType type, std::string_view dst, std::string_view src) {
  // The inverse of to_bits. An i32 or f32 is taken from the low 32 bits and the upper half of the
  // word is ignored. The destination must be a declared variable or field, since the float cases
  // take its address.
  switch (type) {
    case ValType::f32: return fmt::format("{{ uint32_t b_ = (uint32_t){1}; memcpy(&{0}, &b_, 4); }}", dst, src);
    case ValType::f64: return fmt::format("memcpy(&{0}, &{1}, 8);", dst, src);
    default: return fmt::format("{} = ({}){};", dst, c_type(type), src);
  }
}

// Field names in wasm2c's result structs join the type letter and the position, so (i32, f64) has
// the fields i0 and d1.
std::string result_field(const FuncType& type, std::size_t i) {
  return fmt::format("{}{}", multi_letter(type.results[i]), i);
}

// What the glue and every further part of the translator's C start with.
constexpr std::string_view code_head = R"(/* Generated glue of one compiled core module. */
#include <stdint.h>
#include <string.h>

#include "module.h"

/* Guest frames are counted per thread, in the host's counter, across every compiled module. */
extern __thread uint32_t brenvik_wasm_depth __attribute__((tls_model("initial-exec")));
#define wasm_rt_call_stack_depth brenvik_wasm_depth
)";

// Including module.c puts the translated code in the same translation unit, which makes the
// complete instance type available for sizeof. In the link struct, self has to stay the first
// field, because LINK reads the first pointer it finds at its argument.
constexpr std::string_view glue_head = R"(
#include "module.c"

typedef void (*brenvik_wasm_thunk)(void* instance, void* extra, const uint64_t* args, uint64_t* results);

typedef struct {
  void* ptr;      /* a function to call directly, or the import's global, memory or table */
  void* instance; /* the module instance of a direct function */
  uint32_t host;  /* the host function, when ptr is null */
} brenvik_slot;

/* The import link. wasm2c (1.0.32) hands an imported function that an element segment puts into
 * a table the address of the instance's link field instead of the link itself; with the link's
 * first field pointing to the link, both read the same: LINK(p) is the link either way. */
struct Z_i_instance_t {
  struct Z_i_instance_t* self;
  void* host;
  int (*call_host)(void* host, uint32_t func, const uint64_t* args, uint64_t* results);
  brenvik_slot* slots;
};

struct brenvik_module_entry_t {
  uint32_t abi;
  const char* key;
  uint32_t instance_size;
  void (*init_module)(void);
  brenvik_wasm_thunk instantiate;
  void (*free_instance)(void* instance);
  void* (*export_address)(void* instance, uint32_t index);
  const brenvik_wasm_thunk* calls;
  uint32_t export_count;
  uint32_t import_count;
};

#define LINK(p) (*(struct Z_i_instance_t**)(p))
)";

}  // namespace

// Returns the shape with the original names together with the renamed binary. Original names can
// be any UTF-8 text and an import pair may occur twice, so positional names keep the C symbols
// short and distinct.
Result<Translation> translate_names(std::span<const std::uint8_t> prepared) {
  const wabt::Features features = core_features();
  // The flags mean no log stream, no debug names, stop at the first error, and tolerate errors in
  // custom sections.
  wabt::ReadBinaryOptions read(features, nullptr, false, true, false);
  wabt::Errors errors;
  wabt::Module module;
  if (wabt::Failed(wabt::ReadBinaryIr("module", prepared.data(), prepared.size(), read, &errors, &module)))
    return fail("invalid core module: {}", errors.empty() ? std::string("unreadable") : errors.front().message);

  Translation out;
  for (std::size_t i = 0; i < module.imports.size(); ++i) {
    wabt::Import* import = module.imports[i];
    // The shape has to be filled before the import is renamed below, as the original module and
    // field names are overwritten there. All imports then share the module name "i", so the
    // generated instantiate function takes a single link parameter instead of one per imported
    // module.
    ExternShape shape;
    shape.module = import->module_name;
    shape.name = import->field_name;
    switch (import->kind()) {
      case wabt::ExternalKind::Func:
        shape.kind = ExternKind::func;
        shape.func = BRENVIK_TRY(func_type(wabt::cast<wabt::FuncImport>(import)->func.decl.sig));
        break;
      case wabt::ExternalKind::Global: {
        const wabt::Global& g = wabt::cast<wabt::GlobalImport>(import)->global;
        shape.kind = ExternKind::global;
        shape.value = BRENVIK_TRY(value_type(g.type));
        shape.mutable_global = g.mutable_;
        break;
      }
      case wabt::ExternalKind::Memory:
        shape.kind = ExternKind::memory;
        shape.limits = limits(wabt::cast<wabt::MemoryImport>(import)->memory.page_limits);
        break;
      case wabt::ExternalKind::Table: {
        const wabt::Table& t = wabt::cast<wabt::TableImport>(import)->table;
        shape.kind = ExternKind::table;
        shape.value = BRENVIK_TRY(value_type(t.elem_type));
        shape.limits = limits(t.elem_limits);
        break;
      }
      default:
        return fail("imports of kind {} are not supported", wabt::GetKindName(import->kind()));
    }
    import->module_name = "i";
    import->field_name = fmt::format("{}{}", kind_letter(shape.kind), i);
    // The move comes last because the renaming above still reads the kind from the shape.
    out.shape.imports.push_back(std::move(shape));
  }
  for (std::size_t i = 0; i < module.exports.size(); ++i) {
    wabt::Export* exp = module.exports[i];
    ExternShape shape;
    shape.name = exp->name;
    switch (exp->kind) {
      case wabt::ExternalKind::Func:
        shape.kind = ExternKind::func;
        // The lookup goes through the module's full index space, where imports come first, so a
        // re-exported import resolves like a function defined here.
        shape.func = BRENVIK_TRY(func_type(module.GetFunc(exp->var)->decl.sig));
        break;
      case wabt::ExternalKind::Global: {
        const wabt::Global* g = module.GetGlobal(exp->var);
        shape.kind = ExternKind::global;
        shape.value = BRENVIK_TRY(value_type(g->type));
        shape.mutable_global = g->mutable_;
        break;
      }
      case wabt::ExternalKind::Memory:
        shape.kind = ExternKind::memory;
        shape.limits = limits(module.GetMemory(exp->var)->page_limits);
        break;
      case wabt::ExternalKind::Table: {
        const wabt::Table* t = module.GetTable(exp->var);
        shape.kind = ExternKind::table;
        shape.value = BRENVIK_TRY(value_type(t->elem_type));
        shape.limits = limits(t->elem_limits);
        break;
      }
      default:
        return fail("exports of kind {} are not supported", wabt::GetKindName(exp->kind));
    }
    // Renamed after the original was stored in the shape. The index runs over exports of all
    // kinds, and glue_source rebuilds the same name as Z_mZ_e0, Z_mZ_e1 and so on.
    exp->name = fmt::format("e{}", i);
    out.shape.exports.push_back(std::move(shape));
  }

  wabt::MemoryStream stream;
  // The flags ask for canonical LEB encodings, no relocation data and no debug names.
  wabt::WriteBinaryOptions write(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write))) return fail("cannot write the module for translation");
  const auto& data = stream.output_buffer().data;
  out.renamed.assign(data.begin(), data.end());
  return out;
}

// For the translator's C that is split into further files; the glue's own source already begins
// with this text.
std::string_view part_head() { return code_head; }

// Builds the whole C source as one string. Imports are written first; while the export thunks are
// appended, the rows of the call table and the cases of the address switch gather in separate
// strings and are placed after them.
Result<std::string> glue_source(const ModuleShape& shape, std::string_view key) {
  std::string c = std::string(code_head) + std::string(glue_head);
  const bool has_imports = !shape.imports.empty();

  for (std::size_t i = 0; i < shape.imports.size(); ++i) {
    const ExternShape& import = shape.imports[i];
    const std::string symbol = import_symbol(import, i);
    switch (import.kind) {
      // A function import has two routes. With a non-null ptr in its slot it calls that function
      // directly with the stored instance, without packing; otherwise it packs the arguments into
      // 64-bit words and goes through call_host.
      case ExternKind::func: {
        BRENVIK_CHECK(check_boundary(import.func));
        const FuncType& type = import.func;
        const std::string ret = result_type(type);
        std::string params, args, param_types;
        for (std::size_t p = 0; p < type.params.size(); ++p) {
          // Each piece starts with a comma because an instance pointer always precedes it. For
          // (i32, f32) the parameters read ", u32 a0, f32 a1".
          params += fmt::format(", {} a{}", c_type(type.params[p]), p);
          args += fmt::format(", a{}", p);
          param_types += fmt::format(", {}", c_type(type.params[p]));
        }
        c += fmt::format("\n{} {}(struct Z_i_instance_t* arg{}) {{\n", ret, symbol, params);
        // The slot number is the import index over all kinds, so the host must fill slots in
        // import order.
        c += fmt::format("  struct Z_i_instance_t* link = LINK(arg);\n  brenvik_slot* s = &link->slots[{}];\n", i);
        // Separate from the value case because ISO C does not allow a return with an expression in
        // a void function.
        if (type.results.empty())
          c += fmt::format("  if (s->ptr) {{ ((void (*)(void*{}))s->ptr)(s->instance{}); return; }}\n", param_types, args);
        else
          c += fmt::format("  if (s->ptr) return (({} (*)(void*{}))s->ptr)(s->instance{});\n", ret, param_types, args);
        // At least one element each, since C has no standard zero-length array.
        c += fmt::format("  uint64_t args[{}], res[{}];\n", std::max<std::size_t>(1, type.params.size()),
                         std::max<std::size_t>(1, type.results.size()));
        for (std::size_t p = 0; p < type.params.size(); ++p)
          c += "  " + to_bits(type.params[p], fmt::format("args[{}]", p), fmt::format("a{}", p)) + "\n";
        c += "  int rc = link->call_host(link->host, s->host, args, res);\n";
        // A non-zero code is raised as a trap, which does not return, so the result words are read
        // after success alone.
        c += "  if (rc) wasm_rt_trap((wasm_rt_trap_t)rc);\n";
        if (type.results.size() == 1) {
          c += fmt::format("  {} r;\n  {}\n  return r;\n", ret, from_bits(type.results[0], "r", "res[0]"));
        } else if (type.results.size() > 1) {
          c += fmt::format("  {} r;\n", ret);
          for (std::size_t k = 0; k < type.results.size(); ++k)
            c += "  " + from_bits(type.results[k], "r." + result_field(type, k), fmt::format("res[{}]", k)) + "\n";
          c += "  return r;\n";
        }
        c += "}\n";
        break;
      }
      // Globals, memories and tables are shared by address: the accessor returns the slot's
      // pointer, and both sides work on the same object.
      case ExternKind::global:
        c += fmt::format("\n{0}* {1}(struct Z_i_instance_t* arg) {{ return ({0}*)LINK(arg)->slots[{2}].ptr; }}\n",
                         c_type(import.value), symbol, i);
        break;
      case ExternKind::memory:
        c += fmt::format("\nwasm_rt_memory_t* {}(struct Z_i_instance_t* arg) {{ return (wasm_rt_memory_t*)LINK(arg)->slots[{}].ptr; }}\n",
                         symbol, i);
        break;
      case ExternKind::table: {
        const std::string_view table = import.value == ValType::funcref ? "wasm_rt_funcref_table_t" : "wasm_rt_externref_table_t";
        c += fmt::format("\n{0}* {1}(struct Z_i_instance_t* arg) {{ return ({0}*)LINK(arg)->slots[{2}].ptr; }}\n", table, symbol, i);
        break;
      }
      default:
        return fail("imports of kind {} are not supported", extern_kind_name(import.kind));
    }
  }

  // Both strings are indexed by export position, so every export needs an entry in each.
  std::string calls, addresses;
  for (std::size_t e = 0; e < shape.exports.size(); ++e) {
    const ExternShape& exp = shape.exports[e];
    const std::string symbol = fmt::format("Z_mZ_e{}", e);
    if (exp.kind != ExternKind::func) {
      // The null keeps the table aligned. If export 0 is a memory and export 1 a function, the
      // function's thunk still sits at index 1.
      calls += "  0,\n";
      // The accessor is called here to get the object's address inside this instance, whereas a
      // function export below yields the address of the function itself.
      addresses += fmt::format("    case {}: return (void*){}((Z_m_instance_t*)instance);\n", e, symbol);
      continue;
    }
    BRENVIK_CHECK(check_boundary(exp.func));
    const FuncType& type = exp.func;
    // The thunk gives every export the same C signature: it unpacks the words into typed
    // variables, calls the function, and packs the results back. The caller must supply as many
    // argument and result words as the signature has.
    c += fmt::format("\nstatic void brenvik_call_{}(void* instance, void* extra, const uint64_t* args, uint64_t* results) {{\n", e);
    c += "  (void)extra; (void)args; (void)results;\n";
    std::string args;
    for (std::size_t p = 0; p < type.params.size(); ++p) {
      c += fmt::format("  {} a{};\n  {}\n", c_type(type.params[p]), p,
                       from_bits(type.params[p], fmt::format("a{}", p), fmt::format("args[{}]", p)));
      args += fmt::format(", a{}", p);
    }
    if (type.results.empty()) {
      c += fmt::format("  {}((Z_m_instance_t*)instance{});\n", symbol, args);
    } else {
      c += fmt::format("  {} r = {}((Z_m_instance_t*)instance{});\n", result_type(type), symbol, args);
      if (type.results.size() == 1) {
        c += "  " + to_bits(type.results[0], "results[0]", "r") + "\n";
      } else {
        for (std::size_t k = 0; k < type.results.size(); ++k)
          c += "  " + to_bits(type.results[k], fmt::format("results[{}]", k), "r." + result_field(type, k)) + "\n";
      }
    }
    c += "}\n";
    calls += fmt::format("  brenvik_call_{},\n", e);
    // This address takes the instance first and then typed arguments, the form a slot's ptr is
    // cast to, so one module's export can serve as another's direct import.
    addresses += fmt::format("    case {}: return (void*)&{};\n", e, symbol);
  }

  // Instantiation shares the thunk type, with the link arriving in the extra parameter.
  c += "\nstatic void brenvik_instantiate(void* instance, void* link, const uint64_t* args, uint64_t* results) {\n";
  c += "  (void)link; (void)args; (void)results;\n";
  // The generated instantiate function has a link parameter just when the module imports
  // something, so the call must follow the same condition.
  c += has_imports ? "  Z_m_instantiate((Z_m_instance_t*)instance, (struct Z_i_instance_t*)link);\n"
                   : "  Z_m_instantiate((Z_m_instance_t*)instance);\n";
  c += "}\n\nstatic void brenvik_free(void* instance) { Z_m_free((Z_m_instance_t*)instance); }\n";
  c += "\nstatic void* brenvik_export(void* instance, uint32_t index) {\n  (void)instance;\n  switch (index) {\n";
  c += addresses;
  // An index outside the exports matches no case and gives null.
  c += "  }\n  return 0;\n}\n";
  // Without exports, one null row keeps the array valid C while the entry still reports a count of
  // 0.
  c += fmt::format("\nstatic const brenvik_wasm_thunk brenvik_calls[{}] = {{\n{}}};\n",
                   std::max<std::size_t>(1, shape.exports.size()), shape.exports.empty() ? "  0,\n" : calls);
  // The initializer is positional and must follow the field order of brenvik_module_entry_t.
  // Default visibility keeps the symbol findable in a library built with hidden symbols. The key
  // is pasted into a C string literal unchanged, so it has to be plain text without quotes or
  // backslashes.
  c += fmt::format(
      "\n__attribute__((visibility(\"default\"))) const struct brenvik_module_entry_t brenvik_module_entry = {{\n"
      "  {}, \"{}\", sizeof(Z_m_instance_t), Z_m_init_module, brenvik_instantiate, brenvik_free, brenvik_export,\n"
      "  brenvik_calls, {}, {}}};\n",
      glue_abi, key, shape.exports.size(), shape.imports.size());
  return c;
}

}  // namespace brenvik::server_mods::wasm::aot
