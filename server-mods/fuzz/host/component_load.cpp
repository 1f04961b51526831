// Fuzz entry point: a mod's component as the host loads it, short of running it: decoding, the
// validation of every core module with its fuel and memory preparation, the import check against
// the host interface, and the type check of the eight exports.
#include <cstddef>
#include <cstdint>
#include <span>

#include "brenvik/server-mods/host/interface.hpp"
#include "brenvik/server-mods/wasm/component.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/prepare.hpp"

using namespace brenvik::server_mods;

namespace {

const wasm::Linker& host_linker() {
  static const wasm::Linker linker = [] {
    wasm::Linker l;
    bind_host_interface(l, [](std::string_view) -> wasm::HostBody {
      return [](std::span<const wasm::ComponentValue>) -> brenvik::core::Result<std::optional<wasm::ComponentValue>> {
        return std::nullopt;
      };
    });
    return l;
  }();
  return linker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto component = wasm::read_component(std::span(data, size));
  if (!component) return 0;
  for (const wasm::Definition& def : component->definitions)
    if (auto* m = std::get_if<wasm::CoreModuleDef>(&def))
      (void)wasm::prepare_core_module(std::span(component->bytes).subspan(m->offset, m->size),
                                      {true, wasm::max_memory_pages});
  const wasm::Linker& linker = host_linker();
  if (!linker.check_imports(*component)) return 0;
  wasm::Types host_types;
  const HostTypes types = define_host_types(host_types);
  for (const Signature& s : export_signatures(types))
    for (std::size_t i = 0; i < component->exports.size(); ++i)
      if (component->exports[i].name == s.name && component->export_types[i].sort == wasm::ExternSort::func)
        (void)wasm::match_func(component->types,
                               std::get<wasm::ComponentFuncType>(component->types.at(component->export_types[i].type.id)),
                               host_types, s.type);
  return 0;
}
