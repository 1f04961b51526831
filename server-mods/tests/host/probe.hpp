#pragma once
// Test helper: a mod component loaded with the host interface bound to recording bodies.

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/host/interface.hpp"
#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods::wasm {
// Values in test failure messages.
void PrintTo(const ComponentValue& value, std::ostream* os);
}  // namespace brenvik::server_mods::wasm

namespace brenvik::server_mods::testing {

std::filesystem::path fixture(std::string_view name);
std::vector<std::uint8_t> read_fixture(std::string_view name);

struct LoadedMod {
  std::vector<std::string> logs;                                          // texts given to `log`
  std::map<std::string, std::vector<std::vector<wasm::ComponentValue>>> calls;  // other imports' arguments
  std::map<std::string, wasm::ComponentValue> replies;                    // what they return
  wasm::Linker linker;
  HostTypes types;
  std::unique_ptr<wasm::ComponentInstance> instance;
  std::int64_t fuel = wasm::fuel_per_call;  // set before each probe call
};

// Reads, links, instantiates and type-checks the exports as the mod host does; the error is the
// load error's full text.
core::Result<std::unique_ptr<LoadedMod>> load_mod(std::string_view fixture_name);
core::Result<std::unique_ptr<LoadedMod>> load_mod(std::string_view fixture_name, wasm::testing::EngineParam engine);

// The probe's protocol: calls `import` with these core argument bits and this arena image.
core::Result<void> probe_call(LoadedMod& mod, std::string_view import, const std::vector<std::uint64_t>& args,
                              const std::vector<std::uint8_t>& image = {});

}  // namespace brenvik::server_mods::testing
