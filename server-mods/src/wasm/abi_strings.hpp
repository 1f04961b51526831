#pragma once

#include <string>
#include <utility>

#include "brenvik/server-mods/wasm/abi.hpp"

namespace brenvik::server_mods::wasm {

// Copies a string out of memory; its bytes in memory are taken from `byte_budget` when one is given,
// before anything is copied.
core::Result<std::string> load_string(GuestMemory* memory, StringEncoding encoding, std::uint32_t ptr,
                                      std::uint32_t len, std::uint64_t* byte_budget = nullptr);
// Copies the text into memory from the guest's realloc; returns (pointer, length as encoded).
core::Result<std::pair<std::uint32_t, std::uint32_t>> store_string(GuestMemory* memory, StringEncoding encoding,
                                                                   std::string_view text);
// Calls the guest's realloc for a fresh block and checks its alignment and extent.
core::Result<std::uint32_t> allocate_checked(GuestMemory& memory, std::uint32_t align, std::uint64_t size);

}  // namespace brenvik::server_mods::wasm
