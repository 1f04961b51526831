#pragma once

#include <string>
#include <utility>

#include "brenvik/server-mods/wasm/abi.hpp"

namespace brenvik::server_mods::wasm {

// Copies a string out of the context's memory; its bytes in memory are taken from the call's string
// budget and charged to its fuel, when the context has them, before anything is copied.
core::Result<std::string> load_string(const AbiContext& cx, std::uint32_t ptr, std::uint32_t len);
// Copies the text into memory from the guest's realloc, charged first; returns (pointer, length
// as encoded).
core::Result<std::pair<std::uint32_t, std::uint32_t>> store_string(const AbiContext& cx, std::string_view text);
// Calls the guest's realloc for a fresh block and checks its alignment and extent.
core::Result<std::uint32_t> allocate_checked(GuestMemory& memory, std::uint32_t align, std::uint64_t size);

}  // namespace brenvik::server_mods::wasm
