#pragma once
// The WASI 0.2 host, with nothing granted: the interfaces that need no resources. Random numbers
// come from the operating system, the clocks work, the environment and the arguments are empty,
// there is no working folder, and `exit` stops the mod. No call blocks.
//
// Not offered (a mod that imports them fails at the import check): the interfaces built on
// resources — wasi:io (error, poll, streams), wasi:cli's standard streams and terminals,
// wasi:filesystem, wasi:sockets, and the clocks' pollable subscriptions.

#include "brenvik/server-mods/wasm/linker.hpp"

namespace brenvik::server_mods::wasm {

inline constexpr std::string_view wasi_version = "0.2.12";

// The most random bytes one call hands out (C libraries ask for 256 at a time).
inline constexpr std::uint64_t max_random_bytes = 65'536;

// The text of the trap that ends a mod calling `exit`.
inline constexpr std::string_view exit_ok_text = "mod exited";
inline constexpr std::string_view exit_error_text = "mod exited with an error status";

void add_wasi(Linker& linker);

}  // namespace brenvik::server_mods::wasm
