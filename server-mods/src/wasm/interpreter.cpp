// The first engine: wabt's interpreter, reached through its C++17 layer.
#include <algorithm>
#include <mutex>

#include "brenvik/server-mods/wasm/engine.hpp"
#include "wasm/interpreter_fuel.hpp"
#include "wasm/wabt_store.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using core::fail;

// The enum value itself is the byte the store sees, so from_types must stay the exact reverse of
// this cast.
wabt_store::Types to_types(const std::vector<ValType>& types) {
  wabt_store::Types out;
  for (ValType t : types) out.push_back(static_cast<std::uint8_t>(t));
  return out;
}

std::vector<ValType> from_types(const wabt_store::Types& types) {
  std::vector<ValType> out;
  for (std::uint8_t t : types) out.push_back(static_cast<ValType>(t));
  return out;
}

// Adapts the store's plain numbers and bit patterns to the typed EngineStore interface. Module
// numbers index infos_ and object handles index kinds_, so both tables must stay in step with
// store_.
class InterpreterStore final : public EngineStore {
 public:
  // Without this entry the first track() would fill slot 0 with func, and call() would accept the
  // counter as a function.
  InterpreterStore() { kinds_.push_back(ExternKind::global); }  // the fuel counter, handle 0

  Result<std::uint32_t> load_module(std::span<const std::uint8_t> wasm) override {
    std::uint32_t module = 0;
    std::string error;
    // Gives nothing when no loop was rewritten or the bytes can't be read; the bytes as given are
    // then loaded, and any error comes from the store. The vector must outlive `code`, which
    // points into it.
    const std::optional<std::vector<std::uint8_t>> batched = batch_loop_charges(wasm);
    const std::span<const std::uint8_t> code = batched ? std::span<const std::uint8_t>(*batched) : wasm;
    if (!store_.load_module(code.data(), code.size(), module, error)) return fail("invalid core module: {}", error);
    ModuleInfo info;
    for (const auto& i : store_.imports(module))
      info.imports.push_back({i.module, i.name, static_cast<ExternKind>(i.kind), {from_types(i.params), from_types(i.results)}});
    for (const auto& e : store_.exports(module)) info.exports.push_back({e.name, static_cast<ExternKind>(e.kind)});
    // Reached only after a successful load. The new entry's index has to equal `module`, since
    // later lookups use that number directly.
    infos_.push_back(std::move(info));
    return module;
  }

  // The reference points into a vector that load_module grows, so don't hold it across another
  // load.
  const ModuleInfo& module_info(std::uint32_t module) const override { return infos_.at(module); }

  Result<std::vector<Extern>> instantiate(std::uint32_t module, std::span<const Extern> imports) override {
    const ModuleInfo& info = infos_.at(module);
    if (imports.size() != info.imports.size())
      return fail("module needs {} imports, {} given", info.imports.size(), imports.size());
    std::vector<std::uint32_t> handles;
    for (std::size_t i = 0; i < imports.size(); ++i) {
      if (imports[i].kind != info.imports[i].kind)
        return fail("import `{}` `{}` needs a {}, given a {}", info.imports[i].module, info.imports[i].name,
                    extern_kind_name(info.imports[i].kind), extern_kind_name(imports[i].kind));
      handles.push_back(imports[i].id);
    }
    std::vector<std::uint32_t> exports;
    std::string error;
    // Instantiating can run the module's start function, so this may fail by trapping, out of fuel
    // included.
    if (!store_.instantiate(module, handles, exports, error)) return fail(trap_text(error));
    std::vector<Extern> out;
    // Pairs handles with export descriptions by position, so both lists must keep the module's
    // export order.
    for (std::size_t i = 0; i < exports.size(); ++i) out.push_back(track(info.exports[i].kind, exports[i]));
    return out;
  }

  Extern host_function(FuncType type, CoreHostFunction function) override {
    const std::vector<ValType> params = type.params, results = type.results;
    // Owns copies of the signature and the function because it runs long after host_function has
    // returned.
    auto callback = [params, results, function = std::move(function)](
                        const std::vector<std::uint64_t>& in, std::vector<std::uint64_t>& out, std::string& error) {
      std::vector<Value> args(in.size());
      for (std::size_t i = 0; i < in.size(); ++i) args[i] = {params[i], in[i]};
      std::vector<Value> res(results.size());
      // The host function sees the expected result types up front. Only the bits are copied back,
      // so changing a type there has no effect.
      for (std::size_t i = 0; i < results.size(); ++i) res[i].type = results[i];
      if (auto ok = function(args, res); !ok) {
        error = ok.error().full();
        return false;
      }
      for (std::size_t i = 0; i < res.size(); ++i) out[i] = res[i].bits;
      return true;
    };
    return track(ExternKind::func, store_.host_function(to_types(params), to_types(results), std::move(callback)));
  }

  FuncType func_type(Extern func) const override {
    wabt_store::Types params, results;
    store_.func_type(func.id, params, results);
    return {from_types(params), from_types(results)};
  }

  Result<std::vector<Value>> call(Extern func, std::span<const Value> args) override {
    std::lock_guard lock(mutex_);
    // The kind in `func` is only the caller's word, so the recorded kind is checked too: {func, 0}
    // is refused because handle 0 is recorded as a global. A handle past the table makes at()
    // throw.
    if (func.kind != ExternKind::func || kinds_.at(func.id) != ExternKind::func) return fail("not a function");
    const FuncType type = func_type(func);
    if (args.size() != type.params.size())
      return fail("function takes {} arguments, {} given", type.params.size(), args.size());
    std::vector<std::uint64_t> in;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Only bits go on to the store, so this is the last place a wrong type shows: (i32, i32)
      // given to (i32, i64) fails on argument 1.
      if (args[i].type != type.params[i]) return fail("argument {} is not {}", i, val_type_name(type.params[i]));
      in.push_back(args[i].bits);
    }
    std::vector<std::uint64_t> out;
    std::string error;
    if (!store_.call(func.id, in, out, error)) return fail(trap_text(error));
    std::vector<Value> results;
    for (std::size_t i = 0; i < out.size(); ++i) results.push_back({type.results[i], out[i]});
    return results;
  }

  // The untyped twin of call(): counts are checked, but the caller must supply bits that fit the
  // parameter types. On failure `results` is left untouched.
  Result<void> call_bits(Extern func, std::span<const std::uint64_t> args, std::span<std::uint64_t> results) override {
    std::lock_guard lock(mutex_);
    if (func.kind != ExternKind::func || kinds_.at(func.id) != ExternKind::func) return fail("not a function");
    const FuncType type = func_type(func);
    if (args.size() != type.params.size() || results.size() != type.results.size())
      return fail("function takes {} arguments and gives {} results, called with {} and {}", type.params.size(),
                  type.results.size(), args.size(), results.size());
    const std::vector<std::uint64_t> in(args.begin(), args.end());
    std::vector<std::uint64_t> out;
    std::string error;
    if (!store_.call(func.id, in, out, error)) return fail(trap_text(error));
    std::copy(out.begin(), out.end(), results.begin());
    return {};
  }

  // The view is good only until the memory grows, which may move its data; fetch it again after
  // running guest code.
  std::span<std::uint8_t> memory(Extern memory) override {
    std::size_t size = 0;
    std::uint8_t* data = store_.memory(memory.id, size);
    return {data, size};
  }

  Extern fuel_global() override { return {ExternKind::global, store_.fuel_global()}; }
  void set_fuel(std::int64_t units) override { store_.set_fuel(units); }
  std::int64_t fuel() const override { return store_.fuel(); }

 private:
  Extern track(ExternKind kind, std::uint32_t handle) {
    // Handles may arrive with gaps: with one entry, handle 3 grows the table to four, and 1 and 2
    // read as func until tracked.
    if (kinds_.size() <= handle) kinds_.resize(handle + 1, ExternKind::func);
    kinds_[handle] = kind;
    return {kind, handle};
  }

  // A trap while the counter is spent is the metering's own trap.
  std::string trap_text(const std::string& error) const {
    // Zero is not yet spent. A charge of 5 with 3 units left writes back -2 before trapping, and
    // that sign is what marks the trap as fuel.
    return fuel() < 0 ? std::string(fuel_exhausted_text) : error;
  }

  wabt_store::Store store_;
  // One call at a time: a second thread waits; the calling thread may come back in (a host
  // function that calls the guest's realloc).
  std::recursive_mutex mutex_;
  std::vector<ModuleInfo> infos_;
  std::vector<ExternKind> kinds_;  // by handle
};

}  // namespace

// Each call makes a separate store with its own numbering, so modules and handles must not be
// passed between stores.
std::unique_ptr<EngineStore> make_interpreter_store() { return std::make_unique<InterpreterStore>(); }

}  // namespace brenvik::server_mods::wasm
