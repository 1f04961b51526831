#pragma once
// The engine interface: what the component layer needs of something that runs core WebAssembly
// modules. A store loads modules, instantiates them with imports, calls functions, exposes linear
// memories and carries the fuel counter that instrumented modules import. Two engines sit behind
// it: wabt's interpreter (here) and the ahead-of-time engine of compiled code (aot.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::server_mods::wasm {

using core::Result;

enum class ValType : std::uint8_t { i32, i64, f32, f64, v128, funcref, externref };

std::string_view val_type_name(ValType type);

// One core value as it crosses between host and guest; floats travel as their bit patterns.
struct Value {
  ValType type = ValType::i32;
  std::uint64_t bits = 0;

  static Value i32(std::uint32_t v) { return {ValType::i32, v}; }
  static Value i64(std::uint64_t v) { return {ValType::i64, v}; }
  static Value f32(float v);
  static Value f64(double v);
  std::uint32_t as_u32() const { return static_cast<std::uint32_t>(bits); }
  std::uint64_t as_u64() const { return bits; }
  float as_f32() const;
  double as_f64() const;
  bool operator==(const Value&) const = default;
};

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

std::string describe(const FuncType& type);

enum class ExternKind : std::uint8_t { func, table, memory, global, tag };

std::string_view extern_kind_name(ExternKind kind);

// A handle to a function, table, memory or global of one store.
struct Extern {
  ExternKind kind = ExternKind::func;
  std::uint32_t id = 0;
  bool operator==(const Extern&) const = default;
};

struct ModuleImport {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::func;
  FuncType func_type;  // for functions
};

struct ModuleExport {
  std::string name;
  ExternKind kind = ExternKind::func;
};

struct ModuleInfo {
  std::vector<ModuleImport> imports;
  std::vector<ModuleExport> exports;
};

// A host function as an engine calls it. An error traps the calling guest with its text.
using CoreHostFunction = std::function<Result<void>(std::span<const Value> args, std::span<Value> results)>;

// The text of the trap when a metered call spends its budget.
inline constexpr std::string_view fuel_exhausted_text = "all fuel consumed";

class EngineStore {
 public:
  virtual ~EngineStore() = default;

  // Loads (decodes and validates) a core module, already prepared by prepare_core_module.
  virtual Result<std::uint32_t> load_module(std::span<const std::uint8_t> wasm) = 0;
  // A module whose code this engine made at an earlier load, found by its bytes before
  // preparation and `options_key` (what else shaped the preparation): loaded without preparing it
  // again; none when the engine keeps no such code. remember_source tells the engine the bytes
  // and key of a module loaded from its prepared form.
  virtual std::optional<std::uint32_t> load_known_module(std::span<const std::uint8_t> source,
                                                         std::string_view options_key) {
    (void)source, (void)options_key;
    return std::nullopt;
  }
  virtual void remember_source(std::uint32_t module, std::span<const std::uint8_t> source, std::string_view options_key) {
    (void)module, (void)source, (void)options_key;
  }
  virtual const ModuleInfo& module_info(std::uint32_t module) const = 0;
  // Instantiates a loaded module, one import per entry of its imports; runs its start function.
  // Returns its exports in the module's export order. A trap fails with the trap's text.
  virtual Result<std::vector<Extern>> instantiate(std::uint32_t module, std::span<const Extern> imports) = 0;

  virtual Extern host_function(FuncType type, CoreHostFunction function) = 0;
  virtual FuncType func_type(Extern func) const = 0;
  // Calls a function with arguments of its parameter types; a trap fails with the trap's text.
  virtual Result<std::vector<Value>> call(Extern func, std::span<const Value> args) = 0;
  // The same on the bare bits of the values, for a caller that has checked them against
  // func_type: one argument per parameter and one slot per result, or the call fails. The
  // compiled engine allocates nothing on the way (the host's lowering calls realloc so).
  virtual Result<void> call_bits(Extern func, std::span<const std::uint64_t> args, std::span<std::uint64_t> results) = 0;

  // The bytes of a linear memory as they stand; valid until the guest runs again.
  virtual std::span<std::uint8_t> memory(Extern memory) = 0;

  // The counter that metered modules charge; it is imported by every prepared module.
  virtual Extern fuel_global() = 0;
  virtual void set_fuel(std::int64_t units) = 0;
  virtual std::int64_t fuel() const = 0;
};

// A store of the wabt interpreter.
std::unique_ptr<EngineStore> make_interpreter_store();

}  // namespace brenvik::server_mods::wasm
