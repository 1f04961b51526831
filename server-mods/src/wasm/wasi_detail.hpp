#pragma once
// What the parts of the WASI host share: the resources and types that several interfaces use.

#include <optional>
#include <span>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/linker.hpp"

namespace brenvik::server_mods::wasm::wasi_detail {

using Reply = core::Result<std::optional<ComponentValue>>;

// Arena ids of the resources, and the types, that the filesystem and socket interfaces reuse.
struct Shared {
  std::uint32_t error = 0, pollable = 0, input_stream = 0, output_stream = 0;
  TypeRef datetime;
};

std::string name(std::string_view package_interface);

inline ComponentFuncType fn(std::vector<Field> params, std::optional<TypeRef> result) {
  return ComponentFuncType{std::move(params), result, false};
}

// A body that hands back the same value whatever it is given.
inline HostBody constant(ComponentValue v) {
  return [v](std::span<const ComponentValue>) -> Reply { return v; };
}

// A body that returns nothing.
inline HostBody nothing() {
  return [](std::span<const ComponentValue>) -> Reply { return std::nullopt; };
}

// An `err` result carrying the case of an error-code enum.
inline ComponentValue refused(std::uint32_t code) { return ComponentValue::case_of(1, ComponentValue::case_of(code)); }

// The filesystem: no folder is opened for the mod, and no descriptor can exist.
void add_filesystem(Linker& linker, const Shared& shared);
// Sockets: the mod has a network handle, but every socket and name lookup is refused.
void add_sockets(Linker& linker, const Shared& shared);

}  // namespace brenvik::server_mods::wasm::wasi_detail
