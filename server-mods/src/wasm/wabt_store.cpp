// Built as C++17 (see wabt_store.hpp). The interpreter runs guest calls on value and call stacks
// of its own, so deep guest recursion ends in a trap, never in a host stack overflow.
#include "wasm/wabt_store.hpp"

#include <cstring>

#include <wabt/binary-reader.h>
#include <wabt/interp/binary-reader-interp.h>
#include <wabt/interp/interp.h>

#include "wasm/features.hpp"

namespace brenvik::server_mods::wasm::wabt_store {
namespace {

namespace wi = wabt::interp;

// Numbered as ValType: i32, i64, f32, f64, v128, funcref, externref.
std::uint8_t from_wabt(wabt::Type type) {
  switch (type) {
    case wabt::Type::I32: return 0;
    case wabt::Type::I64: return 1;
    case wabt::Type::F32: return 2;
    case wabt::Type::F64: return 3;
    case wabt::Type::V128: return 4;
    case wabt::Type::FuncRef: return 5;
    // ExternRef lands here, as does any wabt type without a number of its own.
    default: return 6;
  }
}

wabt::Type to_wabt(std::uint8_t type) {
  static const wabt::Type types[] = {wabt::Type::I32, wabt::Type::I64, wabt::Type::F32, wabt::Type::F64,
                                     wabt::Type::V128, wabt::Type::FuncRef, wabt::Type::ExternRef};
  // The table is in the same order as the numbers from_wabt returns, so the two undo each other
  // for 0 to 6. A larger number is read as externref instead of indexing past the end.
  return types[type < 7 ? type : 6];
}

// Numbered as ExternKind: func, table, memory, global, tag.
std::uint8_t from_wabt(wabt::ExternalKind kind) {
  switch (kind) {
    case wabt::ExternalKind::Func: return 0;
    case wabt::ExternalKind::Table: return 1;
    case wabt::ExternalKind::Memory: return 2;
    case wabt::ExternalKind::Global: return 3;
    case wabt::ExternalKind::Tag: return 4;
  }
  return 0;
}

// Turns a bit pattern into an interpreter value of the numbered type. An i32 keeps the low 32
// bits. Floats are copied with memcpy because C++17 has no std::bit_cast, and a numeric cast would
// change the value. A reference travels as its index in the wabt store.
wi::Value to_value(std::uint8_t type, std::uint64_t bits) {
  switch (type) {
    case 0: return wi::Value::Make(static_cast<wi::u32>(bits));
    case 1: return wi::Value::Make(static_cast<wi::u64>(bits));
    case 2: {
      float f;
      const auto b = static_cast<std::uint32_t>(bits);
      std::memcpy(&f, &b, 4);
      return wi::Value::Make(f);
    }
    case 3: {
      double d;
      std::memcpy(&d, &bits, 8);
      return wi::Value::Make(d);
    }
    default: return wi::Value::Make(wi::Ref{static_cast<std::size_t>(bits)});
  }
}

// The inverse of to_value. Narrow values are zero-extended, so an i32 of -1 becomes
// 0x00000000ffffffff, not all ones.
std::uint64_t to_bits(std::uint8_t type, const wi::Value& v) {
  switch (type) {
    case 0: return v.Get<wi::u32>();
    case 1: return v.Get<wi::u64>();
    case 2: {
      const float f = v.Get<wi::f32>();
      std::uint32_t b;
      std::memcpy(&b, &f, 4);
      return b;
    }
    case 3: {
      const double d = v.Get<wi::f64>();
      std::uint64_t b;
      std::memcpy(&b, &d, 8);
      return b;
    }
    default: return v.Get<wi::Ref>().index;
  }
}

Types from_wabt(const wi::ValueTypes& types) {
  Types out;
  for (wabt::Type t : types) out.push_back(from_wabt(t));
  return out;
}

wi::ValueTypes to_wabt(const Types& types) {
  wi::ValueTypes out;
  for (std::uint8_t t : types) out.push_back(to_wabt(t));
  return out;
}

}  // namespace

bool validate(const std::uint8_t* data, std::size_t size, std::string& error) {
  // The flags after the null log stream are: do not read debug names, stop at the first error, and
  // do not fail on errors in custom sections. load_module uses the same options, so both accept
  // the same modules.
  wabt::ReadBinaryOptions options(core_features(), nullptr, false, true, false);
  wabt::Errors errors;
  wi::ModuleDesc desc;
  if (wabt::Failed(wi::ReadBinaryInterp("module", data, size, options, &errors, &desc))) {
    error = errors.empty() ? std::string("invalid module") : errors.front().message;
    return false;
  }
  return true;
}

// Owns everything the interpreter holds for one Store. Handles given to callers are indexes into
// objects, and nothing is removed from it, so a handle stays valid as long as the Store.
struct Store::Impl {
  Impl() : store(core_features()) {
    // Fuel is a mutable i64 global with a handle like any other object, so it can be passed to
    // instantiate as an import and the host and the guest then work on the same count. It starts
    // at 0.
    fuel = wi::Global::New(store, wi::GlobalType(wabt::Type::I64, wi::Mutability::Var),
                           wi::Value::Make(static_cast<wi::s64>(0)));
    fuel_handle = add(fuel.ref());
  }

  std::uint32_t add(wi::Ref ref) {
    // The Ptr built here roots the object in the wabt store, which keeps it from being collected
    // while a handle refers to it. The same object added twice gets two handles.
    objects.emplace_back(store, ref);
    return static_cast<std::uint32_t>(objects.size() - 1);
  }

  std::string trap_text(const wi::Trap::Ptr& trap) const {
    return trap ? trap->message() : std::string("trap");
  }

  // Must stay the first member: members are destroyed in reverse order, and the pointers below
  // unregister themselves from this store when they go.
  wi::Store store;
  wi::Global::Ptr fuel;
  std::uint32_t fuel_handle = 0;
  // modules, imports and exports run in parallel: one module number indexes all three.
  std::vector<wi::Module::Ptr> modules;
  std::vector<std::vector<Import>> imports;
  std::vector<std::vector<Export>> exports;
  std::vector<wi::Instance::Ptr> instances;
  std::vector<wi::Object::Ptr> objects;
};

Store::Store() : impl_(std::make_unique<Impl>()) {}
// Defined here because Impl is an incomplete type in the header, and unique_ptr needs the complete
// one to delete it.
Store::~Store() = default;

bool Store::load_module(const std::uint8_t* data, std::size_t size, std::uint32_t& module, std::string& error) {
  wabt::ReadBinaryOptions options(core_features(), nullptr, false, true, false);
  wabt::Errors errors;
  wi::ModuleDesc desc;
  if (wabt::Failed(wi::ReadBinaryInterp("module", data, size, options, &errors, &desc))) {
    error = errors.empty() ? std::string("invalid module") : errors.front().message;
    return false;
  }
  // The module takes over the decoded description, so the import and export lists are read from
  // the loaded module, not from desc.
  auto loaded = wi::Module::New(impl_->store, std::move(desc));
  std::vector<Import> imports;
  for (const wi::ImportType& import : loaded->import_types()) {
    Import out{import.module, import.name, from_wabt(import.type->kind), {}, {}};
    // Only function imports carry a signature; for other kinds params and results stay empty.
    if (auto* ft = wabt::dyn_cast<wi::FuncType>(import.type.get())) {
      out.params = from_wabt(ft->params);
      out.results = from_wabt(ft->results);
    }
    imports.push_back(std::move(out));
  }
  std::vector<Export> exports;
  for (const wi::ExportType& exp : loaded->export_types()) exports.push_back({exp.name, from_wabt(exp.type->kind)});
  // The three lists grow together, after everything that can reject the module, so a failed load
  // leaves no entry and the numbers stay in step.
  impl_->modules.push_back(std::move(loaded));
  impl_->imports.push_back(std::move(imports));
  impl_->exports.push_back(std::move(exports));
  module = static_cast<std::uint32_t>(impl_->modules.size() - 1);
  return true;
}

// The reference lasts until the next load_module, which may move the lists. An unknown module
// number throws std::out_of_range.
const std::vector<Import>& Store::imports(std::uint32_t module) const { return impl_->imports.at(module); }
const std::vector<Export>& Store::exports(std::uint32_t module) const { return impl_->exports.at(module); }

bool Store::instantiate(std::uint32_t module, const std::vector<std::uint32_t>& imports,
                        std::vector<std::uint32_t>& exports, std::string& error) {
  wi::RefVec refs;
  // The interpreter matches imports by position, so the handles must be in the order that
  // imports() lists them.
  for (std::uint32_t handle : imports) refs.push_back(impl_->objects.at(handle).ref());
  wi::Trap::Ptr trap;
  // This also runs the module's start function, so guest code can run, and trap, before any export
  // is known.
  auto instance = wi::Instance::Instantiate(impl_->store, impl_->modules.at(module).ref(), refs, &trap);
  if (!instance) {
    error = impl_->trap_text(trap);
    return false;
  }
  // Reached on success alone: after a trap the caller's list is as it was.
  exports.clear();
  for (wi::Ref ref : instance->exports()) exports.push_back(impl_->add(ref));
  impl_->instances.push_back(std::move(instance));
  return true;
}

std::uint32_t Store::host_function(const Types& params, const Types& results, Callback callback) {
  // The signature is captured by value because the function outlives this call and needs the types
  // to convert on each guest call.
  auto body = [params, results, callback = std::move(callback)](wi::Thread& thread, const wi::Values& in,
                                                                 wi::Values& out, wi::Trap::Ptr* trap) {
    std::vector<std::uint64_t> args(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) args[i] = to_bits(params[i], in[i]);
    // The callback receives one zeroed slot per result and must leave at least that many, since
    // the loop below reads one for each declared result.
    std::vector<std::uint64_t> res(results.size());
    std::string error;
    // A false return becomes a guest trap with the callback's error as its message, and any
    // results it wrote are dropped.
    if (!callback(args, res, error)) {
      *trap = wi::Trap::New(thread.store(), error);
      return wabt::Result::Error;
    }
    for (std::size_t i = 0; i < results.size(); ++i) out[i] = to_value(results[i], res[i]);
    return wabt::Result::Ok;
  };
  auto func = wi::HostFunc::New(impl_->store, wi::FuncType(to_wabt(params), to_wabt(results)), std::move(body));
  return impl_->add(func.ref());
}

void Store::func_type(std::uint32_t func, Types& params, Types& results) const {
  // UnsafeGet does not report a wrong kind of object, so the handle must be one of a function.
  auto f = impl_->store.UnsafeGet<wi::Func>(impl_->objects.at(func).ref());
  params = from_wabt(f->type().params);
  results = from_wabt(f->type().results);
}

bool Store::call(std::uint32_t func, const std::vector<std::uint64_t>& args, std::vector<std::uint64_t>& results,
                 std::string& error) {
  auto f = impl_->store.UnsafeGet<wi::Func>(impl_->objects.at(func).ref());
  const wi::FuncType& type = f->type();
  wi::Values params, out;
  // The bits carry no type, so each argument is read by the function's own parameter type at that
  // position. The caller must pass as many arguments as there are parameters.
  for (std::size_t i = 0; i < args.size(); ++i) params.push_back(to_value(from_wabt(type.params[i]), args[i]));
  wi::Trap::Ptr trap;
  if (wabt::Failed(f->Call(impl_->store, params, out, &trap))) {
    error = impl_->trap_text(trap);
    return false;
  }
  // Results are replaced only after a successful call; on a trap they keep their old content and
  // error holds the message.
  results.clear();
  for (std::size_t i = 0; i < out.size(); ++i) results.push_back(to_bits(from_wabt(type.results[i]), out[i]));
  return true;
}

// Gives direct access to the guest's bytes. The pointer and size hold until the memory grows,
// which a guest call can cause, so fetch them again after one.
std::uint8_t* Store::memory(std::uint32_t memory, std::size_t& size) {
  auto m = impl_->store.UnsafeGet<wi::Memory>(impl_->objects.at(memory).ref());
  size = static_cast<std::size_t>(m->ByteSize());
  return m->UnsafeData();
}

std::uint32_t Store::fuel_global() const { return impl_->fuel_handle; }
// Writes the value without the checks of a normal global set; the value must therefore be an i64,
// which the cast ensures.
void Store::set_fuel(std::int64_t units) { impl_->fuel->UnsafeSet(wi::Value::Make(static_cast<wi::s64>(units))); }
std::int64_t Store::fuel() const { return impl_->fuel->Get().Get<wi::s64>(); }

}  // namespace brenvik::server_mods::wasm::wabt_store
