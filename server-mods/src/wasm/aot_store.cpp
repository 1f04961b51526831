// A store of the ahead-of-time engine: instances of compiled modules, the host functions given to
// them, and the fuel counter their code charges. Imports are bound through each instance's link:
// a function of another instance is called directly, a host function through the store.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "wasm-rt.h"

#include "wasm/aot_code.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using core::fail;
using core::Result;

// Room a guest needs on the thread's stack: its most frames of their largest size, and room for
// the host's own frames between the guest's calls into host functions.
constexpr std::size_t host_stack_margin = 256 * 1024;

std::size_t stack_left() {
  thread_local const std::uintptr_t low = [] {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return std::uintptr_t{0};
    void* addr = nullptr;
    std::size_t size = 0;
    const bool ok = ::pthread_attr_getstack(&attr, &addr, &size) == 0;
    ::pthread_attr_destroy(&attr);
    return ok ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
  }();
  if (low == 0) return std::numeric_limits<std::size_t>::max();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here > low ? here - low : 0;
}

bool room_for_guest() {
  const std::uint32_t depth = brenvik_wasm_current_depth();
  const std::size_t frames = depth < aot::max_call_depth ? aot::max_call_depth - depth : 0;
  return stack_left() >= frames * aot::max_frame_bytes + host_stack_margin;
}

std::string trap_name(int code) {
  switch (code) {
    case WASM_RT_TRAP_OOB: return "out of bounds memory or table access";
    case WASM_RT_TRAP_INT_OVERFLOW: return "integer overflow";
    case WASM_RT_TRAP_DIV_BY_ZERO: return "integer divide by zero";
    case WASM_RT_TRAP_INVALID_CONVERSION: return "invalid conversion to integer";
    case WASM_RT_TRAP_UNREACHABLE: return "unreachable executed";
    case WASM_RT_TRAP_CALL_INDIRECT: return "indirect call to a missing or mistyped function";
    case WASM_RT_TRAP_EXHAUSTION:
    case brenvik_wasm_trap_stack: return "call stack exhausted";
    default: return "trap";
  }
}

bool limits_match(std::uint64_t size, std::uint32_t max, const aot::Limits& wanted) {
  constexpr std::uint32_t unbounded = 0xffffffffu;
  if (size < wanted.min) return false;
  return !wanted.max || (max != unbounded && max <= *wanted.max);
}

int call_host_thunk(void* host, std::uint32_t func, const std::uint64_t* args, std::uint64_t* results);

// Room for one call's core values: in place for the few that calls have (a lowered import has at
// most 17 parameters), on the heap past that; always at least one slot, for the thunks to point at.
template <class T>
class CallSlots {
 public:
  explicit CallSlots(std::size_t count) : count_(count) {
    if (count > inline_count) heap_.resize(count);
  }
  T* data() { return heap_.empty() ? inline_ : heap_.data(); }
  T& operator[](std::size_t i) { return data()[i]; }
  std::span<T> span() { return {data(), count_}; }

 private:
  static constexpr std::size_t inline_count = 20;
  T inline_[inline_count] = {};
  std::vector<T> heap_;
  std::size_t count_;
};
using Bits = CallSlots<std::uint64_t>;
using Values = CallSlots<Value>;

class AotStore final : public EngineStore {
 public:
  explicit AotStore(std::shared_ptr<AotEngine::Impl> engine) : engine_(std::move(engine)) {
    objects_.push_back(std::make_unique<Object>(Global{ValType::i64, true, &fuel_}));  // the fuel counter, handle 0
  }

  ~AotStore() override {
    for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) {
      (*it)->code->entry->free_instance((*it)->memory);
      std::free((*it)->memory);
    }
  }

  Result<std::uint32_t> load_module(std::span<const std::uint8_t> wasm) override {
    std::lock_guard lock(mutex_);
    // The time limit covers every tool run of the store's mod, however many modules it has.
    if (!compile_deadline_) compile_deadline_ = aot::Deadline::from_now(engine_->settings.time_limit);
    modules_.push_back(BRENVIK_TRY(engine_->load(wasm, *compile_deadline_)));
    return static_cast<std::uint32_t>(modules_.size() - 1);
  }

  std::optional<std::uint32_t> load_known_module(std::span<const std::uint8_t> source,
                                                 std::string_view options_key) override {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const aot::Code> code = engine_->load_known(source, options_key);
    if (!code) return std::nullopt;
    modules_.push_back(std::move(code));
    return static_cast<std::uint32_t>(modules_.size() - 1);
  }

  void remember_source(std::uint32_t module, std::span<const std::uint8_t> source, std::string_view options_key) override {
    std::lock_guard lock(mutex_);
    engine_->remember(*modules_.at(module), source, options_key);
  }

  const ModuleInfo& module_info(std::uint32_t module) const override { return modules_.at(module)->info; }

  Result<std::vector<Extern>> instantiate(std::uint32_t module, std::span<const Extern> imports) override {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<const aot::Code>& code = modules_.at(module);
    const auto& wanted = code->shape.imports;
    if (imports.size() != wanted.size()) return fail("module needs {} imports, {} given", wanted.size(), imports.size());
    auto instance = std::make_unique<Instance>();
    instance->code = code;
    for (std::size_t i = 0; i < wanted.size(); ++i) instance->slots.push_back(BRENVIK_TRY(bind(wanted[i], imports[i])));
    instance->memory = std::calloc(1, code->entry->instance_size);
    if (!instance->memory) return fail("out of memory for an instance");
    instance->link = {&instance->link, this, &call_host_thunk, instance->slots.data()};
    Instance& made = *instance;
    // Kept even when its start traps: the tables of other instances may hold its functions now.
    instances_.push_back(std::move(instance));
    if (!room_for_guest()) return fail(trap_name(brenvik_wasm_trap_stack));
    if (int trap = brenvik_wasm_call(code->entry->instantiate, made.memory, &made.link, nullptr, nullptr))
      return fail(trap_text(trap));

    std::vector<Extern> out;
    for (std::size_t e = 0; e < code->shape.exports.size(); ++e) {
      const aot::ExternShape& exp = code->shape.exports[e];
      void* address = code->entry->export_address(made.memory, static_cast<std::uint32_t>(e));
      switch (exp.kind) {
        case ExternKind::func:
          out.push_back(add(ExternKind::func, GuestFunc{exp.func, address, made.memory, code->entry->calls[e]}));
          break;
        case ExternKind::global:
          out.push_back(add(ExternKind::global, Global{exp.value, exp.mutable_global, address}));
          break;
        case ExternKind::memory:
          out.push_back(add(ExternKind::memory, Memory{static_cast<wasm_rt_memory_t*>(address)}));
          break;
        default:
          out.push_back(add(ExternKind::table, Table{exp.value, address}));
          break;
      }
    }
    return out;
  }

  Extern host_function(FuncType type, CoreHostFunction function) override {
    std::lock_guard lock(mutex_);
    return add(ExternKind::func, HostFunc{std::move(type), std::move(function)});
  }

  FuncType func_type(Extern func) const override { return type_of(*objects_.at(func.id)); }

  Result<std::vector<Value>> call(Extern func, std::span<const Value> args) override {
    const CallLock lock(*this);
    if (func.kind != ExternKind::func || func.id >= objects_.size()) return fail("not a function");
    const Object& object = *objects_[func.id];
    const FuncType& type = type_of(object);
    if (args.size() != type.params.size())
      return fail("function takes {} arguments, {} given", type.params.size(), args.size());
    Bits in(args.size()), out(type.results.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].type != type.params[i]) return fail("argument {} is not {}", i, val_type_name(type.params[i]));
      in[i] = args[i].bits;
    }
    BRENVIK_CHECK(run(object, func.id, in.data(), out.data()));
    std::vector<Value> results(type.results.size());
    for (std::size_t i = 0; i < results.size(); ++i) results[i] = {type.results[i], out[i]};
    return results;
  }

  Result<void> call_bits(Extern func, std::span<const std::uint64_t> args, std::span<std::uint64_t> results) override {
    const CallLock lock(*this);
    if (func.kind != ExternKind::func || func.id >= objects_.size()) return fail("not a function");
    const Object& object = *objects_[func.id];
    const FuncType& type = type_of(object);
    if (args.size() != type.params.size() || results.size() != type.results.size())
      return fail("function takes {} arguments and gives {} results, called with {} and {}", type.params.size(),
                  type.results.size(), args.size(), results.size());
    std::uint64_t none = 0;  // the thunks are given somewhere to point at even without values
    return run(object, func.id, args.empty() ? &none : args.data(), results.empty() ? &none : results.data());
  }

  std::span<std::uint8_t> memory(Extern memory) override {
    const CallLock lock(*this);
    const auto* m = memory.id < objects_.size() ? std::get_if<Memory>(objects_[memory.id].get()) : nullptr;
    return m ? std::span<std::uint8_t>(m->memory->data, m->memory->size) : std::span<std::uint8_t>{};
  }

  Extern fuel_global() override { return {ExternKind::global, 0}; }
  void set_fuel(std::int64_t units) override {
    const CallLock lock(*this);  // the host's charges for its copies come from inside a call
    fuel_ = units;
  }
  std::int64_t fuel() const override { return fuel_; }

  // A guest's call of a host function; a non-zero answer traps the guest.
  int call_host(std::uint32_t id, const std::uint64_t* args, std::uint64_t* results) noexcept {
    if (stack_left() < host_stack_margin) return brenvik_wasm_trap_stack;
    try {
      const HostFunc& h = std::get<HostFunc>(*objects_.at(id));
      const std::size_t params = h.type.params.size(), result_count = h.type.results.size();
      Values in(params), out(result_count);
      for (std::size_t i = 0; i < params; ++i) in[i] = {h.type.params[i], args[i]};
      for (std::size_t i = 0; i < result_count; ++i) out[i] = {h.type.results[i], 0};
      if (auto ok = h.function(in.span(), out.span()); !ok) {
        host_error_ = ok.error().full();
        return brenvik_wasm_trap_host;
      }
      for (std::size_t i = 0; i < result_count; ++i) results[i] = out[i].bits;
      return 0;
    } catch (const std::exception& e) {
      host_error_ = e.what();
    } catch (...) {
      host_error_ = "host function failed";
    }
    return brenvik_wasm_trap_host;
  }

 private:
  struct HostFunc {
    FuncType type;
    CoreHostFunction function;
  };
  struct GuestFunc {
    FuncType type;
    void* code;      // the export's C function
    void* instance;  // its module instance
    brenvik_wasm_thunk thunk;
  };
  struct Global {
    ValType type;
    bool mutable_;
    void* value;
  };
  struct Memory {
    wasm_rt_memory_t* memory;
  };
  struct Table {
    ValType elem;
    void* table;  // wasm_rt_funcref_table_t or wasm_rt_externref_table_t
  };
  using Object = std::variant<HostFunc, GuestFunc, Global, Memory, Table>;

  struct Instance {
    std::shared_ptr<const aot::Code> code;
    void* memory = nullptr;  // the generated instance record
    aot::Link link;
    std::vector<aot::Slot> slots;
  };

  // A function's type; the empty type for another object.
  static const FuncType& type_of(const Object& object) {
    static const FuncType none;
    if (const auto* h = std::get_if<HostFunc>(&object)) return h->type;
    if (const auto* g = std::get_if<GuestFunc>(&object)) return g->type;
    return none;
  }

  // Runs a function of the store on bits that match its type; a trap fails with its text.
  Result<void> run(const Object& object, std::uint32_t id, const std::uint64_t* in, std::uint64_t* out) {
    if (std::holds_alternative<HostFunc>(object)) {
      if (int trap = call_host(id, in, out)) return fail(trap_text(trap));
    } else if (const auto* g = std::get_if<GuestFunc>(&object)) {
      if (!room_for_guest()) return fail(trap_name(brenvik_wasm_trap_stack));
      if (int trap = brenvik_wasm_call(g->thunk, g->instance, nullptr, in, out)) return fail(trap_text(trap));
    } else {
      return fail("not a function");
    }
    return {};
  }

  Extern add(ExternKind kind, Object object) {
    objects_.push_back(std::make_unique<Object>(std::move(object)));
    return {kind, static_cast<std::uint32_t>(objects_.size() - 1)};
  }

  // The slot of one import, once the given extern matches the import's full type.
  Result<aot::Slot> bind(const aot::ExternShape& wanted, Extern given) const {
    auto mismatch = [&](std::string_view what) {
      return fail("import `{}` `{}`: {}", wanted.module, wanted.name, what);
    };
    if (given.kind != wanted.kind || given.id >= objects_.size())
      return fail("import `{}` `{}` needs a {}, given a {}", wanted.module, wanted.name, extern_kind_name(wanted.kind),
                  extern_kind_name(given.kind));
    const Object& object = *objects_[given.id];
    if (const auto* h = std::get_if<HostFunc>(&object)) {
      if (h->type != wanted.func) return mismatch(fmt::format("needs {}, given {}", describe(wanted.func), describe(h->type)));
      return aot::Slot{nullptr, nullptr, given.id};
    }
    if (const auto* g = std::get_if<GuestFunc>(&object)) {
      if (g->type != wanted.func) return mismatch(fmt::format("needs {}, given {}", describe(wanted.func), describe(g->type)));
      return aot::Slot{g->code, g->instance, 0};
    }
    if (const auto* g = std::get_if<Global>(&object)) {
      if (g->type != wanted.value || g->mutable_ != wanted.mutable_global) return mismatch("global of another type");
      return aot::Slot{g->value, nullptr, 0};
    }
    if (const auto* m = std::get_if<Memory>(&object)) {
      if (!limits_match(m->memory->pages, m->memory->max_pages, wanted.limits)) return mismatch("memory of other limits");
      return aot::Slot{m->memory, nullptr, 0};
    }
    const Table& t = std::get<Table>(object);
    if (t.elem != wanted.value) return mismatch("table of another element type");
    const auto* funcs = static_cast<const wasm_rt_funcref_table_t*>(t.table);
    const auto* externs = static_cast<const wasm_rt_externref_table_t*>(t.table);
    const bool fits = t.elem == ValType::funcref ? limits_match(funcs->size, funcs->max_size, wanted.limits)
                                                 : limits_match(externs->size, externs->max_size, wanted.limits);
    if (!fits) return mismatch("table of other limits");
    return aot::Slot{t.table, nullptr, 0};
  }

  // A trap while the counter is spent is the metering's own trap.
  std::string trap_text(int trap) {
    if (fuel_ < 0) return std::string(fuel_exhausted_text);
    if (trap == brenvik_wasm_trap_host) return std::exchange(host_error_, {});
    return trap_name(trap);
  }

  std::shared_ptr<AotEngine::Impl> engine_;
  std::optional<aot::Deadline> compile_deadline_;  // set by the first module loaded
  std::int64_t fuel_ = 0;
  // By handle, each in a place of its own: host functions stay put while they run, and a lookup is
  // an index (a call of the guest's realloc looks its function up once per string it lowers).
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<std::shared_ptr<const aot::Code>> modules_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::string host_error_;
  // One call at a time: a second thread waits; the calling thread may come back in (a host
  // function that calls the guest's realloc).
  mutable std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};  // the thread that holds mutex_ through a CallLock

  // The lock of calls and memory reads. A thread already inside a call of the store (a host
  // function lowering its result calls realloc and reads the memory once per string) holds the
  // lock and takes nothing; only the holder writes `owner_`, so another thread never reads its
  // own id there and waits for the lock.
  class CallLock {
   public:
    explicit CallLock(AotStore& store) : store_(store) {
      if (store_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
      store_.mutex_.lock();
      store_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      locked_ = true;
    }
    ~CallLock() {
      if (!locked_) return;
      store_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      store_.mutex_.unlock();
    }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

   private:
    AotStore& store_;
    bool locked_ = false;
  };
};

int call_host_thunk(void* host, std::uint32_t func, const std::uint64_t* args, std::uint64_t* results) {
  return static_cast<AotStore*>(host)->call_host(func, args, results);
}

}  // namespace

std::unique_ptr<EngineStore> make_aot_store(std::shared_ptr<AotEngine::Impl> engine) {
  return std::make_unique<AotStore>(std::move(engine));
}

}  // namespace brenvik::server_mods::wasm
