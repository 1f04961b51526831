#pragma once
// A component instantiated in one engine store: its core instances, the host functions lowered
// into it and its lifted exports. Calls into it run under the store's fuel; a trap poisons the
// instance, so that nothing of it runs again.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/component.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"
#include "brenvik/server-mods/wasm/linker.hpp"

namespace brenvik::server_mods::wasm {

struct InstanceOptions {
  bool metering = true;
};

class ComponentInstance {
 public:
  // Checks the imports against the linker, prepares and loads every core module, and replays the
  // definitions; the core modules' start functions run under the store's fuel.
  static core::Result<std::unique_ptr<ComponentInstance>> instantiate(std::shared_ptr<const Component> component,
                                                                      const Linker& linker,
                                                                      std::unique_ptr<EngineStore> store,
                                                                      InstanceOptions options = {});
  ~ComponentInstance();

  // Looks up an exported function and checks its type against the host's expectation, with the
  // texts "no export `{}` found", "export `{}` is not a function" and the context
  // "type-checking export func `{}`".
  core::Result<void> check_export(std::string_view name, const Types& host, const ComponentFuncType& expected) const;

  // Calls an exported function; arguments and result are of the export's own type.
  core::Result<std::optional<ComponentValue>> call(std::string_view name, std::span<const ComponentValue> args);

  // The bytes of the component's core memory of that index (tests and diagnostics).
  std::span<std::uint8_t> memory(std::uint32_t index = 0);

  EngineStore& store() { return *store_; }
  const Component& component() const { return *component_; }

 private:
  struct Impl;
  explicit ComponentInstance(std::unique_ptr<Impl> impl, std::unique_ptr<EngineStore> store,
                             std::shared_ptr<const Component> component);

  std::unique_ptr<Impl> impl_;
  std::unique_ptr<EngineStore> store_;
  std::shared_ptr<const Component> component_;
};

}  // namespace brenvik::server_mods::wasm
