#pragma once
// The canonical ABI: how component values are laid out in a guest's linear memory and flattened
// into core values, and how they are lifted from and lowered into a guest. Every pointer and
// length from the guest is checked against its memory in 64 bits before it is used; a fault is
// an error whose text is the trap's.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/component.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"
#include "brenvik/server-mods/wasm/types.hpp"
#include "brenvik/server-mods/wasm/value.hpp"

namespace brenvik::server_mods::wasm {

inline constexpr std::size_t max_flat_params = 16;
inline constexpr std::size_t max_flat_results = 1;

std::uint32_t size_of(const Types& types, TypeRef type);
std::uint32_t align_of(const Types& types, TypeRef type);
std::vector<ValType> flatten(const Types& types, TypeRef type);

// The core signature of a component function: flattened parameters (one pointer past 16) and
// results (one pointer past 1). A lowered import takes the result pointer as an extra parameter;
// a lifted export returns it.
struct FlatSignature {
  std::vector<ValType> params, results;
  bool params_in_memory = false;
  bool results_in_memory = false;
  std::uint32_t result_size = 0, result_align = 1;  // the result's layout, when it travels in memory
};
enum class Direction : std::uint8_t { lower_import, lift_export };
FlatSignature flat_signature(const Types& types, const ComponentFuncType& func, Direction direction);

// One guest's linear memory and its allocation function, as a canonical option set names them.
class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  // The memory as it stands; taken again after every realloc, which may grow it.
  virtual std::span<std::uint8_t> bytes() = 0;
  // Calls the guest's realloc (old pointer, old size, alignment, new size).
  virtual core::Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                              std::uint32_t new_size) = 0;
};

// The handles of one component instance to host resources. Index 0 is never a handle.
class HandleTable {
 public:
  struct Entry {
    std::uint32_t resource = 0;  // the host's arena id of the resource type
    std::uint64_t rep = 0;       // the host's own value for the object
  };
  // An owned handle for a new host object, given to the guest.
  core::Result<std::uint32_t> insert(std::uint32_t resource, std::uint64_t rep);
  // The guest gives an owned handle back: it is removed.
  core::Result<Entry> take(std::uint32_t index, std::uint32_t resource);
  // The guest lends a handle for the call.
  core::Result<std::uint64_t> borrow(std::uint32_t index, std::uint32_t resource) const;
  std::size_t live() const { return live_; }

 private:
  std::vector<std::optional<Entry>> entries_{std::nullopt};
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
};

// Handles one instance may hold at once: a guest that never drops them cannot grow the host's table
// past this.
inline constexpr std::size_t max_handles = 65'536;

// List elements that one call may lift: each becomes a host value, so a guest may not turn its
// memory into many times as much host memory.
inline constexpr std::uint64_t max_lifted_elements = 1 << 20;

struct AbiContext {
  const Types& types;
  GuestMemory* memory = nullptr;  // absent when the options name no memory
  StringEncoding encoding = StringEncoding::utf8;
  std::uint64_t* element_budget = nullptr;  // list elements left to lift in this call, if bounded
  HandleTable* handles = nullptr;           // for own and borrow values
  std::uint64_t* string_budget = nullptr;   // string bytes left to lift in this call, if bounded
  EngineStore* fuel = nullptr;              // charged for the host's copies, when the call is metered
};

// Takes the host's work from the call's fuel before it is done: a counter that cannot pay is left
// spent and the call fails as the guest's own fuel trap does.
core::Result<void> charge_host_work(const AbiContext& cx, std::uint64_t units);

core::Result<ComponentValue> load(const AbiContext& cx, TypeRef type, std::uint64_t ptr);
core::Result<void> store(const AbiContext& cx, TypeRef type, const ComponentValue& value, std::uint64_t ptr);

// Lifts one value from flat core values, consuming them from `values` at `pos`.
core::Result<ComponentValue> lift_flat(const AbiContext& cx, TypeRef type, std::span<const Value> values,
                                       std::size_t& pos);
// Lowers one value into flat core values, appended to `out`.
core::Result<void> lower_flat(const AbiContext& cx, TypeRef type, const ComponentValue& value, std::vector<Value>& out);

// The four below take the function's flat signature in its direction, computed once by the
// caller (flat_signature).
// Arguments of a lowered import: from the flat parameters, or from the parameter block that the
// one pointer parameter names.
core::Result<std::vector<ComponentValue>> lift_import_args(const AbiContext& cx, const ComponentFuncType& func,
                                                           const FlatSignature& sig, std::span<const Value> core_args);
// The result of a lowered import: the core result, or stored at the return pointer (the last
// core argument).
core::Result<void> lower_import_result(const AbiContext& cx, const ComponentFuncType& func, const FlatSignature& sig,
                                       const std::optional<ComponentValue>& result, std::span<const Value> core_args,
                                       std::span<Value> core_results);

// Arguments of a lifted export as core values (a parameter block allocated in the guest past 16).
core::Result<std::vector<Value>> lower_export_args(const AbiContext& cx, const ComponentFuncType& func,
                                                   const FlatSignature& sig, std::span<const ComponentValue> args);
core::Result<std::optional<ComponentValue>> lift_export_result(const AbiContext& cx, const ComponentFuncType& func,
                                                               const FlatSignature& sig,
                                                               std::span<const Value> core_results);

}  // namespace brenvik::server_mods::wasm
