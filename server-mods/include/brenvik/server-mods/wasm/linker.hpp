#pragma once
// What the host offers to components: named instances of host functions, each with its
// component-model type in the linker's own type arena. A component's imports are checked against
// them structurally before anything of it runs.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/component.hpp"
#include "brenvik/server-mods/wasm/types.hpp"
#include "brenvik/server-mods/wasm/value.hpp"

namespace brenvik::server_mods::wasm {

// A host function's body: the lifted arguments in, the result to lower out. An error traps the
// calling guest with its text; a refusal meant for the guest is an ordinary `err` result value.
using HostBody = std::function<core::Result<std::optional<ComponentValue>>(std::span<const ComponentValue> args)>;

// A body that can also fill its result in place: `refill` is given what its previous call left
// (an empty value at first) and overwrites all of it, so that a large result keeps its storage
// from call to call. Called as a plain HostBody it fills a fresh value; a lowered import whose
// body is one (HostBody::target) keeps its last result for the next call.
struct RefillingBody {
  std::function<core::Result<void>(std::span<const ComponentValue> args, ComponentValue& result)> refill;

  core::Result<std::optional<ComponentValue>> operator()(std::span<const ComponentValue> args) const {
    ComponentValue result;
    if (auto r = refill(args, result); !r) return std::unexpected(std::move(r).error());
    return result;
  }
};

struct HostFunction {
  std::string name;
  ComponentFuncType type;  // in the linker's arena
  HostBody body;
};

// A resource type that the host defines: its values are host objects that the guest holds by
// handle. `destroy` runs when the guest drops its owned handle.
struct HostResource {
  std::string name;
  std::uint32_t type = 0;  // arena id of its ResourceType
  std::function<void(std::uint64_t rep)> destroy;
};

struct HostInstance {
  std::string name;
  std::vector<HostFunction> functions;
  std::vector<HostResource> resources;
  const HostFunction* find(std::string_view function) const;
  const HostResource* find_resource(std::string_view resource) const;
};

// Which host resource each resource type of a component stands for (arena ids, guest to host).
using ResourceMap = std::map<std::uint32_t, std::uint32_t>;

class Linker {
 public:
  Types& types() { return types_; }
  const Types& types() const { return types_; }

  // Instances keep the order in which they are defined; an instance may hold types only.
  void define_instance(std::string name);
  void define_function(std::string_view instance, std::string name, ComponentFuncType type, HostBody body);
  // Returns the resource's arena id, for the own and borrow types of the instance's functions.
  std::uint32_t define_resource(std::string_view instance, std::string name,
                                std::function<void(std::uint64_t rep)> destroy = {});
  const HostInstance* find(std::string_view instance) const;

  // Every import of the component must be offered with the same type. Returns which host
  // resource each of the component's imported resource types is.
  core::Result<ResourceMap> check_imports(const Component& component) const;

 private:
  Types types_;
  std::vector<HostInstance> instances_;
};

// Structural comparison of a component's type with the host's: records by field names and types
// in order, variants and enums by case names in order, results with an empty ok side matching an
// empty tuple. The error says what was expected and what was found.
core::Result<void> match_type(const Types& guest, TypeRef found, const Types& host, TypeRef expected,
                              const ResourceMap* resources = nullptr);
// Parameters as a tuple, then results; the error names the side ("type mismatch with parameters"
// or "type mismatch with results") with the difference as its cause.
core::Result<void> match_func(const Types& guest, const ComponentFuncType& found, const Types& host,
                              const ComponentFuncType& expected, const ResourceMap* resources = nullptr);

}  // namespace brenvik::server_mods::wasm
