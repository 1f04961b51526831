/*
 * Loads a component fixture with recording host functions and drives it through its `message`
 * export. load_mod binds the imports to bodies that write into the LoadedMod, instantiates the
 * component and checks its exports against the bound types. probe_call then hands the mod an
 * import's name, argument bits and an image as text; the host calls that follow are recorded in
 * the same LoadedMod.
 */
#include "host/probe.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "brenvik/server-mods/wasm/limits.hpp"

namespace brenvik::server_mods::wasm {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ComponentValue.
void PrintTo(const ComponentValue& value, std::ostream* os) {
  *os << "{" << value.bits;
  if (!value.text.empty()) *os << " \"" << value.text << "\"";
  for (const auto& item : value.items) {
    *os << " ";
    PrintTo(item, os);
  }
  *os << "}";
}
}  // namespace brenvik::server_mods::wasm

namespace brenvik::server_mods::testing {

using wasm::ComponentValue;

std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / name;
}

std::vector<std::uint8_t> read_fixture(std::string_view name) {
  std::ifstream in(fixture(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

core::Result<std::unique_ptr<LoadedMod>> load_mod(std::string_view fixture_name) {
  return load_mod(fixture_name, wasm::testing::EngineParam::interpreter);
}

core::Result<std::unique_ptr<LoadedMod>> load_mod(std::string_view fixture_name, wasm::testing::EngineParam engine) {
  auto mod = std::make_unique<LoadedMod>();
  LoadedMod* m = mod.get();
  // The bodies keep the raw pointer, which stays valid after the return because only the
  // unique_ptr moves, not the LoadedMod.
  mod->types = bind_host_interface(mod->linker, [m](std::string_view name) -> wasm::HostBody {
    const std::string fn(name);
    if (fn == "log")
      return [m](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
        m->logs.push_back(args[0].text);
        return std::nullopt;
      };
    return [m, fn](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
      m->calls[fn].emplace_back(args.begin(), args.end());
      auto it = m->replies.find(fn);
      // Replies are looked up at call time, so a test can set them after loading; an import
      // without one returns no value.
      if (it == m->replies.end()) return std::nullopt;
      return it->second;
    };
  });
  const auto bytes = read_fixture(fixture_name);
  auto component = wasm::read_component(bytes);
  if (!component) return std::unexpected(std::move(component).error().context("mod.wasm"));
  auto shared = std::make_shared<const wasm::Component>(std::move(*component));
  auto store = wasm::testing::make_test_store(engine);
  // Instantiating already runs mod code, so the store needs its fuel before that.
  store->set_fuel(wasm::fuel_per_call);
  auto instance = wasm::ComponentInstance::instantiate(shared, mod->linker, std::move(store));
  if (!instance) return std::unexpected(std::move(instance).error());
  for (const Signature& s : export_signatures(mod->types))
    BRENVIK_CHECK((*instance)->check_export(s.name, mod->linker.types(), s.type));
  mod->instance = std::move(*instance);
  return mod;
}

core::Result<void> probe_call(LoadedMod& mod, std::string_view import, const std::vector<std::uint64_t>& args,
                              const std::vector<std::uint8_t>& image) {
  // The count comes first, so that the end of the arguments is known: one argument 5 with the
  // image byte ff gives 00000001, 0000000000000005, ff.
  std::string data = fmt::format("{:08x}", args.size());
  for (std::uint64_t a : args) data += fmt::format("{:016x}", a);
  for (std::uint8_t b : image) data += fmt::format("{:02x}", b);
  mod.instance->store().set_fuel(mod.fuel);
  const std::vector<ComponentValue> call = {ComponentValue::scalar(0), ComponentValue::string(std::string(import)),
                                            ComponentValue::string(data)};
  auto r = mod.instance->call("message", call);
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

}  // namespace brenvik::server_mods::testing
