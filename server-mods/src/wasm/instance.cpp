// Instantiation replays the component's definitions in file order, filling the index spaces with
// engine handles; lowered host functions and lifted exports cross through the canonical ABI.
#include "brenvik/server-mods/wasm/instance.hpp"

#include <map>
#include <memory>

#include <fmt/format.h>

#include "brenvik/server-mods/wasm/abi.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/prepare.hpp"

namespace brenvik::server_mods::wasm {

using core::fail;
using core::Result;

// The memory and realloc that a function's canonical options name, resolved when the function is
// defined, and whether the realloc has the canonical ABI's type, so that it is called on bare bits.
// (Outside the anonymous namespace: the closures of the lowered host functions keep one.)
struct GuestOptions {
  // Empty when the options name no memory; guest_options looks the index up once, at definition
  // time, so calls work on the handle itself.
  std::optional<Extern> memory;
  std::optional<Extern> realloc;
  // Chooses the path in OptionsMemory::realloc: raw 64-bit slots when true, typed values with a
  // checked result when false.
  bool realloc_typed = false;
};

namespace {

// Merges the call operators of several lambdas into one visitor. In run, a Definition alternative
// that no lambda accepts fails to compile, so a new kind of definition can't be forgotten.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

// The items of an instance, outside the anonymous namespace because ComponentInstance::Impl,
// which has linkage, holds them.
struct HostFuncItem { const HostFunction* function; };
// What ComponentInstance::call needs for one export, worked out when the lift is defined so that a
// call resolves neither memory nor flat signature again. Re-exporting the function copies the
// whole record.
struct LiftedFunc {
  Extern core_func;
  // Unlike memory and realloc, post_return stays an index here and is looked up in core_funcs at
  // each call. That works because core_funcs grows by appending, so an index keeps its meaning.
  CanonOptions options;
  std::uint32_t type;  // in the component's arena
  GuestOptions guest;
  FlatSignature signature;
};
using FuncItem = std::variant<HostFuncItem, LiftedFunc>;

// An instance's items by export name, shared by every alias and re-export of the instance so that
// neither copies them nor scans them.
using InstanceItems = std::map<std::string, SortIndex, std::less<>>;

// At most one of the two pointers is set. Aliasing tests host first; with neither set, the alias
// fails as a missing export.
struct InstanceItem {
  const HostInstance* host = nullptr;           // an imported host instance
  std::shared_ptr<const InstanceItems> items;  // an instance of the component's own items
};

using CoreExports = std::map<std::string, Extern, std::less<>>;

namespace {

// The guest memory of one lifting or lowering. The memory's bytes are asked of the store again
// only after a realloc, the one guest code that runs (and may grow the memory) meanwhile.
class OptionsMemory final : public GuestMemory {
 public:
  // Keeps references to both arguments, so they must outlive this object. It is built on the stack
  // for a single lifting or lowering.
  OptionsMemory(EngineStore& store, const GuestOptions& options) : store_(store), options_(options) {}

  // Yields an empty span when the options name no memory. A span obtained before a realloc may
  // point at memory that has since moved, so callers should ask again after each one.
  std::span<std::uint8_t> bytes() override {
    if (!current_ && options_.memory) {
      bytes_ = store_.memory(*options_.memory);
      current_ = true;
    }
    return bytes_;
  }

  Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                std::uint32_t new_size) override {
    if (!options_.realloc) return fail("no realloc to allocate in the guest");
    // Cleared before the guest runs, not after, so that a realloc that grows the memory and then
    // fails still leaves no stale span behind.
    current_ = false;
    // With the type already matched, the four i32 arguments travel as widened 64-bit slots on the
    // stack, and the low 32 bits of the result slot are the new pointer.
    if (options_.realloc_typed) {
      const std::uint64_t args[] = {old_ptr, old_size, align, new_size};
      std::uint64_t result = 0;
      if (auto r = store_.call_bits(*options_.realloc, args, std::span(&result, 1)); !r)
        return std::unexpected(std::move(r).error().context("realloc"));
      return static_cast<std::uint32_t>(result);
    }
    const std::vector<Value> args = {Value::i32(old_ptr), Value::i32(old_size), Value::i32(align), Value::i32(new_size)};
    auto r = store_.call(*options_.realloc, args);
    if (!r) return std::unexpected(std::move(r).error().context("realloc"));
    // On this path the function's type did not match the canonical one, so the shape of the result
    // has to be tested before it is read as a pointer.
    if (r->size() != 1 || (*r)[0].type != ValType::i32) return fail("realloc does not return one i32");
    return (*r)[0].as_u32();
  }

  // The guest ran (an export's body): its memory may have grown.
  void guest_ran() { current_ = false; }

 private:
  EngineStore& store_;
  const GuestOptions& options_;
  std::span<std::uint8_t> bytes_;
  // False means bytes_ may be stale and the next bytes() must ask the store.
  bool current_ = false;
};

}  // namespace

// Each vector below is an index space: a definition appends to it, and the position is the index
// by which later definitions refer to the item. Nothing is removed or reordered, or those indexes
// would name other items. The host functions given to the engine capture this object's address, so
// it must stay where it was allocated.
struct ComponentInstance::Impl {
  const Component* component = nullptr;
  // Belongs to the caller and must outlive the instance: host functions, host instances and the
  // host's types are reached through it during calls too.
  const Linker* linker = nullptr;
  EngineStore* store = nullptr;
  InstanceOptions options;

  // The component's core modules, each compiled at its first instantiation: a module no
  // instance uses costs no compile.
  struct CoreModule {
    // Points into the component's definitions, which the owning ComponentInstance keeps alive
    // through its shared pointer.
    const CoreModuleDef* def = nullptr;
    std::optional<std::uint32_t> loaded;
  };
  std::vector<CoreModule> core_modules;
  std::vector<CoreExports> core_instances;
  std::vector<Extern> core_funcs, core_tables, core_memories, core_globals;
  std::vector<FuncItem> funcs;
  std::vector<InstanceItem> instances;
  // In definition order; exported() takes the first entry that fits a name.
  std::vector<std::pair<std::string, SortIndex>> exports;
  // Counts attempts to instantiate a core module, failed ones included. Inline core instances,
  // which merely regroup existing handles, are not counted.
  std::uint32_t engine_instances = 0;

  // Maps a type index of the component to the resource type number that the host's HostResource
  // entries carry.
  ResourceMap resources;  // the component's imported resource types, as the host's
  // Shared by the lowered host functions, whose contexts point to it, and the drop functions,
  // which take entries out of it.
  HandleTable handles;
  bool in_host_call = false;  // a host function runs: the guest may not be entered through an import
  // Set when an export call fails and not reset here, so each later call is refused.
  bool poisoned = false;
  // What the host may still lift in the running export call (or the instantiation), over all the
  // imports it makes.
  std::uint64_t element_budget = max_lifted_elements;
  std::uint64_t string_budget = max_lifted_string_bytes;

  // Runs once before the definitions are replayed and once per export call. The ABI contexts hold
  // pointers to the two budgets, so several imports made during one call draw on the same
  // remainder instead of each getting a full allowance.
  void start_call() {
    element_budget = max_lifted_elements;
    string_budget = max_lifted_string_bytes;
  }

  // The fuel that the host's copies are charged to.
  EngineStore* metered_store() const { return options.metering ? store : nullptr; }

  // Sorts other than table, memory and global fall through to functions. kind_of has the same
  // default, and the two must agree for the kind check on aliases to hold.
  std::vector<Extern>& core_space(CoreSort sort) {
    switch (sort) {
      case CoreSort::table: return core_tables;
      case CoreSort::memory: return core_memories;
      case CoreSort::global: return core_globals;
      default: return core_funcs;
    }
  }

  static ExternKind kind_of(CoreSort sort) {
    switch (sort) {
      case CoreSort::table: return ExternKind::table;
      case CoreSort::memory: return ExternKind::memory;
      case CoreSort::global: return ExternKind::global;
      default: return ExternKind::func;
    }
  }

  // Executes one definition. Order matters: a definition looks up items by index in what earlier
  // ones appended, and each append fixes the index of the new item.
  Result<void> run(const Definition& def) {
    return std::visit(
        overloaded{
            [&](const CoreModuleDef& m) -> Result<void> {
              // Registers the module without compiling it; the pointer stays valid because the
              // definitions are held by the component.
              core_modules.push_back({&m, std::nullopt});
              return {};
            },
            [&](const CoreInstantiate& inst) -> Result<void> { return instantiate_core(inst); },
            [&](const CoreInlineInstance& inst) -> Result<void> {
              CoreExports exports;
              // Copies the handles out of the index spaces, so the inline instance does not depend
              // on them later. If a name occurs twice, the last item wins.
              for (const auto& [name, item] : inst.exports) exports[name] = core_space(item.sort).at(item.index);
              core_instances.push_back(std::move(exports));
              return {};
            },
            [&](const AliasCoreExport& alias) -> Result<void> {
              const CoreExports& from = core_instances.at(alias.instance);
              auto it = from.find(alias.name);
              if (it == from.end()) return fail("core instance {} has no export `{}`", alias.instance, alias.name);
              // The name alone is not enough: a memory pushed into the function space would be
              // called as a function later.
              if (it->second.kind != kind_of(alias.sort))
                return fail("export `{}` of core instance {} is not a {}", alias.name, alias.instance, core_sort_name(alias.sort));
              core_space(alias.sort).push_back(it->second);
              return {};
            },
            [&](const AliasInstanceExport& alias) -> Result<void> { return alias_instance_export(alias); },
            [&](const CanonLift& lift) -> Result<void> {
              const auto& type = std::get<ComponentFuncType>(component->types.at(lift.type));
              funcs.push_back(LiftedFunc{core_funcs.at(lift.core_func), lift.options, lift.type,
                                         guest_options(lift.options),
                                         flat_signature(component->types, type, Direction::lift_export)});
              return {};
            },
            [&](const CanonLower& lower) -> Result<void> { return lower_host_function(lower); },
            [&](const ResourceDrop& drop) -> Result<void> { return drop_function(drop); },
            [&](const Import& import) -> Result<void> {
              // Imported types take up no slot in the spaces kept here, so they are accepted and
              // add nothing. An import that is neither an instance nor a type is refused.
              if (import.desc.sort == ExternSort::instance) instances.push_back({linker->find(import.name), {}});
              else if (import.desc.sort != ExternSort::type) return fail("import `{}` is not offered", import.name);
              return {};
            },
            [&](const InlineInstance& inst) -> Result<void> {
              auto items = std::make_shared<InstanceItems>();
              // Stores sorts and indexes, not handles; alias_instance_export resolves them against
              // the index spaces when an alias names one.
              for (const auto& [name, item] : inst.exports) items->insert_or_assign(name, item);
              instances.push_back({nullptr, std::move(items)});
              return {};
            },
            [&](const Export& exp) -> Result<void> {
              exports.emplace_back(exp.name, exp.item);
              // An export also defines a new item. With three functions present, exporting
              // function 1 appends a copy as index 3, and the next function defined gets index 4.
              // Leaving out the copy would shift every later function index.
              if (!exp.item.is_core && exp.item.sort == ExternSort::func) funcs.push_back(funcs.at(exp.item.index));
              if (!exp.item.is_core && exp.item.sort == ExternSort::instance) instances.push_back(instances.at(exp.item.index));
              return {};
            },
            [&](const TypeOnly&) -> Result<void> { return {}; },
        },
        def);
  }

  // Returns the store's index for a core module, loading it on first use. A module the store
  // already knows skips both preparation and loading; otherwise the prepared bytes are loaded and
  // the result is remembered for next time.
  Result<std::uint32_t> loaded_module(std::uint32_t index) {
    CoreModule& m = core_modules.at(index);
    if (!m.loaded) {
      const auto bytes = std::span(component->bytes).subspan(m.def->offset, m.def->size);
      PrepareOptions prepare{options.metering, max_memory_pages};
      // The key holds both settings because they change the prepared module: one prepared with
      // metering has an extra import and could not be instantiated without it.
      const std::string prepare_key = fmt::format("metering {}, pages {}", prepare.metering, prepare.max_memory_pages);
      if (const auto known = store->load_known_module(bytes, prepare_key)) {
        m.loaded = *known;
        return *m.loaded;
      }
      auto prepared = prepare_core_module(bytes, prepare);
      if (!prepared) return std::unexpected(std::move(prepared).error().context(fmt::format("core module {}", index)));
      m.loaded = BRENVIK_TRY(store->load_module(*prepared));
      // Remembered under the source bytes, not the prepared ones, since the lookup above happens
      // before preparation.
      store->remember_source(*m.loaded, bytes, prepare_key);
    }
    return *m.loaded;
  }

  Result<void> instantiate_core(const CoreInstantiate& inst) {
    // Incremented before the test, so a limit of 3 lets three instantiations through and refuses
    // the fourth.
    if (++engine_instances > max_instances) return fail("instance limit of {} reached", max_instances);
    const std::uint32_t module = BRENVIK_TRY(loaded_module(inst.module));
    const ModuleInfo& info = store->module_info(module);
    std::vector<Extern> imports;
    for (std::size_t i = 0; i < info.imports.size(); ++i) {
      const ModuleImport& import = info.imports[i];
      // Preparation appends the counter as the last import: with metering and three imports, index
      // 2 gets the store's fuel global and indexes 0 and 1 are matched by name. It must be handled
      // before the lookup, as no argument provides it.
      if (options.metering && i + 1 == info.imports.size()) {  // the counter that preparation added
        imports.push_back(store->fuel_global());
        continue;
      }
      const CoreExports* from = nullptr;
      // The loop does not stop at a match, so of two arguments with the same name the last one
      // counts.
      for (const auto& [name, index] : inst.args)
        if (name == import.module) from = &core_instances.at(index);
      if (!from) return fail("core module {} imports `{}`, which no argument provides", inst.module, import.module);
      auto it = from->find(import.name);
      if (it == from->end()) return fail("core module {} imports `{}` `{}`, which its argument lacks", inst.module, import.module, import.name);
      imports.push_back(it->second);
    }
    auto exports = store->instantiate(module, imports);
    if (!exports) return std::unexpected(std::move(exports).error().context(fmt::format("instantiating core module {}", inst.module)));
    CoreExports named;
    // The engine's handles are paired with the module's export names by position, so both lists
    // must be in the same order.
    for (std::size_t i = 0; i < info.exports.size(); ++i) named[info.exports[i].name] = (*exports)[i];
    core_instances.push_back(std::move(named));
    return {};
  }

  Result<void> alias_instance_export(const AliasInstanceExport& alias) {
    const InstanceItem& inst = instances.at(alias.instance);
    if (inst.host) {
      if (alias.sort == ExternSort::type) return {};
      // For a sort other than function the pointer stays null, which ends in the same error as an
      // unknown name.
      const HostFunction* f = alias.sort == ExternSort::func ? inst.host->find(alias.name) : nullptr;
      if (!f) return fail("instance `{}` has no function `{}`", inst.host->name, alias.name);
      funcs.push_back(HostFuncItem{f});
      return {};
    }
    // Without items the iterator is a default-constructed one that may not be compared with end(),
    // so the next line must test inst.items first.
    const auto it = inst.items ? inst.items->find(alias.name) : InstanceItems::const_iterator{};
    if (!inst.items || it == inst.items->end()) return fail("instance {} has no export `{}`", alias.instance, alias.name);
    // Appends a copy under a new index, as an export does. Other sorts succeed without adding
    // anything, because no space is kept for them here.
    if (alias.sort == ExternSort::func) funcs.push_back(funcs.at(it->second.index));
    else if (alias.sort == ExternSort::instance) instances.push_back(instances.at(it->second.index));
    return {};
  }

  GuestOptions guest_options(const CanonOptions& o) const {
    GuestOptions out;
    if (o.memory) out.memory = core_memories.at(*o.memory);
    if (o.realloc) {
      out.realloc = core_funcs.at(*o.realloc);
      // The canonical ABI's realloc takes old pointer, old size, alignment and new size and
      // returns the new pointer, all i32. The comparison is made once here instead of at each
      // allocation.
      const FuncType canonical{{ValType::i32, ValType::i32, ValType::i32, ValType::i32}, {ValType::i32}};
      out.realloc_typed = store->func_type(*out.realloc) == canonical;
    }
    return out;
  }

  // Wraps a host function as a core function the guest can import. Each call charges fuel, lifts
  // the flat arguments into component values, runs the body, and lowers the result into the guest,
  // calling its realloc where memory is needed.
  Result<void> lower_host_function(const CanonLower& lower) {
    const auto* host = std::get_if<HostFuncItem>(&funcs.at(lower.func));
    if (!host) return fail("lowering a function of the component itself is not supported");
    const HostFunction* function = host->function;
    const Types& types = linker->types();
    FlatSignature sig = flat_signature(types, function->type, Direction::lower_import);
    const FuncType core_type{sig.params, sig.results};
    const StringEncoding encoding = lower.options.encoding;
    // Null unless the body holds exactly a RefillingBody. The pointer leads into the HostFunction,
    // which therefore has to outlive the closure.
    const RefillingBody* refilling = function->body.target<RefillingBody>();
    Extern core = store->host_function(
        core_type,
        [this, function, &types, encoding, guest_options = guest_options(lower.options), sig = std::move(sig), refilling,
         // The last result of a refilling body (the instance enters one host function at a time).
         kept = std::optional<ComponentValue>()](std::span<const Value> args, std::span<Value> results) mutable
        -> Result<void> {
          // The guest's realloc can run while a result is being lowered, and it could call an
          // import itself. That nested entry ends here, which also keeps a second call from
          // overwriting kept while it is being lowered.
          if (in_host_call) return fail("cannot enter component instance");
          in_host_call = true;
          // Clears the flag on each way out, including the early returns inside the BRENVIK
          // macros. It is declared after the check above, so a refused nested call does not clear
          // the flag of the outer one.
          struct Leave {
            bool& flag;
            ~Leave() { flag = false; }
          } leave{in_host_call};
          OptionsMemory guest(*store, guest_options);
          const AbiContext cx{types, &guest, encoding, &element_budget, &handles, &string_budget, metered_store()};
          // Charged before any lifting, so a guest that cannot pay stops before the host does the
          // work.
          BRENVIK_CHECK(charge_host_work(cx, fuel_per_host_call));
          const auto lifted = BRENVIK_TRY(lift_import_args(cx, function->type, sig, args));
          if (refilling) {
            // The value is created on the first call and then handed to refill again, so later
            // calls can reuse what it has allocated.
            if (!kept) kept.emplace();
            BRENVIK_CHECK(refilling->refill(lifted, *kept));
            return lower_import_result(cx, function->type, sig, kept, args, results);
          }
          const auto result = BRENVIK_TRY(function->body(lifted));
          return lower_import_result(cx, function->type, sig, result, args, results);
        });
    core_funcs.push_back(core);
    return {};
  }

  // `resource.drop` of an imported resource: the guest gives up its handle, the host object goes.
  Result<void> drop_function(const ResourceDrop& drop) {
    auto it = resources.find(drop.type);
    if (it == resources.end()) return fail("resource.drop of a resource that the host does not define");
    const std::uint32_t resource = it->second;
    // Stays null if no imported host instance lists the resource; dropping a handle then runs no
    // destructor. If several list it, the last match is used.
    const HostResource* host = nullptr;
    for (const Import& import : component->imports)
      if (const HostInstance* i = import.desc.sort == ExternSort::instance ? linker->find(import.name) : nullptr)
        for (const HostResource& r : i->resources)
          if (r.type == resource) host = &r;
    Extern core = store->host_function({{ValType::i32}, {}}, [this, resource, host](std::span<const Value> args, std::span<Value>) -> Result<void> {
      // No values cross in a drop, so memory, budgets and handle table are left null; the context
      // serves to charge the fuel.
      const AbiContext cx{linker->types(), nullptr, StringEncoding::utf8, nullptr, nullptr, nullptr, metered_store()};
      BRENVIK_CHECK(charge_host_work(cx, fuel_per_host_call));
      // The entry is taken, with the expected resource type, before destroy sees its
      // representation. If that fails, destroy is not called.
      const HandleTable::Entry e = BRENVIK_TRY(handles.take(args[0].as_u32(), resource));
      if (host && host->destroy) host->destroy(e.rep);
      return {};
    });
    core_funcs.push_back(core);
    return {};
  }

  // Null both for an unknown name and for an exported host function, since get_if finds no
  // LiftedFunc in it. The pointer leads into funcs, which is stable once instantiation has ended
  // because only definitions append to it.
  const LiftedFunc* exported(std::string_view name) const {
    for (const auto& [n, item] : exports)
      if (n == name && !item.is_core && item.sort == ExternSort::func) return std::get_if<LiftedFunc>(&funcs.at(item.index));
    return nullptr;
  }
};

ComponentInstance::ComponentInstance(std::unique_ptr<Impl> impl, std::unique_ptr<EngineStore> store,
                                     std::shared_ptr<const Component> component)
    : impl_(std::move(impl)), store_(std::move(store)), component_(std::move(component)) {}

// Defined here, where Impl is a complete type, as the unique_ptr holding it requires.
ComponentInstance::~ComponentInstance() = default;

Result<std::unique_ptr<ComponentInstance>> ComponentInstance::instantiate(std::shared_ptr<const Component> component,
                                                                          const Linker& linker,
                                                                          std::unique_ptr<EngineStore> store,
                                                                          InstanceOptions options) {
  // Imports are checked before any definition runs, so a mismatch surfaces before guest code does.
  ResourceMap resources = BRENVIK_TRY(linker.check_imports(*component));
  auto impl = std::make_unique<Impl>();
  impl->resources = std::move(resources);
  // The raw pointers are taken before component and store are moved into the instance; moving the
  // smart pointers leaves the objects themselves in place.
  impl->component = component.get();
  impl->linker = &linker;
  impl->store = store.get();
  impl->options = options;
  std::unique_ptr<ComponentInstance> instance(new ComponentInstance(std::move(impl), std::move(store), std::move(component)));
  // Start functions of core modules may already call imports, so the budgets must be full before
  // the first definition. The first definition that fails ends the loop and the partly built
  // instance is destroyed.
  instance->impl_->start_call();
  for (const Definition& def : instance->component_->definitions) BRENVIK_CHECK(instance->impl_->run(def));
  return instance;
}

Result<void> ComponentInstance::check_export(std::string_view name, const Types& host,
                                             const ComponentFuncType& expected) const {
  const Component& c = *component_;
  // exports and export_types run in parallel, one index for both. The first export with the name
  // decides the outcome.
  for (std::size_t i = 0; i < c.exports.size(); ++i) {
    if (c.exports[i].name != name) continue;
    const ExternDesc& desc = c.export_types[i];
    if (desc.sort != ExternSort::func) return fail("export `{}` is not a function", name);
    auto r = match_func(c.types, std::get<ComponentFuncType>(c.types.at(desc.type.id)), host, expected);
    if (!r) return std::unexpected(std::move(r).error().context(fmt::format("type-checking export func `{}`", name)));
    return {};
  }
  return fail("no export `{}` found", name);
}

// The index counts core memories in definition order, aliases included; one past the end gives an
// empty span. Fetch the span again after guest code has run, since growth may move the memory.
std::span<std::uint8_t> ComponentInstance::memory(std::uint32_t index) {
  if (index >= impl_->core_memories.size()) return {};
  return store_->memory(impl_->core_memories[index]);
}

Result<std::optional<ComponentValue>> ComponentInstance::call(std::string_view name,
                                                              std::span<const ComponentValue> args) {
  Impl& m = *impl_;
  if (m.poisoned) return fail("cannot enter component instance: it trapped before");
  const LiftedFunc* f = m.exported(name);
  if (!f) return fail("no export `{}` found", name);
  const ComponentFuncType& type = std::get<ComponentFuncType>(component_->types.at(f->type));
  OptionsMemory guest(*store_, f->guest);
  m.start_call();
  const AbiContext cx{component_->types, &guest, f->options.encoding, &m.element_budget, nullptr, &m.string_budget,
                      m.metered_store()};
  // Gathers the steps in one lambda so that an early return from any of them reaches the single
  // place below that poisons the instance.
  auto run = [&]() -> Result<std::optional<ComponentValue>> {
    const auto core_args = BRENVIK_TRY(lower_export_args(cx, type, f->signature, args));
    const auto core_results = BRENVIK_TRY(store_->call(f->core_func, core_args));
    // Must come before the lift: the body may have grown the memory, and a result read through the
    // old span could come from the wrong place.
    guest.guest_ran();
    auto result = BRENVIK_TRY(lift_export_result(cx, type, f->signature, core_results));
    // Runs after the lift because it may free the memory that holds the result, and it receives
    // the same core results as the lift did.
    if (f->options.post_return) BRENVIK_CHECK(store_->call(m.core_funcs.at(*f->options.post_return), core_results));
    return result;
  };
  auto result = run();
  // Covers a failure in lowering the arguments and in post_return as well as a trap in the body.
  // An unknown export name returned earlier and leaves the instance usable.
  if (!result) m.poisoned = true;
  return result;
}

}  // namespace brenvik::server_mods::wasm
